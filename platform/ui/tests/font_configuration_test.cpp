#include "platform/ui/FontConfiguration.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/foundation/EachTest.h"
#include "platform/foundation/Log.h"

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

// A configuration that names no font folder (FONTCONFIG_FILE pointing at a bare file, a
// system without fonts installed) draws every text as empty boxes: the log names the file
// that was read. A configuration with a font says nothing.
TEST(FontConfigurationTest, AConfigurationWithoutAnyFontIsNamedInTheLog) {
    const std::filesystem::path folder = test::programFolder() / "font-configuration";
    std::filesystem::create_directories(folder / "fonts");
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               folder / "fonts" / "DejaVuSans.ttf",
                               std::filesystem::copy_options::overwrite_existing);
    struct Case {
        const char* name;
        std::string body;
        bool fontFound;
    };
    const Case cases[] = {
        {"empty.conf", "<?xml version=\"1.0\"?>\n<fontconfig/>\n", false},
        {"one-folder.conf",
         "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + (folder / "fonts").string() +
             "</dir><cachedir>" + (folder / "cache").string() + "</cachedir></fontconfig>\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (folder / c.name).string();
        std::ofstream(file) << c.body;
        FcConfig* config = FcConfigCreate();
        ASSERT_TRUE(FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file.c_str()),
                                         FcTrue));
        ASSERT_TRUE(FcConfigBuildFonts(config));
        LogCapture log;
        EXPECT_EQ(FontConfiguration::sayWhenNoFont(config, file), c.fontFound);
        FcConfigDestroy(config);
        const auto lines = log.lines(LogChannel::System);
        if (c.fontFound) {
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("No font was found with the font configuration " + file),
                      std::string::npos)
                << lines[0];
        }
    }
}

}  // namespace
}  // namespace wv
