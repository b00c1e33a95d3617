#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/context/tests/CrashTestSupport.h"
#include "sdk/crash/images/testing/QXTestImageTable.h"
#include "sdk/crash/unwind/QXUnwind.h"
#include "sdk/crash/unwind/tests/FakeElfImage.h"

namespace wv {
namespace {

using test::FakeElfImage;
using test::FakeFunction;

// An image table holding only the fake image, with the SDK log in a temporary folder.
class UnwindDriver : public ::testing::Test {
  protected:
    UnwindDriver()
        : image_({// A: its CFA is 16 above SP from its first byte on.
                  FakeFunction{0x100, 0x10, {0x0e, 0x10}},
                  // B, right after A: the CIE's rules (CFA = SP + 8).
                  FakeFunction{0x110, 0x10, {}},
                  // C: the outermost frame, whose return address is undefined.
                  FakeFunction{0x120, 0x10, {0x07, 0x10}}}),
          table_((folder_ / "sdk.log").string()) {
        table_.clear();
        table_.add(image_.node());
        memset(stack_, 0, sizeof(stack_));
    }
    std::string log() const { return test::readFile(folder_ / "sdk.log"); }
    uint64_t stackAt(int index) { return reinterpret_cast<uint64_t>(&stack_[index]); }
    QXUnwindCursor start(uint64_t pc, uint64_t sp, uint64_t fp) {
        QXMachineContext context{};
        context.rip = pc;
        context.rsp = sp;
        context.rbp = fp;
        QXUnwindCursor cursor;
        EXPECT_TRUE(QXUnwindInit(&cursor, context));
        return cursor;
    }

    test::TempFolder folder_;
    FakeElfImage image_;
    test::QXTestImageTable table_;
    uint64_t stack_[64];
};

TEST_F(UnwindDriver, reportsTheStartingPCFirstAndUnchanged) {
    QXUnwindCursor cursor = start(image_.at(0x114), stackAt(0), 0);
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    EXPECT_EQ(QXUnwindGetPC(&cursor), image_.at(0x114));
    EXPECT_EQ(QXUnwindGetSP(&cursor), stackAt(0));
    EXPECT_EQ(cursor.frameCount, 1u);
}

TEST_F(UnwindDriver, aFaultAtAFunctionsFirstByteUsesThatFunctionsRules) {
    // B's rules take the return address at SP; A's (one byte back) would take SP + 8.
    stack_[0] = image_.at(0x124);
    stack_[1] = image_.at(0x104);
    QXUnwindCursor cursor = start(image_.at(0x110), stackAt(0), 0);
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    EXPECT_EQ(QXUnwindGetPC(&cursor), image_.at(0x124));
    EXPECT_EQ(QXUnwindGetSP(&cursor), stackAt(1));
}

TEST_F(UnwindDriver, aReturnAddressIsLookedUpOneByteBack) {
    // The return address 0x110 follows a call at the end of A: A's rules apply (CFA = SP + 16).
    stack_[0] = image_.at(0x110);
    stack_[1] = 0;
    stack_[2] = image_.at(0x126);
    QXUnwindCursor cursor = start(image_.at(0x118), stackAt(0), 0);
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));  // B -> A's return address
    EXPECT_EQ(QXUnwindGetPC(&cursor), image_.at(0x110));
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));  // A: the return address at SP + 8
    EXPECT_EQ(QXUnwindGetPC(&cursor), image_.at(0x126));
    EXPECT_EQ(QXUnwindGetSP(&cursor), stackAt(3));  // CFA = B's CFA + 16
}

TEST_F(UnwindDriver, anImageRecordedWithoutItsEhFrameFindsItThroughItsHeader) {
    // The loader records .eh_frame_hdr only; .eh_frame is read from it during the walk.
    QXBinaryImageNode recorded = image_.node();
    recorded.ehFrame = 0;
    table_.clear();
    table_.add(recorded);
    stack_[0] = image_.at(0x110);
    stack_[1] = 0;
    stack_[2] = image_.at(0x126);
    QXUnwindCursor cursor = start(image_.at(0x118), stackAt(0), 0);
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    EXPECT_EQ(QXUnwindGetPC(&cursor), image_.at(0x126));
    EXPECT_EQ(QXUnwindGetSP(&cursor), stackAt(3));
}

TEST_F(UnwindDriver, anUndefinedReturnAddressEndsTheWalkQuietly) {
    QXUnwindCursor cursor = start(image_.at(0x122), stackAt(0), stackAt(8));
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    EXPECT_FALSE(QXUnwindNextFrame(&cursor));
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

TEST_F(UnwindDriver, aZeroFramePointerEndsTheWalkWhereNoTablesHelp) {
    // A PC in no known image: neither tables nor a scan can help.
    QXUnwindCursor cursor = start(0x7000, stackAt(0), 0);
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    EXPECT_FALSE(QXUnwindNextFrame(&cursor));
    EXPECT_NE(log().find("FP is zero, aborting unwind"), std::string::npos) << log();
}

TEST_F(UnwindDriver, aFramelessLeafIsPassedByTheStackScan) {
    // An image without tables: the scan finds the first word that lies in a known image.
    QXBinaryImageNode bare = image_.node();
    bare.unwindInfo = 0;
    table_.clear();
    table_.add(bare);
    stack_[0] = 0x1234;  // not code
    stack_[1] = image_.at(0x150);
    QXUnwindCursor cursor = start(image_.at(0x200), stackAt(0), stackAt(6));
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    EXPECT_EQ(QXUnwindGetPC(&cursor), image_.at(0x150));
    // The caller stands where the word it returns to has been popped.
    EXPECT_EQ(QXUnwindGetSP(&cursor), stackAt(2));
    EXPECT_EQ(cursor.context.rbp, stackAt(6));
    EXPECT_NE(log().find("Stack scan successful"), std::string::npos);
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The PCs and SPs of every frame the walk stands on, in order.
std::vector<std::pair<uint64_t, uint64_t>> walk(QXUnwindCursor* cursor) {
    std::vector<std::pair<uint64_t, uint64_t>> frames;
    while (QXUnwindNextFrame(cursor)) {
        frames.emplace_back(QXUnwindGetPC(cursor), QXUnwindGetSP(cursor));
    }
    return frames;
}

TEST_F(UnwindDriver, theCallerAStackScanFindsIsUnwoundByItsOwnTables) {
    // A call into data: the return address into B is at SP, then B's caller C. Only SP past
    // the scanned slot gives B's CFA; SP on the slot takes the same return address again.
    stack_[0] = image_.at(0x114);
    stack_[1] = image_.at(0x126);
    QXUnwindCursor cursor = start(0x7000, stackAt(0), stackAt(8));
    using Frames = std::vector<std::pair<uint64_t, uint64_t>>;
    EXPECT_EQ(walk(&cursor), (Frames{{0x7000, stackAt(0)},
                                     {image_.at(0x114), stackAt(1)},
                                     {image_.at(0x126), stackAt(2)}}))
        << log();
}

TEST_F(UnwindDriver, aFrameWhoseSavedFPIsItselfEndsTheWalkAtItsFirstRepeat) {
    // Every step from the frame at stack_[4] finds that frame again, outside every image.
    stack_[4] = stackAt(4);
    stack_[5] = 0x9000;
    QXUnwindCursor cursor = start(0x8000, stackAt(0), stackAt(4));
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    EXPECT_EQ(QXUnwindGetPC(&cursor), 0x9000u);
    EXPECT_EQ(QXUnwindGetSP(&cursor), stackAt(6));
    EXPECT_FALSE(QXUnwindNextFrame(&cursor));
    EXPECT_EQ(cursor.frameCount, 2u);
    EXPECT_NE(log().find("Error: step gave the same PC and SP again"), std::string::npos) << log();
}

TEST_F(UnwindDriver, aFramePointerCycleEndsTheWalkWhenItComesBack) {
    // Frame k sits at stack_[4 + 4k]; its saved FP links it to frame next[k], so the chain
    // runs from frame 0 into a loop. No PC lies in an image: every step is a frame-pointer step.
    struct Case {
        const char* name;
        std::vector<int> next;
        bool samePC;  // one function calling itself, with the loop through its frames
    };
    const Case cases[] = {
        {"two frames", {1, 0}, false},
        {"three frames", {1, 2, 0}, false},
        {"a tail of two, then three frames", {1, 2, 3, 4, 2}, false},
        {"one function in four frames", {1, 2, 3, 0}, true},
    };
    // The step that closes a loop goes down the stack somewhere: the walk ends there or where
    // it came back, whichever it meets first, and says so once.
    const char* cameBack = "Error: the walk came back to a frame it had already stood on";
    const char* wentDown = "Error: step went down the stack";
    auto ended = [&] { return countOf(log(), cameBack) + countOf(log(), wentDown); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memset(stack_, 0, sizeof(stack_));
        auto frameAt = [&](int k) { return stackAt(4 + 4 * k); };
        auto pcOf = [&](int k) -> uint64_t { return c.samePC ? 0x9000 : 0x9000 + 0x100 * k; };
        for (size_t k = 0; k < c.next.size(); ++k) {
            stack_[4 + 4 * k] = frameAt(c.next[k]);
            stack_[5 + 4 * k] = pcOf(static_cast<int>(k));
        }
        const size_t before = ended();
        QXUnwindCursor cursor = start(0x8000, stackAt(0), frameAt(0));
        const auto frames = walk(&cursor);
        // Every frame is walked once, and a loop is not walked much further than that.
        const size_t distinct = c.next.size();
        ASSERT_GE(frames.size(), 1 + distinct);
        EXPECT_LE(frames.size(), 1 + 3 * distinct);
        std::vector<std::pair<uint64_t, uint64_t>> expected{{0x8000, stackAt(0)}};
        for (int k = 0; expected.size() < frames.size(); k = c.next[k]) {
            expected.emplace_back(pcOf(k), frameAt(k) + 16);
        }
        EXPECT_EQ(frames, expected);
        EXPECT_EQ(ended(), before + 1) << log();
        EXPECT_EQ(log().find("Exceeded maximum number of frames"), std::string::npos);
    }
}

TEST_F(UnwindDriver, aSavedFramePointerLeadingDownTheStackEndsTheWalk) {
    // Every caller stands further up the stack than its callee. The frame at stack_[40] has a
    // saved frame pointer that was overwritten to lead below it: into the stack's unused part
    // or the heap (which lies below every stack). The true frames are the fault and that frame;
    // the memory below holds stale frames, garbage, a loop or a chain of frames the walk would
    // follow to the frame cap.
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint64_t>> below;  // stack_[index] = word
    };
    const uint64_t garbage = 0x4141414141414141;
    std::vector<std::pair<int, uint64_t>> chain;
    for (int k = 0; k < 16; ++k) {
        chain.emplace_back(2 * k, k == 15 ? 0 : stackAt(2 * k + 2));
        chain.emplace_back(2 * k + 1, 0x9100 + 0x10 * k);
    }
    const Case cases[] = {
        {"stale frames", {{0, stackAt(6)}, {1, 0x9100}, {6, 0}, {7, 0x9200}}},
        {"garbage", {{0, garbage}, {1, garbage}, {2, garbage}, {3, garbage}}},
        {"a loop",
         {{0, stackAt(2)},
          {1, 0x9100},
          {2, stackAt(4)},
          {3, 0x9200},
          {4, stackAt(0)},
          {5, 0x9300}}},
        {"a chain", chain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memset(stack_, 0, sizeof(stack_));
        for (const auto& [index, word] : c.below) stack_[index] = word;
        stack_[40] = stackAt(0);
        stack_[41] = 0x9000;
        QXUnwindCursor cursor = start(0x8000, stackAt(38), stackAt(40));
        using Frames = std::vector<std::pair<uint64_t, uint64_t>>;
        EXPECT_EQ(walk(&cursor), (Frames{{0x8000, stackAt(38)}, {0x9000, stackAt(42)}})) << log();
    }
}

TEST_F(UnwindDriver, aDeepRecursionIsWalkedToItsEnd) {
    // Twelve frames of one function, each further out: the same PC at every step is no loop.
    for (int k = 0; k < 12; ++k) {
        stack_[4 + 4 * k] = k == 11 ? 0 : stackAt(8 + 4 * k);
        stack_[5 + 4 * k] = 0x9000;
    }
    QXUnwindCursor cursor = start(0x8000, stackAt(0), stackAt(4));
    const auto frames = walk(&cursor);
    ASSERT_EQ(frames.size(), 13u) << log();
    EXPECT_EQ(frames.back(), std::make_pair(uint64_t{0x9000}, stackAt(4 + 4 * 11) + 16));
}

TEST_F(UnwindDriver, aChainLongerThanTheFrameCapIsCutThere) {
    // Frames that never come back, each 16 bytes further out, more of them than the cap.
    std::vector<uint64_t> chain(2 * (kQXUnwindMaximumFrames + 8), 0);
    for (size_t k = 0; k + 2 < chain.size(); k += 2) {
        chain[k] = reinterpret_cast<uint64_t>(&chain[k + 2]);
        chain[k + 1] = 0x9000 + 0x100 * ((k / 2) % 3);
    }
    const uint64_t first = reinterpret_cast<uint64_t>(&chain[0]);
    QXUnwindCursor cursor = start(0x8000, first, first);
    uint32_t steps = 0;
    // Quiet while it runs: 600000 logged steps would take seconds.
    table_.writable().logMinimumLevel = QXSDKLogLevelError + 1;
    while (QXUnwindNextFrame(&cursor)) ++steps;
    EXPECT_EQ(steps, kQXUnwindMaximumFrames);
    EXPECT_EQ(QXUnwindGetRepeatCount(&cursor), 0u);
    table_.writable().logMinimumLevel = QXSDKLogLevelDebug;
    EXPECT_FALSE(QXUnwindNextFrame(&cursor));
    EXPECT_NE(log().find("Exceeded maximum number of frames"), std::string::npos);
}

// The starting frame is kept when either its PC or its SP is an address: a PC below 4096 is a
// call through a wild pointer, walked past from SP; an SP below 4096 (a stack pointer
// overwritten before the fault) still leaves the PC that faulted, though nothing can be walked
// from there. With neither there is no frame at all.
TEST_F(UnwindDriver, theStartingFrameIsKeptWhenItsPCOrItsSPIsAnAddress) {
    struct Case {
        uint64_t pc, sp;
        bool kept;
    };
    const Case cases[] = {
        {image_.at(0x114), 0, true}, {image_.at(0x114), 100, true},
        {0x7000, 4095, true},        {0, 0, false},
        {100, 4095, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pc << " " << c.sp);
        QXUnwindCursor cursor = start(c.pc, c.sp, 0);
        using Frames = std::vector<std::pair<uint64_t, uint64_t>>;
        const Frames expected = c.kept ? Frames{{c.pc, c.sp}} : Frames{};
        EXPECT_EQ(walk(&cursor), expected) << log();
    }
}

TEST_F(UnwindDriver, anInvalidStartEndsAtOnce) {
    QXUnwindCursor cursor = start(100, 100, 0);
    EXPECT_FALSE(QXUnwindNextFrame(&cursor));
    EXPECT_NE(log().find("Cancelling unwind for thread with invalid PC/SP"), std::string::npos);
    EXPECT_FALSE(QXUnwindNextFrame(nullptr));
    EXPECT_FALSE(QXUnwindInit(nullptr, QXMachineContext{}));
    EXPECT_EQ(QXUnwindGetPC(nullptr), 0u);
    EXPECT_EQ(QXUnwindGetRepeatCount(nullptr), 0u);
}

TEST_F(UnwindDriver, aCallThroughAWildPointerIsRecordedAndWalkedPast) {
    // The call pushed its return address into B and jumped to a PC below 4096; B's caller C
    // comes next. The faulting frame is kept with the PC it stopped at.
    for (uint64_t pc : {uint64_t{0}, uint64_t{100}}) {
        SCOPED_TRACE(pc);
        stack_[0] = image_.at(0x114);
        stack_[1] = image_.at(0x126);
        QXUnwindCursor cursor = start(pc, stackAt(0), stackAt(8));
        ASSERT_TRUE(QXUnwindNextFrame(&cursor)) << log();
        EXPECT_EQ(QXUnwindGetPC(&cursor), pc);
        EXPECT_EQ(QXUnwindGetRepeatCount(&cursor), 0u);
        using Frames = std::vector<std::pair<uint64_t, uint64_t>>;
        EXPECT_EQ(walk(&cursor),
                  (Frames{{image_.at(0x114), stackAt(1)}, {image_.at(0x126), stackAt(2)}}))
            << log();
        EXPECT_EQ(log().find("Cancelling unwind"), std::string::npos) << log();
    }
}

TEST_F(UnwindDriver, aPCDecrementedBelow4096EndsTheWalk) {
    // The frame-pointer chain hands back 4096; one byte back is no address.
    stack_[4] = stackAt(10);
    stack_[5] = 4096;
    QXUnwindCursor cursor = start(0x9000, stackAt(0), stackAt(4));
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    EXPECT_EQ(QXUnwindGetPC(&cursor), 4096u);
    EXPECT_FALSE(QXUnwindNextFrame(&cursor));
    EXPECT_NE(log().find("PC is invalid"), std::string::npos);
}

TEST_F(UnwindDriver, anUnmappedStackEndsTheWalkWithoutAFault) {
    QXUnwindCursor cursor = start(image_.at(0x114), 0x10000, 0x10100);
    ASSERT_TRUE(QXUnwindNextFrame(&cursor));
    EXPECT_FALSE(QXUnwindNextFrame(&cursor));
    EXPECT_NE(log().find("Error: Unable to read CFA value"), std::string::npos) << log();
}

TEST(UnwindFirstExecutableAddress, examinesTheStartSlotEvenPastTheEnd) {
    FakeElfImage image({});
    test::QXTestImageTable table;
    table.clear();
    table.add(image.node());
    uint64_t words[3] = {image.at(0x180), 0, image.at(0x190)};
    auto at = [&](int i) { return reinterpret_cast<uint64_t>(&words[i]); };
    uint64_t found = 0;
    EXPECT_TRUE(QXUnwindFirstExecutableAddress(at(0), at(0), &found));
    EXPECT_EQ(found, image.at(0x180));
    uint64_t where = 0;
    EXPECT_TRUE(QXUnwindFirstExecutableAddress(at(1), at(2) + 8, &found, &where));
    EXPECT_EQ(found, image.at(0x190));
    EXPECT_EQ(where, at(2));
    EXPECT_FALSE(QXUnwindFirstExecutableAddress(at(1), at(2), &found));
    EXPECT_EQ(found, 0u);
}

}  // namespace
}  // namespace wv
