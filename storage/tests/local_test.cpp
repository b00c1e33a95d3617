/*
 * Tests Local, which reads a CSV localization table into per-language columns and looks texts up
 * in the current interface language. It also tests how Local picks a language from the locale
 * environment and makes LocalizedWindows' windows and menu delegate re-localise. LocalTest writes
 * each table into a per-test temporary folder and installs the Local as the shared instance,
 * because lookups nested in window callbacks go through Local::shared(). TearDown resets the
 * shared pointer, the learning-language hooks, the delegate and every registered window, so
 * nothing carries into later tests. LogCapture collects log output, which is compared line by
 * line, so messages and their counts are part of what is checked.
 */
#include "storage/Local.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "storage/LocalizedWindows.h"

namespace wv {
namespace {

// The variables that decide the messages locale, highest priority first, as the cases at the end
// of the system-language test confirm.
const char* const kLocaleVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

using Env = std::map<std::string, std::string>;

// Sets the locale variables for one test and puts the old ones back.
class ScopedLocale {
public:
    // Each listed variable is unset first, so only the given ones are visible; the old values are
    // saved to be put back.
    explicit ScopedLocale(const Env& values) {
        for (const char* v : kLocaleVariables) {
            if (const char* old = getenv(v)) saved_[v] = old;
            unsetenv(v);
        }
        for (const auto& [k, v] : values) setenv(k.c_str(), v.c_str(), 1);
    }
    // Unsetting before restoring means a variable the test set, but which was unset before, ends
    // up unset again.
    ~ScopedLocale() {
        for (const char* v : kLocaleVariables) unsetenv(v);
        for (const auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
    }

private:
    std::map<std::string, std::string> saved_;
};

// Counts its re-localisation calls and can run a callback inside one, to check lookups or removals
// made during re-localisation.
struct FakeWindow : Localizable {
    std::function<void()> onLocalize;
    int calls = 0;
    void localizeCaptions() override {
        ++calls;
        if (onLocalize) onLocalize();
    }
};

// The menu counterpart of FakeWindow, counting calls and optionally running a callback.
struct FakeDelegate : MenuLocalizable {
    std::function<void()> onLocalize;
    int calls = 0;
    void localizeMenuItems() override {
        ++calls;
        if (onLocalize) onLocalize();
    }
};

// Rows cover a normal key, a key with only English, a key empty everywhere, a repeated key, and a
// quoted key whose English cell holds a comma and a line break.
const char* const kTable =
    "id,en,ua,ru,de\n"
    "menuQuit,Quit,Вийти,Выйти,Beenden\n"
    "onlyEnglish,Only English,,,\n"
    "emptyEverywhere,,,,\n"
    "dup,First,Перший,Первый,Erste\n"
    "dup,Second,Другий,Второй\n"  // short row: no German field, which removes the earlier one
    "\"multi\",\"Line one,\nline two\",\"Рядок\",,\n";

class LocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the test, so no two tests share a table file.
        dir_ = std::filesystem::temp_directory_path() /
               ("wv-local-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir_);
        // The learning-language hooks are globals that some tests replace, so their values are
        // saved for TearDown.
        savedUses_ = localUsesLearningLanguage;
        savedLearning_ = localLearningLanguage;
    }
    void TearDown() override {
        // The shared pointer is reset first because it points into local_, which is destroyed only
        // after TearDown.
        Local::replaceShared(nullptr);
        localUsesLearningLanguage = savedUses_;
        localLearningLanguage = savedLearning_;
        LocalizedWindows::shared().setApplicationDelegate(nullptr);
        for (Localizable* c : LocalizedWindows::shared().controllers())
            LocalizedWindows::shared().remove(c);
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path write(const std::string& text) {
        const auto path = dir_ / "Localizations.csv";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // A `Local` over `text` that is also the shared instance, as in the program.
    Local& make(const std::string& text) {
        local_.emplace(write(text));
        Local::replaceShared(&*local_);
        return *local_;
    }

    std::filesystem::path dir_;
    // Optional so that each test can build its Local after SetUp, from its own table.
    std::optional<Local> local_;
    std::function<bool()> savedUses_;
    std::function<std::string()> savedLearning_;
};

TEST_F(LocalTest, TextsComeFromTheCurrentColumn) {
    Local& local = make(kTable);
    local.setInterfaceLanguage("ua");
    EXPECT_EQ(local.localize("menuQuit"), "Вийти");
    // valueForKey reads the same current column as localize.
    EXPECT_EQ(local.valueForKey("multi"), "Рядок");
    local.setInterfaceLanguage("de");
    EXPECT_EQ(local.localize("menuQuit"), "Beenden");
    local.setInterfaceLanguage("en");
    EXPECT_EQ(local.localize("multi"), "Line one,\nline two");
}

TEST_F(LocalTest, AMissingKeyPrintsItsMessageOncePerLookupAndReturnsTheKey) {
    Local& local = make(kTable);
    local.setInterfaceLanguage("ru");
    LogCapture log;
    // Each lookup of a missing key returns the key itself and logs one line, so two lookups give
    // two identical lines.
    EXPECT_EQ(local.localize("noSuchKey"), "noSuchKey");
    EXPECT_EQ(local.valueForKey("noSuchKey"), "noSuchKey");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"ACHTUNG in Local: can't find value for key noSuchKey",
                                        "ACHTUNG in Local: can't find value for key noSuchKey"}));
}

TEST_F(LocalTest, AnEmptyCellFallsBackToEnglishAndAnEmptyEnglishCellGivesEmptyText) {
    Local& local = make(kTable);
    local.setInterfaceLanguage("ua");
    LogCapture log;
    EXPECT_EQ(local.localize("onlyEnglish"), "Only English");
    // An empty English cell is returned as empty text and, unlike a missing key, logs nothing.
    EXPECT_EQ(local.localize("emptyEverywhere"), "");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(LocalTest, AMissingColumnPrintsItsMessageOnceAndUsesEnglish) {
    Local& local = make(kTable);
    LogCapture log;
    // An unknown column is reported only the first time it is chosen, so the second switch to fr
    // adds no line, and lookups in it give English.
    local.setInterfaceLanguage("fr");
    local.setInterfaceLanguage("de");
    local.setInterfaceLanguage("fr");
    EXPECT_EQ(local.localize("menuQuit"), "Quit");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "ACHTUNG! PZDZ!!! Can't read data from csv for language : fr"});
}

TEST_F(LocalTest, TheLaterDuplicateRowWinsAndALackingFieldRemovesTheEarlierText) {
    Local& local = make(kTable);
    local.setInterfaceLanguage("ru");
    // Rows are read in order, so the later dup row overwrites the earlier one's texts.
    EXPECT_EQ(local.localize("dup"), "Второй");
    local.setInterfaceLanguage("de");
    EXPECT_EQ(local.localize("dup"), "Second");  // German text removed: English
}

TEST_F(LocalTest, RowsWithoutAKeyAreIgnored) {
    // The key column need not come first; a row too short to reach it has no key.
    Local& local = make("en,id,de\nOrphan\nHello,hello,Hallo\n");
    local.setInterfaceLanguage("de");
    // readLanguageColumn maps each key to its text in the named column; only the hello row has a
    // key, so it is the only entry.
    EXPECT_EQ(local.readLanguageColumn("en"), (Local::Column{{"hello", "Hello"}}));
    EXPECT_EQ(local.localize("hello"), "Hallo");
}

// A missing file and a file that ends inside an open quote are handled alike.
TEST_F(LocalTest, AMissingOrBrokenTableLeavesEveryLookupWithItsKey) {
    for (const std::optional<std::string>& text :
         {std::optional<std::string>(), std::optional<std::string>("id,en\nk,\"open\n")}) {
        LogCapture log;
        std::optional<Local> local;
        if (text) {
            local.emplace(write(*text));
        } else {
            local.emplace(dir_ / "missing.csv");
        }
        Local::replaceShared(&*local);
        local->setInterfaceLanguage("de");
        EXPECT_EQ(local->localize("k"), "k");
        // The unreadable file is logged once, then reading the English and the German column each
        // fail, and the lookup misses and returns the key.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "Can't read Localizations file",
                                   "ACHTUNG! PZDZ!!! Can't read data from csv for language : en",
                                   "ACHTUNG! PZDZ!!! Can't read data from csv for language : de",
                                   "ACHTUNG in Local: can't find value for key k"}));
        // Reset before local goes out of scope at the end of the iteration.
        Local::replaceShared(nullptr);
    }
}

// A table cut short still gives the texts it holds; the log says once, as it is read, that it is
// not whole, and the lookups that then miss say only what they always say.
TEST_F(LocalTest, ATableCutShortOrNotMatchingItsHeaderIsLoggedOnceAsItIsRead) {
    const std::string whole = "id,en,de\nmenuQuit,Quit,Beenden\nmainTypos,Typos,Tippfehler\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> logged;  // before the lookups' own lines
    };
    // A row's field count is compared with the header's: cutting the text just before ",Typos"
    // leaves row 2 (rows count from 1 after the header) with one field against three.
    const Case cases[] = {
        {"whole", whole, {}},
        {"whole without the last line break",
         whole.substr(0, whole.size() - 1),
         {"Localizations file is cut short or damaged: its last row ends without a line break"}},
        {"cut inside the last row",
         whole.substr(0, whole.find("Tippfehler") + 3),
         {"Localizations file is cut short or damaged: its last row ends without a line break"}},
        {"cut after the last row's key",
         whole.substr(0, whole.find(",Typos")),
         {"Localizations file is cut short or damaged: row 2 has 1 field where the header has "
          "3"}},
        {"a row short of a field inside",
         "id,en,de\nmenuQuit,Quit\nmainTypos,Typos,Tippfehler\n",
         {"Localizations file is cut short or damaged: row 1 has 2 fields where the header has "
          "3"}},
        {"a row longer than the header",
         "id,en,de\nmenuQuit,Quit,Beenden,extra\nmainTypos,Typos,Tippfehler\n",
         {"Localizations file is cut short or damaged: row 1 has 4 fields where the header has "
          "3"}},
    };
    // Each case reads its table anew, then switches between columns and repeats keys, which shows
    // the damage message comes once, when the table is read, and not on later lookups.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Local local(write(c.text));
        Local::replaceShared(&local);
        for (const char* language : {"de", "en", "de"}) {
            local.setInterfaceLanguage(language);
            for (const char* key : {"menuQuit", "mainTypos", "menuQuit"}) local.localize(key);
        }
        // Lines for missed keys are left out because which keys miss depends on where the table
        // was cut.
        std::vector<std::string> lines;
        for (const std::string& line : log.lines())
            if (!line.starts_with("ACHTUNG in Local: can't find value for key "))
                lines.push_back(line);
        EXPECT_EQ(lines, c.logged);
        Local::replaceShared(nullptr);
    }
}

// One environment, the language code expected from it (none for C, POSIX or no locale) and the
// interface language that code maps to.
struct SystemCase {
    std::map<std::string, std::string> env;
    std::optional<std::string> code;
    std::string language;
};

TEST_F(LocalTest, TheSystemLanguageComesFromTheLocale) {
    // The code is the part of the winning variable before any underscore, dot or at-sign; uk maps
    // to ua, and codes that aren't recognised give en.
    const SystemCase cases[] = {
        {{{"LANG", "uk_UA.UTF-8"}}, "uk", "ua"},
        {{{"LANG", "ru_RU.UTF-8"}}, "ru", "ru"},
        {{{"LANG", "de_AT.UTF-8@euro"}}, "de", "de"},
        {{{"LANG", "en_GB.UTF-8"}}, "en", "en"},
        {{{"LANG", "fr_FR.UTF-8"}}, "fr", "en"},  // only en, uk, ru and de are recognised
        {{{"LANG", "ua_UA.UTF-8"}}, "ua", "en"},  // not the ISO code of Ukrainian
        {{{"LANG", "DE_de"}}, "DE", "en"},        // compared exactly
        {{{"LANG", "de"}}, "de", "de"},
        {{{"LANG", "C.UTF-8"}}, std::nullopt, "en"},
        {{{"LANG", "POSIX"}}, std::nullopt, "en"},
        {{}, std::nullopt, "en"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}, "ru", "ru"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "ru_RU"}, {"LC_ALL", "uk_UA"}}, "uk", "ua"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}}, "de", "de"},  // an empty variable is unset
    };
    for (const auto& c : cases) {
        ScopedLocale locale(c.env);
        SCOPED_TRACE(c.language + " from " + c.code.value_or("(none)"));
        EXPECT_EQ(Local::systemLanguageCode(), c.code);
        EXPECT_EQ(Local::systemInterfaceLanguage(), c.language);
    }
}

TEST_F(LocalTest, SwitchingToTheSystemLanguagePrintsTheCodeAndReLocalises) {
    Local& local = make(kTable);
    ScopedLocale locale(Env{{"LANG", "uk_UA.UTF-8"}});
    FakeWindow window;
    FakeDelegate delegate;
    LocalizedWindows::shared().add(&window);
    LocalizedWindows::shared().setApplicationDelegate(&delegate);
    LogCapture log;
    // Logs the locale's code rather than the interface name, switches the column, then
    // re-localises each window and the menu delegate once.
    Local::switchToSystemLanguage();
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Localization: switching to system language uk"});
    EXPECT_EQ(local.localize("menuQuit"), "Вийти");
    EXPECT_EQ(window.calls, 1);
    EXPECT_EQ(delegate.calls, 1);
}

TEST_F(LocalTest, TheFirstLookupChoosesTheSystemLanguageOnceAndNestedLookupsDoNotChooseAgain) {
    Local& local = make(kTable);
    ScopedLocale locale(Env{{"LC_ALL", "de_DE.UTF-8"}});
    FakeWindow window;
    std::vector<std::string> captions;
    // The callbacks look up through the shared instance while the first lookup is still switching;
    // they already get German and start no second switch, so only one log line appears.
    window.onLocalize = [&] { captions.push_back(Local::shared().localize("menuQuit")); };
    FakeDelegate delegate;
    delegate.onLocalize = [&] { captions.push_back(Local::shared().localize("menuQuit")); };
    LocalizedWindows::shared().add(&window);
    LocalizedWindows::shared().setApplicationDelegate(&delegate);
    LogCapture log;
    EXPECT_EQ(local.localize("menuQuit"), "Beenden");
    // A later lookup chooses nothing again; dup gives English because its later row lacks a German
    // field.
    EXPECT_EQ(local.localize("dup"), "Second");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Localization: switching to system language de"});
    EXPECT_EQ(captions, (std::vector<std::string>{"Beenden", "Beenden"}));
}

TEST_F(LocalTest, TheFirstLookupFollowsTheLearningLanguageWhenTheHookSaysSo) {
    Local& local = make(kTable);
    ScopedLocale locale(Env{{"LANG", "de_DE.UTF-8"}});
    std::string learning = "ru";
    // With the hook on, the first lookup takes the learning language instead of the locale and
    // logs nothing, yet windows are still re-localised.
    localUsesLearningLanguage = [] { return true; };
    localLearningLanguage = [&] { return learning; };  // read at every use
    FakeWindow window;
    LocalizedWindows::shared().add(&window);
    LogCapture log;
    EXPECT_EQ(local.localize("menuQuit"), "Выйти");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(window.calls, 1);
    learning = "ua";
    EXPECT_EQ(local.localize("menuQuit"), "Выйти");  // a current column is kept
}

TEST_F(LocalTest, ALocaleChangeReLocalisesWindowsButKeepsTheLanguage) {
    Local& local = make(kTable);
    local.setInterfaceLanguage("ru");
    ScopedLocale locale(Env{{"LANG", "de_DE.UTF-8"}});
    FakeWindow first;
    FakeWindow second;
    FakeDelegate delegate;
    std::vector<std::string> order;
    first.onLocalize = [&] { order.push_back("first " + Local::shared().localize("menuQuit")); };
    second.onLocalize = [&] { order.push_back("second"); };
    delegate.onLocalize = [&] { order.push_back("menu"); };
    LocalizedWindows::shared().add(&first);
    LocalizedWindows::shared().add(&second);
    LocalizedWindows::shared().setApplicationDelegate(&delegate);
    LogCapture log;
    // The locale notification re-localises windows in the order they were added and then the menu
    // delegate, without switching language: first still sees Russian although LANG is now German.
    NotificationCenter::defaultCenter().post(std::string(kCurrentLocaleDidChangeNotification));
    EXPECT_EQ(order, (std::vector<std::string>{"first Выйти", "second", "menu"}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(LocalTest, AWindowClosedDuringReLocalisationIsPassedOver) {
    make(kTable).setInterfaceLanguage("en");
    FakeWindow first;
    FakeWindow second;
    // Removing second from inside first's callback means second is skipped rather than called
    // after its removal.
    first.onLocalize = [&] { LocalizedWindows::shared().remove(&second); };
    LocalizedWindows::shared().add(&first);
    LocalizedWindows::shared().add(&second);
    // Adding the same window again keeps one entry, so first is called only once.
    LocalizedWindows::shared().add(&first);  // listed once
    Local::refreshLocalizedWindows();
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
}

TEST_F(LocalTest, ADestroyedLocalNoLongerHearsTheLocaleSignal) {
    int before = 0;
    {
        // The Local receives the locale notification only while it exists: the post inside the
        // block reaches the window, the post after it does not.
        Local local(write(kTable));
        FakeWindow window;
        LocalizedWindows::shared().add(&window);
        NotificationCenter::defaultCenter().post(std::string(kCurrentLocaleDidChangeNotification));
        before = window.calls;
        LocalizedWindows::shared().remove(&window);
    }
    EXPECT_EQ(before, 1);
    FakeWindow window;
    LocalizedWindows::shared().add(&window);
    NotificationCenter::defaultCenter().post(std::string(kCurrentLocaleDidChangeNotification));
    EXPECT_EQ(window.calls, 0);
}

}  // namespace
}  // namespace wv

namespace wv {
namespace {

TEST(LocalBundle, TheShippedTableIsFoundInTheBundleAndTranslates) {
    LogCapture log;
    // A default-constructed Local finds the table shipped with the program; both the ua and the pr
    // column are read without any log line.
    Local local;
    local.setInterfaceLanguage("ua");
    EXPECT_EQ(local.localize("menuQuit"), "Вийти з Wovanu Typing");
    local.setInterfaceLanguage("pr");
    EXPECT_EQ(local.localize("sidebarLesson"), "Lição #");
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace wv
