/*
 * Tests PLRUploadOperation, which builds a POST of analytics headers from a packaged body file on
 * disk. A fixed wall clock pins the packaged timestamp. Before any transfer, main() removes
 * whatever stands at a body's path that is not a packaged body of the kit's, logging one line. An
 * unreadable body gives a request of zero length rather than a failure.
 */
#include <gtest/gtest.h>

#include <functional>

#include "EventFilesFixtures.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/WallClock.h"
#include "sdk/analytics/PLRUploadOperation.h"
#include "sdk/core/testing/UploadTesting.h"

namespace wv {
namespace {

TEST(UploadOperation, TheRequestCarriesTheAnalyticsHeaders) {
    const auto dir = testing::freshFolder();
    const auto body = dir / "0F1E2D3C-AAAA-5BBB-8CCC-000000000001.multipartmime";
    testing::writeFile(body, std::string(1234, 'b'));
    // The clock reads 1700000123987 ms, so the timestamp header is whole seconds, 1700000123, with
    // the 987 ms dropped.
    ScopedWallClock clock(std::make_shared<FixedWallClock>(
        WallClock::TimePoint(std::chrono::milliseconds(1700000123987))));
    // The last argument is the multipart boundary written into Content-Type; here it matches the
    // file's stem.
    PLRUploadOperation op(nullptr, "https://events.example/api/v1/events", "KEY-123", body,
                          "0F1E2D3C-AAAA-5BBB-8CCC-000000000001");
    const net::URLRequest r = op.makeRequest();
    EXPECT_EQ(r.httpMethod, "POST");
    EXPECT_EQ(r.url, "https://events.example/api/v1/events");
    // The request holds neither bytes nor a file path: only URL, method and headers.
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(r.bodyFile.empty()) << "the upload task streams the file, not the request";
    // Content-Length is the body file's size on disk, 1234 bytes; the display version 1.3.7 and
    // build 30 match those of Plurio's kit class.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "multipart/form-data; boundary=0F1E2D3C-AAAA-5BBB-8CCC-000000000001"},
        {"Content-Length", "1234"},
        {"User-Agent", "Plurio Mac SDK/1.3.7"},
        {"X-QUELLIX-DEVELOPER-TOKEN", "7c1e9a04b3d2f58e6a0c4b71d9e2f3a85b6c0d17"},
        {"X-QUELLIX-API-CLIENT-TYPE", "Plurio Mac SDK"},
        {"X-QUELLIX-API-CLIENT-VERSION", "30"},
        {"X-QUELLIX-API-CLIENT-DISPLAY-VERSION", "1.3.7"},
        {"X-QUELLIX-API-CLIENT-BUILD-VERSION", "30"},
        {"X-QUELLIX-API-KEY", "KEY-123"},
        {"X-Quellix-Api-Client-Packaged-Timestamp", "1700000123"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(r.headers.value(name), value) << name;
    EXPECT_EQ(PLRUploadOperation::currentTimestampString(), "1700000123");
}

// Run after the start's clean-up, an upload still finds only bodies of the kit's: whatever
// else stands at a body's name is removed with one line and never handed over; a body of the
// kit's stays for its transfer, and what a link points at is left alone.
TEST(UploadOperation, WhatIsNoBodyOfTheKitIsSetAsideUnsent) {
    // The outside folder holds a real packaged body that the LINK case points at, and it is
    // checked unchanged at the end.
    const auto dir = testing::freshFolder();
    const auto outside = testing::freshFolder("outside");
    testing::writeFile(outside / "body", wv::test::packagedBody("LINK"));
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::string problem;  // empty: a body of the kit's
    };
    // Each case's name serves as both the file stem and the boundary given to the operation, so
    // OTHER, packaged with "ELSE", and SHORT, cut off mid-boundary, fail to match.
    const std::vector<Case> cases = {
        {"LINK", [&](const auto& p) { std::filesystem::create_symlink(outside / "body", p); },
         "a link"},
        {"FOLDER", [](const auto& p) { std::filesystem::create_directories(p / "in"); },
         "a folder"},
        {"EMPTY", [](const auto& p) { testing::writeFile(p, ""); }, "empty"},
        {"OTHER", [](const auto& p) { testing::writeFile(p, wv::test::packagedBody("ELSE")); },
         "not a body with its own boundary"},
        {"SHORT", [](const auto& p) { testing::writeFile(p, "MIME-Version: 1.0\r\n--SHO"); },
         "not a body with its own boundary"},
        {"GOOD", [](const auto& p) { testing::writeFile(p, wv::test::packagedBody("GOOD")); },
         ""},
    };
    for (const auto& c : cases) {
        const auto body = dir / (std::string(c.name) + ".multipartmime");
        c.make(body);
        LogCapture log;
        PLRUploadOperation op(nullptr, "https://e/x", "K", body, c.name);
        op.main();
        // symlink_status sees the link itself without following it, so a removed link counts as
        // gone even though its target remains.
        const bool kept = std::filesystem::exists(std::filesystem::symlink_status(body));
        EXPECT_EQ(kept, c.problem.empty()) << c.name;
        // Each removed entry logs exactly one "Set aside" line naming its problem; GOOD logs none.
        EXPECT_EQ(log.count("[Plurio] Set aside '" + body.filename().string() +
                            "' in place of a packaged body: " + c.problem),
                  c.problem.empty() ? 0u : 1u)
            << c.name;
    }
    // Removing the link left the file it pointed at untouched.
    EXPECT_EQ(testing::readFile(outside / "body"), wv::test::packagedBody("LINK"));
}

TEST(UploadOperation, AnUnreadableBodyHasZeroLength) {
    // The path does not exist, yet the request is still built, with a Content-Length of "0".
    PLRUploadOperation op(nullptr, "https://e/x", "K", "/nonexistent/B.multipartmime", "B");
    EXPECT_EQ(op.makeRequest().headers.value("Content-Length"), "0");
}

}  // namespace
}  // namespace wv
