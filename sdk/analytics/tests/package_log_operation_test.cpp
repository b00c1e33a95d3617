#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <regex>
#include <set>

#include "EventFilesFixtures.h"
#include "KitLog.h"
#include "platform/foundation/Log.h"
#include "sdk/analytics/PLRCompressLogOperation.h"
#include "sdk/analytics/PLRPackageLogOperation.h"
#include "sdk/analytics/PLRSettings.h"
#include "sdk/core/TRNItemClaim.h"
#include "sdk/core/TRNMultipartMimeStreamEncoder.h"

namespace wv {
namespace {

using testing::freshFolder;
using testing::readFile;
using testing::shell;
using testing::writeFile;

std::string gzipOf(const std::string& text, const std::filesystem::path& at) {
    writeFile(at.string() + ".src", text);
    shell("gzip -c '" + at.string() + ".src' > '" + at.string() + "'");
    std::filesystem::remove(at.string() + ".src");
    return readFile(at);
}

std::filesystem::path package(const std::filesystem::path& gz, bool* success = nullptr) {
    const auto boundary = PLRPackageLogOperation::boundaryForCompressedURL(gz);
    PLRPackageLogOperation op(
        gz, PLRPackageLogOperation::multipartURLForCompressedURL(gz, boundary), boundary);
    op.main();
    if (success) *success = op.success();
    return op.packagedLogURL();
}

TEST(PackageLogOperation, TheBodyHoldsTheCompressedFileAsItsOnePart) {
    const auto dir = freshFolder();
    const std::string gz = gzipOf("1\tmetadata\t2\t{}\n", dir / "5A0C.gz");
    bool success = false;
    const auto body = package(dir / "5A0C.gz", &success);
    ASSERT_TRUE(success);
    const std::string boundary = PLRPackageLogOperation::boundaryForCompressedURL(dir / "5A0C.gz");
    EXPECT_EQ(body, dir / (boundary + ".multipartmime"));
    EXPECT_EQ(testing::names(dir), boundary + ".multipartmime");
    const std::string bytes = readFile(body);
    const std::string expected =
        "MIME-Version: 1.0\r\n--" + boundary + "\r\n" +
        "Content-Disposition: form-data; name=\"5A0C.gz\"; filename=\"5A0C.gz\"\r\n" +
        "Content-Type: application/vnd.quellix.mac.events\r\n" +
        "Content-Transfer-Encoding: binary\r\n\r\n" + gz + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(bytes, expected);
}

TEST(PackageLogOperation, TheBoundaryIsAUUIDNamedAfterTheLog) {
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-5[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const auto a = PLRPackageLogOperation::boundaryForCompressedURL("/x/one.gz");
    EXPECT_TRUE(std::regex_match(a, uuid)) << a;
    EXPECT_EQ(a, PLRPackageLogOperation::boundaryForCompressedURL("/elsewhere/one.gz"));
    EXPECT_NE(a, PLRPackageLogOperation::boundaryForCompressedURL("/x/two.gz"));
    // SHA-1("one") = fe05bcdcdc4928012781a5f1a2a77cbb5398e106, version and variant bits set.
    EXPECT_EQ(a, "FE05BCDC-DC49-5801-A781-A5F1A2A77CBB");
}

// A crash after the body was renamed into place but before the ".gz" went away must not make
// a second body when the ".gz" is packaged again.
TEST(PackageLogOperation, PackagingTheSameLogAgainRewritesTheSameBody) {
    const auto dir = freshFolder();
    gzipOf("1\tcustom\t2\t{}\n", dir / "R.gz");
    const std::string gz = readFile(dir / "R.gz");
    const auto first = package(dir / "R.gz");
    const std::string body = readFile(first);
    writeFile(dir / "R.gz", gz);
    const auto second = package(dir / "R.gz");
    EXPECT_EQ(first, second);
    EXPECT_EQ(readFile(second), body);
    EXPECT_EQ(testing::names(dir), first.filename().string());
}

// A body still waiting under the log's name holds other events (a log name a second run took
// up again): packaging never replaces it, and the new events get a body of their own.
TEST(PackageLogOperation, ABodyOfOtherEventsUnderTheSameNameIsKept) {
    const auto dir = freshFolder();
    gzipOf("1\tcustom\t5\tfirst\n", dir / "R.gz");
    const auto waiting = package(dir / "R.gz");
    const std::string waitingBody = readFile(waiting);
    const std::string gz = gzipOf("2\tcustom\t6\tsecond\n", dir / "R.gz");
    PLRPackageLogOperation op(dir / "R.gz", waiting,
                              PLRPackageLogOperation::boundaryForCompressedURL(dir / "R.gz"));
    op.main();
    ASSERT_TRUE(op.success());
    EXPECT_EQ(readFile(waiting), waitingBody);
    EXPECT_NE(op.packagedLogURL(), waiting);
    EXPECT_EQ(op.packagedLogURL().parent_path(), dir);
    EXPECT_EQ(op.packagedLogURL().filename().string(),
              op.multipartMimeBoundary() + ".multipartmime");
    const std::string body = readFile(op.packagedLogURL());
    EXPECT_NE(body.find(gz), std::string::npos);
    EXPECT_NE(body.find("\r\n--" + op.multipartMimeBoundary() + "--\r\n"), std::string::npos);
    std::set<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.insert(e.path());
    EXPECT_EQ(files, (std::set<std::filesystem::path>{waiting, op.packagedLogURL()}));
}

TEST(PackageLogOperation, InputsThatCannotBePackagedMakeNoBody) {
    const auto outside = freshFolder("outside");
    const std::string secret = gzipOf("secret\n", outside / "secret.gz");
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        bool inputStays;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing", [](const auto&) {}, false,
         "[Plurio] Error: attempting to package nonexistent file: "},
        {"directory", [](const auto& p) { std::filesystem::create_directory(p); }, true,
         "[Plurio] Error: attempting to package nonexistent file: "},
        {"not gzip", [](const auto& p) { writeFile(p, "plain text"); }, false,
         "[Plurio] Set aside 'S.gz' in place of a compressed event log: "},
        {"cut gzip",
         [](const auto& p) {
             const std::string gz = gzipOf(std::string(5000, 'a') + "\n", p);
             writeFile(p, gz.substr(0, gz.size() / 2));
         },
         false, "[Plurio] Set aside 'S.gz' in place of a compressed event log: "},
        {"empty", [](const auto& p) { writeFile(p, ""); }, false,
         "[Plurio] Set aside 'S.gz' in place of a compressed event log: "},
        // Never followed: the link goes, what it points at is neither packaged nor touched.
        {"link to a gzip file elsewhere",
         [&](const auto& p) { std::filesystem::create_symlink(outside / "secret.gz", p); },
         false, "[Plurio] Set aside 'S.gz' in place of a compressed event log: "},
    };
    for (const auto& c : cases) {
        const auto dir = freshFolder(c.name);
        c.make(dir / "S.gz");
        testing::KitLog log;
        bool success = true;
        package(dir / "S.gz", &success);
        EXPECT_FALSE(success) << c.name;
        EXPECT_EQ(std::filesystem::exists(dir / "S.gz"), c.inputStays) << c.name;
        EXPECT_TRUE(testing::names(dir).find("multipartmime") == std::string::npos) << c.name;
        bool said = false;
        for (const auto& line : log.lines()) said |= line.rfind(c.message, 0) == 0;
        EXPECT_TRUE(said) << c.name;
    }
    EXPECT_EQ(readFile(outside / "secret.gz"), secret);
}

// A compressed log that is set aside takes its events with it: that is said on the program's
// log once, with why, also when the kit's debug lines are off.
TEST(PackageLogOperation, ACompressedLogSetAsideIsSaidOnceWithWhyWithoutDebugLines) {
    const auto outside = freshFolder("outside");
    gzipOf("1\tmetadata\t2\t{}\n", outside / "kit.gz");
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* why;
    } cases[] = {
        {"plain text", [](const auto& p) { writeFile(p, "plain text"); }, "no gzip file"},
        {"cut",
         [](const auto& p) {
             const std::string gz = gzipOf(std::string(5000, 'a') + "\n", p);
             writeFile(p, gz.substr(0, gz.size() / 2));
         },
         "no whole gzip file"},
        // Far past any log, from a few hundred kilobytes on the disk.
        {"inflating to 320 MB",
         [](const auto& p) {
             testing::writeGzipMembers(p, testing::gzipMember(std::string(size_t(64) << 20, '\0')),
                                       5);
         },
         "it inflates past any log the kit writes"},
        {"link", [&](const auto& p) { std::filesystem::create_symlink(outside / "kit.gz", p); },
         "no regular file that can be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = freshFolder(c.name);
        c.make(dir / "S.gz");
        LogCapture log;
        bool success = true;
        package(dir / "S.gz", &success);
        EXPECT_FALSE(success);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "S.gz")));
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   std::string("[Plurio] Set aside 'S.gz' in place of a "
                                               "compressed event log: ") +
                                   c.why});
    }
    EXPECT_TRUE(std::filesystem::exists(outside / "kit.gz"));
}

// The largest log any settings let the kit write (just past the size per file by one last
// event), of text that hardly compresses, still goes through compression and packaging: the
// kit takes back every log it writes.
TEST(PackageLogOperation, TheLargestLogTheSettingsAllowStillMakesABody) {
    const auto dir = freshFolder();
    std::mt19937 engine(11);
    std::uniform_int_distribution<int> printable('0', 'z');
    auto line = [&](const char* name, size_t length) {
        std::string text(length, '\0');
        for (char& c : text) c = char(printable(engine));
        const std::string payload = "{\"t\":\"" + text + "\"}";
        return "1700000000000\t" + std::string(name) + "\t" + std::to_string(payload.size()) +
               "\t" + payload + "\n";
    };
    {
        std::ofstream log(dir / "BIG.log", std::ios::binary);
        uint64_t size = 0;
        for (std::string l = line("metadata", 500);
             size <= uint64_t(PLRSettings::kLargestPayloadSize); l = line("custom", 4000)) {
            log << l;
            size += l.size();
        }
        log << line("custom", 60000);
    }
    PLRCompressLogOperation compress(dir / "BIG.log", dir / "BIG.gz");
    compress.main();
    ASSERT_TRUE(compress.success());
    bool success = false;
    const auto body = package(dir / "BIG.gz", &success);
    EXPECT_TRUE(success);
    EXPECT_EQ(testing::names(dir), body.filename().string());
}

// Another copy of the program packaging the same compressed log holds its temporary file:
// this one neither writes into it nor places it as its own body.
TEST(PackageLogOperation, ATemporaryFileAnotherRunWritesIsNotTaken) {
    const auto dir = freshFolder();
    const std::string gz = gzipOf("1\tmetadata\t2\t{}\n", dir / "V.gz");
    const auto boundary = PLRPackageLogOperation::boundaryForCompressedURL(dir / "V.gz");
    const auto partial = dir / (boundary + ".multipartmime.partial");
    writeFile(partial, "the other run's body, under way");
    const int other = ::open(partial.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    bool success = true;
    package(dir / "V.gz", &success);
    EXPECT_FALSE(success);
    EXPECT_EQ(readFile(dir / "V.gz"), gz);
    EXPECT_EQ(readFile(partial), "the other run's body, under way");
    EXPECT_EQ(testing::names(dir), partial.filename().string() + " V.gz");
    ::close(other);
}

// Another copy of the program took the same compressed log and is packaging it: this one
// leaves it to that run. A body of its own, made once that run's was sent and removed, would
// carry the same events to the service a second time.
TEST(PackageLogOperation, ACompressedLogAnotherRunHoldsIsLeftToIt) {
    const auto dir = freshFolder();
    const std::string gz = gzipOf("1\tmetadata\t2\t{}\n", dir / "U.gz");
    {
        const auto other = TRNItemClaim::claim(dir / "U.gz");
        ASSERT_TRUE(other);
        bool success = true;
        package(dir / "U.gz", &success);
        EXPECT_FALSE(success);
        EXPECT_EQ(readFile(dir / "U.gz"), gz);
        EXPECT_EQ(testing::names(dir), "U.gz");
    }
    bool success = false;
    const auto body = package(dir / "U.gz", &success);
    EXPECT_TRUE(success);
    EXPECT_EQ(testing::names(dir), body.filename().string());
}

TEST(PackageLogOperation, AFullDiskKeepsTheCompressedLogAndLeavesNoBody) {
    const auto dir = freshFolder();
    std::string text;
    for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 100003) + "\n";
    const std::string gz = gzipOf(text, dir / "T.gz");
    const int rc = testing::inChildWithFileSizeLimit(gz.size() / 2, [&] {
        bool success = true;
        package(dir / "T.gz", &success);
        return success ? 1 : 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(dir / "T.gz"), gz);
    EXPECT_EQ(testing::names(dir), "T.gz");
}

}  // namespace
}  // namespace wv
