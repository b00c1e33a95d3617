/*
 * Tests how the settings download operation starts, builds its request and installs a downloaded
 * file into its settings folder. The fixture gives each test its own folder under the cache home,
 * named after the test, emptied before the test and removed after it. It also holds a delegate
 * that records how often, and with what error, the operation finished, plus a capture of log
 * lines. Install tests write a download and call installDownload directly. They then check the
 * returned error, the settings file's bytes, which entries remain in the folder and what was
 * logged.
 */
#include "sdk/core/TRNDownloadAndSaveSettingsOperation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>

#include "TarnelFixtures.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "sdk/core/TRNNetworkClient.h"
#include "sdk/core/TRNSettings.h"

namespace wv {
namespace {

// What the delegate saw: calls counts finish callbacks so a test can require exactly one, and
// error keeps the last one reported.
struct Outcome {
    int calls = 0;
    std::optional<net::Error> error;
};

// Delegate that stores each finish into outcome; the fixture holds it in a shared_ptr that it
// hands to every operation it builds.
class RecordingDownloadDelegate : public TRNDownloadAndSaveSettingsOperationDelegate {
  public:
    void operationDidDownloadAndSaveSettingsWithError(
        TRNDownloadAndSaveSettingsOperation&, const std::optional<net::Error>& error) override {
        ++outcome.calls;
        outcome.error = error;
    }
    Outcome outcome;
};

class DownloadOperationTest : public ::testing::Test {
  protected:
    // The folder is cacheHome/download-op/<test name>, so no two tests share files; it is removed
    // and recreated so each test starts from an empty folder.
    DownloadOperationTest()
        : folder_(Folders::cacheHome() / "download-op" /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    ~DownloadOperationTest() override { std::filesystem::remove_all(folder_); }

    // A download of `text` waiting in the test's folder.
    std::filesystem::path downloaded(const std::string& text) {
        // Always the same file name, so a second call in one test overwrites the first download.
        const auto download = folder_ / "download.json";
        testing::writeText(download, text);
        return download;
    }
    // An operation that keeps its settings in `settings`.
    std::shared_ptr<TRNDownloadAndSaveSettingsOperation> savingTo(
        const std::filesystem::path& settings) {
        // Unlike make, the settings folder and file follow the argument, so tests can put the
        // folder below links, files or pipes; no client is given and reporting is on.
        return TRNDownloadAndSaveSettingsOperation::initWithAPIKey(
            std::string("KEY"), delegate_, "http://127.0.0.1:9/settings", settings,
            settings / "settings.json", "INSTALL-1", std::nullopt, {}, true, false);
    }

    // Builds an operation saving to the fixture folder; by default there is no client, no token,
    // reporting on and debug off, and each can be overridden to test request headers or a missing
    // client.
    std::shared_ptr<TRNDownloadAndSaveSettingsOperation> make(
        std::weak_ptr<TRNNetworkClient> client = {}, std::optional<std::string> token = {},
        bool report = true, bool debug = false) {
        return TRNDownloadAndSaveSettingsOperation::initWithAPIKey(
            std::string("KEY"), delegate_, "http://127.0.0.1:9/settings", folder_,
            folder_ / "settings.json", "INSTALL-1", token, client, report, debug);
    }

    std::filesystem::path folder_;
    std::shared_ptr<RecordingDownloadDelegate> delegate_ =
        std::make_shared<RecordingDownloadDelegate>();
    LogCapture log_;
};

// Without an API key the factory returns null rather than an operation.
TEST_F(DownloadOperationTest, NothingWithoutAnAPIKey) {
    EXPECT_EQ(TRNDownloadAndSaveSettingsOperation::initWithAPIKey(
                  std::nullopt, delegate_, "http://x", folder_, folder_ / "settings.json", "I",
                  std::nullopt, {}, true, false),
              nullptr);
}

// The client is created and destroyed inside the block, so the operation holds only an expired
// weak_ptr. Starting must then finish at once, report code -3 in the network error domain both
// through the delegate (exactly once) and in error(), and leave the operation finished and not
// executing.
TEST_F(DownloadOperationTest, AGoneClientEndsTheOperationWithMinus3) {
    std::weak_ptr<TRNNetworkClient> gone;
    {
        auto client = TRNNetworkClient::create();
        gone = client;
    }
    auto op = make(gone);
    op->start();
    EXPECT_EQ(delegate_->outcome.calls, 1);
    ASSERT_TRUE(delegate_->outcome.error);
    EXPECT_EQ(delegate_->outcome.error->domain, "TRNNetworkError");
    EXPECT_EQ(delegate_->outcome.error->code, -3);
    EXPECT_EQ(op->error()->code, -3);
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->isExecuting());
}

// One row of the header table: the token and flags given to make, the advertising header expected
// back (nullopt meaning absent) and how many suppression lines the log should hold.
struct HeaderCase {
    const char* name;
    std::optional<std::string> token;
    bool report;
    bool debug;
    std::optional<std::string> header;
    size_t suppressedLines;
};

TEST_F(DownloadOperationTest, RequestHeaders) {
    // A token is sent as is, and an empty token sends no header. With reporting off the header is
    // dropped, and the suppression line is logged only when debug is on.
    const std::vector<HeaderCase> cases = {
        {"token", "T-1", true, false, "T-1", 0},
        {"empty token", "", true, false, std::nullopt, 0},
        {"suppressed in debug", "T-1", false, true, std::nullopt, 1},
        {"suppressed quietly", "T-1", false, false, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per row so each count covers only that row's request.
        log_.clear();
        auto op = make({}, c.token, c.report, c.debug);
        // The test only inspects the returned request; the operation is never started.
        const auto request =
            op->mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL("http://127.0.0.1:9/s");
        EXPECT_EQ(request.httpMethod, "GET");
        EXPECT_EQ(request.timeoutInterval, 10.0);
        EXPECT_EQ(request.headers.value("Accept"), "application/json");
        EXPECT_EQ(request.headers.value("X-Quellix-Installation-ID"), "INSTALL-1");
        EXPECT_EQ(request.headers.value("X-Quellix-API-Client-Version"), "1.7.5");
        EXPECT_EQ(request.headers.value("X-Quellix-API-Key"), "KEY");
        // Dereferenced without a check, so the display version header must be present, and it must
        // be three dot-separated numbers.
        EXPECT_TRUE(std::regex_match(*request.headers.value("X-Quellix-OS-Display-Version"),
                                     std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
        EXPECT_EQ(request.headers.value("X-Quellix-Advertising-Token"), c.header);
        EXPECT_EQ(log_.count("[Tarnel] Suppressing device identifier reporting"),
                  c.suppressedLines);
    }
}

// The download path names a file that was never written, so moving it into place fails.
TEST_F(DownloadOperationTest, AFailedMoveKeepsThePreviousFile) {
    testing::writeText(folder_ / "settings.json", "{\"previous\":true}");
    testing::writeText(folder_ / "stray.txt", "x");
    auto op = make();
    // installDownload gets the missing path and no response; the error it returns carries the
    // POSIX domain rather than the network one.
    const auto error = op->installDownload((folder_ / "vanished.json").string(), std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "NSPOSIXErrorDomain");
    std::ifstream in(folder_ / "settings.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"previous\":true}");
    EXPECT_TRUE(std::filesystem::exists(folder_ / "stray.txt"));  // nothing removed either
    // The failure is logged exactly once, as the fixed prefix followed by the error's own
    // description.
    const auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[Tarnel] Unable to complete settings download " + error->description());
}

// Expected outcome of installing one reply: whether it should replace the settings and, if not,
// the description the error must carry; said defaults to the unreadable-settings wording.
struct InstallCase {
    const char* name;
    std::string reply;
    bool installed;
    std::string said = "the service answered 200 with unreadable settings";
};

TEST_F(DownloadOperationTest, OnlyAJSONObjectReplacesTheFile) {
    // Only a JSON object is installed; arrays, bare numbers, markup, an empty body, an object with
    // deep nesting and one over the size limit are all refused. The size row pads kMaximumFileSize
    // with the 8 bytes of {"pad":" and the 2 of "}, so 1048576 + 10 = 1048586, as its message
    // states.
    const std::vector<InstallCase> cases = {
        {"object", R"({"app":{"status":"new"}})", true},
        {"array", "[]", false},
        {"number", "12", false},
        {"not JSON", "<html>", false},
        {"empty", "", false},
        {"object holding an array nested 100,000 deep",
         R"({"app":{"status":"activated"},"x":)" + std::string(100000, '[') +
             std::string(100000, ']') + "}",
         false},
        // Said as what it is: the settings may well be readable, only too large to be read.
        {"larger than a settings document can be",
         "{\"pad\":\"" + std::string(TRNSettings::kMaximumFileSize, 'x') + "\"}", false,
         "the service answered 200 with settings of 1048586 bytes, more than the 1048576 a "
         "settings document may hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt per row with a previous settings file and a stray subfolder, so
        // each row shows whether the install cleared the folder.
        std::filesystem::remove_all(folder_);
        testing::writeText(folder_ / "settings.json", "{\"previous\":true}");
        testing::writeText(folder_ / "stray" / "inner.txt", "x");
        // The reply lives outside the settings folder, so the folder listing shows only what the
        // install leaves behind.
        const auto download = Folders::cacheHome() / "download-op-reply.json";
        testing::writeText(download, c.reply);
        // A 200 HTTP response, so a refusal can come only from the body; the expected wording
        // names that status.
        net::URLResponse response;
        response.isHTTP = true;
        response.statusCode = 200;
        const auto error = make()->installDownload(download.string(), response);
        std::ifstream in(folder_ / "settings.json");
        const std::string now(std::istreambuf_iterator<char>(in), {});
        std::vector<std::string> names;
        // Sorted so the comparison does not depend on directory iteration order.
        for (const auto& e : std::filesystem::directory_iterator(folder_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        // An accepted reply becomes settings.json byte for byte and the stray folder is gone. A
        // refused one returns network error -4 with type 1 in userInfo and leaves both the
        // previous file and the stray folder untouched.
        if (c.installed) {
            EXPECT_FALSE(error);
            EXPECT_EQ(now, c.reply);
            EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain, "TRNNetworkError");
            EXPECT_EQ(error->code, -4);
            EXPECT_EQ(std::any_cast<int64_t>(error->userInfo.at("type")), 1);
            EXPECT_EQ(std::any_cast<std::string>(
                          error->userInfo.at(Error::kLocalizedDescriptionKey)),
                      c.said);
            EXPECT_EQ(now, "{\"previous\":true}");
            EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "stray"}));
        }
        EXPECT_FALSE(std::filesystem::exists(download));  // moved or discarded, never left
    }
}

// A directory with content occupying settings.json is removed so the download can take its place
// as a regular file.
TEST_F(DownloadOperationTest, AFolderInTheFilesPlaceIsReplaced) {
    std::filesystem::create_directories(folder_ / "settings.json" / "inner");
    const auto download = Folders::cacheHome() / "download-op-folder.json";
    testing::writeText(download, "{\"a\":1}");
    EXPECT_FALSE(make()->installDownload(download.string(), std::nullopt));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder_ / "settings.json"));
}

// The application's settings folder lies inside the kit's own: whatever stands at its name gives
// way to it, and the settings are never written where a link there points.
TEST_F(DownloadOperationTest, WhatStandsAtTheSettingsFoldersNameGivesWay) {
    namespace fs = std::filesystem;
    // The settings folder sits directly in the fixture folder; outside is a sibling of it, where a
    // followed link would lead.
    const fs::path settings = folder_ / "com.example.app";
    const fs::path outside = folder_.parent_path() / "download-op-outside";
    // Each case puts something other than a plain directory at the settings folder's name.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"a link to a folder",
         [&] {
             fs::create_directories(outside);
             fs::create_directory_symlink(outside, settings);
         }},
        {"a dangling link", [&] { fs::create_symlink(outside / "gone", settings); }},
        {"a file", [&] { testing::writeText(settings, "x"); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); }},
        {"a link to itself", [&] { fs::create_symlink(settings, settings); }},
    };
    for (const auto& [what, place] : cases) {
        SCOPED_TRACE(what);
        // Both paths are cleared before each case so one case's leftovers do not shape the next;
        // remove_all removes a link itself, not its target.
        fs::remove_all(settings);
        fs::remove_all(outside);
        place();
        const fs::path download = downloaded("{\"a\":1}");
        log_.clear();
        auto op = savingTo(settings);
        EXPECT_FALSE(op->installDownload(download.string(), std::nullopt));
        // symlink_status does not follow links, so this passes only if a real directory now stands
        // at the name, not a link to one.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(settings)));
        EXPECT_TRUE(fs::is_regular_file(settings / "settings.json"));
        // In the first case the outside folder exists, so this is the check that nothing was
        // written through the replaced link.
        EXPECT_FALSE(fs::exists(outside / "settings.json")) << "written through the link";
        // The log must name the removed path in full.
        EXPECT_TRUE(log_.contains("[Tarnel] Removed '" + settings.string() +
                                  "', which stood where a folder belongs"));
    }
    fs::remove_all(outside);
}

// A link that leads round in a loop where the kit's folder, or one above it, belongs is the
// user's to mend: those folders are taken as they are. The download fails and says why; it
// used to throw out of the settings operation and abort the program at every launch.
TEST_F(DownloadOperationTest, ALinkLoopAboveTheSettingsFolderFailsTheDownloadWithoutAborting) {
    namespace fs = std::filesystem;
    // Settings live two levels down: the kit folder inside the fixture folder, and the application
    // folder inside that.
    const fs::path kit = folder_ / "io.tarnel.sdk.mac.data";
    const fs::path settings = kit / "com.example.app";
    // First case: the kit folder is a link to itself. Second: kit is a link into loop, which is a
    // link to itself.
    const fs::path cases[] = {kit, folder_ / "loop"};
    for (const auto& loop : cases) {
        SCOPED_TRACE(loop.string());
        fs::remove_all(kit);
        fs::remove_all(folder_ / "loop");
        if (loop == kit) {
            fs::create_symlink(kit, kit);
        } else {
            fs::create_symlink(loop, loop);
            fs::create_directory_symlink(loop / "kit", kit);
        }
        const fs::path download = downloaded("{\"a\":1}");
        log_.clear();
        auto op = savingTo(settings);
        std::optional<net::Error> failure;
        // Wrapped so a thrown exception fails the check instead of escaping; the result must be an
        // error whose description mentions symbolic links.
        EXPECT_NO_THROW(failure = op->installDownload(download.string(), std::nullopt));
        ASSERT_TRUE(failure.has_value());
        EXPECT_NE(failure->description().find("symbolic links"), std::string::npos)
            << failure->description();
        // Unlike the previous test, the looping link is not replaced: kit must still be a link
        // afterwards.
        EXPECT_TRUE(fs::is_symlink(kit)) << "the user's link is left as it is";
    }
}

}  // namespace
}  // namespace wv
