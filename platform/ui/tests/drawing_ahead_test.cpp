#include "platform/ui/DrawingAhead.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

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
