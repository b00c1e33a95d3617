#include <gtest/gtest.h>

#include <limits>

#include "engine/LessonRange.h"
#include "engine/LessonsStatsDBTable.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"

namespace wv {
namespace {

std::filesystem::path freshPath(const std::string& file) {
    auto dir = Folders::dataHome() / "stats";
    std::filesystem::create_directories(dir);
    std::filesystem::remove(dir / file);
    return dir / file;
}

std::vector<std::string> columns(DB& db) {
    std::vector<std::string> names;
    auto rs = db.connection().executeQuery("pragma table_info('sessions')");
    while (rs && rs->next()) names.push_back(*rs->stringForColumn("name"));
    return names;
}

std::vector<std::string> columnsFrom(std::initializer_list<const char*> names) {
    return {names.begin(), names.end()};
}

const std::vector<std::string> kVersion1 =
    columnsFrom({"id", "timestamp", "time", "speed", "mistakes", "langId", "diffLvl", "diffAuto"});
const std::vector<std::string> kVersion4 = columnsFrom(
    {"id", "timestamp", "time", "speed", "mistakes", "langId", "diffLvl", "diffAuto", "accuracy",
     "hasDelete", "hasNumbers", "hasCapitals", "hasPunctuation", "mistakesChars", "layoutIdx"});

TEST(LessonsStatsDBTable, CreatesTheColumnsOfTheVersion) {
    struct Case {
        int version;
        size_t count;
    } cases[] = {{0, 8}, {1, 8}, {2, 13}, {3, 14}, {4, 15}, {9, 15}};
    for (const auto& c : cases) {
        DB db(freshPath("create.db"));
        LessonsStatsDBTable table(db, "sessions");
        LogCapture log;
        table.createOrUpgrade(c.version);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Statistics: creating db"});
        auto names = columns(db);
        EXPECT_EQ(names.size(), c.count) << c.version;
        EXPECT_TRUE(std::equal(names.begin(), names.end(), kVersion4.begin())) << c.version;
    }
}

TEST(LessonsStatsDBTable, CreateStatementIsTheFixedText) {
    DB db(freshPath("create-text.db"));
    std::vector<std::string> statements;
    db.connection().setTraceCallback([&](const std::string& s) { statements.push_back(s); });
    LessonsStatsDBTable(db, "sessions").create(4);
    ASSERT_FALSE(statements.empty());
    EXPECT_EQ(statements.back(),
              "CREATE TABLE if not exists sessions(id integer primary key autoincrement,"
              "timestamp datetime not null,time double not null,speed int not null,mistakes int "
              "not null,langId int not null,diffLvl int not null,diffAuto int not null, accuracy "
              "int not null,hasDelete int not null,hasNumbers int not null,hasCapitals int not "
              "null,hasPunctuation int not null, mistakesChars TEXT, layoutIdx int);");
}

// A table as an older version of the program left it, with one row in it.
void makeOldTable(DB& db, int version) {
    LessonsStatsDBTable(db, "sessions").create(version);
    std::string sql =
        "INSERT INTO sessions (timestamp, time, speed, mistakes, langId, diffLvl, diffAuto";
    std::string values = " values ('2023-04-05 06:07:08', 31.5, 187, 2, 3, 4, 1";
    if (version >= 2) {
        sql += ", accuracy, hasDelete, hasNumbers, hasCapitals, hasPunctuation";
        values += ", 97, 1, 1, 0, 1";
    }
    if (version >= 3) {
        sql += ", mistakesChars";
        values += ", 'eäxy'";
    }
    ASSERT_TRUE(db.connection().executeUpdate(sql + ")" + values + ")"));
}

const std::string kFirstStep =
    "Statistics: adding extra columns : [\"accuracy int;\", \"hasDelete int;\", \"hasNumbers "
    "int;\", \"hasCapitals int;\", \"hasPunctuation int;\"]";
const std::string kSecondStep = "Statistics: adding extra columns : [\"mistakesChars TEXT;\"]";
const std::string kThirdStep = "Statistics: adding extra columns : [\"layoutIdx INT;\"]";

TEST(LessonsStatsDBTable, UpgradesOldFilesColumnByColumnAndKeepsTheirRows) {
    struct Case {
        int version;
        std::vector<std::string> messages;
        size_t alterations;
    } cases[] = {
        {1, {kFirstStep, kSecondStep, kThirdStep}, 7},
        {2, {kSecondStep, kThirdStep}, 2},
        {3, {kThirdStep}, 1},
        {4, {}, 0},
    };
    for (const auto& c : cases) {
        const auto path = freshPath("old-" + std::to_string(c.version) + ".db");
        {
            DB db(path);
            makeOldTable(db, c.version);
        }
        DB db(path);
        std::vector<std::string> alterations;
        db.connection().setTraceCallback([&](const std::string& s) {
            if (s.rfind("ALTER", 0) == 0) alterations.push_back(s);
        });
        LessonsStatsDBTable table(db, "sessions");
        LogCapture log;
        table.createOrUpgrade(4);
        EXPECT_EQ(log.lines(), c.messages) << c.version;
        EXPECT_EQ(alterations.size(), c.alterations) << c.version;
        auto names = columns(db);
        std::sort(names.begin(), names.end());
        auto expected = kVersion4;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << c.version;

        auto lessons = table.loadAll();
        ASSERT_EQ(lessons.size(), 1u) << c.version;
        const LessonInfo& l = *lessons[0];
        EXPECT_EQ(l.id, 1);
        EXPECT_EQ(l.localTime, "2023-04-05 06:07:08");
        EXPECT_EQ(l.time, 31.5);
        EXPECT_EQ(l.speedCPM, 187);
        EXPECT_EQ(l.mistypesCount, 2);
        EXPECT_EQ(l.language, Language::de);
        EXPECT_EQ(l.difficulty, 4);
        EXPECT_TRUE(l.isDiffAuto);
        EXPECT_FALSE(l.isExpert);
        EXPECT_EQ(l.layoutIdx, 0);  // NULL in every row older than the column
        const bool v2 = c.version >= 2;
        EXPECT_EQ(l.accuracy, v2 ? 97 : 0);
        EXPECT_EQ(l.isDeleteOn, v2);
        EXPECT_EQ(l.isNumbersOn, v2);
        EXPECT_FALSE(l.isCapitalsOn);
        EXPECT_EQ(l.isPunctuationOn, v2);
        EXPECT_EQ(l.mistypes, c.version >= 3 ? "eäxy" : "");  // NULL reads as no typos
    }
}

TEST(LessonsStatsDBTable, AlterStatementsCarryTheDefinitionsUnchanged) {
    const auto path = freshPath("alter.db");
    DB db(path);
    makeOldTable(db, 1);
    std::vector<std::string> alterations;
    db.connection().setTraceCallback([&](const std::string& s) {
        if (s.rfind("ALTER", 0) == 0) alterations.push_back(s);
    });
    LogCapture log;
    LessonsStatsDBTable(db, "sessions").upgrade();
    EXPECT_EQ(alterations, columnsFrom({"ALTER TABLE sessions ADD COLUMN accuracy int;",
                                        "ALTER TABLE sessions ADD COLUMN hasDelete int;",
                                        "ALTER TABLE sessions ADD COLUMN hasNumbers int;",
                                        "ALTER TABLE sessions ADD COLUMN hasCapitals int;",
                                        "ALTER TABLE sessions ADD COLUMN hasPunctuation int;",
                                        "ALTER TABLE sessions ADD COLUMN mistakesChars TEXT;",
                                        "ALTER TABLE sessions ADD COLUMN layoutIdx INT;"}));
}

// A row of every column, as a finished line writes it.
const RowDictionary kFullRow = {
    {"timestamp", std::string("2024-02-03 04:05:06")},
    {"time", 12.0},
    {"speed", int64_t(250)},
    {"mistakes", int64_t(1)},
    {"mistakesChars", std::string("ab")},
    {"langId", int64_t(0)},
    {"diffLvl", int64_t(2)},
    {"diffAuto", int64_t(0)},
    {"accuracy", int64_t(99)},
    {"hasDelete", false},
    {"hasNumbers", int64_t(1)},
    {"hasCapitals", int64_t(0)},
    {"hasPunctuation", int64_t(1)},
    {"layoutIdx", int64_t(1)},
};

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The version-1 table with its one row, then the given columns added one by one: what an
// upgrade killed between two of its statements leaves.
void makePartlyUpgradedTable(DB& db, const std::vector<std::string>& added) {
    makeOldTable(db, 1);
    for (const auto& definition : added)
        ASSERT_TRUE(db.connection().executeUpdate("ALTER TABLE sessions ADD COLUMN " + definition))
            << definition;
}

TEST(LessonsStatsDBTable, UpgradeCutShortIsFinishedAtTheNextStart) {
    struct Case {
        const char* name;
        std::vector<std::string> added;
        std::vector<std::string> messages;
    } cases[] = {
        {"accuracy only",
         {"accuracy int"},
         {"Statistics: adding extra columns : [\"hasDelete int;\", \"hasNumbers int;\", "
          "\"hasCapitals int;\", \"hasPunctuation int;\"]",
          kSecondStep, kThirdStep}},
        {"accuracy and hasDelete",
         {"accuracy int", "hasDelete int"},
         {"Statistics: adding extra columns : [\"hasNumbers int;\", \"hasCapitals int;\", "
          "\"hasPunctuation int;\"]",
          kSecondStep, kThirdStep}},
        {"hasPunctuation missing behind the later columns",
         {"accuracy int", "hasDelete int", "hasNumbers int", "hasCapitals int",
          "mistakesChars TEXT", "layoutIdx INT"},
         {"Statistics: adding extra columns : [\"hasPunctuation int;\"]"}},
        {"mistakesChars missing behind layoutIdx",
         {"accuracy int", "hasDelete int", "hasNumbers int", "hasCapitals int",
          "hasPunctuation int", "layoutIdx INT"},
         {kSecondStep}},
    };
    for (const auto& c : cases) {
        const auto path = freshPath("partly-upgraded.db");
        {
            DB db(path);
            makePartlyUpgradedTable(db, c.added);
        }
        DB db(path);
        LessonsStatsDBTable table(db, "sessions");
        LogCapture log;
        table.createOrUpgrade(4);
        EXPECT_EQ(log.lines(), c.messages) << c.name;
        EXPECT_EQ(sorted(columns(db)), sorted(kVersion4)) << c.name;

        EXPECT_EQ(db.insert(kFullRow, "sessions"), std::optional<int64_t>(2)) << c.name;
        auto lessons = table.loadAll();
        EXPECT_EQ(lessons.size(), 2u) << c.name;
        if (lessons.size() != 2) continue;
        const LessonInfo& old = *lessons[0];
        EXPECT_EQ(old.id, 1) << c.name;
        EXPECT_EQ(old.localTime, "2023-04-05 06:07:08") << c.name;
        EXPECT_EQ(old.speedCPM, 187) << c.name;
        EXPECT_EQ(old.mistypesCount, 2) << c.name;
        EXPECT_EQ(old.language, Language::de) << c.name;
        EXPECT_EQ(old.accuracy, 0) << c.name;
        const LessonInfo& line = *lessons[1];
        EXPECT_EQ(line.speedCPM, 250) << c.name;
        EXPECT_EQ(line.accuracy, 99) << c.name;
        EXPECT_TRUE(line.isNumbersOn && line.isPunctuationOn) << c.name;
        EXPECT_EQ(line.mistypes, "ab") << c.name;
        EXPECT_EQ(line.layoutIdx, 1) << c.name;
    }
}

// A column SQLite will not add halfway through: "hasNumbers" as a generated column, which the
// table's column list does not show, so the upgrade tries to add it and fails.
TEST(LessonsStatsDBTable, UpgradeThatFailsHalfwayLeavesTheTableAsItWas) {
    const auto path = freshPath("upgrade-fails.db");
    DB db(path);
    ASSERT_TRUE(db.connection().executeUpdate(
        "CREATE TABLE sessions(id integer primary key autoincrement, timestamp datetime not "
        "null, time double not null, speed int not null, mistakes int not null, langId int not "
        "null, diffLvl int not null, diffAuto int not null, hasNumbers int generated always as "
        "(0) virtual)"));
    ASSERT_TRUE(db.connection().executeUpdate(
        "INSERT INTO sessions (timestamp, time, speed, mistakes, langId, diffLvl, diffAuto) "
        "values ('2023-04-05 06:07:08', 31.5, 187, 2, 3, 4, 1)"));
    const auto before = columns(db);
    ASSERT_EQ(before, kVersion1);

    LessonsStatsDBTable table(db, "sessions");
    {
        LogCapture quiet;
        table.createOrUpgrade(4);
    }
    EXPECT_EQ(columns(db), before);
    EXPECT_FALSE(db.connection().inTransaction());
    auto lessons = table.loadAll();
    ASSERT_EQ(lessons.size(), 1u);
    EXPECT_EQ(lessons[0]->speedCPM, 187);
    EXPECT_EQ(lessons[0]->localTime, "2023-04-05 06:07:08");
}

struct Table4 {
    Table4() : db(freshPath("v4.db")), table(db, "sessions") {
        LogCapture quiet;
        table.createOrUpgrade(4);
    }
    void insert(const std::string& timestamp, int langId, int diffLvl, const char* extra = "") {
        const std::string sql =
            "INSERT INTO sessions (timestamp, time, speed, mistakes, langId, diffLvl, diffAuto, "
            "accuracy, hasDelete, hasNumbers, hasCapitals, hasPunctuation, mistakesChars, "
            "layoutIdx) values ('" +
            timestamp + "', 2.0, 100, 0, " + std::to_string(langId) + ", " +
            std::to_string(diffLvl) + ", 0, 100, 0, 0, 1, 0, " + (*extra ? extra : "NULL, 2") + ")";
        ASSERT_TRUE(db.connection().executeUpdate(sql));
    }
    DB db;
    LessonsStatsDBTable table;
};

TEST(LessonsStatsDBTable, ReadsLanguageExpertAndLayoutAsTheRowSays) {
    Table4 t;
    t.insert("2024-01-02 03:04:05", 0, 6);
    t.insert("2024-01-02 03:04:06", 9, 5, "'', 1");
    t.insert("2024-01-02 03:04:07", 3, 0, "'ab', NULL");
    auto lessons = t.table.loadAll();
    ASSERT_EQ(lessons.size(), 3u);
    EXPECT_EQ(lessons[0]->language, Language::en);
    EXPECT_TRUE(lessons[0]->isExpert);
    EXPECT_EQ(lessons[0]->layoutIdx, 2);
    EXPECT_TRUE(lessons[0]->isCapitalsOn);
    EXPECT_EQ(lessons[0]->mistypes, "");
    EXPECT_EQ(lessons[1]->language, Language::pr);
    EXPECT_FALSE(lessons[1]->isExpert);
    EXPECT_EQ(lessons[1]->layoutIdx, 1);
    EXPECT_EQ(lessons[2]->language, Language::de);
    EXPECT_EQ(lessons[2]->layoutIdx, 0);
    EXPECT_EQ(lessons[2]->mistypes, "ab");
}

// Another tool may write numbers no typing screen gives: shown, they break the chart's scale
// and the changes after a line; sent, every other installation refuses the record at each
// download. Such a row is no record, as one whose timestamp does not parse, and stays in the
// file as it is. The numbers that a line can give, the largest among them, still read.
TEST(LessonsStatsDBTable, ARowWithNumbersNoLineGivesIsLeftOut) {
    struct Case {
        const char* column;
        const char* stored;
        bool read;
    };
    const Case cases[] = {
        {"time", "-1", false},
        {"time", "9e999", false},  // infinity
        {"time", "604801", false},
        {"accuracy", "-20", false},
        {"accuracy", "2147483647", false},
        {"accuracy", "101", false},
        {"layoutIdx", "99", false},
        {"layoutIdx", "-1", false},
        {"mistakes", "-1", false},
        {"speed", "-5", false},
        // Past 32 bits, not cut to a plausible number of its low bits.
        {"speed", "4294967496", false},
        {"speed", "2147483648", false},
        // Within 32 bits, yet faster than any line typed by hand (the largest the table
        // holds topped the chart's scale, and every other bar lay flat).
        {"speed", "2147483647", false},
        {"speed", "60001", false},
        {"mistakes", "-4294967296", false},
        // More typos than any stored line has (the largest the table holds showed cut).
        {"mistakes", "2147483647", false},
        {"mistakes", "4097", false},
        {"diffLvl", "7", false},
        {"diffAuto", "2", false},
        {"hasPunctuation", "-1", false},
        // No language: not one shown, counted and sent as English.
        {"langId", "99", false},
        {"langId", "10", false},
        {"langId", "-1", false},
        {"langId", "-3", false},
        {"langId", "1099511627776", false},  // 2^40
        {"langId", "-1099511627776", false},
        {"time", "0", true},
        {"time", "604800", true},
        {"speed", "60000", true},
        {"mistakes", "4096", true},
        {"accuracy", "0", true},
        {"accuracy", "100", true},
        {"diffLvl", "6", true},
        {"layoutIdx", "NULL", true},  // a row from before the column: the first layout
        {"langId", "3", true},        // German has the row's third layout
        {"langId", "9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = " + c.stored);
        Table4 t;
        t.insert("2024-01-02 03:04:05", 0, 1);
        t.insert("2024-01-02 03:04:06", 0, 1);
        t.insert("2024-01-02 03:04:07", 0, 1);
        ASSERT_TRUE(t.db.connection().executeUpdate("UPDATE sessions SET " + std::string(c.column) +
                                                     " = " + c.stored + " WHERE id = 2"));
        std::vector<int64_t> ids;
        for (const auto& lesson : t.table.loadAll()) ids.push_back(lesson->id);
        EXPECT_EQ(ids, c.read ? (std::vector<int64_t>{1, 2, 3}) : (std::vector<int64_t>{1, 3}));
        ids.clear();
        for (const auto& lesson : t.table.loadAfter(1)) ids.push_back(lesson->id);
        EXPECT_EQ(ids, c.read ? (std::vector<int64_t>{2, 3}) : (std::vector<int64_t>{3}));
        EXPECT_EQ(bool(t.table.loadLesson(2)), c.read);
        const auto last = t.table.loadLast(2);
        ASSERT_EQ(last.size(), 2u);
        EXPECT_EQ(last[0]->id, c.read ? 2 : 1);
        EXPECT_EQ(t.db.count("sessions"), 3u);
        if (c.read && std::string(c.column) == "speed")
            EXPECT_EQ(t.table.loadLesson(2)->speedCPM, kFastestLine);
        if (c.read && std::string(c.column) == "mistakes")
            EXPECT_EQ(t.table.loadLesson(2)->mistypesCount, kMostTypos);
    }
    // A layout the row's language has not: German has three, English fewer than 99.
    Table4 t;
    t.insert("2024-01-02 03:04:05", 3, 1, "NULL, 2");
    t.insert("2024-01-02 03:04:06", 3, 1, "NULL, 3");
    ASSERT_EQ(t.table.loadAll().size(), 1u);
    EXPECT_EQ(t.table.loadAll()[0]->layoutIdx, 2);
}

// A table another tool rebuilt with every column text (a CSV export and import) holds its numbers
// as text, and they read as ever. Text that is no number, or a BLOB, in a number column read as 0
// (or as the digits it begins with): the row was shown and counted as a line of accuracy 0, and
// the change after the next line was measured against it. Such a row is left out, as one whose
// number no line gives. A column an upgrade added holds empty text where the export had NULL,
// which reads as NULL does.
TEST(LessonsStatsDBTable, ARowWithANumberColumnThatHoldsNoNumberIsLeftOut) {
    struct Case {
        const char* column;
        const char* stored;  // as written in SQL
        bool read;
        double value = 0;  // what the column reads as, where the row is read
    };
    const Case cases[] = {
        {"time", "'abc'", false},
        {"time", "'12.5s'", false},
        {"time", "''", false},
        {"time", "X'3132'", false},  // a BLOB, even of digits
        {"speed", "'abc'", false},
        {"speed", "'150 cpm'", false},
        {"mistakes", "'one'", false},
        {"langId", "'0x3'", false},  // no hexadecimal in SQLite's numbers: not German
        {"langId", "''", false},
        {"diffLvl", "X'02'", false},
        {"diffAuto", "'no'", false},
        {"accuracy", "'95%'", false},
        {"hasNumbers", "'yes'", false},
        {"layoutIdx", "'first'", false},
        {"time", "' 12.5 '", true, 12.5},
        {"time", "'1e1'", true, 10},
        {"time", "7.25", true, 7.25},
        {"speed", "'+250'", true, 250},
        {"speed", "250", true, 250},
        {"accuracy", "'95'", true, 95},
        {"langId", "'3'", true, 3},  // German has the row's layout 2
        {"accuracy", "''", true, 0},
        {"hasNumbers", "''", true, 0},
        {"layoutIdx", "''", true, 0},
        {"layoutIdx", "NULL", true, 0},
        // A table rebuilt without NOT NULL takes a NULL anywhere: in a column every version has,
        // no line left it, and read as 0 it would be a line of speed 0, or one in English.
        {"timestamp", "NULL", false},
        {"time", "NULL", false},
        {"speed", "NULL", false},
        {"mistakes", "NULL", false},
        {"langId", "NULL", false},
        {"diffLvl", "NULL", false},
        {"diffAuto", "NULL", false},
        {"accuracy", "NULL", true, 0},
        {"hasNumbers", "NULL", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = " + c.stored);
        DB db(freshPath("rebuilt.db"));
        ASSERT_TRUE(db.connection().executeUpdate(
            "CREATE TABLE sessions(id TEXT, timestamp TEXT, time TEXT, speed TEXT, mistakes TEXT, "
            "langId TEXT, diffLvl TEXT, diffAuto TEXT, accuracy TEXT, hasDelete TEXT, hasNumbers "
            "TEXT, hasCapitals TEXT, hasPunctuation TEXT, mistakesChars TEXT, layoutIdx TEXT)"));
        for (const char* id : {"1", "2", "3"}) {
            ASSERT_TRUE(db.connection().executeUpdate(
                "INSERT INTO sessions VALUES ('" + std::string(id) +
                "', '2025-06-07 08:09:10', '12.5', '200', '1', '0', '2', '1', '90', '0', '1', "
                "'0', '1', 'ab', '2')"));
        }
        ASSERT_TRUE(db.connection().executeUpdate("UPDATE sessions SET " + std::string(c.column) +
                                                  " = " + c.stored + " WHERE id = '2'"));
        LessonsStatsDBTable table(db, "sessions");
        std::vector<int64_t> ids;
        for (const auto& lesson : table.loadAll()) ids.push_back(lesson->id);
        EXPECT_EQ(ids, c.read ? (std::vector<int64_t>{1, 2, 3}) : (std::vector<int64_t>{1, 3}));
        const auto last = table.loadLast(2);
        ASSERT_EQ(last.size(), 2u);
        EXPECT_EQ(last[0]->id, c.read ? 2 : 1);
        const auto page = table.loadPage(0, 10, "");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->lessons.size(), c.read ? 3u : 2u);
        EXPECT_EQ(page->rows, 3u);
        if (!c.read) continue;
        const LessonInfo& lesson = *last[0];
        const std::string column = c.column;
        const auto expected = [&](const char* name, double otherwise) {
            return column == name ? c.value : otherwise;
        };
        EXPECT_DOUBLE_EQ(lesson.time, expected("time", 12.5));
        EXPECT_EQ(lesson.speedCPM, expected("speed", 200));
        EXPECT_EQ(lesson.accuracy, expected("accuracy", 90));
        EXPECT_EQ(rawValue(lesson.language), expected("langId", 0));
        EXPECT_EQ(lesson.isNumbersOn, expected("hasNumbers", 1) != 0);
        EXPECT_EQ(lesson.layoutIdx, expected("layoutIdx", 2));
        EXPECT_EQ(lesson.mistypesCount, 1);
        EXPECT_EQ(lesson.mistypes, "ab");
    }
}

// Another tool renamed a column (an edit in a database browser). A column every version of the
// table has gives no row's number then, and a row without it is no record, as one with a number
// no line gives: not one shown with a speed or a time of 0. A column an upgrade adds reads as in a
// row from before it.
TEST(LessonsStatsDBTable, ARowWithoutAColumnEveryVersionHasIsLeftOut) {
    struct Case {
        const char* column;
        bool read;
    };
    const Case cases[] = {
        {"timestamp", false}, {"time", false},       {"speed", false},
        {"mistakes", false},  {"langId", false},     {"diffLvl", false},
        {"diffAuto", false},  {"hasCapitals", true}, {"layoutIdx", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        Table4 t;
        t.insert("2024-01-02 03:04:05", 3, 1);
        t.insert("2024-01-02 03:04:06", 3, 1);
        ASSERT_TRUE(t.db.connection().executeUpdate("ALTER TABLE sessions RENAME COLUMN " +
                                                    std::string(c.column) + " TO renamed"));
        const size_t rows = c.read ? 2 : 0;
        EXPECT_EQ(t.table.loadAll().size(), rows);
        EXPECT_EQ(t.table.loadAfter(0).size(), rows);
        EXPECT_EQ(t.table.loadLast(2).size(), rows);
        EXPECT_EQ(bool(t.table.loadLesson(2)), c.read);
        const auto page = t.table.loadPage(0, 10, "");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->lessons.size(), rows);
        EXPECT_EQ(page->rows, 2u) << "the rows are there all the same";
        if (!c.read) continue;
        const LessonInfo& lesson = *t.table.loadLesson(2);
        EXPECT_EQ(lesson.speedCPM, 100);
        EXPECT_EQ(lesson.language, Language::de);
        const std::string column = c.column;
        EXPECT_EQ(lesson.isCapitalsOn, column != "hasCapitals");  // stored as 1
        EXPECT_EQ(lesson.layoutIdx, column == "layoutIdx" ? 0 : 2);
    }
}

// A language number past 32 bits is no language, as any number outside the ten: the row is left
// out, not read as the language of its low bits (2^32 + 3 would be German, which has the row's
// layout).
TEST(LessonsStatsDBTable, ALanguageNumberPastThirtyTwoBitsReadsAsNoLanguage) {
    Table4 t;
    t.insert("2024-01-02 03:04:05", 0, 1);
    ASSERT_TRUE(
        t.db.connection().executeUpdate("UPDATE sessions SET langId = 4294967299 WHERE id = 1"));
    EXPECT_TRUE(t.table.loadAll().empty());
    ASSERT_TRUE(t.db.connection().executeUpdate("UPDATE sessions SET langId = 3 WHERE id = 1"));
    const auto lessons = t.table.loadAll();
    ASSERT_EQ(lessons.size(), 1u);
    EXPECT_EQ(lessons[0]->language, Language::de);
}

TEST(LessonsStatsDBTable, ATimestampThatDoesNotParseDropsOnlyThatRow) {
    Table4 t;
    t.insert("2024-01-02 03:04:05", 0, 1);
    t.insert("02.01.2024 03:04", 0, 1);
    t.insert("2024-01-02T03:04:06", 0, 1);
    t.insert("2024-01-02 03:04:07", 0, 1);
    auto lessons = t.table.loadAll();
    ASSERT_EQ(lessons.size(), 2u);
    EXPECT_EQ(lessons[0]->id, 1);
    EXPECT_EQ(lessons[1]->id, 4);
    EXPECT_TRUE(t.table.loadLesson(1));
    EXPECT_FALSE(t.table.loadLesson(2));
    EXPECT_FALSE(t.table.loadLesson(3));
    EXPECT_FALSE(t.table.loadLesson(99));
}

// A row an older version wrote in an Egyptian session (or another tool in other digits) keeps
// its line, and is sent in ASCII digits, as every installation writes a line's time.
TEST(LessonsStatsDBTable, ATimestampInOtherDigitsReadsInTheWrittenForm) {
    Table4 t;
    t.insert("٢٠٢٤-٠١-٠٢ ٠٣:٠٤:٠٥", 0, 1);
    t.insert("２０２６-01-01 00:00:00", 0, 1);
    t.insert("2024-01-02 03:04:07", 0, 1);
    std::vector<std::string> times;
    for (const auto& lesson : t.table.loadAll()) times.push_back(lesson->localTime);
    EXPECT_EQ(times, (std::vector<std::string>{"2024-01-02 03:04:05", "2026-01-01 00:00:00",
                                               "2024-01-02 03:04:07"}));
    ASSERT_TRUE(t.table.loadLesson(1));
    EXPECT_EQ(t.table.loadLesson(1)->localTime, "2024-01-02 03:04:05");
}

TEST(LessonsStatsDBTable, LoadsOneRowByItsIdWrittenIntoTheCondition) {
    Table4 t;
    t.insert("2024-01-02 03:04:05", 1, 1);
    t.insert("2024-01-02 03:04:06", 2, 1);
    std::vector<std::string> statements;
    t.db.connection().setTraceCallback([&](const std::string& s) { statements.push_back(s); });
    auto lesson = t.table.loadLesson(2);
    ASSERT_TRUE(lesson);
    EXPECT_EQ(lesson->language, Language::ru);
    EXPECT_EQ(statements, columnsFrom({"SELECT * FROM sessions WHERE id = 2"}));
    EXPECT_FALSE(LessonsStatsDBTable::lessonFromRow(nullptr));
}

TEST(LessonsStatsDBTable, EmptyOrMissingTablesLoadNothing) {
    Table4 t;
    EXPECT_TRUE(t.table.loadAll().empty());
    DB other(freshPath("no-table.db"));
    LessonsStatsDBTable missing(other, "sessions");
    LogCapture quiet;
    EXPECT_TRUE(missing.loadAll().empty());
    EXPECT_FALSE(missing.loadLesson(1));
}

}  // namespace
}  // namespace wv
