#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace wv {

// Pictures drawn ahead on the pool paint with Qt, whose painting state is torn down by the exit
// handlers while the pool's threads, never joined, go on. A drawing not begun when the gate
// closes never begins; closing waits for the drawings in progress.
class DrawingGate {
  public:
    // Whether the caller may draw; if so, it calls leave() when done.
    bool enter();
    void leave();
    // From now on no drawing begins; returns once none is in progress.
    void close();

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int drawing_ = 0;
    bool closed_ = false;
};

// A result made by whichever comes first: the thread drawing it ahead, or the one that needs
// it, which then waits only for one already begun.
template <typename Result>
class FirstComer {
  public:
    // On the thread drawing ahead: makes the result with `make` unless it was taken or dropped.
    template <typename Make>
    void run(Make&& make) {
        if (!claim()) return;
        Result result = make();
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
        done_ = true;
        finished_.notify_all();
    }

    // Where the result is needed: makes it with `make`, or waits for the one begun.
    template <typename Make>
    Result take(Make&& make) {
        if (claim()) return make();
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
        return std::move(result_);
    }

    // Not begun by then, it never is.
    void drop() { claim(); }

  private:
    bool claim() {
        std::lock_guard lock(mutex_);
        if (claimed_) return false;
        claimed_ = true;
        return true;
    }
    std::mutex mutex_;
    std::condition_variable finished_;
    bool claimed_ = false, done_ = false;
    Result result_{};
};

namespace drawingAhead {

// Runs `draw` on a thread of the pool unless the process is ending by then.
void async(std::function<void()> draw);
// The same on a thread of its own that ends with it. A thread that draws text loads fonts for
// itself and keeps them as long as it lives: a few hundred kilobytes for a pool's thread, for
// the process's whole run.
void asyncOnOwnThread(std::function<void()> draw);

// No drawing ahead begins after this; returns once none is in progress, and the threads of
// their own that drawings ran on have ended. A program that ends
// through exit() calls it before the exit handlers tear Qt down (test programs, from the end of
// their last test). An exit handler calls it too, which covers what Qt had set up for painting
// before the first drawing ahead, but not what a drawing set up for itself later.
void finish();

}  // namespace drawingAhead

}  // namespace wv
