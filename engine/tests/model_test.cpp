#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>

#include "ModelFixture.h"
#include "TestLanguage.h"
#include "platform/foundation/Log.h"
#include "platform/plist/Value.h"
#include "storage/Local.h"

namespace wv {
namespace {

using testing::ModelFixture;
using testing::ScriptedGenerator;

WordGeneratorFactory scripted() {
    return [](LangData&) { return std::make_unique<ScriptedGenerator>(); };
}

// Sets one environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) previous_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (previous_) {
            setenv(name_, previous_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> previous_;
};

// Remembers which interface languages were chosen.
class RecordingLocal : public Local {
  public:
    RecordingLocal() : Local(std::optional<std::filesystem::path>{}) {}
    void setInterfaceLanguage(std::string_view language) override {
        chosen.emplace_back(language);
        Local::setInterfaceLanguage(language);
    }
    std::vector<std::string> chosen;
};

class ScopedLocal {
  public:
    ScopedLocal() { previous_ = Local::replaceShared(&local); }
    ~ScopedLocal() { Local::replaceShared(previous_); }
    RecordingLocal local;

  private:
    Local* previous_ = nullptr;
};

std::optional<plist::Dictionary> readConfig(const std::filesystem::path& file) {
    auto value = plist::readFile(file);
    if (!value || !value->get<plist::Dictionary>()) return std::nullopt;
    return *value->get<plist::Dictionary>();
}

int64_t intEntry(const plist::Dictionary& d, std::string_view key) {
    const plist::Value* value = d.find(key);
    return value && value->get<int64_t>() ? *value->get<int64_t>() : -1;
}

std::optional<bool> boolEntry(const plist::Dictionary& d, std::string_view key) {
    const plist::Value* value = d.find(key);
    if (!value || !value->get<bool>()) return std::nullopt;
    return *value->get<bool>();
}

// The keys whose values differ, or that only one of the two holds.
std::vector<std::string> keysThatDiffer(const plist::Dictionary& a, const plist::Dictionary& b) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : a) {
        const plist::Value* other = b.find(key);
        if (!other || !(*other == value)) keys.push_back(key);
    }
    for (const auto& [key, value] : b) {
        if (!a.contains(key)) keys.push_back(key);
    }
    return keys;
}

class ModelTest : public ModelFixture {
  protected:
    // The file a run that changed nothing leaves at quit.
    void leaveSettingsOfAPreviousRun() {
        auto previous = makeModel(scripted());
        previous->loadConfig();
        previous->saveConfig();
        ASSERT_TRUE(std::filesystem::exists(configFile()));
    }
};

TEST_F(ModelTest, FirstLaunchFollowsTheSystemLanguageAndWritesNothing) {
    struct Case {
        const char* locale;
        Language language;
        const char* name;
    };
    const Case cases[] = {{"ru_RU.UTF-8", Language::ru, "ru"},
                          {"uk_UA.UTF-8", Language::ua, "ua"},
                          {"de_CH", Language::de, "de"},
                          {"fr_FR.UTF-8", Language::en, "en"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        ScopedEnv locale("LC_ALL", c.locale);
        ScopedLocal local;
        analytics->events.clear();
        std::filesystem::remove(configFile());
        auto model = makeModel(scripted());
        LogCapture log;
        model->loadConfig();

        EXPECT_TRUE(model->firstLaunch());
        EXPECT_TRUE(model->isLoaded());
        EXPECT_TRUE(log.contains("Config file not found : " + configFile().string()));
        EXPECT_EQ(log.count("First lanuch of program"), 1u);
        EXPECT_EQ(model->config().language(), c.language);
        EXPECT_EQ(local.local.chosen, std::vector<std::string>{c.name});
        using Event = RecordingAnalyticsEvents::Event;
        const Event expected{RecordingAnalyticsEvents::Kind::Custom, "firstLaunch", std::nullopt,
                             std::nullopt, EventAttributes{{"lang", c.name}}};
        EXPECT_EQ(analytics->events, std::vector<Event>{expected});
        EXPECT_FALSE(std::filesystem::exists(configFile()));
        EXPECT_TRUE(keyValue->saves.empty());
        EXPECT_EQ(keyValue->synchronizeCount, 1);
    }
}

TEST_F(ModelTest, NothingIsSavedBeforeTheSettingsAreLoaded) {
    auto model = makeModel(scripted());
    model->config().setSoundOn(false);
    model->langRoot().getLang(Language::de).setDifficulty(3);
    model->saveConfig();
    EXPECT_FALSE(std::filesystem::exists(configFile()));
    EXPECT_TRUE(keyValue->saves.empty());
}

TEST_F(ModelTest, AChangeAfterLoadingWritesTheFileAndTheCloudCopy) {
    auto model = makeModel(scripted());
    model->loadConfig();
    ASSERT_TRUE(model->firstLaunch());
    LogCapture log;
    model->config().setSpeedType(SpeedType::WPM);

    EXPECT_FALSE(model->firstLaunch());
    EXPECT_TRUE(log.contains("Saved config to file : " + configFile().string()));
    auto saved = readConfig(configFile());
    ASSERT_TRUE(saved);
    EXPECT_EQ(intEntry(*saved, "speedType"), 1);
    ASSERT_FALSE(keyValue->saves.empty());
    EXPECT_EQ(keyValue->saves.back(), *saved);
    // The application's seven entries, then six per language in the languages' order.
    ASSERT_EQ(saved->size(), 7u + 6u * 10u);
    auto entry = saved->begin();
    EXPECT_EQ(entry->first, "language");
    std::advance(entry, 7);
    EXPECT_EQ(entry->first, "layoutEng");
    std::advance(entry, 6);
    EXPECT_EQ(entry->first, "layoutDe");
}

TEST_F(ModelTest, SettingsAndRecordsComeBackInAFreshInstance) {
    {
        auto model = makeModel(scripted());
        model->loadConfig();
        model->config().setSoundOn(false);
        model->config().setHandsOn(false);
        model->config().setPressEnterCounter(7);
        LangData& de = model->langRoot().getLang(Language::de);
        model->setLanguage(de);
        de.setDifficulty(4);
        de.setCapitalsOn(true);
        de.selectLayout(1);
        model->langRoot().getLang(Language::gr).setDifficultyAuto(false);
        auto row = LessonsStatsDBTable::rowDictionary(12.5, 240, "ab", 98, de);
        ASSERT_TRUE(model->stats().addLesson(row, true));
        EXPECT_EQ(cloud->queued.size(), 1u);
        model->saveConfig();
    }
    auto model = makeModel(scripted());
    LogCapture log;
    model->loadConfig();
    EXPECT_FALSE(model->firstLaunch());
    EXPECT_TRUE(log.contains("Loaded from config file : " + configFile().string()));
    EXPECT_EQ(model->config().language(), Language::de);
    EXPECT_FALSE(model->config().soundOn());
    EXPECT_FALSE(model->config().handsOn());
    EXPECT_EQ(model->config().pressEnterCounter(), 7);
    const LangData& de = model->langRoot().getLang(Language::de);
    EXPECT_EQ(de.difficulty(), 4);
    EXPECT_TRUE(de.capitalsOn());
    EXPECT_EQ(de.keys().currentLayoutIndex(), 1);
    EXPECT_FALSE(model->langRoot().getLang(Language::gr).difficultyAuto());
    EXPECT_TRUE(model->langRoot().getLang(Language::en).difficultyAuto());
    ASSERT_EQ(model->stats().lessonsList().size(), 1u);
    EXPECT_EQ(model->stats().lessonsList()[0]->speedCPM, 240);
    EXPECT_EQ(model->stats().lessonsList()[0]->mistypes, "ab");
}

TEST_F(ModelTest, ACorruptSettingsFileIsAFirstLaunchKeptAsideAndTheNextSaveReplacesIt) {
    std::filesystem::create_directories(supportFolder());
    const std::vector<std::string> contents = {
        "not a property list", "<?xml version=\"1.0\"?><plist><dict>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"};
    const std::vector<std::string> keptNames = {
        "config.plist.unreadable", "config.plist.unreadable-2", "config.plist.unreadable-3"};
    for (size_t i = 0; i < contents.size(); ++i) {
        const std::string& content = contents[i];
        SCOPED_TRACE(content);
        std::ofstream(configFile()) << content;
        auto model = makeModel(scripted());
        LogCapture log;
        model->loadConfig();
        // Kept beside, byte for byte, under a name of its own, before anything replaces it.
        const auto kept = supportFolder() / keptNames[i];
        std::ifstream in(kept, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
        EXPECT_TRUE(log.contains("Unreadable config file kept as : " + kept.string()));
        EXPECT_TRUE(model->firstLaunch());
        EXPECT_EQ(model->config().language(), Language::en);

        model->config().setKeyHintsOn(false);
        auto saved = readConfig(configFile());
        ASSERT_TRUE(saved);
        EXPECT_EQ(boolEntry(*saved, "keyHintsOn"), false);
        EXPECT_FALSE(model->firstLaunch());
    }
    // Only the settings and the two databases: no temporary file left behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(supportFolder())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"config.plist"};
    expected.insert(expected.end(), keptNames.begin(), keptNames.end());
    expected.insert(expected.end(), {"statistics.db", "statisticsCopy.db"});
    EXPECT_EQ(names, expected);
}

TEST_F(ModelTest, AFolderInTheSettingsFilesPlaceIsKeptAsideAndTheSettingsAreSavedAgain) {
    // A file cannot be renamed over a folder: left standing, it refused every save for good.
    std::filesystem::create_directories(configFile());
    std::ofstream(configFile() / "note") << "someone's";
    {
        auto model = makeModel(scripted());
        LogCapture log;
        model->loadConfig();
        EXPECT_TRUE(model->firstLaunch());
        const auto kept = supportFolder() / "config.plist.unreadable";
        EXPECT_TRUE(log.contains("Unreadable config file kept as : " + kept.string()));
        std::ifstream in(kept / "note");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's");
        model->config().setKeyHintsOn(false);
    }
    auto model = makeModel(scripted());
    model->loadConfig();
    EXPECT_FALSE(model->firstLaunch());
    EXPECT_FALSE(model->config().keyHintsOn());
}

// A pipe or a device in the place of the settings file reads as unreadable at once; the save
// that followed put the defaults in its place, and nothing said what had stood there. It is kept
// aside as an unreadable file is, and the settings are saved again.
TEST_F(ModelTest, APipeOrADeviceInTheSettingsFilesPlaceIsKeptAside) {
    struct Case {
        const char* name;
        std::filesystem::file_type kept;
    };
    for (const Case& c : {Case{"pipe", std::filesystem::file_type::fifo},
                          Case{"link to a device", std::filesystem::file_type::symlink}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(supportFolder());
        const auto kept = supportFolder() / "config.plist.unreadable";
        std::filesystem::remove(kept);
        std::filesystem::remove(configFile());
        if (c.kept == std::filesystem::file_type::fifo)
            ASSERT_EQ(::mkfifo(configFile().c_str(), 0600), 0);
        else
            std::filesystem::create_symlink("/dev/null", configFile());
        {
            auto model = makeModel(scripted());
            LogCapture log;
            model->loadConfig();
            EXPECT_TRUE(model->firstLaunch());
            EXPECT_TRUE(log.contains("Unreadable config file kept as : " + kept.string()));
            EXPECT_EQ(std::filesystem::symlink_status(kept).type(), c.kept);
            model->config().setKeyHintsOn(false);
        }
        EXPECT_TRUE(
            std::filesystem::is_regular_file(std::filesystem::symlink_status(configFile())));
        auto model = makeModel(scripted());
        model->loadConfig();
        EXPECT_FALSE(model->firstLaunch());
        EXPECT_FALSE(model->config().keyHintsOn());
    }
}

TEST_F(ModelTest, AFailedWriteIsReportedAndStillReachesTheCloudCopy) {
    auto model = makeModel(scripted());
    model->loadConfig();
    // Put in the file's place while the program runs.
    std::filesystem::create_directories(configFile() / "blocked");
    LogCapture log;
    model->config().setSoundOn(false);
    EXPECT_TRUE(log.contains("can't write confit file to path : " + configFile().string()));
    EXPECT_TRUE(model->firstLaunch());
    ASSERT_EQ(keyValue->saves.size(), 1u);
    EXPECT_EQ(boolEntry(keyValue->saves[0], "soundOn"), false);
}

TEST_F(ModelTest, ARaiseByAutomaticDifficultyIsSaved) {
    auto model = makeModel(scripted());
    model->loadConfig();
    LangData& en = model->langRoot().getLang(Language::en);
    ASSERT_TRUE(en.difficultyAuto());
    ASSERT_EQ(en.difficulty(), 0);
    ASSERT_TRUE(
        model->stats().addLesson(LessonsStatsDBTable::rowDictionary(9, 300, "", 100, en), true));
    model->learningAssist().processLastLesson(en);
    auto saved = readConfig(configFile());
    ASSERT_TRUE(saved);
    EXPECT_EQ(intEntry(*saved, "difficultyEng"), 1);
    EXPECT_EQ(keyValue->values["config"], *saved);
}

TEST_F(ModelTest, EveryPerLanguageChangeIsSavedAsItHappens) {
    struct Case {
        const char* key;
        std::function<void(LangData&)> change;
        plist::Value stored;
    };
    const Case cases[] = {
        {"layoutRus", [](LangData& l) { l.selectLayout(1); }, int64_t(1)},
        {"difficultyRus", [](LangData& l) { l.setDifficulty(5); }, int64_t(5)},
        {"difficultyRusAuto", [](LangData& l) { l.setDifficultyAuto(false); }, false},
        {"capitalsOnRus", [](LangData& l) { l.setCapitalsOn(true); }, true},
        {"numbersOnRus", [](LangData& l) { l.setNumbersOn(true); }, true},
        {"punctuationOnRus", [](LangData& l) { l.setPunctuationOn(true); }, true},
    };
    auto model = makeModel(scripted());
    model->loadConfig();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        c.change(model->langRoot().getLang(Language::ru));
        auto saved = readConfig(configFile());
        ASSERT_TRUE(saved);
        ASSERT_TRUE(saved->find(c.key));
        EXPECT_EQ(*saved->find(c.key), c.stored);
        EXPECT_EQ(keyValue->values["config"], *saved);
    }
}

// The store sends only the settings that differ from those it was told were loaded: a run
// that changed nothing must hand it exactly those, and a change must show as that key alone.
TEST_F(ModelTest, TheStoreLearnsTheLoadedSettingsThatLaterSavesDifferFrom) {
    leaveSettingsOfAPreviousRun();
    auto model = makeModel(scripted());
    model->loadConfig();
    ASSERT_EQ(keyValue->loaded.size(), 1u);
    const plist::Dictionary loaded = keyValue->loaded.front();
    model->saveConfig();
    ASSERT_FALSE(keyValue->saves.empty());
    EXPECT_EQ(keyValue->saves.back(), loaded);

    model->config().setSoundOn(!model->config().soundOn());
    ASSERT_FALSE(keyValue->saves.empty());
    std::vector<std::string> differing;
    for (const auto& [key, value] : keyValue->saves.back()) {
        const plist::Value* was = loaded.find(key);
        if (!was || !(*was == value)) differing.push_back(key);
    }
    EXPECT_EQ(differing, std::vector<std::string>{"soundOn"});
}

// Settings read from the file are the learner's, and may be offered to a cloud that holds none;
// a first start's are only defaults, which must never replace another installation's choices.
TEST_F(ModelTest, TheStoreLearnsWhetherTheLoadedSettingsAreTheLearnersOrOnlyDefaults) {
    auto first = makeModel(scripted());
    first->loadConfig();
    EXPECT_EQ(keyValue->loadedFromFile, std::vector<bool>{false});
    first.reset();
    leaveSettingsOfAPreviousRun();
    auto model = makeModel(scripted());
    model->loadConfig();
    EXPECT_EQ(keyValue->loadedFromFile, std::vector<bool>{true});
}

// A profile whose settings file is gone while its cloud installation stayed holds the cloud's
// settings already, and nothing will arrive to bring them: it starts on them, as far as they
// can be read, and its defaults reach neither the file nor the cloud.
TEST_F(ModelTest, AProfileWithoutSettingsStartsOnTheCloudsCopy) {
    auto elsewhere = makeModel(scripted());
    elsewhere->loadConfig();
    elsewhere->config().setSoundOn(false);
    elsewhere->config().setSameLangOfUIAndTyping(true);
    LangData& de = elsewhere->langRoot().getLang(Language::de);
    elsewhere->setLanguage(de);
    de.setDifficulty(4);
    elsewhere->saveConfig();
    const plist::Dictionary whole = keyValue->saves.back();
    elsewhere.reset();
    plist::Dictionary damaged = whole;
    damaged.set("soundOn", std::string("no"));
    damaged.erase("difficultyDe");

    struct Case {
        const char* what;
        plist::Dictionary cloud;
        bool soundOn;
        int difficultyDe;
        std::vector<std::string> notTaken;  // left at this profile's defaults
    };
    const Case cases[] = {{"the whole settings", whole, false, 4, {}},
                          {"a damaged copy of an older version's", damaged, true, 0,
                           {"soundOn", "difficultyDe"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedLocal local;
        std::filesystem::remove(configFile());
        auto model = makeModel(scripted());
        keyValue->values["config"] = c.cloud;
        model->loadConfig();

        EXPECT_TRUE(model->firstLaunch());
        EXPECT_EQ(model->config().language(), Language::de);
        EXPECT_TRUE(model->config().sameLangOfUIAndTyping());
        EXPECT_EQ(model->config().soundOn(), c.soundOn);
        EXPECT_EQ(model->langRoot().getLang(Language::de).difficulty(), c.difficultyDe);
        ASSERT_FALSE(local.local.chosen.empty());
        EXPECT_EQ(local.local.chosen.back(), "de") << "the interface follows the learning language";
        EXPECT_TRUE(keyValue->saves.empty());

        // The first change hands on that change alone.
        model->config().setHandsOn(false);
        ASSERT_EQ(keyValue->saves.size(), 1u);
        plist::Dictionary expected = keyValue->loaded.front();
        expected.set("handsOn", false);
        EXPECT_EQ(keysThatDiffer(keyValue->saves.back(), expected), std::vector<std::string>{});
        // What the store compares later saves with: the cloud's values, not the defaults.
        EXPECT_EQ(keysThatDiffer(keyValue->loaded.front(), c.cloud), c.notTaken);
        const auto saved = readConfig(configFile());
        ASSERT_TRUE(saved);
        EXPECT_EQ(boolEntry(*saved, "soundOn"), c.soundOn);
        EXPECT_EQ(intEntry(*saved, "difficultyDe"), c.difficultyDe);
    }
}

// Two copies of the program on one profile (a double click, two sessions of one account):
// each saves after every change and again at quit, and neither reads the file again.
TEST_F(ModelTest, EachSettingKeepsTheLastChangeWhicheverCopyMadeIt) {
    leaveSettingsOfAPreviousRun();
    auto a = makeModel(scripted());
    a->loadConfig();
    RecordingCloudKeyValue* aCloud = keyValue;
    auto b = makeModel(scripted());
    b->loadConfig();

    b->config().setHandsOn(false);
    a->config().setSpeedType(SpeedType::WPM);
    auto saved = readConfig(configFile());
    ASSERT_TRUE(saved);
    EXPECT_EQ(boolEntry(*saved, "handsOn"), false) << "the other copy's change was reverted";
    EXPECT_EQ(intEntry(*saved, "speedType"), 1);
    // What reaches the other installations is what the file holds.
    ASSERT_FALSE(aCloud->saves.empty());
    EXPECT_EQ(aCloud->saves.back(), *saved);

    // Both quit, the one that changed nothing since last.
    a->saveConfig();
    b->saveConfig();
    saved = readConfig(configFile());
    ASSERT_TRUE(saved);
    EXPECT_EQ(intEntry(*saved, "speedType"), 1) << "an idle copy's quit undid the last change";
    EXPECT_EQ(boolEntry(*saved, "handsOn"), false);

    // Both change one setting: the later change wins, whoever quits last.
    a->setLanguage(a->langRoot().getLang(Language::de));
    b->setLanguage(b->langRoot().getLang(Language::fr));
    b->saveConfig();
    a->saveConfig();
    auto next = makeModel(scripted());
    next->loadConfig();
    EXPECT_EQ(next->config().language(), Language::fr);
    EXPECT_EQ(next->config().speedType(), SpeedType::WPM);
    EXPECT_FALSE(next->config().handsOn());
}

TEST_F(ModelTest, AnIdleCopyQuittingDoesNotCloseTheLessonAnotherCopyOpened) {
    leaveSettingsOfAPreviousRun();
    auto a = makeModel(scripted());
    a->loadConfig();
    auto b = makeModel(scripted());
    b->loadConfig();

    // Two perfect lines in automatic mode open the third lesson.
    LangData& en = a->langRoot().getLang(Language::en);
    for (int line = 0; line < 2; ++line) {
        ASSERT_TRUE(
            a->stats().addLesson(LessonsStatsDBTable::rowDictionary(9, 300, "", 100, en), true));
        a->learningAssist().processLastLesson(en);
    }
    ASSERT_EQ(en.difficulty(), 2);
    a->saveConfig();
    b->saveConfig();

    auto next = makeModel(scripted());
    next->loadConfig();
    EXPECT_EQ(next->langRoot().getLang(Language::en).difficulty(), 2);
    EXPECT_EQ(next->stats().lessonsList().size(), 2u);
}

TEST_F(ModelTest, ASingleCopyWritesTheSettingsItHoldsAsLoaded) {
    // Values that loading corrects, and a key this program does not write.
    plist::Dictionary stored;
    stored.set("speedType", int64_t(7));
    stored.set("handsOn", false);
    stored.set("difficultyEng", int64_t(9));
    stored.set("noSuchSetting", true);
    std::filesystem::create_directories(supportFolder());
    ASSERT_TRUE(plist::writeFile(configFile(), plist::Value(stored)));
    auto model = makeModel(scripted());
    model->loadConfig();

    model->config().setSoundOn(false);
    auto saved = readConfig(configFile());
    ASSERT_TRUE(saved);
    EXPECT_EQ(intEntry(*saved, "speedType"), 0);
    EXPECT_EQ(intEntry(*saved, "difficultyEng"), 6);
    EXPECT_EQ(boolEntry(*saved, "handsOn"), false);
    EXPECT_EQ(boolEntry(*saved, "soundOn"), false);
    EXPECT_EQ(boolEntry(*saved, "noSuchSetting"), true);
    EXPECT_EQ(saved->size(), 7u + 6u * 10u + 1u);
    EXPECT_EQ(keyValue->saves.back(), *saved);
}

// A real that is no number in the settings file: a setting that reads it starts on its default,
// which is what the file and the cloud get, and a key this program does not read keeps it. A
// save that changes nothing finds nothing changed: a NaN that differed from itself made every
// save hand it on again, and installations sharing a cloud sent it to each other for good.
TEST_F(ModelTest, SettingsFileRealsThatAreNoNumberAreNotTakenForChanges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    plist::Dictionary stored;
    stored.set("language", nan);
    stored.set("handsOn", nan);
    stored.set("sameLangOfUIAndTyping", nan);
    stored.set("keyHintsOn", -std::numeric_limits<double>::infinity());
    stored.set("noSuchSetting", nan);
    std::filesystem::create_directories(supportFolder());
    ASSERT_TRUE(plist::writeFile(configFile(), plist::Value(stored)));
    auto model = makeModel(scripted());
    model->loadConfig();
    EXPECT_EQ(model->config().language(), Language::en);
    EXPECT_TRUE(model->config().handsOn());
    EXPECT_FALSE(model->config().sameLangOfUIAndTyping());
    EXPECT_TRUE(model->config().keyHintsOn());

    ASSERT_EQ(keyValue->loaded.size(), 1u);
    const plist::Dictionary loaded = keyValue->loaded.front();
    EXPECT_EQ(intEntry(loaded, "language"), 0);
    EXPECT_EQ(boolEntry(loaded, "handsOn"), true);
    EXPECT_EQ(boolEntry(loaded, "sameLangOfUIAndTyping"), false);
    EXPECT_EQ(boolEntry(loaded, "keyHintsOn"), true);
    ASSERT_TRUE(loaded.find("noSuchSetting"));
    EXPECT_EQ(*loaded.find("noSuchSetting"), plist::Value(nan));

    model->saveConfig();
    ASSERT_FALSE(keyValue->saves.empty());
    EXPECT_EQ(keyValue->saves.back(), loaded);
    const int storedCount = keyValue->storedCount;
    model->saveConfig();
    model->saveConfig();
    EXPECT_EQ(keyValue->storedCount, storedCount) << "a save that changed nothing was sent";
    auto saved = readConfig(configFile());
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, loaded);
    EXPECT_EQ(intEntry(*saved, "language"), 0);
}

// A learner who goes back and forth between this version and a newer one: what the newer one
// keeps in the file outlives every start and save of this one, as it stands there.
TEST_F(ModelTest, ANewerVersionsSettingsOutliveEveryStartAndSave) {
    leaveSettingsOfAPreviousRun();
    const auto previous = readConfig(configFile());
    ASSERT_TRUE(previous);
    plist::Dictionary nested;
    nested.set("name", std::string("Colemak"));
    nested.set("weights", plist::Value(plist::Array{plist::Value(0.5), plist::Value(true)}));
    plist::Dictionary newer;
    std::vector<std::string> knownOrder;
    for (const auto& [key, value] : *previous) {
        newer.set(key, value);
        knownOrder.push_back(key);
        if (key == "speedType") newer.set("someNewerSetting", int64_t(7));
    }
    newer.set("newerLayouts", plist::Value(nested));
    ASSERT_TRUE(plist::writeFile(configFile(), plist::Value(newer)));

    auto model = makeModel(scripted());
    model->loadConfig();
    ASSERT_EQ(keyValue->loaded.size(), 1u);
    // A quit that changed nothing hands the store what it was told was loaded: no change of
    // this installation's, the newer keys included.
    model->saveConfig();
    ASSERT_FALSE(keyValue->saves.empty());
    EXPECT_EQ(keyValue->saves.back(), keyValue->loaded.front());

    // The newer version, run beside this one, changes its own setting in the file.
    auto there = readConfig(configFile());
    ASSERT_TRUE(there);
    there->set("someNewerSetting", int64_t(8));
    ASSERT_TRUE(plist::writeFile(configFile(), plist::Value(*there)));

    model->config().setSoundOn(false);
    auto saved = readConfig(configFile());
    ASSERT_TRUE(saved);
    EXPECT_EQ(boolEntry(*saved, "soundOn"), false);
    ASSERT_TRUE(saved->find("someNewerSetting"));
    EXPECT_EQ(*saved->find("someNewerSetting"), plist::Value(int64_t(8)));
    ASSERT_TRUE(saved->find("newerLayouts"));
    EXPECT_EQ(*saved->find("newerLayouts"), plist::Value(nested));
    // This program's own keys keep their order, the newer ones follow.
    std::vector<std::string> order;
    for (const auto& [key, value] : *saved) order.push_back(key);
    std::vector<std::string> expected = knownOrder;
    expected.insert(expected.end(), {"someNewerSetting", "newerLayouts"});
    EXPECT_EQ(order, expected);
    EXPECT_EQ(keyValue->saves.back(), *saved);

    // The next start of this version, and its quit, still leave them.
    auto next = makeModel(scripted());
    next->loadConfig();
    next->saveConfig();
    auto again = readConfig(configFile());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *saved);
}

// Settings another installation put in the cloud: an older version sends fewer of them, a
// damaged copy holds anything. Only what the arrived dictionary holds as a setting can read is
// taken; every other setting keeps this learner's value, also in what the save hands on.
TEST_F(ModelTest, ArrivedSettingsReplaceOnlyTheValuesTheyHold) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, plist::Value>> arrived;
        std::vector<std::pair<std::string, plist::Value>> changes;  // from the learner's own
    };
    const std::vector<Case> cases = {
        {"one setting", {{"soundOn", false}}, {{"soundOn", false}}},
        {"none", {}, {}},
        {"unknown only", {{"someNewerSetting", int64_t(7)}}, {}},
        {"texts, a date, data and NaN",
         {{"handsOn", std::string("no")},
          {"difficultyEng", plist::Value(plist::Date{})},
          {"speedType", plist::Value(plist::Data{})},
          {"soundOn", std::nan("")}},
         {}},
        {"numbers of another kind",
         {{"handsOn", int64_t(1)}, {"difficultyEng", 2.0}, {"soundOn", false}},
         {{"handsOn", true}, {"difficultyEng", int64_t(2)}, {"soundOn", false}}},
        {"every setting it has",
         {{"handsOn", true}, {"difficultyEng", int64_t(5)}, {"speedType", int64_t(0)},
          {"soundOn", true}},
         {{"handsOn", true}, {"difficultyEng", int64_t(5)}, {"speedType", int64_t(0)},
          {"soundOn", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(configFile());
        leaveSettingsOfAPreviousRun();
        auto model = makeModel(scripted());
        model->loadConfig();
        model->config().setHandsOn(false);
        model->config().setSpeedType(SpeedType::WPM);
        auto learnersOwn = readConfig(configFile());
        ASSERT_TRUE(learnersOwn);
        learnersOwn->set("difficultyEng", int64_t(3));
        model->applyConfig(*learnersOwn);
        model->saveConfig();
        learnersOwn = readConfig(configFile());
        ASSERT_TRUE(learnersOwn);
        ASSERT_EQ(intEntry(*learnersOwn, "difficultyEng"), 3);

        plist::Dictionary arrived;
        for (const auto& [key, value] : c.arrived) arrived.set(key, value);
        model->disableSaveUglyHack = true;
        model->applyArrivedConfig(arrived);
        model->disableSaveUglyHack = false;
        model->saveConfig();

        plist::Dictionary expected = *learnersOwn;
        for (const auto& [key, value] : c.changes) expected.set(key, value);
        ASSERT_FALSE(keyValue->saves.empty());
        EXPECT_EQ(keysThatDiffer(keyValue->saves.back(), expected), std::vector<std::string>{});
        const auto saved = readConfig(configFile());
        ASSERT_TRUE(saved);
        EXPECT_EQ(keysThatDiffer(*saved, expected), std::vector<std::string>{});
    }
}

// A number each setting's own reader refuses (an unknown unit or language, a level or layout
// past the ends) would turn into that setting's default, and the save would hand the default on
// to every installation as this learner's choice: the learner's value stays and nothing is sent.
TEST_F(ModelTest, ArrivedValuesASettingCannotReadLeaveItAlone) {
    struct Case {
        const char* key;
        plist::Value value;
    };
    const std::vector<Case> cases = {
        {"speedType", int64_t(9)},
        {"speedType", int64_t(-7)},
        {"speedType", 2.5},
        {"speedType", int64_t(2)},
        {"language", int64_t(99)},
        {"language", int64_t(10)},
        {"language", int64_t(-1)},
        {"language", 1e12},
        {"difficultyEng", int64_t(7)},
        {"difficultyEng", int64_t(-1)},
        {"difficultyFr", int64_t(99)},
        {"layoutEng", int64_t(1000)},
        {"layoutEng", int64_t(-1)},
        {"layoutFr", int64_t(-3)},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.key) + ", case " + std::to_string(i));
        std::filesystem::remove(configFile());
        leaveSettingsOfAPreviousRun();
        auto model = makeModel(scripted());
        model->loadConfig();
        model->disableSaveUglyHack = true;
        model->config().setSpeedType(SpeedType::WPM);
        model->config().setLanguage(Language::fr);
        model->langRoot().getLang(Language::en).setDifficulty(3);
        model->langRoot().getLang(Language::fr).setDifficulty(2);
        model->disableSaveUglyHack = false;
        model->saveConfig();
        const auto learnersOwn = readConfig(configFile());
        ASSERT_TRUE(learnersOwn);
        ASSERT_EQ(intEntry(*learnersOwn, "speedType"), 1);
        ASSERT_EQ(intEntry(*learnersOwn, "language"), 5);
        const size_t sentBefore = keyValue->saves.size();

        plist::Dictionary arrived = *learnersOwn;
        arrived.set(c.key, c.value);
        model->disableSaveUglyHack = true;
        model->applyArrivedConfig(arrived);
        model->disableSaveUglyHack = false;
        model->saveConfig();

        EXPECT_EQ(model->config().speedType(), SpeedType::WPM);
        EXPECT_EQ(model->config().language(), Language::fr);
        EXPECT_EQ(model->langRoot().getLang(Language::en).difficulty(), 3);
        EXPECT_EQ(model->langRoot().getLang(Language::fr).difficulty(), 2);
        ASSERT_EQ(keyValue->saves.size(), sentBefore + 1);
        EXPECT_EQ(keysThatDiffer(keyValue->saves.back(), *learnersOwn), std::vector<std::string>{});
        const auto saved = readConfig(configFile());
        ASSERT_TRUE(saved);
        EXPECT_EQ(keysThatDiffer(*saved, *learnersOwn), std::vector<std::string>{});
    }
}

// Two copies of the program starting on one profile may both begin the copy; one killed
// meanwhile leaves its half-made file, and the other's finished copy means no copy is made
// again. The next start removes what a process no longer running left.
TEST_F(ModelTest, TheStatisticsCopyIsMadeOnceAndNeverRefreshed) {
    {
        auto model = makeModel(scripted());
        ASSERT_TRUE(std::filesystem::exists(supportFolder() / "statisticsCopy.db"));
        LangData& en = model->langRoot().getLang(Language::en);
        model->stats().addLesson(LessonsStatsDBTable::rowDictionary(9, 300, "", 100, en), false);
    }
    const pid_t gone = ::fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string left = (supportFolder() / "statisticsCopy.db.copy-").string() +
                             std::to_string(gone);
    for (const std::string& name : {left, left + "-journal"}) std::ofstream(name) << "half";

    auto model = makeModel(scripted());
    EXPECT_EQ(model->stats().lessonsList().size(), 1u);
    LessonStats copy(supportFolder() / "statisticsCopy.db", 4);
    EXPECT_TRUE(copy.lessonsList().empty());
    EXPECT_FALSE(std::filesystem::exists(left)) << "a dead copy's file stayed";
    EXPECT_FALSE(std::filesystem::exists(left + "-journal"));
}

// The locks this process holds on the file, as the kernel lists them.
int locksHeldOn(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return -1;
    std::ifstream locks("/proc/locks");
    const std::string pid = std::to_string(::getpid());
    const std::string inode = ":" + std::to_string(info.st_ino);
    int held = 0;
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string id, kind, advisory, access, owner, where;
        fields >> id >> kind >> advisory >> access >> owner >> where;
        if (owner == pid && where.size() > inode.size() &&
            where.compare(where.size() - inode.size(), inode.size(), inode) == 0)
            ++held;
    }
    return held;
}

// Another tool may have put the file in write-ahead mode: committed lines may then still be in
// its log as the program starts, and the program's hold on the file is what tells every other
// reader that the log is in use.
TEST_F(ModelTest, TheStatisticsCopyOfAWriteAheadFileHasItsLoggedRowsAndLeavesTheStoreItsHold) {
    const auto file = supportFolder() / "statistics.db";
    {
        auto model = makeModel(scripted());
        LangData& en = model->langRoot().getLang(Language::en);
        ASSERT_TRUE(model->stats().addLesson(
            LessonsStatsDBTable::rowDictionary(9, 300, "", 100, en), false));
    }
    std::filesystem::remove(supportFolder() / "statisticsCopy.db");
    {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
        // Left behind as a tool that ended without a checkpoint leaves it.
        sqlite3_db_config(other, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        EXPECT_EQ(sqlite3_exec(other,
                               "pragma journal_mode=wal;"
                               "create temp table line as select * from sessions;"
                               "update line set id = null, speed = speed + 1;"
                               "insert into sessions select * from line;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(other);
    }
    ASSERT_GT(std::filesystem::file_size(file.string() + "-wal"), 0u) << "the rows are in the log";

    auto model = makeModel(scripted());
    ASSERT_TRUE(std::filesystem::exists(supportFolder() / "statisticsCopy.db"));
    EXPECT_GT(locksHeldOn(file), 0) << "the store still holds the file";
    LogCapture quiet;
    LessonStats copy(supportFolder() / "statisticsCopy.db", 4);
    std::vector<int> speeds;
    for (const auto& lesson : copy.lessonsList()) speeds.push_back(lesson->speedCPM);
    EXPECT_EQ(speeds, (std::vector<int>{300, 301}));
    for (const auto& entry : std::filesystem::directory_iterator(supportFolder()))
        EXPECT_EQ(entry.path().filename().string().rfind("statisticsCopy.db.", 0),
                  std::string::npos)
            << "left beside the copy: " << entry.path();
}

TEST_F(ModelTest, TheModelIsWiredToItsParts) {
    auto model = makeModel(scripted());
    EXPECT_EQ(model->stats().cloud, cloud);
    // The error sound follows the setting at every typo.
    EXPECT_TRUE(model->textLine().sound.isOn());
    model->config().setSoundOn(false);
    EXPECT_FALSE(model->textLine().sound.isOn());
    // A language's change reaches the settings' change stream as a text change.
    std::vector<ConfigUpdate> events;
    rx::DisposeBag bag;
    model->config()
        .didChange.subscribe([&](const ConfigUpdate& e) { events.push_back(e); })
        .disposed(bag);
    model->langRoot().getLang(Language::fr).setNumbersOn(true);
    model->langRoot().getLang(Language::fr).setDifficultyAuto(false);
    EXPECT_EQ(events, (std::vector<ConfigUpdate>{ConfigUpdate::Normal, ConfigUpdate::TextUpdate,
                                                 ConfigUpdate::Normal}));
    // The interface-language hooks read the settings.
    model->config().setLanguage(Language::tr);
    model->config().setSameLangOfUIAndTyping(true);
    EXPECT_TRUE(localUsesLearningLanguage());
    EXPECT_EQ(localLearningLanguage(), "tr");
}

TEST_F(ModelTest, InterfaceLanguageFollowsTheLearningLanguageOnlyWhenAsked) {
    ScopedLocal local;
    auto model = makeModel(scripted());
    model->setLanguage(model->langRoot().getLang(Language::es));
    EXPECT_TRUE(local.local.chosen.empty());
    EXPECT_EQ(model->config().language(), Language::es);
    model->config().setSameLangOfUIAndTyping(true);
    model->setLanguage(model->langRoot().getLang(Language::it));
    EXPECT_EQ(local.local.chosen, std::vector<std::string>{"it"});
}

TEST_F(ModelTest, HooksAreReleasedWithTheModel) {
    {
        auto model = makeModel(scripted());
        model->config().setSameLangOfUIAndTyping(true);
        model->config().setLanguage(Language::gr);
        ASSERT_TRUE(localUsesLearningLanguage());
    }
    EXPECT_FALSE(localUsesLearningLanguage());
    EXPECT_EQ(localLearningLanguage(), "en");
}

TEST(DisplaySpeedTest, WordsPerMinuteIsTheSinglePrecisionCeiling) {
    struct Case {
        int cpm;
        float ratio;
        int wpm;
    };
    const Case cases[] = {
        {101, 5.0f, 21},
        {100, 5.0f, 20},
        {0, 5.0f, 0},
        // In double precision 51 / 5.1f is just above 10 and would show 11.
        {51, 5.1f, 10},
        {52, 5.1f, 11},
        {313, 6.26f, 50},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wordsPerMinute(c.cpm, c.ratio), c.wpm) << c.cpm << " / " << c.ratio;
    }
    EXPECT_EQ(int(std::ceil(51 / double(5.1f))), 11);
}

TEST(DisplaySpeedTest, NoRatioToDivideByLeavesTheSpeedAlone) {
    for (float ratio : {0.0f, -5.0f, NAN, INFINITY}) {
        EXPECT_EQ(wordsPerMinute(120, ratio), 120) << ratio;
    }
    EXPECT_EQ(wordsPerMinute(2000000000, 1e-30f), std::numeric_limits<int>::max());
}

TEST_F(ModelTest, DisplaySpeedUsesTheUnitAndTheLanguage) {
    auto model = makeModel(scripted());
    EXPECT_EQ(model->displaySpeed(0), 0);
    EXPECT_EQ(model->displaySpeed(51), 51);
    model->config().setSpeedType(SpeedType::WPM);
    EXPECT_EQ(model->displaySpeed(51), 10);  // English, 5.1 characters a word
    model->config().setLanguage(Language::de);
    EXPECT_EQ(model->displaySpeed(313), 50);  // German, 6.26
    // A given language's words, whatever is being learnt.
    EXPECT_EQ(model->displaySpeed(448, Language::ru), 71);  // Russian, 6.36
    EXPECT_EQ(model->displaySpeed(51, Language::en), 10);
    model->config().setSpeedType(SpeedType::CPM);
    EXPECT_EQ(model->displaySpeed(448, Language::ru), 448);
}

TEST(IsRunningTestsTest, TheKeyCountsWhateverItsValue) {
    {
        ScopedEnv env("XCInjectBundleInto", "");
        EXPECT_TRUE(isRunningTests());
    }
    {
        ScopedEnv env("XCInjectBundleInto", "/some/bundle");
        EXPECT_TRUE(isRunningTests());
    }
    ScopedEnv env("XCInjectBundleInto", nullptr);
    EXPECT_FALSE(isRunningTests());
}

TEST_F(ModelTest, ServicesMadeAsNothingAreReplacedByOnesThatDoNothing) {
    ModelServices services;
    services.makeCloud = [](LessonStats&) { return std::unique_ptr<WVCloudProtocol>(); };
    services.makeCloudKeyValue = [] { return std::unique_ptr<WVCloudKeyValueProtocol>(); };
    Model model(services, scripted());
    model.loadConfig();
    model.config().setSoundOn(false);
    LangData& en = model.langRoot().getLang(Language::en);
    EXPECT_TRUE(
        model.stats().addLesson(LessonsStatsDBTable::rowDictionary(9, 300, "", 100, en), true));
    EXPECT_EQ(model.stats().cloud, &model.cloud());
    EXPECT_FALSE(model.cloudKeyValue().dictionaryForKey("config"));
}

TEST_F(ModelTest, TheSharedModelIsMadeOnceWithTheServicesGivenFirst) {
    ModelServices services;
    services.analytics = analytics;
    auto* made = new RecordingCloudKeyValue;
    services.makeCloudKeyValue = [made] { return std::unique_ptr<WVCloudKeyValueProtocol>(made); };
    ASSERT_TRUE(Model::setSharedServices(services));
    Model& first = model();
    EXPECT_EQ(&first, &model());
    EXPECT_EQ(&first.cloudKeyValue(), made);
    EXPECT_FALSE(Model::setSharedServices(ModelServices{}));
    EXPECT_EQ(displaySpeed(77), 77);
}

}  // namespace
}  // namespace wv
