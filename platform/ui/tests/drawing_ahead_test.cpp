#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/ui/DrawingAhead.h"

namespace wv {
namespace {

TEST(DrawingGate, ClosingWaitsForTheDrawingInProgressAndNoneBeginsAfter) {
    using namespace std::chrono_literals;
    DrawingGate gate;
    ASSERT_TRUE(gate.enter());
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        gate.close();
        closed = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(closed) << "closed while a drawing was still in progress";
    gate.leave();
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(gate.enter()) << "a drawing began after the gate was closed";
}

// Made once: by the thread drawing ahead, or by the taker that comes first; a taker that comes
// while the thread draws waits for its result.
TEST(FirstComer, TheResultIsMadeOnceByWhicheverComesFirst) {
    using namespace std::chrono_literals;
    std::atomic<int> made{0};
    {
        FirstComer<int> taken;
        EXPECT_EQ(taken.take([&] { return ++made, 1; }), 1);
        taken.run([&] { return ++made, 2; });
        EXPECT_EQ(made, 1) << "the thread does not make what was taken";
    }
    {
        FirstComer<int> dropped;
        dropped.drop();
        dropped.run([&] { return ++made, 3; });
        EXPECT_EQ(made, 1) << "nor what was dropped";
    }
    FirstComer<int> drawing;
    std::atomic<bool> begun{false}, release{false};
    std::thread ahead([&] {
        drawing.run([&] {
            begun = true;
            while (!release) std::this_thread::sleep_for(1ms);
            return ++made, 4;
        });
    });
    while (!begun) std::this_thread::sleep_for(1ms);
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release = true;
    });
    EXPECT_EQ(drawing.take([&] { return ++made, 5; }), 4) << "waits for the one begun";
    EXPECT_EQ(made, 2);
    ahead.join();
    releaser.join();
}

// The exit handlers tear down Qt's painting while the pool's threads go on: a picture being
// drawn ahead when the program ends is finished before they run.
TEST(DrawingAheadDeathTest, TheProgramsExitWaitsForAPictureBeingDrawn) {
    using namespace std::chrono_literals;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> begun{false};
            drawingAhead::async([&begun] {
                begun = true;
                std::this_thread::sleep_for(300ms);
                QImage picture(64, 64, QImage::Format_ARGB32_Premultiplied);
                QPainter painter(&picture);
                painter.fillRect(picture.rect(), Qt::red);
                painter.end();
                std::fprintf(stderr, "drawn %08x\n", picture.pixel(10, 10));
            });
            while (!begun) std::this_thread::sleep_for(1ms);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "drawn ffff0000");
}

// A drawing on a thread of its own lets go of what its thread holds (the fonts it loaded) as the
// thread ends, after the drawing: the exit waits for that too, as Qt must still stand for it.
TEST(DrawingAheadDeathTest, TheProgramsExitWaitsForADrawingsOwnThreadToEnd) {
    using namespace std::chrono_literals;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> begun{false};
            drawingAhead::asyncOnOwnThread([&begun] {
                struct LetGo {
                    ~LetGo() {
                        std::this_thread::sleep_for(300ms);
                        std::fprintf(stderr, "thread ended\n");
                    }
                };
                thread_local LetGo held;
                (void)&held;
                begun = true;
            });
            while (!begun) std::this_thread::sleep_for(1ms);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "thread ended");
}

}  // namespace
}  // namespace wv
