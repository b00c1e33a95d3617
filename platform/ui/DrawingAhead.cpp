#include "platform/ui/DrawingAhead.h"

#include <QImage>
#include <QPainter>
#include <cstdlib>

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

}  // namespace

void finish() { processGate().close(); }

void async(std::function<void()> draw) {
    static const bool registered = [] {
        // Exit handlers run in the reverse order of their registration, static objects'
        // destructors among them. Painting once here first makes Qt set up what a painter
        // needs, so that the gate closes before that is torn down.
        QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
        QPainter(&pixel).fillRect(0, 0, 1, 1, Qt::transparent);
        return std::atexit(finish) == 0;
    }();
    (void)registered;
    GlobalQueue::shared().async([draw = std::move(draw)] {
        DrawingGate& gate = processGate();
        if (!gate.enter()) return;
        struct Leave {
            DrawingGate& gate;
            ~Leave() { gate.leave(); }
        } leave{gate};
        draw();
    });
}

}  // namespace drawingAhead

}  // namespace wv
