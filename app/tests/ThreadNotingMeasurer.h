#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/ui/TextMeasurer.h"

namespace wv::test {

// Measures as Qt does, and counts what it measured on the thread that made it (the test's)
// and on others (a drawing ahead).
class ThreadNotingMeasurer : public TextMeasurer {
  public:
    Size size(const AttributedString& text) const override { return qt_.size(text); }
    Rect usedRect(const AttributedString& text, Size container) const override {
        (std::this_thread::get_id() == main_ ? onMain : elsewhere) += 1;
        return qt_.usedRect(text, container);
    }
    mutable std::atomic<int> onMain{0}, elsewhere{0};

    // Waits (5 s at most) until at least `count` texts were measured on other threads.
    bool measuredElsewhere(int count) const {
        for (int i = 0; i < 500 && elsewhere < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return elsewhere >= count;
    }

  private:
    QtTextMeasurer qt_;
    const std::thread::id main_ = std::this_thread::get_id();
};

}  // namespace wv::test
