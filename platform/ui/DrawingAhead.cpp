#include "platform/ui/DrawingAhead.h"

#include <QImage>
#include <QPainter>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dispatch/GlobalQueue.h"

namespace wv {

bool DrawingGate::enter() {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    ++drawing_;
    return true;
}

void DrawingGate::leave() {
    {
        std::lock_guard lock(mutex_);
        --drawing_;
    }
    idle_.notify_all();
}

void DrawingGate::close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    idle_.wait(lock, [this] { return drawing_ == 0; });
}

namespace drawingAhead {

namespace {

DrawingGate& processGate() {
    // Never destroyed: pool threads may reach it after the exit handlers ran.
    static DrawingGate* gate = new DrawingGate;
    return *gate;
}

void registerFinish() {
    static const bool registered = [] {
        // Exit handlers run in the reverse order of their registration, static objects'
        // destructors among them. Painting once here first makes Qt set up what a painter
        // needs, so that the gate closes before that is torn down.
        QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
        QPainter(&pixel).fillRect(0, 0, 1, 1, Qt::transparent);
        return std::atexit(finish) == 0;
    }();
    (void)registered;
}

// `draw` behind the gate.
std::function<void()> gated(std::function<void()> draw) {
    return [draw = std::move(draw)] {
        DrawingGate& gate = processGate();
        if (!gate.enter()) return;
        struct Leave {
            DrawingGate& gate;
            ~Leave() { gate.leave(); }
        } leave{gate};
        draw();
    };
}

// The threads of their own that drawings ran on. A thread lets go of the fonts it loaded only
// after its drawing, as it ends: Qt must still stand then, so the threads are waited for where
// the gate closes, and the ended ones each time another starts.
struct OwnThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> drawn;
};
std::mutex& ownThreadsMutex() {
    static auto* mutex = new std::mutex;  // never destroyed, as the gate
    return *mutex;
}
std::vector<OwnThread>& ownThreads() {
    static auto* threads = new std::vector<OwnThread>;
    return *threads;
}

}  // namespace

void finish() {
    processGate().close();
    std::vector<OwnThread> threads;
    {
        std::lock_guard lock(ownThreadsMutex());
        threads.swap(ownThreads());
    }
    for (OwnThread& own : threads) own.thread.join();
}

void async(std::function<void()> draw) {
    registerFinish();
    GlobalQueue::shared().async(gated(std::move(draw)));
}

void asyncOnOwnThread(std::function<void()> draw) {
    registerFinish();
    std::lock_guard lock(ownThreadsMutex());
    auto& threads = ownThreads();
    for (auto it = threads.begin(); it != threads.end();) {
        if (!it->drawn->load()) {
            ++it;
            continue;
        }
        it->thread.join();
        it = threads.erase(it);
    }
    auto drawn = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    try {
        thread = std::thread([draw = gated(std::move(draw)), drawn] {
            pthread_setname_np(pthread_self(), "wovanu.ahead");
            draw();
            drawn->store(true);
        });
    } catch (const std::system_error&) {
        // Out of threads or address space: nothing is drawn ahead, and whoever needs a
        // picture draws it then, as when it comes before the thread.
        return;
    }
    threads.push_back({std::move(thread), std::move(drawn)});
}

}  // namespace drawingAhead

}  // namespace wv
