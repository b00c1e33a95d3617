#include "platform/ui/FontConfiguration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace wv {
namespace {

using namespace std::chrono_literals;

// A reading that lasts until the test lets it end, counting how often it ran.
struct HeldReading {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> began;
    std::atomic<int> runs = 0;

    std::function<void()> read() {
        return [this] {
            if (++runs == 1) began.set_value();
            released.wait();
        };
    }
};

TEST(FontConfigurationTest, WhoNeedsFontsWaitsForTheReadingBegun) {
    HeldReading held;
    FontConfiguration configuration(held.read());
    configuration.startReading();  // returns while the reading goes on
    held.began.get_future().wait();
    auto awaited = std::async(std::launch::async, [&] { configuration.awaitReading(); });
    EXPECT_EQ(awaited.wait_for(100ms), std::future_status::timeout);
    held.release.set_value();
    awaited.get();
    EXPECT_EQ(held.runs, 1);
}

TEST(FontConfigurationTest, ReadsOnceHoweverOftenStarted) {
    HeldReading held;
    held.release.set_value();
    FontConfiguration configuration(held.read());
    configuration.startReading();
    configuration.startReading();
    configuration.awaitReading();
    configuration.startReading();
    configuration.awaitReading();
    EXPECT_EQ(held.runs, 1);
}

TEST(FontConfigurationTest, NothingToWaitForWhenNoReadingBegan) {
    HeldReading held;  // never released: a reading would block for good
    FontConfiguration configuration(held.read());
    configuration.awaitReading();
    EXPECT_EQ(held.runs, 0);
}

}  // namespace
}  // namespace wv
