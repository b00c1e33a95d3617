/*
 * Tests `Config`: its defaults and their dictionary form, its `didChange` stream, how `load` falls
 * back on bad values, the dictionary round trip, `resetToFirstLaunch` and `appVersionString`. The
 * stream hands each new subscriber its latest event at once, then one event per setter call.
 * `Recorder` collects those events in order for the assertions.
 */
#include "storage/Config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/plist/UserDefaults.h"
#include "storage/FS.h"

namespace wv {
namespace {

// Records every event the stream delivers, in order.
struct Recorder {
    // The callback captures `this`, so the subscription is disposed in the destructor, and copying
    // is deleted because a copy would still fill the original's vector.
    explicit Recorder(Config& config) {
        subscription =
            config.didChange.subscribe([this](const ConfigUpdate& u) { events.push_back(u); });
    }
    ~Recorder() { subscription.dispose(); }
    Recorder(const Recorder&) = delete;
    std::vector<ConfigUpdate> events;
    rx::Disposable subscription;
};

using enum ConfigUpdate;

TEST(Config, NewRecordHasTheDefaults) {
    Config config;
    EXPECT_EQ(config.language(), Language::en);
    EXPECT_EQ(config.speedType(), SpeedType::CPM);
    EXPECT_FALSE(config.sameLangOfUIAndTyping());
    EXPECT_TRUE(config.handsOn());
    EXPECT_TRUE(config.keyHintsOn());
    EXPECT_TRUE(config.soundOn());
    EXPECT_EQ(config.pressEnterCounter(), 0);

    plist::Dictionary expected;
    // Enumerations are stored as their raw integers: `Language::en` and `SpeedType::CPM` are both
    // 0.
    expected.set("language", 0);
    expected.set("speedType", 0);
    expected.set("sameLangOfUIAndTyping", false);
    expected.set("handsOn", true);
    expected.set("keyHintsOn", true);
    expected.set("soundOn", true);
    expected.set("pressEnterCounter", 0);
    EXPECT_EQ(config.toDictionary(), expected);
    // Booleans stay booleans in the file, numbers stay integers.
    EXPECT_TRUE(config.toDictionary().find("handsOn")->is<bool>());
    EXPECT_TRUE(config.toDictionary().find("speedType")->is<int64_t>());
}

TEST(Config, FirstSubscriberReceivesNormal) {
    Config config;
    Recorder r(config);
    // Even before any store, a new subscriber is handed one event immediately.
    EXPECT_EQ(r.events, std::vector<ConfigUpdate>{Normal});
}

TEST(Config, EveryStoreIsAnnouncedRightAfterIt) {
    Config config;
    std::vector<std::string> seen;
    // This hook runs before the `TextUpdate` event that `setLanguage` sends, which is why "lang=3"
    // comes first in the expected list.
    config.onLangDidSet = [&] {
        seen.push_back("lang=" + std::to_string(rawValue(config.language())));
    };
    auto sub = config.didChange.subscribe([&](const ConfigUpdate& u) {
        seen.push_back(u == TextUpdate ? "TextUpdate" : "Normal");
        // The value is already stored when observers hear of it.
        seen.back() += config.handsOn() ? "+hands" : "-hands";
    });
    // Drops the event that was delivered on subscribing.
    seen.clear();

    config.setHandsOn(false);
    config.setHandsOn(false);  // the same value is still announced
    config.setLanguage(Language::de);
    // This setter sends no event, and neither does `setSameLangOfUIAndTyping` send `TextUpdate`:
    // only the language does.
    config.setPressEnterCounter(3);  // silent
    config.setSpeedType(SpeedType::WPM);
    config.setKeyHintsOn(false);
    config.setSoundOn(false);
    config.setSameLangOfUIAndTyping(true);
    EXPECT_EQ(seen, (std::vector<std::string>{"Normal-hands", "Normal-hands", "lang=3",
                                              "TextUpdate-hands", "Normal-hands", "Normal-hands",
                                              "Normal-hands", "Normal-hands"}));
}

TEST(Config, LoadingAnEmptyDictionaryGivesDefaultsAndTheFixedEventOrder) {
    Config config;
    config.setLanguage(Language::gr);
    config.setSpeedType(SpeedType::WPM);
    config.setHandsOn(false);
    config.setPressEnterCounter(9);
    int langCalls = 0;
    config.onLangDidSet = [&] { ++langCalls; };
    Recorder r(config);
    r.events.clear();

    // Every absent key goes back to its default. That makes one `onLangDidSet` call and six
    // events: `TextUpdate` for the language, then `Normal` for speed type, same-language, hands,
    // key hints and sound. The counter is silent, as its setter is.
    config.load({});

    EXPECT_EQ(langCalls, 1);
    EXPECT_EQ(r.events,
              (std::vector<ConfigUpdate>{TextUpdate, Normal, Normal, Normal, Normal, Normal}));
    Config fresh;
    EXPECT_EQ(config.toDictionary(), fresh.toDictionary());
}

// Each case starts from tr, WPM and hands off, so a rejected value shows as the default rather
// than as the earlier value. Example: language 42 gives en, not tr; speedType 2 gives CPM, not
// WPM. Keys absent from the dictionary also return to their defaults.
TEST(Config, LoadFallsBackOnOutOfRangeAndWronglyTypedValues) {
    struct Case {
        const char* key;
        plist::Value value;
        Language language;
        SpeedType speed;
        bool hands;
    } cases[] = {
        {"speedType", 1, Language::en, SpeedType::WPM, true},
        {"speedType", 2, Language::en, SpeedType::CPM, true},
        {"speedType", -1, Language::en, SpeedType::CPM, true},
        {"speedType", "1", Language::en, SpeedType::CPM, true},
        {"language", 3, Language::de, SpeedType::CPM, true},
        {"language", 9, Language::pr, SpeedType::CPM, true},
        {"language", 42, Language::en, SpeedType::CPM, true},
        {"language", 10, Language::en, SpeedType::CPM, true},
        {"language", -1, Language::en, SpeedType::CPM, true},
        {"language", "de", Language::en, SpeedType::CPM, true},
        {"handsOn", "no", Language::en, SpeedType::CPM, true},
        {"handsOn", false, Language::en, SpeedType::CPM, false},
    };
    for (const auto& c : cases) {
        Config config;
        config.setLanguage(Language::tr);
        config.setSpeedType(SpeedType::WPM);
        config.setHandsOn(false);
        Recorder r(config);
        r.events.clear();
        plist::Dictionary d;
        d.set(c.key, c.value);
        config.load(d);
        EXPECT_EQ(config.language(), c.language) << c.key;
        EXPECT_EQ(config.speedType(), c.speed) << c.key;
        EXPECT_EQ(config.handsOn(), c.hands) << c.key;
        // A bad value changes nothing in what is announced.
        EXPECT_EQ(r.events.size(), 6u) << c.key;
    }
}

// The "Press Enter" tip shows while the counter is below 1: a negative one, from the file or
// from another installation, would show it for as many lines as it is below 0. It reads as no
// counter, the tip shown once.
TEST(Config, APressEnterCounterBelowZeroReadsAsNone) {
    // `accepts` tells whether the stored value is kept as it is. Doubles, strings and negatives
    // are refused and read as 0, replacing the 5 set before; `true` is taken as 1.
    struct Case {
        plist::Value stored;
        int64_t loaded;
        bool accepted;
    } cases[] = {
        {int64_t(-1), 0, false},
        {int64_t(-3), 0, false},
        {int64_t(-1000000), 0, false},
        {std::numeric_limits<int64_t>::min(), 0, false},
        {-2.0, 0, false},
        {int64_t(0), 0, true},
        {int64_t(1), 1, true},
        {int64_t(7), 7, true},
        {true, 1, true},
        {"1", 0, false},
    };
    for (const auto& c : cases) {
        // On a failure the case is printed in plist XML form.
        SCOPED_TRACE(plist::toXml(c.stored));
        Config config;
        config.setPressEnterCounter(5);
        plist::Dictionary d;
        d.set("pressEnterCounter", c.stored);
        config.load(d);
        EXPECT_EQ(config.pressEnterCounter(), c.loaded);
        EXPECT_EQ(Config::accepts("pressEnterCounter", c.stored), c.accepted);
    }
}

TEST(Config, LateSubscriberReceivesNormalAfterALoad) {
    Config config;
    plist::Dictionary d;
    d.set("language", 5);
    config.load(d);
    Recorder late(config);
    // The replayed event is the latest one: `load` ends with `Normal`, and after `setLanguage` it
    // is `TextUpdate`.
    EXPECT_EQ(late.events, std::vector<ConfigUpdate>{Normal});

    config.setLanguage(Language::it);
    Recorder later(config);
    EXPECT_EQ(later.events, std::vector<ConfigUpdate>{TextUpdate});
}

TEST(Config, DictionaryRoundTripReproducesEveryField) {
    Config source;
    source.setLanguage(Language::ua);
    source.setSpeedType(SpeedType::WPM);
    source.setSameLangOfUIAndTyping(true);
    source.setHandsOn(false);
    source.setKeyHintsOn(false);
    source.setSoundOn(false);
    source.setPressEnterCounter(4);

    plist::Dictionary d = source.toDictionary();
    // An unknown key is ignored by `load` and is absent from the copy's dictionary, so the
    // comparison below still holds.
    d.set("layoutEng", 1);  // entries of the languages sit beside and are ignored
    Config copy;
    copy.load(d);
    EXPECT_EQ(copy.language(), Language::ua);
    EXPECT_EQ(copy.speedType(), SpeedType::WPM);
    EXPECT_TRUE(copy.sameLangOfUIAndTyping());
    EXPECT_FALSE(copy.handsOn());
    EXPECT_FALSE(copy.keyHintsOn());
    EXPECT_FALSE(copy.soundOn());
    EXPECT_EQ(copy.pressEnterCounter(), 4);
    EXPECT_EQ(copy.toDictionary(), source.toDictionary());
}

TEST(Config, ResetToFirstLaunchRemovesTheSettingsFileAndKeepsTheRecord) {
    auto path = FS::appSupportURL() / "config.plist";
    // Writing a byte makes sure the file exists before the reset.
    std::ofstream(path) << "x";
    Config config;
    config.setSoundOn(false);
    UserDefaults::standard().setObject("WVCloudLogicChangeToken", "token");
    {
        LogCapture log;
        Config::resetToFirstLaunch();
        EXPECT_EQ(log.lines(), std::vector<std::string>{"DELETED CONFIG FILE : " + path.string()});
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(UserDefaults::standard().objectForKey("WVCloudLogicChangeToken"));
    // The reset deletes the file and the token but leaves the values already held in memory.
    EXPECT_FALSE(config.soundOn());
    // No file to remove: the same message, nothing else.
    LogCapture log;
    Config::resetToFirstLaunch();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"DELETED CONFIG FILE : " + path.string()});
}

TEST(Config, AppVersionString) {
    // The format is "short version (build)".
    EXPECT_EQ(Config::appVersionString("2.1", "57"), "2.1 (57)");
    EXPECT_EQ(Config::appVersionString(),
              Bundle::main().shortVersion() + " (" + Bundle::main().buildVersion() + ")");
}

}  // namespace
}  // namespace wv
