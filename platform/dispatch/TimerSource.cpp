/*
 * Repeating timer whose beats are booked on the main queue while its handler runs on another queue
 * through the post function. The State is shared: each main-queue booking holds it weakly, so a
 * destroyed source stops booking, and each posted fire holds it strongly. beat advances dueTime,
 * skipping missed beats, posts a fire and books the next beat. cancel sets cancelled under the
 * mutex and waits for a running handler, unless it is called from that handler's own thread.
 */
#include "platform/dispatch/TimerSource.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TimerInterval.h"

namespace wv {

struct TimerSource::State : std::enable_shared_from_this<TimerSource::State> {
    std::function<void(std::function<void()>)> post;
    Handler handler;
    double interval = 0;
    mutable std::mutex mutex;
    std::condition_variable idle;
    bool cancelled = false;
    bool running = false;
    std::thread::id runningOn;
    double dueTime = 0;

    // On the main thread: hands a beat to the queue and books the next one.
    void beat() {
        {
            std::lock_guard lock(mutex);
            if (cancelled) return;
            const double now = Clock::current().now();
            dueTime += interval;
            // With interval 0.5, dueTime 3 after the addition and now 4.2, this gives 3 +
            // ceil(2.4)·0.5 = 4.5, the first beat after now.
            if (dueTime <= now) dueTime += std::ceil((now - dueTime) / interval + 1e-9) * interval;
        }
        // The posted fire keeps State alive even if the source is destroyed before it runs; it
        // then finds cancelled set by the destructor and returns.
        post([self = shared_from_this()] { self->fire(); });
        book();
    }

    void book() {
        double due;
        {
            std::lock_guard lock(mutex);
            due = dueTime;
        }
        // Held weakly, so once the TimerSource and every posted fire are gone the next beat does
        // nothing and no further beat is booked.
        MainQueue::shared().asyncAt(due, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->beat();
        });
    }

    // On the target queue.
    void fire() {
        {
            std::lock_guard lock(mutex);
            if (cancelled) return;
            running = true;
            // Recorded so that cancel can tell when it is called from within the handler.
            runningOn = std::this_thread::get_id();
        }
        handler();
        {
            std::lock_guard lock(mutex);
            running = false;
        }
        idle.notify_all();
    }

    void cancel() {
        std::unique_lock lock(mutex);
        cancelled = true;
        // Fires that start later see cancelled and return, and the wait lets one under way finish;
        // the thread-id test lets a handler cancel its own source without waiting on itself
        // forever.
        idle.wait(lock, [this] { return !running || runningOn == std::this_thread::get_id(); });
    }
};

TimerSource::TimerSource(SerialQueue& queue, double interval, double leeway, Handler handler)
    : TimerSource([&queue](std::function<void()> b) { queue.async(std::move(b)); }, interval,
                  leeway, std::move(handler)) {}

TimerSource::TimerSource(GlobalQueue& queue, double interval, double leeway, Handler handler)
    : TimerSource([&queue](std::function<void()> b) { queue.async(std::move(b)); }, interval,
                  leeway, std::move(handler)) {}

TimerSource::TimerSource(std::function<void(std::function<void()>)> post, double interval,
                         double leeway, Handler handler)
    : interval_(interval > kMinimumTimerInterval ? interval : kMinimumTimerInterval),
      leeway_(leeway > 0 ? leeway : 0),
      state_(std::make_shared<State>()) {
    state_->post = std::move(post);
    state_->handler = std::move(handler);
    state_->interval = interval_;
    // The first beat comes one full interval after construction.
    state_->dueTime = Clock::current().now() + interval_;
    state_->book();
}

TimerSource::~TimerSource() { cancel(); }

void TimerSource::cancel() { state_->cancel(); }

bool TimerSource::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

}  // namespace wv
