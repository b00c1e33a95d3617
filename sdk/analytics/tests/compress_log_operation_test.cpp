#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "EventFilesFixtures.h"
#include "KitLog.h"
#include "platform/foundation/Log.h"
#include "sdk/analytics/PLRCompressLogOperation.h"
#include "sdk/core/TRNItemClaim.h"
#include "sdk/core/TRNQueueFile.h"

namespace wv {
namespace {

using testing::freshFolder;
using testing::readFile;
using testing::shell;
using testing::writeFile;

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 engine(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = char(engine());
    return out;
}

// Event lines of at least `n` bytes in all, of random letters and digits, which hardly
// compress.
std::string randomEventLines(size_t n, unsigned seed) {
    static const char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937 engine(seed);
    std::string out;
    while (out.size() < n) {
        std::string json = "{\"r\":\"";
        for (int i = 0; i < 1000; ++i) json += kLetters[engine() % 62];
        json += "\"}";
        out += "1\tcustom\t" + std::to_string(json.size()) + "\t" + json + "\n";
    }
    return out;
}

TEST(CompressLogOperation, TheGzipFileDecompressesToTheLogExactly) {
    struct Case {
        const char* name;
        std::string content;
    };
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += std::to_string(i) + "\tcustom\t7\t{\"n\":1}\n";
    // Lines of every length, read across many reads and cut by their ends.
    std::string beyondOneRead;
    std::mt19937 engine(7);
    while (beyondOneRead.size() < 700 * 1024) {
        const std::string json = "{\"a\":\"" + std::string(engine() % 3000, 'x') + "\"}";
        beyondOneRead += "1\tcustom\t" + std::to_string(json.size()) + "\t" + json + "\n";
    }
    const std::vector<Case> cases = {
        {"empty", ""},
        {"one line", "1\tmetadata\t2\t{}\n"},
        {"many lines", lines},
        {"lines beyond one read", beyondOneRead},
    };
    for (const auto& c : cases) {
        const auto dir = freshFolder(c.name);
        writeFile(dir / "L.log", c.content);
        PLRCompressLogOperation op(
            dir / "L.log", PLRCompressLogOperation::compressedURLForUncompressedURL(dir / "L.log"));
        EXPECT_EQ(op.compressedLogURL(), dir / "L.gz");
        op.main();
        EXPECT_TRUE(op.success()) << c.name;
        int status = -1;
        shell("gzip -t '" + (dir / "L.gz").string() + "'", &status);
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_EQ(shell("zcat '" + (dir / "L.gz").string() + "'"), c.content) << c.name;
        EXPECT_EQ(testing::names(dir), "L.gz") << c.name << ": the log or a temporary file stayed";
    }
}

// A log that opens with a run's metadata line may still hold garbage after it: only whole
// event lines of the kit's own form are compressed, so none of it reaches the service as
// events, and the lines left out are said in one line.
TEST(CompressLogOperation, OnlyWholeEventLinesOfTheKitsFormAreCompressed) {
    const std::string meta = "1\tmetadata\t2\t{}\n";
    const std::string event = "2\tcustom\t10\t{\"n\":\"\xc3\xa9\"}\n";
    std::string noise = randomBytes(300 * 1024, 3) + "\n";
    struct Case {
        const char* name;
        std::string garbage;
        std::string after;  // what follows it
        size_t dropped;
    };
    const std::vector<Case> cases = {
        {"random bytes", noise, event, size_t(std::count(noise.begin(), noise.end(), '\n'))},
        {"NULs", std::string(5000, '\0') + "\n", event, 1},
        {"empty lines", "\n\n", event, 2},
        {"a length the payload does not have", "3\tcustom\t8\t{\"n\":1}\n", event, 1},
        {"a payload that is no object", "3\tcustom\t3\t[1]\n", event, 1},
        {"a payload that is no JSON", "3\tcustom\t3\t{x}\n", event, 1},
        {"no timestamp", "x\tcustom\t7\t{\"n\":1}\n", event, 1},
        {"no name", "3\t\t7\t{\"n\":1}\n", event, 1},
        {"past the longest line", std::string(3 << 20, 'a') + "\n", event, 1},
        {"a last line cut short", "3\tcustom\t7\t{\"n\"", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = freshFolder(c.name);
        writeFile(dir / "L.log", meta + event + c.garbage + c.after);
        LogCapture log;
        PLRCompressLogOperation op(dir / "L.log", dir / "L.gz");
        op.main();
        EXPECT_TRUE(op.success());
        EXPECT_EQ(shell("zcat '" + (dir / "L.gz").string() + "'"), meta + event + c.after);
        const std::string said = "[Plurio] Dropped " + std::to_string(c.dropped) +
                                 (c.dropped == 1 ? " line" : " lines") + " of 'L.log' that " +
                                 (c.dropped == 1 ? "is" : "are") + " no event of the kit's";
        EXPECT_EQ(log.count(said), 1u) << ::testing::PrintToString(log.lines());
    }
}

TEST(CompressLogOperation, AnExistingGzipFileIsKept) {
    const auto dir = freshFolder();
    writeFile(dir / "M.log", "new content\n");
    shell("printf 'earlier\\n' | gzip -c > '" + (dir / "M.gz").string() + "'");
    const std::string earlier = readFile(dir / "M.gz");
    PLRCompressLogOperation op(dir / "M.log", dir / "M.gz");
    op.main();
    EXPECT_TRUE(op.success());
    EXPECT_EQ(readFile(dir / "M.gz"), earlier);
    EXPECT_FALSE(std::filesystem::exists(dir / "M.log"));
}

// Something under the ".gz" name that is not this log's output must not cost the log.
TEST(CompressLogOperation, AnExistingFileThatIsNoGzipKeepsBothAndFails) {
    const auto dir = freshFolder();
    writeFile(dir / "N.log", "content\n");
    writeFile(dir / "N.gz", "not gzip at all");
    testing::KitLog log;
    PLRCompressLogOperation op(dir / "N.log", dir / "N.gz");
    op.main();
    EXPECT_FALSE(op.success());
    EXPECT_EQ(readFile(dir / "N.log"), "content\n");
    EXPECT_EQ(readFile(dir / "N.gz"), "not gzip at all");
    EXPECT_TRUE(log.contains("[Plurio] Failed to compress file at " + (dir / "N.log").string()));
}

TEST(CompressLogOperation, AMissingLogOrADirectoryMakesNoOutput) {
    const auto dir = freshFolder();
    std::filesystem::create_directory(dir / "dir.log");
    testing::KitLog log;
    for (const char* name : {"absent.log", "dir.log"}) {
        PLRCompressLogOperation op(dir / name, dir / "out.gz");
        op.main();
        EXPECT_FALSE(op.success()) << name;
        EXPECT_TRUE(log.contains("[Plurio] Error: attempting to compress nonexistent file: " +
                                 (dir / name).string()))
            << name;
    }
    EXPECT_EQ(testing::names(dir), "dir.log");
}

// A link under a log's name is no log of the kit's: it is removed with one line, and what it
// points at is neither read nor touched.
TEST(CompressLogOperation, ALinkInPlaceOfTheLogIsSetAsideUnread) {
    const auto dir = freshFolder();
    const auto outside = freshFolder("outside");
    writeFile(outside / "secret", "the user's secret\n");
    std::filesystem::create_symlink(outside / "secret", dir / "L.log");
    LogCapture log;
    PLRCompressLogOperation op(dir / "L.log", dir / "L.gz");
    op.main();
    EXPECT_FALSE(op.success());
    EXPECT_EQ(testing::names(dir), "");
    EXPECT_EQ(log.count("[Plurio] Set aside 'L.log' in place of an event log: no regular file"),
              1u);
    EXPECT_EQ(readFile(outside / "secret"), "the user's secret\n");
}

// Another copy of the program compressing the same log holds its temporary file: this one
// neither writes into it nor takes it as its own, and leaves the log for that run.
TEST(CompressLogOperation, ATemporaryFileAnotherRunWritesIsNotTaken) {
    const auto dir = freshFolder();
    writeFile(dir / "W.log", "1\tmetadata\t2\t{}\n");
    writeFile(dir / "W.gz.partial", "the other run's gzip, under way");
    const int other = ::open((dir / "W.gz.partial").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    PLRCompressLogOperation op(dir / "W.log", dir / "W.gz");
    op.main();
    EXPECT_FALSE(op.success());
    EXPECT_EQ(readFile(dir / "W.log"), "1\tmetadata\t2\t{}\n");
    EXPECT_EQ(readFile(dir / "W.gz.partial"), "the other run's gzip, under way");
    EXPECT_EQ(testing::names(dir), "W.gz.partial W.log");
    ::close(other);
}

// Another copy of the program took the same leftover log and is compressing it: this one
// leaves it to that run, and makes no compressed log of its own that would be packaged and
// sent beside that run's. Once that run lets go, the log is anyone's again.
TEST(CompressLogOperation, ALogAnotherRunHoldsIsLeftToIt) {
    const auto dir = freshFolder();
    writeFile(dir / "T.log", "1\tmetadata\t2\t{}\n");
    {
        const auto other = TRNItemClaim::claim(dir / "T.log");
        ASSERT_TRUE(other);
        PLRCompressLogOperation op(dir / "T.log", dir / "T.gz");
        op.main();
        EXPECT_FALSE(op.success());
        EXPECT_EQ(readFile(dir / "T.log"), "1\tmetadata\t2\t{}\n");
        EXPECT_EQ(testing::names(dir), "T.log");
    }
    PLRCompressLogOperation op(dir / "T.log", dir / "T.gz");
    op.main();
    EXPECT_TRUE(op.success());
    EXPECT_EQ(testing::names(dir), "T.gz");
}

TEST(CompressLogOperation, AFullDiskLeavesTheLogAndNoOutput) {
    const auto dir = freshFolder();
    const std::string content = randomEventLines(400 * 1024, 3);
    writeFile(dir / "P.log", content);
    const int rc = testing::inChildWithFileSizeLimit(64 * 1024, [&] {
        PLRCompressLogOperation op(dir / "P.log", dir / "P.gz");
        op.main();
        return op.success() ? 1 : 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(dir / "P.log"), content);
    EXPECT_EQ(testing::names(dir), "P.log");
}

TEST(CompressLogOperation, AnUnwritableFolderLeavesTheLog) {
    const auto dir = freshFolder();
    writeFile(dir / "Q.log", "line\n");
    writeFile(dir / "file", "x");
    PLRCompressLogOperation op(dir / "Q.log", dir / "file" / "Q.gz");
    op.main();
    EXPECT_FALSE(op.success());
    EXPECT_EQ(readFile(dir / "Q.log"), "line\n");
}

TEST(CompressLogOperation, CompleteGzipFilesAreTold) {
    const auto dir = freshFolder();
    shell("printf 'hello world, hello world\\n' | gzip -c > '" + (dir / "good.gz").string() + "'");
    const std::string good = readFile(dir / "good.gz");
    writeFile(dir / "cut.gz", good.substr(0, good.size() - 6));
    writeFile(dir / "plain.gz", "hello");
    writeFile(dir / "empty.gz", "");
    struct Case {
        const char* name;
        bool complete;
    };
    for (const auto& c : std::vector<Case>{{"good.gz", true},
                                           {"cut.gz", false},
                                           {"plain.gz", false},
                                           {"empty.gz", false},
                                           {"absent.gz", false}}) {
        EXPECT_EQ(PLRCompressLogOperation::isCompleteGzipFile(dir / c.name), c.complete) << c.name;
    }
}

// A leftover ".gz" is inflated at every start to tell whether it is the kit's: one that could
// never be packaged, or that inflates past anything the kit writes, is not, and the work spent
// on it stops at that bound instead of holding every event of the run behind it.
TEST(CompressLogOperation, GzipFilesNoLogOfTheKitsCouldMakeAreNotComplete) {
    const auto dir = freshFolder();
    const std::string zeros = testing::gzipMember(std::string(size_t(64) << 20, '\0'));
    const std::string noise = testing::gzipMember(randomBytes(size_t(1) << 20, 3));
    ASSERT_FALSE(zeros.empty());
    ASSERT_GT(noise.size() * 65, TRNQueueFile::kLargestFile);
    struct Case {
        const char* name;
        const std::string& member;
        size_t copies;
        bool complete;
    };
    for (const auto& c : std::vector<Case>{
             // Three gigabytes from a few megabytes on disk.
             {"bomb.gz", zeros, 48, false},
             // Valid, inflating to no more than its size, but over the queue-file limit.
             {"over the file limit.gz", noise, 65, false},
             // Well past any log's size, and still within both bounds.
             {"large log.gz", zeros, 3, true},
         }) {
        testing::writeGzipMembers(dir / c.name, c.member, c.copies);
        EXPECT_EQ(PLRCompressLogOperation::isCompleteGzipFile(dir / c.name), c.complete)
            << c.name;
        std::filesystem::remove(dir / c.name);
    }
}

}  // namespace
}  // namespace wv
