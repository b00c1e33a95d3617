// The whole application on the offscreen platform: a line typed through physical key codes,
// with typos and Delete, down to its stored record and the next line.
#include <gtest/gtest.h>

#include <QBackingStore>
#include <QDir>
#include <QPaintEvent>
#include <QRegion>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>

#include "app/AppDelegate.h"
#include "app/WVHintView.h"
#include "app/WVFingersView.h"
#include "app/WVKeyboardView.h"
#include "app/tests/PaintedRegion.h"
#include "app/tests/RunningApplication.h"
#include "engine/LineMeasures.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/sqlite/Database.h"
#include "platform/ui/AnimationDriver.h"
#include "platform/ui/MenuItem.h"
#include "storage/FS.h"
#include "storage/Local.h"

namespace wv {
namespace {

using test::RunningApplication;

struct LanguageCase {
    const char* name;
    Language language;
    const char* layout;
    // Installed in place of the generated line when set: characters that need particular keys.
    const char* text;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class TypingALine : public ::testing::TestWithParam<LanguageCase> {};

struct StoredRow {
    int64_t count = 0, mistakes = 0, accuracy = 0, langId = -1, layoutIdx = -1;
    std::string mistakesChars;
};

StoredRow readSessions() {
    sqlite::Database db(FS::appSupportURL() / "statistics.db");
    StoredRow row;
    if (!db.open(sqlite::Database::Mode::ReadOnly)) return row;
    auto result = db.executeQuery(
        "SELECT mistakes, accuracy, langId, layoutIdx, mistakesChars FROM sessions");
    while (result && result->next()) {
        ++row.count;
        row.mistakes = result->longLongIntForColumn("mistakes");
        row.accuracy = result->longLongIntForColumn("accuracy");
        row.langId = result->longLongIntForColumn("langId");
        row.layoutIdx = result->longLongIntForColumn("layoutIdx");
        row.mistakesChars = result->stringForColumn("mistakesChars").value_or("");
    }
    return row;
}

TEST_P(TypingALine, FromFirstKeyToTheStoredRecordAndTheNextLine) {
    const LanguageCase& c = GetParam();
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    app.hub().config().setLanguage(c.language);
    app.language().selectLayoutByName(c.layout);
    ASSERT_EQ(app.language().keys().layoutData().name(), c.layout);
    screen.applySettingsChange(true);
    if (c.text) {
        app.hub().textLine().setText(c.text);
        screen.resizeUI();
    }

    const std::string line = app.line();
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line, app.hub().textLine().text());
    EXPECT_EQ(screen.indicatorTypos->stringValue(), "0");
    EXPECT_EQ(screen.indicatorAccuracy->stringValue(), "100");
    EXPECT_EQ(screen.indicatorSpeed->stringValue(), "0");

    // Three right keys.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(app.typeExpected()) << i;
    EXPECT_EQ(app.hub().textLine().cursorPos(), 3);
    EXPECT_EQ(screen.indicatorTypos->stringValue(), "0");
    EXPECT_EQ(screen.indicatorAccuracy->stringValue(), "100");

    // A wrong key counts and moves on; Delete steps back without forgiving it.
    const auto expected = *app.hub().textLine().expectedCharacter(false);
    ASSERT_TRUE(app.type(app.wrongSymbolFor(expected)));
    EXPECT_EQ(app.hub().textLine().cursorPos(), 4);
    EXPECT_EQ(screen.indicatorTypos->stringValue(), "1");
    EXPECT_EQ(screen.indicatorAccuracy->stringValue(), std::to_string(accuracyPercent(4, 1)));
    app.key(test::kScanBackspace);
    EXPECT_EQ(app.hub().textLine().cursorPos(), 3);
    EXPECT_EQ(screen.indicatorTypos->stringValue(), "1");

    // A second typo further on, then the rest of the line right.
    ASSERT_TRUE(app.typeExpected());
    ASSERT_TRUE(app.typeExpected());
    const auto second = *app.hub().textLine().expectedCharacter(false);
    ASSERT_TRUE(app.type(app.wrongSymbolFor(second)));
    const int typed = app.hub().textLine().cursorPos();
    EXPECT_EQ(screen.indicatorTypos->stringValue(), "2");
    EXPECT_EQ(screen.indicatorAccuracy->stringValue(), std::to_string(accuracyPercent(typed, 2)));
    EXPECT_EQ(readSessions().count, 0);

    for (int guard = 0; !app.hub().textLine().isComplete() && guard < 400; ++guard)
        ASSERT_TRUE(app.typeExpected()) << "at " << app.hub().textLine().cursorPos();
    ASSERT_TRUE(app.hub().textLine().isComplete());
    const int total = app.hub().textLine().cursorPos();
    EXPECT_EQ(screen.indicatorTypos->stringValue(), "2");
    EXPECT_EQ(screen.indicatorAccuracy->stringValue(), std::to_string(accuracyPercent(total, 2)));

    const StoredRow row = readSessions();
    EXPECT_EQ(row.count, 1);
    EXPECT_EQ(row.mistakes, 2);
    EXPECT_EQ(row.accuracy, accuracyPercent(total, 2));
    EXPECT_EQ(row.langId, rawValue(c.language));
    EXPECT_EQ(row.layoutIdx, app.language().keys().currentLayoutIndex());
    EXPECT_EQ(row.mistakesChars.empty(), false);
    EXPECT_TRUE(screen.linesNotSavedLabel->isHidden());

    // A letter on a finished line is ignored; Return starts the next line.
    const std::string before = app.line();
    app.type(std::string(*app.language().keys().symbolForKeyCode(0, false, false, false)));
    EXPECT_EQ(app.line(), before);
    app.key(test::kScanReturn);
    EXPECT_EQ(app.hub().textLine().cursorPos(), 0);
    EXPECT_FALSE(app.hub().textLine().isComplete());
    EXPECT_NE(app.line(), "");
    EXPECT_EQ(app.line(), app.hub().textLine().text());
    EXPECT_EQ(screen.indicatorTypos->stringValue(), "0");
    EXPECT_EQ(screen.indicatorAccuracy->stringValue(), "100");
    EXPECT_EQ(readSessions().count, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, TypingALine,
    ::testing::Values(LanguageCase{"English", Language::en, "QWERTY", nullptr},
                      // "^" and "<" sit on the two keys an ISO-drawn table swaps; "ü" and "ß"
                      // have keys of their own.
                      LanguageCase{"GermanQwertz", Language::de, "QWERTZ", "über ^ <ß dass Öl"},
                      LanguageCase{"FrenchDeadKeys", Language::fr, "AZERTY", "la fête être où"},
                      LanguageCase{"Russian", Language::ru, "ЙЦУКЕН Mac", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Broken profiles

namespace fs = std::filesystem;

fs::path supportFolder() { return Folders::dataHome() / "com.wovanu.typing"; }

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool inside(const Rect& inner, const Rect& outer) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() &&
           inner.minY() >= outer.minY() && inner.maxY() <= outer.maxY();
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void typeTheWholeLine(RunningApplication& app) {
    for (int guard = 0; !app.hub().textLine().isComplete() && guard < 400; ++guard)
        ASSERT_TRUE(app.typeExpected());
    ASSERT_TRUE(app.hub().textLine().isComplete());
}

// Each lays a broken profile in the data folder and gives the file that must stay as it was.
fs::path randomBytesForStatistics(const fs::path& folder) {
    fs::create_directories(folder);
    std::mt19937 random(32);
    std::string bytes(8192, '\0');
    for (char& byte : bytes) byte = char(random());
    writeBytes(folder / "statistics.db", bytes);
    return folder / "statistics.db";
}

fs::path aFileWhereTheDataFolderBelongs(const fs::path& folder) {
    fs::create_directories(folder.parent_path());
    writeBytes(folder, "not a folder\n");
    return folder;
}

// Stands for a data folder that cannot be written, which root (the tests' user) writes all
// the same: the statistics read as usual, but every insert is refused.
fs::path insertsRefused(const fs::path& folder) {
    fs::create_directories(folder);
    {
        LogCapture quiet;
        LessonStats store(folder / "statistics.db", 4);
        store.db().connection().executeUpdate(
            "CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); "
            "END");
    }
    return folder / "statistics.db";
}

// A statistics file whose header reads but whose pages hold no database: damaged inside, which
// only the first insert finds.
fs::path damagedInside(const fs::path& folder) {
    fs::create_directories(folder);
    {
        LogCapture quiet;
        LessonStats store(folder / "statistics.db", 4);
    }
    const fs::path file = folder / "statistics.db";
    std::string bytes = bytesOf(file);
    const size_t page = 4096;
    EXPECT_GT(bytes.size(), page);
    for (size_t i = page; i < bytes.size(); ++i) bytes[i] = char(0xff);
    writeBytes(file, bytes);
    return file;
}

// The table as a CSV export and import leaves it: every column text, no key, so that "id" is
// not the row id and a new line would get none.
fs::path tableRebuiltFromCsv(const fs::path& folder) {
    fs::create_directories(folder);
    sqlite::Database db(folder / "statistics.db");
    EXPECT_TRUE(db.open());
    EXPECT_TRUE(db.executeUpdate(
        "CREATE TABLE sessions(id TEXT, timestamp TEXT, time TEXT, speed TEXT, mistakes TEXT, "
        "langId TEXT, diffLvl TEXT, diffAuto TEXT, accuracy TEXT, hasDelete TEXT, hasNumbers "
        "TEXT, hasCapitals TEXT, hasPunctuation TEXT, mistakesChars TEXT, layoutIdx TEXT)"));
    return folder / "statistics.db";
}

struct BrokenProfile {
    const char* name;
    fs::path (*lay)(const fs::path& folder);
    // Whether the screen can tell before the first line is finished.
    bool knownAtStart;
    // The key of the sentence that says so.
    const char* sentence;
};

void PrintTo(const BrokenProfile& c, std::ostream* os) { *os << c.name; }

class StatisticsThatCannotBeWritten : public ::testing::TestWithParam<BrokenProfile> {};

TEST_P(StatisticsThatCannotBeWritten, TheScreenSaysSoAndTheFileStaysAsItWas) {
    const BrokenProfile& c = GetParam();
    const fs::path damaged = c.lay(supportFolder());
    const std::string before = bytesOf(damaged);
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    EXPECT_EQ(screen.linesNotSavedLabel->isHidden(), !c.knownAtStart);

    typeTheWholeLine(app);
    EXPECT_EQ(screen.indicatorAccuracy->stringValue(), "100");
    EXPECT_TRUE(app.hub().stats().lessonsList().empty());
    ASSERT_FALSE(screen.linesNotSavedLabel->isHidden());
    const std::string file = (supportFolder() / "statistics.db").string();
    auto expected = [&](const std::string& text) {
        return text.substr(0, text.find('#')) + file + text.substr(text.find('#') + 1);
    };
    EXPECT_EQ(screen.linesNotSavedLabel->stringValue(),
              expected(Local::shared().localize(c.sentence)));
    EXPECT_TRUE(inside(screen.linesNotSavedLabel->frame(), screen.view()->bounds()));
    EXPECT_GE(screen.indicatorsView->frame().minY(), 0.0);
    EXPECT_LE(screen.indicatorsView->frame().maxY(), screen.linesNotSavedLabel->frame().minY())
        << "over the indicators, not on them";
    QDir().mkpath("screenshots");
    screen.view()->snapshot(1.0).save(
        QString::fromStdString("screenshots/lines_not_saved_" + std::string(c.name) + ".png"));

    // The next line says it too, and in the interface language the learner picks.
    app.key(test::kScanReturn);
    EXPECT_FALSE(screen.linesNotSavedLabel->isHidden());
    app.hub().config().setLanguage(Language::de);
    app.app.delegate().menuItemLangLearning->perform();
    EXPECT_EQ(screen.linesNotSavedLabel->stringValue(),
              expected(Local::shared().readLanguageColumn("de").at(c.sentence)));

    EXPECT_EQ(bytesOf(damaged), before);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, StatisticsThatCannotBeWritten,
    ::testing::Values(
        BrokenProfile{"RandomBytes", randomBytesForStatistics, true, "mainLinesNotSavedDamaged"},
        BrokenProfile{"DamagedInside", damagedInside, false, "mainLinesNotSavedDamaged"},
        BrokenProfile{"DataFolderIsAFile", aFileWhereTheDataFolderBelongs, true,
                      "mainLinesNotSaved"},
        BrokenProfile{"InsertsRefused", insertsRefused, false, "mainLinesNotSaved"},
        BrokenProfile{"TableRebuiltFromCsv", tableRebuiltFromCsv, true, "mainLinesNotSaved"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The warning's text, whatever the path and the window

// A data folder of a few hundred characters, in parts of `part` (a name may not pass 255).
fs::path longDataFolder(const std::string& part) {
    fs::path folder = test::programFolder() / "long";
    for (int i = 0; i < 6; ++i) folder /= part + std::to_string(i);
    return folder;
}

void openAt(RunningApplication& app, Size size) {
    // The menu bar takes its height from the window.
    const double menuBar = app.window().frame().height() - app.screen().view()->frame().height();
    app.window().setContentSize(Size{size.width, size.height + menuBar});
    QCoreApplication::processEvents();
    app.loop.advance(0.5);
    ASSERT_EQ(app.screen().view()->frame().size, size);
}

// The last row and the last column of pixels that any of the text covers; -1 for none.
QPoint lastInked(const QImage& image) {
    QPoint last(-1, -1);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) last = QPoint(std::max(last.x(), x), y);
    return last;
}

// The warning as it paints, and again with room below it at the same width: its text is whole
// when none of it falls below the label's own height, and none runs into its right edge (the
// text keeps a margin inside the label).
void expectPaintedWhole(TextField& label) {
    const Rect frame = label.frame();
    const QImage shown = label.snapshot(1.0);
    label.setFrame(Rect(frame.origin, Size{frame.width(), frame.height() * 4}));
    const QImage roomy = label.snapshot(1.0);
    label.setFrame(frame);
    ASSERT_GE(lastInked(shown).y(), 0) << "the label paints nothing";
    EXPECT_LT(lastInked(roomy).y(), shown.height())
        << "the text goes on below the label, which is " << shown.height() << " pixels high";
    EXPECT_LT(lastInked(roomy).x(), roomy.width() - 1) << "the text is cut at the right";
}

struct WarningCase {
    const char* name;
    const char* language;  // the interface language's column
    Size window;
    const char* folderPart;  // empty: an ordinary data folder
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

// Both sentences: the damaged file's and the one for a file that cannot be written.
class TheWarningIsWhole : public ::testing::TestWithParam<std::tuple<WarningCase, BrokenProfile>> {
};

TEST_P(TheWarningIsWhole, ItsSentenceAndTheFileNameArePainted) {
    const auto& [c, profile] = GetParam();
    const fs::path data = *c.folderPart ? longDataFolder(c.folderPart)
                                        : test::programFolder() / "home/somebody/.local/share";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // The folders lie in the program's folder, where an earlier case left its profile.
    std::error_code ec;
    fs::remove_all(supportFolder(), ec);
    profile.lay(supportFolder());
    const std::string file = (supportFolder() / "statistics.db").string();
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    Local::shared().setInterfaceLanguage(c.language);
    screen.localizeCaptions();
    // Set at the window's first size, the text must fit the new one.
    openAt(app, c.window);
    TextField& label = *screen.linesNotSavedLabel;
    ASSERT_FALSE(label.isHidden());

    const std::string sentence =
        Local::shared().readLanguageColumn(c.language).at(profile.sentence);
    const std::string before = sentence.substr(0, sentence.find('#'));
    const std::string after = sentence.substr(sentence.find('#') + 1);
    const std::string shown = label.stringValue();
    QDir().mkpath("screenshots");
    screen.view()->snapshot(1.0).save(QString::fromStdString(
        "screenshots/lines_not_saved_whole_" + std::string(c.name) + profile.name + ".png"));
    if (!*c.folderPart) {
        EXPECT_EQ(shown, before + file + after);
    } else {
        // The path keeps its start and its file name, shortened in between.
        EXPECT_EQ(shown.substr(0, before.size() + 5), before + file.substr(0, 5));
        EXPECT_TRUE(shown.ends_with("…/statistics.db" + after)) << shown;
    }
    expectPaintedWhole(label);
    Local::shared().setInterfaceLanguage("en");
}

const char* const kLongName = "Folder with a rather long name ";
const char* const kLongGermanName = "Ordner mit einem recht langen Namen ";

INSTANTIATE_TEST_SUITE_P(
    PathsAndWindows, TheWarningIsWhole,
    ::testing::Combine(
        ::testing::Values(WarningCase{"LongPathEnglish", "en", Size{1100, 620}, kLongName},
                          WarningCase{"LongPathGerman", "de", Size{1100, 620}, kLongGermanName},
                          WarningCase{"LongPathEnglishSmallest", "en", Size{800, 500}, kLongName},
                          WarningCase{"LongPathGermanSmallest", "de", Size{800, 500},
                                      kLongGermanName},
                          WarningCase{"LongPathWithoutBlanks", "en", Size{800, 500},
                                      "FolderWithARatherLongNameAndNoBlanks"},
                          WarningCase{"OrdinaryPathEnglishSmallest", "en", Size{800, 500}, ""},
                          WarningCase{"OrdinaryPathGermanSmallest", "de", Size{800, 500}, ""},
                          WarningCase{"OrdinaryPathGreekSmallest", "gr", Size{800, 500}, ""}),
        ::testing::Values(BrokenProfile{"Damaged", randomBytesForStatistics, true,
                                        "mainLinesNotSavedDamaged"},
                          BrokenProfile{"CannotBeWritten", aFileWhereTheDataFolderBelongs, true,
                                        "mainLinesNotSaved"})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// ---- The warning with a translation table that lacks it

struct TableWithoutTheWarning {
    const char* name;
    const char* text;
};

void PrintTo(const TableWithoutTheWarning& c, std::ostream* os) { *os << c.name; }

struct UntranslatedWarning {
    const char* name;
    fs::path (*lay)(const fs::path& folder);
    const char* english;  // '#' stands for the file
};

void PrintTo(const UntranslatedWarning& c, std::ostream* os) { *os << c.name; }

// A table of the test's own as the program's, for as long as it lives.
class SharedTable {
  public:
    explicit SharedTable(const fs::path& file) : local_(file) {
        previous_ = Local::replaceShared(&local_);
    }
    ~SharedTable() { Local::replaceShared(previous_); }

  private:
    Local local_;
    Local* previous_ = nullptr;
};

class TheWarningWithoutItsText
    : public ::testing::TestWithParam<std::tuple<TableWithoutTheWarning, UntranslatedWarning>> {};

// The warning is the one text that tells the learner lines are being lost: a table that gives no
// text for it shows it in English, in every interface language, not as its key.
TEST_P(TheWarningWithoutItsText, SaysInEnglishThatLinesAreNotSaved) {
    const auto& [table, warning] = GetParam();
    const fs::path tableFile = test::programFolder() / "Localizations.csv";
    writeBytes(tableFile, table.text);
    const SharedTable shared(tableFile);
    warning.lay(supportFolder());
    const std::string english = warning.english;
    const std::string expected = english.substr(0, english.find('#')) +
                                 (supportFolder() / "statistics.db").string() +
                                 english.substr(english.find('#') + 1);
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    ASSERT_FALSE(screen.linesNotSavedLabel->isHidden());
    EXPECT_EQ(screen.linesNotSavedLabel->stringValue(), expected);
    // The rest of the screen reads from the table as before, in the language picked.
    const std::pair<const char*, const char*> languages[] = {{"de", "Tippfehler"},
                                                             {"en", "Typos"}};
    for (const auto& [language, typos] : languages) {
        SCOPED_TRACE(language);
        Local::shared().setInterfaceLanguage(language);
        screen.localizeCaptions();
        EXPECT_EQ(screen.linesNotSavedLabel->stringValue(), expected);
        EXPECT_EQ(screen.indicatorTyposTitle->stringValue(), typos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TheWarningWithoutItsText,
    ::testing::Combine(
        ::testing::Values(
            TableWithoutTheWarning{"WithoutTheRows", "id,en,de\nmainTypos,Typos,Tippfehler\n"},
            // Cut short after the keys: the rows are there, without a text in any column.
            TableWithoutTheWarning{"CutAfterTheKeys",
                                   "id,en,de\nmainTypos,Typos,Tippfehler\nmainLinesNotSaved\n"
                                   "mainLinesNotSavedDamaged"}),
        ::testing::Values(
            UntranslatedWarning{"Damaged", randomBytesForStatistics,
                                "Finished lines cannot be saved: the statistics file # is "
                                "damaged."},
            UntranslatedWarning{"CannotBeWritten", aFileWhereTheDataFolderBelongs,
                                "Finished lines cannot be saved: the statistics file # cannot be "
                                "written."})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// The last line of an earlier run had a typo; this run's first line has none, and the store
// refuses it (a full disk). The tip after it may not warn of lines with typos in a row on the
// strength of the older line alone.
TEST(StatisticsThatCannotBeWrittenTips, ATypoFreeLineLeftUnstoredIsNotWarnedOfTypos) {
    fs::create_directories(supportFolder());
    {
        LogCapture quiet;
        LessonStats store(supportFolder() / "statistics.db", 4);
        ASSERT_TRUE(store.db().connection().executeUpdate(
            "INSERT INTO sessions (timestamp, time, speed, mistakes, langId, diffLvl, diffAuto, "
            "accuracy, hasDelete, hasNumbers, hasCapitals, hasPunctuation, mistakesChars, "
            "layoutIdx) VALUES ('2026-12-14 10:00:00', 30, 200, 1, 0, 0, 1, 99, 0, 0, 0, 0, 'ox', "
            "0)"));
    }
    insertsRefused(supportFolder());
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    app.hub().config().setPressEnterCounter(1);  // past the first line's Return tip
    ASSERT_TRUE(app.language().difficultyAuto());
    ASSERT_EQ(app.hub().stats().lastLessons().size(), 1u);
    ASSERT_EQ(app.hub().stats().lastLessons().back()->mistypesCount, 1);

    typeTheWholeLine(app);
    ASSERT_TRUE(app.hub().stats().sessionSkipped);
    ASSERT_EQ(screen.indicatorTypos->stringValue(), "0");
    const std::string warning = Local::shared().localize("hitWarnManyTypos");
    EXPECT_FALSE(!screen.hintView->isHidden() && screen.hintView->text &&
                 screen.hintView->text->string() == warning);
}

// A database browser holds the file while the learner finishes a line, and lets go before the
// learner quits: the line is written then, not lost.
TEST(StatisticsHeldByAnotherProgram, ALineFinishedMeanwhileIsStoredByTheQuit) {
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    ASSERT_TRUE(app.hub().stats().db().connection().executeUpdate("PRAGMA busy_timeout = 20"));
    sqlite::Database browser(FS::appSupportURL() / "statistics.db");
    ASSERT_TRUE(browser.open());
    ASSERT_TRUE(browser.executeUpdate("BEGIN IMMEDIATE"));

    typeTheWholeLine(app);
    EXPECT_FALSE(screen.linesNotSavedLabel->isHidden());
    EXPECT_EQ(readSessions().count, 0);
    ASSERT_TRUE(browser.executeUpdate("COMMIT"));
    app.app.terminate();
    const StoredRow row = readSessions();
    EXPECT_EQ(row.count, 1);
    EXPECT_EQ(row.accuracy, 100);
}

// How the learner ends the line: right keys only (a line the store meets the hold with), or
// wrong keys only (a line below the stored accuracy, which is not stored at all).
struct HeldFileLine {
    const char* name;
    bool right;
};

void PrintTo(const HeldFileLine& c, std::ostream* os) { *os << c.name; }

// How long the application waits for a held file in these tests (two seconds in the program).
constexpr int kWaitMs = 500;

// A database browser holding the file with unsaved changes (an exclusive lock: not even a read
// goes through), the application waiting kWaitMs for it at each try.
void holdStatisticsAsABrowser(RunningApplication& app, sqlite::Database& browser) {
    ASSERT_TRUE(app.hub().stats().db().connection().executeUpdate(
        "PRAGMA busy_timeout = " + std::to_string(kWaitMs)));
    ASSERT_TRUE(browser.open());
    ASSERT_TRUE(browser.executeUpdate("BEGIN EXCLUSIVE"));
}

class StatisticsHeldWhileALineEnds : public ::testing::TestWithParam<HeldFileLine> {};

// A database browser holds the file before the first line of the run ends. The key that ends the line may wait
// for the file once, for the line's store, not again for every read about the line that
// follows it: the window stays frozen, the last key undrawn, for as long as it waits.
TEST_P(StatisticsHeldWhileALineEnds, TheLastKeyWaitsForTheFileAtMostOnce) {
    const HeldFileLine& c = GetParam();
    RunningApplication app;
    sqlite::Database browser(FS::appSupportURL() / "statistics.db");
    ASSERT_NO_FATAL_FAILURE(holdStatisticsAsABrowser(app, browser));

    auto typeNext = [&] {
        const auto expected = app.hub().textLine().expectedCharacter(true);
        return expected && (c.right ? app.type(*expected) : app.type(app.wrongSymbolFor(*expected)));
    };
    WVTextLine& line = app.hub().textLine();
    const int length = int(text::characters(line.text()).size());
    for (int guard = 0; line.cursorPos() + 1 < length && guard < 400; ++guard)
        ASSERT_TRUE(typeNext());
    ASSERT_FALSE(line.isComplete());
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(typeNext());
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - before)
                            .count();
    ASSERT_TRUE(line.isComplete());
    EXPECT_TRUE(app.hub().stats().sessionSkipped);
    EXPECT_LT(waited, 2 * kWaitMs) << "ms the last key held the window, each wait being "
                                   << kWaitMs << " ms";
    ASSERT_TRUE(browser.executeUpdate("ROLLBACK"));
}

INSTANTIATE_TEST_SUITE_P(Lines, StatisticsHeldWhileALineEnds,
                         ::testing::Values(HeldFileLine{"TypedRight", true},
                                           HeldFileLine{"BelowTheStoredAccuracy", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first line the learner ever types ends, while another program holds the file, under the
// tip that asks for Return. The line waited for the file once; Return, which starts the next
// line, has nothing to read from the file about a line that was not stored.
TEST(StatisticsHeldAtTheFirstLineEver, ReturnUnderTheEnterTipDoesNotWaitForTheFile) {
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    ASSERT_EQ(app.hub().config().pressEnterCounter(), 0);
    sqlite::Database browser(FS::appSupportURL() / "statistics.db");
    ASSERT_NO_FATAL_FAILURE(holdStatisticsAsABrowser(app, browser));

    typeTheWholeLine(app);
    ASSERT_TRUE(app.hub().stats().sessionSkipped);
    ASSERT_TRUE(!screen.hintView->isHidden() && screen.hintView->isEnterHint());
    const auto before = std::chrono::steady_clock::now();
    app.key(test::kScanReturn);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - before)
                            .count();
    EXPECT_FALSE(app.hub().textLine().isComplete());
    EXPECT_EQ(app.hub().textLine().cursorPos(), 0);
    EXPECT_LT(waited, kWaitMs) << "ms Return held the window, a wait for the file being "
                               << kWaitMs << " ms";
    ASSERT_TRUE(browser.executeUpdate("ROLLBACK"));
}

// The learner deletes the statistics to start afresh while the program runs: the next line
// starts a new file rather than being refused by the deleted one.
TEST(StatisticsDeletedUnderTheProgram, TheNextLineStartsANewFile) {
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    ASSERT_TRUE(fs::remove(FS::appSupportURL() / "statistics.db"));
    typeTheWholeLine(app);
    EXPECT_TRUE(screen.linesNotSavedLabel->isHidden());
    EXPECT_EQ(readSessions().count, 1);
}

// The learner's settings, lesson 4 without automatic difficulty, cut short on the disk.
TEST(BrokenSettings, AFileCutShortIsKeptAsideBeforeTheDefaultsReplaceIt) {
    fs::create_directories(supportFolder());
    const fs::path config = supportFolder() / "config.plist";
    plist::Dictionary settings;
    settings.set("language", int64_t(0));
    settings.set("pressEnterCounter", int64_t(1));
    settings.set("difficultyEng", int64_t(3));
    settings.set("difficultyEngAuto", false);
    ASSERT_TRUE(plist::writeFile(config, plist::Value(settings)));
    const std::string whole = bytesOf(config);
    const std::string cut = whole.substr(0, whole.size() / 2);
    writeBytes(config, cut);

    LogCapture log;
    RunningApplication app;
    const fs::path kept = supportFolder() / "config.plist.unreadable";
    EXPECT_EQ(bytesOf(kept), cut);
    EXPECT_TRUE(log.contains("Unreadable config file kept as : " + kept.string()));
    // Read as a first launch: the defaults hold, and are written once something changes.
    EXPECT_EQ(app.language().difficulty(), 0);
    typeTheWholeLine(app);
    app.key(test::kScanReturn);
    app.app.terminate();
    ASSERT_TRUE(plist::readFile(config));
    EXPECT_EQ(bytesOf(kept), cut);
}

double shareOf(const QRegion& region, const QRect& whole) {
    double sum = 0;
    for (const QRect& r : region& whole) sum += double(r.width()) * r.height();
    return sum / (double(whole.width()) * whole.height());
}

// The hands on, and a second of frames so that their appearance has ended.
void showHandsAndSettle(RunningApplication& app) {
    app.hub().config().setHandsOn(true);
    for (int i = 0; i < 60; ++i) {
        app.loop.advance(1.0 / 60);
        QCoreApplication::processEvents();
    }
}

// Types the expected key and lets a frame pass (the pulse moves to the next key on the main
// queue): the share of the keyboard drawn again, or -1 when there was no key to type.
double typeAndShareRedrawn(RunningApplication& app, QWidget* keyboard) {
    test::PaintedRegion repaints(keyboard);
    if (!app.typeExpected()) return -1;
    app.loop.advance(1.0 / 60);
    QCoreApplication::processEvents();
    return shareOf(repaints.painted, QRect(QPoint(0, 0), keyboard->size()));
}

// With the hands shown and the next key pulsing, a right key in the middle of the line moves
// the pulse and the lit finger: that, not the whole keyboard under the hands, is drawn again.
TEST(KeyPressRepaint, ARightKeyRedrawsOnlyAFewKeysAndFingers) {
    RunningApplication app;
    showHandsAndSettle(app);
    QWidget* keyboard = app.screen().keyboard;
    double largest = 0;
    for (int press = 0; press < 12; ++press) {
        const double share = typeAndShareRedrawn(app, keyboard);
        ASSERT_GE(share, 0.0) << "the expected key was typed";
        ASSERT_FALSE(app.hub().textLine().isComplete());
        EXPECT_GT(share, 0.0) << "the pulse moved";
        largest = std::max(largest, share);
    }
    EXPECT_LT(largest, 0.3) << "of the keyboard drawn again for one key";
}

// The key that ends a line hides the hands and shows the typo heat map, and Return brings the
// hands back with the next line's captions: what the hands cover and the keys whose look
// changed are drawn again, not the whole keyboard.
TEST(KeyPressRepaint, ALineChangeRedrawsOnlyTheHandsAndTheKeysThatChanged) {
    RunningApplication app;
    showHandsAndSettle(app);
    QWidget* keyboard = app.screen().keyboard;
    const QRect whole(QPoint(0, 0), keyboard->size());
    double lineEnd = 0;
    while (!app.hub().textLine().isComplete()) {
        lineEnd = typeAndShareRedrawn(app, keyboard);
        ASSERT_GE(lineEnd, 0.0) << "the expected key was typed";
    }
    ASSERT_TRUE(app.screen().fingersView->isHidden()) << "the hands go with the line";
    EXPECT_LT(lineEnd, 0.6) << "of the keyboard drawn again by the key that ends the line";

    test::PaintedRegion repaints(keyboard);
    // A second Return when the first showed the tip of a new lesson.
    for (int i = 0; i < 2 && app.hub().textLine().isComplete(); ++i) {
        app.key(test::kScanReturn);
        app.loop.advance(1.0 / 60);
        QCoreApplication::processEvents();
    }
    ASSERT_FALSE(app.screen().fingersView->isHidden()) << "the hands come back";
    EXPECT_LT(shareOf(repaints.painted, whole), 0.6) << "drawn again for the next line";
}

// The device pixels that lie wholly under `widget` in `window`'s backing store, in the
// store's own coordinates: those along its edges are shared with what lies beside it.
QRect pixelsUnder(QWidget& widget, QWidget& window, double scale) {
    const QRectF area(QPointF(widget.mapTo(&window, QPoint(0, 0))) * scale,
                      QSizeF(widget.size()) * scale);
    return QRect(QPoint(int(std::ceil(area.left())), int(std::ceil(area.top()))),
                 QPoint(int(std::floor(area.right())) - 1, int(std::floor(area.bottom())) - 1));
}

// The window's backing store, as the screen shows it. A paint may hand out another picture of
// the same pixels: asked again after each.
QImage* backingStorePixels(QWidget& window) {
    QBackingStore* store = window.backingStore();
    return store ? dynamic_cast<QImage*>(store->paintDevice()) : nullptr;
}

constexpr QRgb kNeverPainted = 0xffff00ff;

// Paints everything under the keyboard again, each of its keys too: Qt repaints a widget
// without the opaque children over it, whose pixels it keeps. The pixels there are first set
// to a colour no paint uses, in place (QImage::fill() would copy them first), so that one a
// paint leaves out shows.
void paintKeyboardAfresh(QWidget& keyboard, QImage& pixels, const QRect& under) {
    for (int y = under.top(); y <= under.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(const_cast<uchar*>(pixels.constScanLine(y)));
        std::fill(line + under.left(), line + under.right() + 1, kNeverPainted);
    }
    keyboard.repaint();
    for (QWidget* key : keyboard.findChildren<QWidget*>())
        if (key->isVisible()) key->repaint();
}

// Levels of a colour channel by which a repainted part may stand apart from a whole paint: the
// translucent hands drawn over a part blend up to ten levels off the whole (no line shows); a
// pixel left as it was stands out by dozens.
constexpr int kBlendingLevels = 12;

// Where the window's pixels stand apart from a fresh paint: how many, within which box, in
// which columns; and how many pixels the fresh paint left out.
std::string differences(const QImage& shown, const QImage& fresh) {
    int count = 0, left = 0;
    QRect box;
    std::set<int> columns;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = fresh.pixel(x, y);
            left += b == kNeverPainted;
            const int apart =
                std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b))});
            if (apart > kBlendingLevels) {
                ++count;
                box |= QRect(x, y, 1, 1);
                columns.insert(x);
            }
        }
    if (count == 0 && left == 0) return {};
    std::ostringstream out;
    out << count << " pixels differ, within " << box.width() << " x " << box.height() << " at "
        << box.x() << "," << box.y() << ", in columns";
    int listed = 0;
    for (int x : columns)
        if (listed++ < 12) out << " " << x;
    out << "; " << left << " pixels left unpainted by a whole paint";
    return out.str();
}

// Run by the test below in a process of its own, at the scale QT_SCALE_FACTOR gives every
// screen. The window paints the typing screen with the hands on, the hands come in and the
// next key pulses, then key presses light other fingers. After each, the window must hold
// under the keyboard what a fresh paint of all of it draws at that moment, and that paint must
// leave no pixel out: one a paint leaves as it was keeps the new window's black, or what was
// drawn there before, and shows as a dark line between keys.
TEST(KeyboardRepaintAtScale, DISABLED_PartialRepaintsLeaveWhatAWholePaintDraws) {
    RunningApplication app;
    app.hub().config().setHandsOn(true);
    // Every finger in turn, the right ring finger's keys among them.
    app.hub().textLine().setText("the quick brown fox jumps over the lazy dog");
    app.screen().resizeUI();
    QWidget* keyboard = app.screen().keyboard;
    QWidget* top = keyboard->window();
    const char* wanted = std::getenv("QT_SCALE_FACTOR");
    ASSERT_TRUE(wanted);
    // Qt keeps a scale of 1.4 as 1.39999...: the pixels lie where that puts them.
    ASSERT_NEAR(top->devicePixelRatioF(), std::atof(wanted), 1e-4);
    const QRect under = pixelsUnder(*keyboard, *top, top->devicePixelRatioF());

    auto compare = [&](const std::string& moment) {
        // A frame now: the pulse drawn at the moment the fresh paint draws it.
        AnimationDriver::shared().tick();
        QCoreApplication::processEvents();
        QImage* pixels = backingStorePixels(*top);
        ASSERT_TRUE(pixels) << "the window has a backing store to read";
        const QImage shown = pixels->copy(under);
        paintKeyboardAfresh(*keyboard, *pixels, under);
        pixels = backingStorePixels(*top);
        ASSERT_TRUE(pixels);
        const std::string seams = differences(shown, pixels->copy(under));
        EXPECT_TRUE(seams.empty()) << moment << ": " << seams;
    };
    // The first second after the start, frame by frame: the first paint, the hands coming in,
    // the pulse.
    for (int i = 0; i < 60; ++i) {
        app.loop.advance(1.0 / 60);
        QCoreApplication::processEvents();
    }
    compare("the start");
    ASSERT_FALSE(app.screen().fingersView->isHidden()) << "the hands came in";
    for (int frame = 0; frame < 3; ++frame) {
        app.loop.advance(0.1);
        compare("a frame of the pulse");
    }
    // Every key of the line, with the frame each press starts.
    for (int press = 0; !app.hub().textLine().isComplete(); ++press) {
        ASSERT_TRUE(app.typeExpected());
        app.loop.advance(1.0 / 60);
        compare("press " + std::to_string(press + 1));
    }
}

// At a fractional scale a widget's edge falls inside a device pixel.
class KeyboardAtScale : public ::testing::TestWithParam<const char*> {};

TEST_P(KeyboardAtScale, PartialRepaintsLeaveWhatAWholePaintDraws) {
    const auto run = test::runThisProgramAgain(
        "KeyboardRepaintAtScale.DISABLED_PartialRepaintsLeaveWhatAWholePaintDraws",
        std::string("QT_SCALE_FACTOR=") + GetParam());
    EXPECT_EQ(run.status, 0) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Scales, KeyboardAtScale,
                         ::testing::Values("1", "1.25", "1.4", "1.5", "1.75", "1.8", "1.9", "2"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// The rows of `pixels` where some pixel keeps the colour no paint uses: how many such pixels
// each holds, from which column to which.
std::string unpainted(const QImage& pixels) {
    std::ostringstream out;
    int listed = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        int count = 0, first = -1, last = -1;
        for (int x = 0; x < pixels.width(); ++x)
            if (pixels.pixel(x, y) == kNeverPainted) {
                ++count;
                if (first < 0) first = x;
                last = x;
            }
        if (count > 0 && listed++ < 8)
            out << "row " << y << ": " << count << " pixels in columns " << first << " to " << last
                << "; ";
    }
    if (listed > 8) out << listed << " rows in all";
    return out.str();
}

// Sets every pixel of a window's backing store to a colour no paint uses just before the
// window first paints (at its first expose, or update): one the first paint leaves out shows.
class NeverPaintedUnderTheFirstPaint : public QObject {
  public:
    std::set<QWidget*> marked;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Expose && event->type() != QEvent::UpdateRequest)
            return false;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            QBackingStore* store = window->isVisible() ? window->backingStore() : nullptr;
            if (!store || marked.contains(window)) continue;
            // Made at the window's size as Qt makes it at the paint, which then finds it so.
            if (store->size() != window->size()) store->resize(window->size());
            // At a scale Qt hands out the store's pixels only within a paint.
            store->beginPaint(QRegion(window->rect()));
            if (QImage* pixels = backingStorePixels(*window); pixels && !pixels->isNull()) {
                marked.insert(window);
                for (int y = 0; y < pixels->height(); ++y) {
                    auto* line =
                        reinterpret_cast<QRgb*>(const_cast<uchar*>(pixels->constScanLine(y)));
                    std::fill(line, line + pixels->width(), kNeverPainted);
                }
            }
            store->endPaint();
        }
        return false;
    }
};

// Run by the test below in a process of its own, at the scale QT_SCALE_FACTOR gives every
// screen, in a first window of WOVANU_TEST_WINDOW device pixels ("1920x1010": a maximised
// window at that scale). Once the start has settled, no pixel of the window may be one that no
// paint touched: a row under the edges of two bands of the backdrop, painted by neither, keeps
// the new window's black and shows as a line across the whole window until a paint of all of
// it.
TEST(WindowFirstPaintAtScale, DISABLED_TheStartPaintsEveryPixel) {
    const char* wanted = std::getenv("QT_SCALE_FACTOR");
    const char* window = std::getenv("WOVANU_TEST_WINDOW");
    ASSERT_TRUE(wanted && window);
    const double scale = std::atof(wanted);
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(window, "%dx%d", &width, &height), 2);
    // Qt gives a native window the size in points nearest to its pixels.
    const QSize points(qRound(width / scale), qRound(height / scale));
    // The first window fits the room the screen leaves.
    Window::setAvailableScreenSizeForTesting(
        Size{points.width() + Window::kSideBordersAllowance,
             points.height() + Window::kTitleBarAllowance});
    test::application();
    NeverPaintedUnderTheFirstPaint mark;
    qApp->installEventFilter(&mark);
    RunningApplication app;
    qApp->removeEventFilter(&mark);
    app.hub().config().setHandsOn(true);
    QWidget* top = static_cast<QWidget*>(app.screen().keyboard)->window();
    ASSERT_TRUE(mark.marked.contains(top)) << "the window's pixels were marked before it painted";
    ASSERT_EQ(top->size(), points);
    ASSERT_NEAR(top->devicePixelRatioF(), scale, 1e-4);
    // The first second after the start, frame by frame: the first paint, the hands coming in,
    // the pulse.
    for (int i = 0; i < 60; ++i) {
        app.loop.advance(1.0 / 60);
        QCoreApplication::processEvents();
    }
    const QImage* pixels = backingStorePixels(*top);
    ASSERT_TRUE(pixels) << "the window has a backing store to read";
    // The window's own pixels: offscreen, Qt makes the store as large as the points cover (1067
    // points at 1.8 cover 1920.6 pixels, a store of 1921), a part of a pixel more than the
    // window on the screen, which no view's region reaches.
    const QImage shown = pixels->copy(QRect(0, 0, width, height) & pixels->rect());
    EXPECT_EQ(unpainted(shown), "") << "at scale " << scale;
}

// Scales at which an edge of a view falls inside a device pixel, at the sizes a maximised or
// a first window has there; and the whole scales around them.
struct WindowAtScaleCase {
    const char* scale;
    const char* window;
};

void PrintTo(const WindowAtScaleCase& c, std::ostream* os) { *os << c.scale << " " << c.window; }

class WindowAtScale : public ::testing::TestWithParam<WindowAtScaleCase> {};

TEST_P(WindowAtScale, TheStartPaintsEveryPixel) {
    const auto run = test::runThisProgramAgain(
        "WindowFirstPaintAtScale.DISABLED_TheStartPaintsEveryPixel",
        std::string("QT_SCALE_FACTOR=") + GetParam().scale +
            " WOVANU_TEST_WINDOW=" + GetParam().window);
    EXPECT_EQ(run.status, 0) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowAtScale,
                         ::testing::Values(WindowAtScaleCase{"1", "1100x620"},
                                           WindowAtScaleCase{"1.4", "1540x868"},
                                           WindowAtScaleCase{"1.75", "1920x1010"},
                                           WindowAtScaleCase{"1.8", "1920x1008"},
                                           WindowAtScaleCase{"1.9", "1920x1002"},
                                           WindowAtScaleCase{"2", "2200x1240"}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.scale) + "_" +
                                                info.param.window;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// Ways the window changes its size while a finished line waits for Return.
struct WindowChange {
    const char* name;
    void (*apply)(RunningApplication&);
};

void PrintTo(const WindowChange& c, std::ostream* os) { *os << c.name; }

class FinishedLineOverAWindowChange : public ::testing::TestWithParam<WindowChange> {};

// A finished line shows its typo shades and the Return key's pulse with the hands away; a
// window that changes size meanwhile brings no hands back over them, Return does.
TEST_P(FinishedLineOverAWindowChange, TheHandsStayAwayUntilReturn) {
    RunningApplication app;
    showHandsAndSettle(app);
    ASSERT_TRUE(app.type(app.wrongSymbolFor(*app.hub().textLine().expectedCharacter(true))));
    typeTheWholeLine(app);
    WVMainViewController& screen = app.screen();
    ASSERT_TRUE(screen.fingersView->isHidden()) << "the hands go with the line";

    GetParam().apply(app);
    QCoreApplication::processEvents();
    QWidget* root = screen.view();
    const QImage shown = root->grab().toImage();
    const bool handsShown = !screen.fingersView->isHidden();
    screen.fingersView->setHidden(true);
    EXPECT_TRUE(root->grab().toImage() == shown) << "the hands are painted over the keyboard";
    screen.fingersView->setHidden(!handsShown);

    for (int i = 0; i < 2 && app.hub().textLine().isComplete(); ++i) {
        app.key(test::kScanReturn);
        app.loop.advance(1.0 / 60);
        QCoreApplication::processEvents();
    }
    ASSERT_FALSE(app.hub().textLine().isComplete());
    EXPECT_FALSE(screen.fingersView->isHidden()) << "Return brings the hands back";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FinishedLineOverAWindowChange,
    ::testing::Values(WindowChange{"LiveResize",
                                   [](RunningApplication& app) {
                                       const Size size = app.window().frame().size;
                                       app.window().setContentSize(
                                           Size{size.width + 200, size.height + 100});
                                       QCoreApplication::processEvents();
                                       app.loop.advance(0.5);
                                   }},
                      WindowChange{"FullScreenAndBack",
                                   [](RunningApplication& app) {
                                       for (int i = 0; i < 2; ++i) {
                                           app.window().toggleFullScreen();
                                           QCoreApplication::processEvents();
                                           app.loop.advance(1.0);
                                       }
                                   }}),
    [](const ::testing::TestParamInfo<WindowChange>& info) { return info.param.name; });

}  // namespace
}  // namespace wv
