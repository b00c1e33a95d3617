#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cstdio>

#include "LocalZone.h"
#include "TestLanguage.h"
#include "engine/LessonStats.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"

namespace wv {
namespace {

using testing::TestLanguage;

Date at(int y, int mo, int d, int h, int mi, int s) {
    using namespace std::chrono;
    // A wall-clock time in the local zone, whatever that zone is.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return system_clock::from_time_t(mktime(&tm));
}

// The locale ICU takes as the session's (from LANG at the first use), while it lives.
class SessionDateLocale {
  public:
    explicit SessionDateLocale(const char* name) : previous_(icu::Locale::getDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    ~SessionDateLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(previous_, status);
    }

  private:
    icu::Locale previous_;
};

std::string sqlite3Output(const std::filesystem::path& file, const std::string& sql) {
    const std::string command = "sqlite3 -separator '|' '" + file.string() + "' \"" + sql + "\"";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

TEST(LessonsStatsRow, RowOfAFinishedLineTakesTheLanguageSettings) {
    TestLanguage fr;
    fr.data->setDifficulty(6);
    fr.data->setDifficultyAuto(false);
    fr.data->setNumbersOn(true);
    fr.data->setCapitalsOn(false);
    fr.data->setPunctuationOn(true);
    fr.data->selectLayout(2);
    const auto row = LessonsStatsDBTable::rowDictionary(41.25, 187, "éxa∙ê", 91, *fr.data,
                                                        at(2024, 3, 9, 7, 5, 3));
    const RowDictionary expected = {
        {"timestamp", std::string("2024-03-09 07:05:03")},
        {"time", 41.25},
        {"speed", int64_t(187)},
        {"mistakes", int64_t(2)},  // five characters: two typos, the stray half dropped
        {"mistakesChars", std::string("éxa∙ê")},
        {"langId", int64_t(5)},
        {"diffLvl", int64_t(6)},
        {"diffAuto", int64_t(0)},
        {"accuracy", int64_t(91)},
        {"hasDelete", false},
        {"hasNumbers", int64_t(1)},
        {"hasCapitals", int64_t(0)},
        {"hasPunctuation", int64_t(1)},
        {"layoutIdx", int64_t(2)},
    };
    EXPECT_EQ(row, expected);
}

TEST(LessonsStatsRow, AStoredRecordReadsBackEqualFromANewStoreAndFromTheFile) {
    const auto file = Folders::dataHome() / "statistics.db";
    std::filesystem::create_directories(file.parent_path());
    TestLanguage fr;
    fr.data->setDifficulty(6);
    fr.data->setDifficultyAuto(true);
    fr.data->setNumbersOn(true);
    fr.data->setCapitalsOn(true);
    fr.data->setPunctuationOn(true);
    fr.data->selectLayout(4);
    const Date when = at(2025, 11, 30, 23, 59, 58);

    LessonInfo stored;
    {
        LogCapture quiet;
        LessonStats stats(file, 4);
        auto id = stats.addLesson(
            LessonsStatsDBTable::rowDictionary(33.5, 212, "ê^ab", 95, *fr.data, when), true);
        ASSERT_EQ(id, 1);
        stored = *stats.lessonsList().at(0);
    }
    LessonInfo expected;
    expected.id = 1;
    expected.localTime = "2025-11-30 23:59:58";
    expected.time = 33.5;
    expected.date = when;
    expected.accuracy = 95;
    expected.speedCPM = 212;
    expected.mistypesCount = 2;
    expected.mistypes = "ê^ab";
    expected.difficulty = 6;
    expected.isDiffAuto = true;
    expected.language = Language::fr;
    expected.layoutIdx = 4;
    expected.isDeleteOn = false;
    expected.isNumbersOn = true;
    expected.isCapitalsOn = true;
    expected.isPunctuationOn = true;
    expected.isExpert = true;
    EXPECT_EQ(stored, expected);

    LogCapture quiet;
    LessonStats again(file, 4);
    ASSERT_EQ(again.lessonsList().size(), 1u);
    EXPECT_EQ(*again.lessonsList()[0], expected);

    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no sqlite3 command-line tool";
    }
    EXPECT_EQ(sqlite3Output(file, "SELECT * FROM sessions"),
              "1|2025-11-30 23:59:58|33.5|212|2|5|6|1|95|0|1|1|1|ê^ab|4\n");
    EXPECT_EQ(sqlite3Output(file,
                            "SELECT typeof(time), typeof(speed), typeof(hasDelete), "
                            "typeof(mistakesChars) FROM sessions"),
              "real|integer|integer|text\n");
}

// The timestamp is read by machines, on this installation and on every one its record reaches:
// a Thai session counts years from the Buddha's (2567 for 2024), an Egyptian one writes
// Arabic-Indic digits, a Persian one keeps its own calendar. Rows written so were read as no
// date and left out of the statistics.
TEST(LessonsStatsRow, TheTimestampIsTheSameTextInEverySession) {
    TestLanguage fr;
    const Date when = at(2024, 3, 9, 7, 5, 3);
    int stored = 0;
    for (const char* session : {"th_TH", "ar_EG", "fa_IR", "ja_JP@calendar=japanese"}) {
        SessionDateLocale locale(session);
        const auto row = LessonsStatsDBTable::rowDictionary(41.25, 187, "", 91, *fr.data, when);
        ASSERT_FALSE(row.empty());
        EXPECT_EQ(row.front(),
                  RowDictionary::value_type("timestamp", std::string("2024-03-09 07:05:03")))
            << session;

        LogCapture quiet;
        LessonStats stats(Folders::dataHome() / "statistics.db", 4);
        ASSERT_EQ(stats.addLesson(row, true), ++stored) << session;
        ASSERT_EQ(stats.lessonsList().size(), size_t(stored)) << session;
        EXPECT_EQ(stats.lessonsList().back()->date, when) << session;
    }
}

// TZ in every form the C library reads: a zone name, a file path (with or without the colon), a
// POSIX rule. The stamp is the wall clock the learner sees, and it reads back to its instant.
// TZ changes from case to case with nothing told of it: the stamp asks for the zone itself.
TEST(LessonsStatsRow, TheTimestampIsTheWallClockWhateverFormTZTakes) {
    using namespace std::chrono;
    const Date summer = sys_days(year(2025) / 7 / 1) + hours(10) + seconds(11);
    const Date winter = sys_days(year(2025) / 1 / 15) + hours(10) + seconds(11);
    struct Case {
        const char* zone;
        const char* summer;
        const char* winter;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2025-07-01 12:00:11", "2025-01-15 11:00:11"},
        {"<+0530>-5:30", "2025-07-01 15:30:11", "2025-01-15 15:30:11"},
        {"/usr/share/zoneinfo/Europe/Berlin", "2025-07-01 12:00:11", "2025-01-15 11:00:11"},
        {":/usr/share/zoneinfo/America/New_York", "2025-07-01 06:00:11", "2025-01-15 05:00:11"},
        {"Asia/Tokyo", "2025-07-01 19:00:11", "2025-01-15 19:00:11"},
        {"UTC", "2025-07-01 10:00:11", "2025-01-15 10:00:11"},
    };
    const auto file = Folders::dataHome() / "statistics.db";
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::remove(file);
    TestLanguage fr;
    LogCapture quiet;
    LessonStats stats(file, 4);
    for (const auto& c : cases) {
        const testing::LocalZone zone(c.zone, false);
        for (const auto& [when, text] :
             {std::pair(summer, c.summer), std::pair(winter, c.winter)}) {
            const auto row = LessonsStatsDBTable::rowDictionary(41.25, 187, "", 91, *fr.data, when);
            ASSERT_FALSE(row.empty());
            EXPECT_EQ(row.front(), RowDictionary::value_type("timestamp", std::string(text)))
                << c.zone;
            ASSERT_TRUE(stats.addLesson(row, true)) << c.zone;
            EXPECT_EQ(stats.lastLessons().back()->localTime, text) << c.zone;
            EXPECT_EQ(stats.lastLessons().back()->date, when) << c.zone << " " << text;
        }
    }
}

}  // namespace
}  // namespace wv
