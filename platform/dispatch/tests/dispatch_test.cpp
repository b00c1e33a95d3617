/*
 * Tests the main queue, timers, serial queues and thread names on a ManualRunLoop that runs only
 * when told. runUntilIdle runs every block due now, and advance moves the loop's clock and runs
 * whatever falls due; both return how many blocks ran. Main-queue blocks run by due time, then in
 * the order added. asyncNextTurn defers work to the following turn, and handles let a caller
 * cancel or query a pending block. Timers fire from the same queue, and serial queues run blocks
 * in order on a thread named for the queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/ThreadName.h"
#include "platform/dispatch/Timer.h"

namespace wv {
namespace {

TEST(MainQueue, RunsBlocksInDueOrderThenInOrderAdded) {
    ManualRunLoop loop;
    std::vector<std::string> ran;
    // Due 0.2 s after now; the block at 0.1 s below runs before it even though it was added later.
    MainQueue::shared().asyncAfter(0.2, [&] { ran.push_back("late"); });
    MainQueue::shared().async([&] { ran.push_back("first"); });
    MainQueue::shared().async([&] { ran.push_back("second"); });
    MainQueue::shared().asyncAfter(0.1, [&] { ran.push_back("early"); });
    EXPECT_TRUE(ran.empty()) << "nothing runs before the loop turns";
    // Only the two blocks due now run; the timed ones wait for the clock.
    loop.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    loop.advance(0.1);
    EXPECT_EQ(ran.back(), "early");
    // The clock is at 0.15, still short of the 0.2 s block.
    loop.advance(0.05);
    EXPECT_EQ(ran.size(), 3u);
    loop.advance(0.05);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "early", "late"}));
}

// A block that another block adds for now runs in the same runUntilIdle, so the call reports 2.
TEST(MainQueue, BlockAddedWhileRunningForNowRunsInTheSameTurn) {
    ManualRunLoop loop;
    int count = 0;
    MainQueue::shared().async([&] {
        ++count;
        MainQueue::shared().async([&] { ++count; });
    });
    EXPECT_EQ(loop.runUntilIdle(), 2u);
    EXPECT_EQ(count, 2);
}

// Work cut into slices gives way between them: a block for the next turn runs at the next
// runDue(), never in the one that added it; one added before a turn runs in that turn.
TEST(MainQueue, ABlockForTheNextTurnWaitsForTheNextTurn) {
    ManualRunLoop loop;
    std::vector<std::string> ran;
    auto& queue = MainQueue::shared();
    // Added before the turn, so it runs in the first runUntilIdle together with the blocks due
    // now.
    queue.asyncNextTurn([&] { ran.push_back("before"); });
    queue.async([&] {
        ran.push_back("now");
        queue.asyncNextTurn([&] { ran.push_back("next"); });
        queue.async([&] { ran.push_back("also now"); });
    });
    EXPECT_EQ(queue.nextDueTime(), loop.now());
    // Three run: "before", "now" and "also now". The block "now" added for the next turn is held
    // back.
    EXPECT_EQ(loop.runUntilIdle(), 3u);
    EXPECT_EQ(ran, (std::vector<std::string>{"before", "now", "also now"}));
    EXPECT_FALSE(queue.empty());
    EXPECT_EQ(queue.nextDueTime(), loop.now()) << "an event loop turns again at once";
    EXPECT_EQ(loop.runUntilIdle(), 1u);
    EXPECT_EQ(ran.back(), "next");

    // asyncNextTurn returns a handle, and that handle works with isPending and cancel.
    const auto dropped = queue.asyncNextTurn([&] { ran.push_back("dropped"); });
    EXPECT_TRUE(queue.isPending(dropped));
    EXPECT_TRUE(queue.cancel(dropped));
    EXPECT_FALSE(queue.isPending(dropped));
    EXPECT_TRUE(queue.empty());
    // The cancelled block left the queue empty, so this turn runs nothing.
    EXPECT_EQ(loop.runUntilIdle(), 0u);
}

// A block posted from another thread calls the wake-up hook once. The block itself runs only when
// the loop turns, and it runs on the main thread.
TEST(MainQueue, BlocksFromOtherThreadsArriveAndWakeTheLoop) {
    ManualRunLoop loop;
    std::atomic<int> wakes{0};
    MainQueue::shared().setWakeUp([&] { ++wakes; });
    std::atomic<bool> ranOnMain{false};
    std::thread worker([&] { MainQueue::shared().async([&] { ranOnMain = isMainThread(); }); });
    worker.join();
    // The hook captures a local by reference while the shared queue outlives the test, so it is
    // cleared before that local goes away.
    MainQueue::shared().setWakeUp(nullptr);
    EXPECT_EQ(wakes.load(), 1);
    loop.runUntilIdle();
    EXPECT_TRUE(ranOnMain.load());
}

// A 0.5 s repeating timer over 0.49 + 1.01 = 1.5 s fires at 0.5, 1.0 and 1.5, which makes three.
TEST(Timer, RepeatingTimerFiresOncePerIntervalUntilInvalidated) {
    ManualRunLoop loop;
    std::vector<double> fired;
    auto timer = Timer::scheduled(0.5, true, [&](Timer&) { fired.push_back(loop.now()); });
    loop.advance(0.49);
    EXPECT_TRUE(fired.empty());
    loop.advance(1.01);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_DOUBLE_EQ(fired[0] - fired.front(), 0.0);
    EXPECT_NEAR(fired[1] - fired[0], 0.5, 1e-9);
    EXPECT_NEAR(fired[2] - fired[1], 0.5, 1e-9);
    // After invalidation, no further interval fires.
    timer->invalidate();
    loop.advance(2.0);
    EXPECT_EQ(fired.size(), 3u);
}

// At 2.99 s the timer has not fired; at 3.01 s it has fired once and is no longer valid.
TEST(Timer, OneShotTimerFiresOnceAndIsThenInvalid) {
    ManualRunLoop loop;
    int count = 0;
    auto timer = Timer::scheduled(3.0, false, [&](Timer&) { ++count; });
    loop.advance(2.99);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(timer->isValid());
    loop.advance(0.02);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(timer->isValid());
    loop.advance(10);
    EXPECT_EQ(count, 1);
}

// The returned handle is dropped at once, yet the timer still fires, because the queue holds it
// while it is valid.
TEST(Timer, QueueKeepsAValidTimerAliveWithoutOwner) {
    ManualRunLoop loop;
    int count = 0;
    Timer::scheduled(0.1, false, [&](Timer&) { ++count; });
    loop.advance(0.2);
    EXPECT_EQ(count, 1);
}

// Left alone, a 0.1 s repeating timer would fire ten times in 1.0 s. Invalidating it from its own
// callback stops it after two.
TEST(Timer, CallbackMayInvalidateItsOwnTimer) {
    ManualRunLoop loop;
    int count = 0;
    Timer::scheduled(0.1, true, [&](Timer& t) {
        if (++count == 2) t.invalidate();
    });
    loop.advance(1.0);
    EXPECT_EQ(count, 2);
}

// The old timer fires once, at 0.5, within 0.6 s. The new one starts at 0.6 and fires at 1.1 and
// 1.6 within the next 1.0 s.
TEST(Timer, ReplacingTimerLeavesOnlyTheNewOneRunning) {
    ManualRunLoop loop;
    int oldCount = 0, newCount = 0;
    auto timer = Timer::scheduled(0.5, true, [&](Timer&) { ++oldCount; });
    loop.advance(0.6);
    timer->invalidate();
    timer = Timer::scheduled(0.5, true, [&](Timer&) { ++newCount; });
    loop.advance(1.0);
    EXPECT_EQ(oldCount, 1);
    EXPECT_EQ(newCount, 2);
}

TEST(Timer, ASuspendedTimerNeitherFiresNorWakesTheLoopAndResumesOneIntervalLater) {
    ManualRunLoop loop;
    std::vector<double> fired;
    // The expected values treat the loop's clock as starting at 1000, so subtracting it gives time
    // since the start.
    auto timer = Timer::scheduled(0.5, true, [&](Timer&) { fired.push_back(loop.now() - 1000.0); });
    loop.advance(0.5);
    timer->suspend();
    EXPECT_TRUE(timer->isValid());
    EXPECT_TRUE(timer->isSuspended());
    // Advancing to 10.5 runs nothing, and the queue holds nothing for the suspended timer.
    EXPECT_EQ(loop.advance(10.0), 0u) << "nothing is due while the only timer is suspended";
    EXPECT_TRUE(MainQueue::shared().empty());
    timer->resume();
    // A second resume adds nothing. From the resume at 10.5 the timer fires one interval later, at
    // 11.0, then at 11.5, before the clock reaches 11.7.
    timer->resume();
    loop.advance(1.2);
    EXPECT_EQ(fired, (std::vector<double>{0.5, 11.0, 11.5}));
    timer->invalidate();
    // Resuming an invalidated timer schedules nothing.
    timer->resume();
    EXPECT_TRUE(MainQueue::shared().empty()) << "an invalid timer leaves nothing behind";
    EXPECT_EQ(loop.advance(5.0), 0u);
}

// Cancelling succeeds only once. Of the two blocks due at 0.2 s, only the kept one runs.
TEST(MainQueue, ACancelledBlockNeverRuns) {
    ManualRunLoop loop;
    std::vector<std::string> ran;
    const auto late = MainQueue::shared().asyncAfter(0.2, [&] { ran.push_back("late"); });
    MainQueue::shared().asyncAfter(0.2, [&] { ran.push_back("kept"); });
    EXPECT_TRUE(MainQueue::shared().isPending(late));
    EXPECT_TRUE(MainQueue::shared().cancel(late));
    EXPECT_FALSE(MainQueue::shared().isPending(late));
    EXPECT_FALSE(MainQueue::shared().cancel(late)) << "only once";
    EXPECT_EQ(loop.advance(1.0), 1u);
    EXPECT_EQ(ran, (std::vector<std::string>{"kept"}));
}

TEST(SerialQueue, RunsInOrderOnItsOwnNamedThread) {
    SerialQueue queue("com.wovanu.test");
    std::vector<int> order;
    std::optional<std::string> name;
    for (int i = 0; i < 50; ++i) queue.async([&order, i] { order.push_back(i); });
    // The serial queue runs blocks in order, so when sync returns all 50 earlier blocks have run,
    // and the block reads the name of the queue's thread.
    queue.sync([&] { name = givenThreadName(); });
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(name, std::optional<std::string>("com.wovanu.test"));
    EXPECT_FALSE(queue.isCurrent());
}

// A sync issued from the queue's own thread runs the block in place instead of waiting for itself.
TEST(SerialQueue, SyncFromItsOwnThreadDoesNotDeadlock) {
    SerialQueue queue("q");
    int value = 0;
    queue.sync([&] { queue.sync([&] { value = 7; }); });
    EXPECT_EQ(value, 7);
}

// Leaving the scope destroys the queue, which runs the ten queued blocks before it goes.
TEST(SerialQueue, DestructionRunsWhatWasQueued) {
    std::atomic<int> count{0};
    {
        SerialQueue queue("q");
        for (int i = 0; i < 10; ++i) queue.async([&] { ++count; });
    }
    EXPECT_EQ(count.load(), 10);
}

TEST(SerialQueue, LastOwnerLettingGoFromItsOwnBlockLeavesTheRestToRun) {
    // The thread goes on after the object is gone: it must not read the destroyed queue
    // (a sanitizer build reports that), and what was queued behind still runs, in order.
    auto queue = std::make_shared<SerialQueue>("q");
    SerialQueue* raw = queue.get();
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::promise<void> finished;
    std::vector<int> order;
    bool destroyedOnItsThread = false;
    // The block holds the only owner of the queue. It waits until the other two blocks are queued,
    // then destroys the queue on the queue's own thread.
    raw->async([&, owner = std::move(queue), released]() mutable {
        released.wait();
        destroyedOnItsThread = owner->isCurrent();
        owner.reset();
        order.push_back(1);
    });
    raw->async([&] { order.push_back(2); });
    raw->async([&] {
        order.push_back(3);
        finished.set_value();
    });
    // Releasing only after all three blocks are queued keeps the destruction ahead of blocks 2 and
    // 3.
    go.set_value();
    // The bounded wait turns a hang into a failure instead of a stuck test.
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    EXPECT_TRUE(destroyedOnItsThread);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A new thread has no name until one is set, and an empty name counts as set. The test's own
// thread is the main thread.
TEST(ThreadName, UnsetUntilTheProgramNamesTheThread) {
    std::optional<std::string> before, after;
    std::thread([&] {
        before = givenThreadName();
        setCurrentThreadName("");
        after = givenThreadName();
    }).join();
    EXPECT_FALSE(before.has_value());
    EXPECT_EQ(after, std::optional<std::string>(""));
    EXPECT_TRUE(isMainThread());
}

}  // namespace
}  // namespace wv
