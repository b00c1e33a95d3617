/*
 * Tests a dispatch group that counts the blocks entered and not yet left. Notify callbacks are
 * queued on a chosen queue once that count reaches zero, leaving more often than entering throws
 * std::logic_error, and timed waits end at zero or when the given clock passes the limit. Serial
 * queues are drained and the main queue is turned by hand, so each check sees a fixed order of
 * work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/testing/Waiting.h"

namespace wv {
namespace {

TEST(DispatchGroup, NotifiesOnceEveryBlockHasLeft) {
    ManualRunLoop loop;
    SerialQueue serial("test.group");
    DispatchGroup group;
    std::atomic<int> done{0};
    std::vector<std::string> order;
    // Each block sent through the group counts as entered until it has run on the serial queue.
    for (int i = 0; i < 3; ++i) group.async(serial, [&] { ++done; });
    group.enter();  // one more, left by hand below
    group.notify(MainQueue::shared(),
                 [&] { order.push_back("notified after " + std::to_string(done.load())); });
    // Draining runs the three blocks, and turning the loop runs whatever the main queue holds. The
    // hand-entered count keeps the group above zero, so no notify block may have been queued yet.
    serial.drain();
    loop.runUntilIdle();
    EXPECT_TRUE(order.empty()) << "one block has not left yet";
    group.leave();
    loop.runUntilIdle();
    // The last leave brings the count to zero and queues the notify block on the main queue. It
    // runs in this turn and sees all three increments.
    EXPECT_EQ(order, std::vector<std::string>{"notified after 3"});
}

TEST(DispatchGroup, NotifyOnAnEmptyGroupRunsAtOnceOnItsQueue) {
    SerialQueue serial("test.group.empty");
    DispatchGroup group;
    std::atomic<bool> ran{false};
    // With nothing entered the notify block is queued at once, so draining the serial queue runs
    // it.
    group.notify(serial, [&] { ran = true; });
    serial.drain();
    EXPECT_TRUE(ran.load());
    // A zero-second wait on a group with nothing entered reports success at once.
    EXPECT_TRUE(group.waitFor(0));
}

TEST(DispatchGroup, LeavingMoreThanEnteredIsRefused) {
    DispatchGroup group;
    group.enter();
    group.leave();
    EXPECT_THROW(group.leave(), std::logic_error);
}

// A clock moved by hand that counts how often it was read: a waiter that read it once has
// taken its deadline, so the clock may move only then.
class CountedClock final : public Clock {
  public:
    explicit CountedClock(double start) : now_(start) {}
    // Each read is counted so the test can tell when the waiter has taken its deadline, which is
    // 100 + 5 = 105 here.
    double now() const override {
        ++reads_;
        return now_.load();
    }
    void advance(double seconds) { now_.store(now_.load() + seconds); }
    int reads() const { return reads_.load(); }

  private:
    // Atomic because the waiter thread reads the time while the test thread moves it.
    std::atomic<double> now_;
    // Mutable because now() is const yet must count its reads.
    mutable std::atomic<int> reads_{0};
};

TEST(DispatchGroup, TimedWaitOnTheManualClockEndsWhenTheClockPassesTheLimit) {
    struct Case {
        const char* name;
        double advanceBy;
        bool leaveFirst;
        bool expected;
    };
    // From 100, advancing by 5.0 reaches the 105 deadline and the wait reports failure. Advancing
    // by 4.9 reaches only 104.9, so the wait goes on until the leave, which makes it report
    // success.
    const Case cases[] = {
        {"clock passes five seconds", 5.0, false, false},
        {"clock short of five seconds, then the block leaves", 4.9, true, true},
    };
    for (const auto& c : cases) {
        CountedClock clock(100);
        DispatchGroup group;
        group.enter();
        // Starts opposite to the expected value, so a wait that never stores its result fails the
        // check.
        std::atomic<bool> result{!c.expected};
        std::atomic<bool> returned{false};
        std::thread waiter([&] {
            result = group.waitFor(5.0, clock);
            returned = true;
        });
        // A waiter that starts late reckons its limit from a clock already moved.
        if (!test::eventually([&] { return clock.reads() > 0; })) {
            ADD_FAILURE() << c.name << ": the waiter never looked at the clock";
            // Leaving lets the blocked wait end, so the join cannot hang on the failure path.
            group.leave();
            waiter.join();
            continue;
        }
        // Real time passes while the manual clock stands still, which shows the wait is measured
        // only on the given clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(returned.load()) << c.name << ": the wait must not end in real time";
        clock.advance(c.advanceBy);
        if (c.leaveFirst) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(returned.load()) << c.name;
            group.leave();
        }
        waiter.join();
        EXPECT_EQ(result.load(), c.expected) << c.name;
        // In the timeout case the block is still entered, so it is left here to balance the group.
        if (!c.leaveFirst) group.leave();
    }
}

TEST(DispatchGroup, RealTimeWaitReportsWhetherTheBlocksEndedInTime) {
    DispatchGroup group;
    group.enter();
    EXPECT_FALSE(group.waitFor(0.02));
    // The block receives a copy of the group; its leave ending the wait below shows the copy acts
    // on the same count.
    group.async(GlobalQueue::shared(), [group]() mutable { group.leave(); });
    EXPECT_TRUE(group.waitFor(10.0));
    // The count is already zero, so this returns at once.
    group.wait();
}

}  // namespace
}  // namespace wv
