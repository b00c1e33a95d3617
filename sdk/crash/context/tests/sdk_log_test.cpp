/*
 * Tests for QXSDKLog, the printf-like SDK logger. Each test opens a ScopedLogContext, logs through
 * QXSDKLog or the level macros, and compares the text the scope reads back. They cover the
 * supported conversions, one line break per entry, the level prefix and minimum level, whole lines
 * under concurrent writers, writing into an unlinked file, and the size cap.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <sstream>
#include <thread>
#include <vector>

#include "CrashTestSupport.h"
#include "sdk/crash/context/QXSDKLog.h"

namespace wv {
namespace {

using test::ScopedLogContext;

TEST(QXSDKLog, NothingIsWrittenBeforeTheContextExists) {
    // Both a null context and one inside the first page must make the call return without touching
    // memory, since a fault would kill the test. The real context is put back afterwards.
    QXReadOnlyContext* saved = qxContext;
    qxContext = nullptr;
    QXSDKLog(QXSDKLogLevelError, "ERROR [%s:%d] lost\n", "f", 1);  // must simply return
    qxContext = reinterpret_cast<QXReadOnlyContext*>(uintptr_t(4095));
    QXSDKLog(QXSDKLogLevelError, "ERROR [%s:%d] lost\n", "f", 1);
    qxContext = saved;
}

TEST(QXSDKLog, ConversionsWriteTheirValues) {
    ScopedLogContext scope;
    const char* absent = nullptr;
    // A null %s prints (null), %p prints 0x and lower-case hex, and %u keeps 4000000000 unsigned.
    QXSDKLog(QXSDKLogLevelInfo, "%s|%s|%d|%d|%u|%x|%p\n", "text", absent, -42, INT_MIN, 4000000000u,
             0xbeefu, reinterpret_cast<void*>(uintptr_t(0x7fff1234)));
    // 64-bit conversions consume their own argument: the ones after them stay in step.
    QXSDKLog(QXSDKLogLevelInfo, "Mapping: %p %p %p, total: %zu K %llx %lld %lu %d\n",
             reinterpret_cast<void*>(0x1000), reinterpret_cast<void*>(0x2000),
             reinterpret_cast<void*>(0x3000), size_t(567), 0xfffffffffffull, -9000000000ll,
             18446744073709551615ul, 7);
    // Unknown conversions and a trailing lone % are copied as written, %% stays two characters,
    // and none of them reads an argument, since none are passed.
    QXSDKLog(QXSDKLogLevelInfo, "%i %% %q %");
    EXPECT_EQ(scope.log(),
              "text|(null)|-42|-2147483648|4000000000|beef|0x7fff1234\n"
              "Mapping: 0x1000 0x2000 0x3000, total: 567 K fffffffffff -9000000000 "
              "18446744073709551615 7\n"
              "%i %% %q %\n");
}

// An entry ends its line exactly once, whether its format ends with a line break or not.
TEST(QXSDKLog, EveryEntryEndsItsLineOnce) {
    const std::string longText(3000, 'x');  // goes out in several writes
    struct Case {
        const char* format;
        const char* argument;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"failed to submit report '%s'", "r1", "failed to submit report 'r1'\n"},
        {"failed to submit report '%s'\n", "r1", "failed to submit report 'r1'\n"},
        {"'%s'", "Error Domain=X \"lost\"", "'Error Domain=X \"lost\"'\n"},
        {"%s", "ends with its own break\n", "ends with its own break\n"},
        {"%s", longText.c_str(), longText + "\n"},
    };
    for (const auto& c : cases) {
        // A fresh scope per case holds only these two entries. The second, "next", has no break of
        // its own, so the expected text shows the logger adding it.
        ScopedLogContext scope;
        QXSDKLog(QXSDKLogLevelWarn, c.format, c.argument);
        QXSDKLog(QXSDKLogLevelWarn, "next");
        EXPECT_EQ(scope.log(), c.expected + "next\n") << c.format;
    }
}

TEST(QXSDKLog, LinesCarryLevelFunctionAndLineAndRespectTheMinimum) {
    ScopedLogContext scope;
    QXLogWarn("value %d\n", 5);
    // The warning sits on the line before this one, and the error four lines after it. The
    // function shown is gtest's TestBody, and "WARN" is padded to the width of "ERROR".
    int line = __LINE__ - 1;
    // Raising the minimum to Error drops the Info entry that follows.
    scope.writable().logMinimumLevel = QXSDKLogLevelError;
    QXLogInfo("dropped\n");
    QXLogError("kept\n");
    std::string expected = "WARN  [TestBody:" + std::to_string(line) +
                           "] value 5\nERROR [TestBody:" + std::to_string(line + 4) + "] kept\n";
    EXPECT_EQ(scope.log(), expected);
}

TEST(QXSDKLog, ConcurrentLinesStayWhole) {
    ScopedLogContext scope;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            // `i % 10` keeps every line the same width, so a torn or interleaved line shows up as
            // a wrong length or a wrong start.
            for (int i = 0; i < 200; ++i)
                QXSDKLog(QXSDKLogLevelInfo, "thread %d line %d of the same width\n", t, i % 10);
        });
    }
    for (auto& thread : threads) thread.join();
    std::istringstream lines(scope.log());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_EQ(line.size(), std::string("thread 0 line 0 of the same width").size()) << line;
        ASSERT_EQ(line.rfind("thread ", 0), 0u) << line;
    }
    EXPECT_EQ(count, 8 * 200);
}

TEST(QXSDKLog, WritingGoesOnIntoAnUnlinkedFile) {
    ScopedLogContext scope;
    QXLogInfo("first\n");
    int fd = scope.writable().logDescriptor;
    ASSERT_GE(fd, 0);
    // The logger keeps its descriptor open: after the file is removed it writes on through the
    // same descriptor and does not create the file again.
    std::filesystem::remove(scope.folder() / "sdk.log");
    QXLogInfo("second\n");
    EXPECT_EQ(scope.writable().logDescriptor, fd);
    EXPECT_FALSE(std::filesystem::exists(scope.folder() / "sdk.log"));
}

TEST(QXSDKLog, TheFileStopsAtItsLimitWithOneLineSayingSo) {
    ScopedLogContext scope;
    const std::string line(99, 'x');
    // Lines of 99 x's plus a newline are 100 bytes, and the count overshoots the limit by about a
    // thousand lines. The log must end within 300 bytes below the limit with whole lines, then one
    // WARN line, and the error logged after the limit is left out too.
    for (uint64_t i = 0; i < kQXSDKLogMaximumBytes / 100 + 1000; ++i)
        QXSDKLog(QXSDKLogLevelInfo, "%s\n", line.c_str());
    QXLogError("after the limit\n");
    const std::string log = scope.log();
    EXPECT_LE(log.size(), kQXSDKLogMaximumBytes);
    EXPECT_GT(log.size(), kQXSDKLogMaximumBytes - 300);
    // Whole lines up to the limit, then the one that says so.
    std::istringstream lines(log);
    std::vector<std::string> all;
    for (std::string l; std::getline(lines, l);) all.push_back(l);
    ASSERT_GT(all.size(), 1u);
    for (size_t i = 0; i + 1 < all.size(); ++i) ASSERT_EQ(all[i], line) << "line " << i;
    EXPECT_EQ(all.back().rfind("WARN  [", 0), 0u) << all.back();
    EXPECT_NE(all.back().find("] sdk.log is full: later lines are left out"), std::string::npos)
        << all.back();
}

}  // namespace
}  // namespace wv
