#include "storage/DB.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/EachTest.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"

namespace wv {
namespace {

// A database on a fresh file whose executed statements are recorded.
struct TracedDB {
    explicit TracedDB(const char* file = "t.db") {
        auto dir = Folders::dataHome() / "db";
        std::filesystem::create_directories(dir);
        std::filesystem::remove(dir / file);
        db = std::make_unique<DB>(dir / file);
        db->connection().setTraceCallback([this](const std::string& s) { statements.push_back(s); });
    }
    std::string last() const { return statements.empty() ? "" : statements.back(); }
    std::vector<std::string> statements;
    std::unique_ptr<DB> db;
};

TEST(DB, OpeningAndClosingPrintTheFileName) {
    auto path = Folders::dataHome() / "stats-open.db";
    LogCapture log;
    { DB db(path); }
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"DB opened: stats-open.db",
                                                     "DB *stats-open.db* deinit"}));
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(DB, StatementTextsAreExactlyTheOnesRun) {
    TracedDB t;
    DB& db = *t.db;
    db.createTable("t", "a text,b integer");
    EXPECT_EQ(t.last(), "CREATE TABLE if not exists t(id integer primary key autoincrement,a text,b integer);");

    struct SelectCase {
        const char* condition;
        int64_t limit;
        const char* order;
        const char* sql;
    } selects[] = {
        {"", 0, "", "SELECT * FROM t"},
        {"id = 5", 1, "", "SELECT * FROM t WHERE id = 5 LIMIT 1"},
        {"", 1, "random()", "SELECT * FROM t ORDER BY random() LIMIT 1"},
        {"b > 1", -3, "id DESC", "SELECT * FROM t WHERE b > 1 ORDER BY id DESC"},
    };
    for (const auto& c : selects) {
        auto rs = db.select("t", c.condition, c.limit, c.order);
        ASSERT_TRUE(rs);
        rs->next();  // SQLite reports a statement when it starts running
        EXPECT_EQ(t.last(), c.sql);
    }

    EXPECT_EQ(db.insert({{"a", std::string("x")}, {"b", int64_t(2)}}, "t"), 1);
    EXPECT_EQ(t.last(), "INSERT INTO t (a, b) values (:a, :b)");

    EXPECT_EQ(db.count("t"), 1u);
    EXPECT_EQ(t.last(), "SELECT Count(*) FROM t");

    EXPECT_TRUE(db.tableExists("t"));
    EXPECT_EQ(t.last(), "select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?");
    db.createTable("Mixed", "v text");
    EXPECT_TRUE(db.tableExists("mixed"));   // only the stored name is lower-cased;
    EXPECT_FALSE(db.tableExists("MIXED"));  // the asked name is bound unchanged
    EXPECT_FALSE(db.tableExists("absent"));

    db.addColumns("t", {"c integer DEFAULT 0", "d text;"});
    ASSERT_GE(t.statements.size(), 2u);
    EXPECT_EQ(t.statements[t.statements.size() - 2], "ALTER TABLE t ADD COLUMN c integer DEFAULT 0");
    EXPECT_EQ(t.last(), "ALTER TABLE t ADD COLUMN d text;");
    EXPECT_TRUE(db.columnExists("D", "t"));
}

// SQLite matches names by ASCII case, in a Turkish session too, whose C library keeps 'I'
// apart from 'i'.
TEST(DB, ColumnExistsIgnoresLetterCaseOnBothSides) {
    test::inEitherLetterCase([] {
        TracedDB t;
        t.db->createTable("sessions", "layoutIdx integer");
        EXPECT_TRUE(t.db->columnExists("LAYOUTIDX", "sessions"));
        EXPECT_TRUE(t.db->columnExists("layoutidx", "sessions"));
        EXPECT_FALSE(t.db->columnExists("layout", "sessions"));
        EXPECT_EQ(t.last(), "pragma table_info('sessions')");
        EXPECT_FALSE(t.db->columnExists("x", "absent"));
    });
}

TEST(DB, FailedStatementsLogOneErrorLineEach) {
    TracedDB t;
    DB& db = *t.db;
    LogCapture log;
    db.createTable("t", "a text");
    db.createTable("t", "a text");  // exists already: nothing happens, nothing is logged
    EXPECT_TRUE(log.lines(LogChannel::System).empty());

    db.createTable("u", "");
    ASSERT_EQ(log.lines(LogChannel::System).size(), 1u);
    EXPECT_EQ(log.lines(LogChannel::System)[0].rfind("ERROR: 1 : ", 0), 0u);

    log.clear();
    db.addColumns("t", {"a text", "b integer"});  // a exists: one error, b is still added
    EXPECT_EQ(log.lines(LogChannel::System).size(), 1u);
    EXPECT_TRUE(db.columnExists("b", "t"));
}

TEST(DB, AFailedInsertIsAFailureNotThePreviousRowId) {
    TracedDB t;
    DB& db = *t.db;
    db.createTable("t", "a text not null unique");
    ASSERT_EQ(db.insert({{"a", std::string("x")}}, "t"), 1);
    LogCapture log;
    EXPECT_EQ(db.insert({{"a", std::string("x")}}, "t"), std::nullopt);  // unique violated
    EXPECT_EQ(db.insert({}, "t"), std::nullopt);  // "INSERT INTO t () values ()" cannot run
    EXPECT_EQ(log.lines(LogChannel::System).size(), 2u);
    EXPECT_EQ(log.lines(LogChannel::System)[0].rfind("ERROR: 19 : ", 0), 0u);
    EXPECT_EQ(db.count("t"), 1u);
}

// A table whose ids only grow (every table made here) takes no row once the largest id there
// can be was given: SQLite says the database or disk is full, which misleads. The log names the
// cause; the failure stays the insert's own for those who ask after it. A table whose ids do not
// only grow takes a row all the same.
TEST(DB, AnInsertPastTheLargestIdNamesTheCause) {
    const std::string largest = std::to_string(std::numeric_limits<int64_t>::max());
    const std::string cause =
        "ERROR: INSERT INTO t : no id is left after the largest one in the "
        "file, " +
        largest;
    struct Case {
        const char* name;
        std::vector<const char*> make;  // after the table "t" with a row of id 1
        bool stored;
    };
    const Case cases[] = {
        {"a row with the largest id",
         {"INSERT INTO t (id, a) VALUES (9223372036854775807, 'x')"},
         false},
        {"the largest id given, its row deleted",
         {"INSERT INTO t (id, a) VALUES (9223372036854775807, 'x')", "DELETE FROM t WHERE id > 1"},
         false},
        {"the largest id in a table whose ids do not only grow",
         {"DROP TABLE t", "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT)",
          "INSERT INTO t VALUES (9223372036854775807, 'x')"},
         true},
        {"ids left", {"INSERT INTO t (id, a) VALUES (9223372036854775806, 'x')"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TracedDB t;
        DB& db = *t.db;
        db.createTable("t", "a text");
        ASSERT_EQ(db.insert({{"a", std::string("first")}}, "t"), 1);
        for (const char* sql : c.make) ASSERT_TRUE(db.connection().executeUpdate(sql)) << sql;
        LogCapture log;
        const auto id = db.insert({{"a", std::string("y")}}, "t");
        EXPECT_EQ(id.has_value(), c.stored);
        EXPECT_EQ(log.contains(cause), !c.stored) << ::testing::PrintToString(log.lines());
        if (c.stored) continue;
        EXPECT_EQ(db.connection().lastErrorCode(), 13) << "the insert's own failure";
        EXPECT_TRUE(log.contains("ERROR: 13 : database or disk is full"));
    }
}

// A trigger that another tool added can make SQLite drop a row without an error. The row id
// SQLite still reports then is an older insert's, here one into another table.
TEST(DB, AnInsertATriggerIgnoresIsRefusedNotAnOlderRowId) {
    TracedDB t;
    DB& db = *t.db;
    db.createTable("t", "a integer");
    db.createTable("other", "b text");
    ASSERT_TRUE(db.connection().executeUpdate(
        "CREATE TRIGGER quiet BEFORE INSERT ON t WHEN new.a > 0 BEGIN SELECT RAISE(IGNORE); END"));
    ASSERT_EQ(db.insert({{"a", int64_t(0)}}, "t"), 1);
    ASSERT_EQ(db.insert({{"b", std::string("x")}}, "other"), 1);
    ASSERT_EQ(db.insert({{"b", std::string("y")}}, "other"), 2);
    LogCapture log;
    EXPECT_EQ(db.insert({{"a", int64_t(5)}}, "t"), std::nullopt);
    EXPECT_EQ(log.lines(LogChannel::System).size(), 1u) << "the refusal is reported";
    EXPECT_EQ(db.count("t"), 1u);
    EXPECT_EQ(db.insert({{"a", int64_t(0)}}, "t"), 2) << "a row the trigger lets pass goes in";
}

// Only an INTEGER PRIMARY KEY of a table with row ids is the row id under another name.
TEST(DB, AColumnIsTheRowIdOnlyAsTheIntegerKeyOfARowIdTable) {
    struct Case {
        const char* definition;
        bool rowId;
    };
    const Case cases[] = {
        {"(id integer primary key autoincrement, a text)", true},
        {"(a text, ID Integer Primary Key)", true},
        {"(ID INTEGER PRIMARY KEY, a text)", true},
        {"(id integer, a text, primary key(id))", true},
        {"(id text, a text)", false},                      // a CSV import: no key
        {"(id int primary key, a text)", false},           // a key of its own beside the row id
        {"(id integer primary key desc, a text)", false},  // the same, by an old rule of SQLite
        {"(id integer primary key, a text) without rowid", false},
        {"(id integer, a integer, primary key(id, a))", false},
        {"(a integer primary key, id integer)", false},
    };
    // SQLite reports the declared type as written ("INTEGER", "Integer"): a Turkish session
    // must not make it another word.
    test::inEitherLetterCase([&] {
        for (const Case& c : cases) {
            TracedDB t;
            ASSERT_TRUE(
                t.db->connection().executeUpdate(std::string("CREATE TABLE t") + c.definition));
            EXPECT_EQ(t.db->columnIsRowId("id", "t"), c.rowId) << c.definition;
        }
        TracedDB t;
        EXPECT_FALSE(t.db->columnIsRowId("id", "absent"));
    });
}

TEST(DB, AFileThatCannotBeOpenedGivesEmptyResultsAndNoThrow) {
    auto path = Folders::dataHome() / "no" / "such" / "folder" / "x.db";
    LogCapture log;
    DB db(path);
    EXPECT_TRUE(log.contains("can't create db at path : " + path.string()));
    EXPECT_FALSE(db.select("t", "", 0, ""));
    EXPECT_EQ(db.count("t"), 0u);
    EXPECT_FALSE(db.tableExists("t"));
    EXPECT_FALSE(db.columnExists("a", "t"));
    EXPECT_EQ(db.insert({{"a", int64_t(1)}}, "t"), std::nullopt);
    db.createTable("t", "a text");
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST(DB, ACorruptFileIsReportedAndNeverOverwritten) {
    auto path = Folders::dataHome() / "corrupt.db";
    const std::string garbage(3000, '#');
    std::ofstream(path, std::ios::binary) << garbage;
    {
        LogCapture log;
        DB db(path);
        EXPECT_TRUE(log.contains("can't create db at path : " + path.string()));
        db.createTable("t", "a text");
        EXPECT_EQ(db.insert({{"a", std::string("x")}}, "t"), std::nullopt);
    }
    std::ifstream in(path, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, garbage);
}

TEST(DB, ReadOnlyNeverCreatesTheFile) {
    auto path = Folders::dataHome() / "words_0.db";
    LogCapture log;
    DB db(path, DB::Access::ReadOnly);
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(db.count("words1"), 0u);
}

TEST(DB, CountOfAMissingOrEmptyTableIsZero) {
    TracedDB t;
    EXPECT_EQ(t.db->count("absent"), 0u);
    t.db->createTable("e", "a text");
    EXPECT_EQ(t.db->count("e"), 0u);
}

// The insert a caller groups with another is undone with it, and the next count reads the
// table as it was.
TEST(DB, AnUncommittedTransactionTakesItsInsertsBack) {
    TracedDB t("transaction.db");
    t.db->createTable("pairs", "a integer");
    {
        auto transaction = t.db->transaction();
        ASSERT_TRUE(transaction.isActive());
        ASSERT_TRUE(t.db->insert({{"a", int64_t(1)}}, "pairs"));
        EXPECT_EQ(t.db->count("pairs"), 1u);
    }
    EXPECT_EQ(t.db->count("pairs"), 0u);
    {
        auto transaction = t.db->transaction();
        ASSERT_TRUE(t.db->insert({{"a", int64_t(2)}}, "pairs"));
        EXPECT_TRUE(transaction.commit());
    }
    EXPECT_EQ(t.db->count("pairs"), 1u);
}

// What tells one program that another wrote to the file they share: its own writes, reads
// and rolled-back writes of others leave the number as it was; while another program holds
// the file, there is none.
TEST(DB, TheDataVersionChangesWithAnotherConnectionsCommitsOnly) {
    LogCapture quiet;
    TracedDB t("version.db");
    DB& own = *t.db;
    own.createTable("pairs", "a integer");
    DB other(own.url());
    ASSERT_TRUE(own.connection().executeUpdate("PRAGMA busy_timeout = 20"));
    const auto start = own.dataVersion();
    ASSERT_TRUE(start);

    ASSERT_TRUE(own.insert({{"a", int64_t(1)}}, "pairs"));
    EXPECT_EQ(own.dataVersion(), start) << "its own insert";
    EXPECT_EQ(other.count("pairs"), 1u);
    {
        auto transaction = other.transaction();
        ASSERT_TRUE(other.insert({{"a", int64_t(2)}}, "pairs"));
    }
    EXPECT_EQ(own.dataVersion(), start) << "another's insert taken back";

    ASSERT_TRUE(other.insert({{"a", int64_t(3)}}, "pairs"));
    const auto changed = own.dataVersion();
    ASSERT_TRUE(changed);
    EXPECT_NE(changed, start) << "another's insert";
    EXPECT_EQ(own.dataVersion(), changed) << "read twice";

    ASSERT_TRUE(other.connection().executeUpdate("BEGIN EXCLUSIVE"));
    EXPECT_EQ(own.dataVersion(), std::nullopt) << "held by another";
    ASSERT_TRUE(other.connection().executeUpdate("COMMIT"));
    EXPECT_EQ(own.dataVersion(), changed);

    DB missing(Folders::dataHome() / "db" / "no-such-folder" / "v.db", DB::Access::ReadOnly);
    EXPECT_EQ(missing.dataVersion(), std::nullopt);
}

// Rows and tables of the database file at `path`, read by a connection of its own.
std::vector<std::string> valuesAt(const std::filesystem::path& path, const char* table) {
    DB reader(path, DB::Access::ReadOnly);
    std::vector<std::string> values;
    auto rs = reader.select(table, "", 0, "id");
    while (rs && rs->next()) values.push_back(rs->stringForColumn("a").value_or("NULL"));
    return values;
}

// Overwrites the page of the first table made in the file at `path`, as a failing disk or a cut
// write leaves it: the file still opens, and that table is found malformed as it is used.
void damageTheFirstTable(const std::filesystem::path& path) {
    int64_t pageSize = 0;
    {
        DB reader(path, DB::Access::ReadOnly);
        auto rs = reader.connection().executeQuery("PRAGMA page_size");
        ASSERT_TRUE(rs && rs->next());
        pageSize = rs->longLongIntForColumnIndex(0);
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(pageSize);  // page 1 holds the schema, page 2 the first table
    const std::string garbage(size_t(pageSize), '\x5a');
    file.write(garbage.data(), std::streamsize(garbage.size()));
    ASSERT_TRUE(file.good());
}

// A file synchronising tool, a restored backup or a learner starting afresh replaces or deletes
// the file while the program has it open. SQLite refuses to write to the file it holds then;
// the next insert goes into the file now at the path, with the tables this connection made.
// So it does when the file it holds was damaged: the learner who moves it aside or restores a
// copy is heard at the next insert, not at the next start.
TEST(DB, AFileDeletedOrReplacedUnderItTakesTheNextInsertAtItsPlace) {
    struct Case {
        const char* name;
        void (*lay)(const std::filesystem::path& path);
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"deleted", [](const std::filesystem::path& path) { std::filesystem::remove(path); },
         {"grouped", "after"}},
        {"deleted with its folder",
         [](const std::filesystem::path& path) { std::filesystem::remove_all(path.parent_path()); },
         {"grouped", "after"}},
        {"replaced",
         [](const std::filesystem::path& path) {
             const auto copy = path.parent_path() / "replacement.db";
             std::filesystem::remove(copy);
             {
                 DB other(copy);
                 other.createTable("t", "a text");
                 other.insert({{"a", std::string("theirs")}}, "t");
             }
             std::filesystem::rename(copy, path);
         },
         {"theirs", "grouped", "after"}},
    };
    for (const bool damaged : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (damaged ? ", damaged before" : ""));
            LogCapture quiet;
            TracedDB t("moved.db");
            const auto path = t.db->url();
            t.db->createTable("t", "a text");
            t.db->createTable("links", "b integer");
            ASSERT_TRUE(t.db->insert({{"a", std::string("before")}}, "t"));
            if (damaged) {
                t.db.reset();
                damageTheFirstTable(path);
                t.db = std::make_unique<DB>(path);
                ASSERT_TRUE(t.db->isOpen());
                t.db->createTable("t", "a text");
                t.db->createTable("links", "b integer");
                EXPECT_EQ(t.db->insert({{"a", std::string("refused")}}, "t"), std::nullopt);
            }
            DB& db = *t.db;
            {
                // A transaction is never moved over halfway: what it wrote before would be lost.
                auto transaction = db.transaction();
                c.lay(path);
                EXPECT_EQ(db.insert({{"a", std::string("halfway")}}, "t"), std::nullopt);
            }
            {
                // One begun after the file moved goes to the file at its place from the start.
                auto transaction = db.transaction();
                EXPECT_TRUE(db.insert({{"a", std::string("grouped")}}, "t"));
                EXPECT_TRUE(transaction.commit());
            }
            EXPECT_TRUE(db.insert({{"a", std::string("after")}}, "t"));
            EXPECT_EQ(valuesAt(path, "t"), c.rows);
            EXPECT_TRUE(db.insert({{"b", int64_t(1)}}, "links")) << "its other tables are made too";
            EXPECT_EQ(db.count("t"), c.rows.size()) << "reads come from the new file too";
        }
    }
}

// The file is reached through a link that is put to point elsewhere while the program runs: a
// data folder that is a link, or statistics.db itself a link, put to a restored backup. The old
// target is still there, and SQLite, which follows the link once as it opens, would go on
// writing into it: the next insert goes into the file the path leads to now, and the old one is
// left as it was.
TEST(DB, AFileReachedThroughALinkPutElsewhereTakesTheNextInsertAtItsNewPlace) {
    namespace fs = std::filesystem;
    // A database at `path` holding one row, as a restored backup does.
    auto backup = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        DB other(path);
        other.createTable("t", "a text");
        ASSERT_TRUE(other.insert({{"a", std::string("theirs")}}, "t"));
    };
    // Puts `link` to point at `target` in one step, as a tool that swaps links does.
    auto repoint = [](const fs::path& link, const fs::path& target, bool folder) {
        const auto next = link.string() + ".next";
        if (folder)
            fs::create_directory_symlink(target, next);
        else
            fs::create_symlink(target, next);
        fs::rename(next, link);
    };
    struct Case {
        const char* name;
        bool folderLink;
        bool backupThere;  // else the new target is an empty folder
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"statistics.db a link put to a backup", false, true, {"theirs", "after"}},
        {"the data folder a link put to a folder with a backup", true, true, {"theirs", "after"}},
        {"the data folder a link put to an empty folder", true, false, {"after"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture quiet;
        const auto root = Folders::dataHome() / "db-links";
        fs::remove_all(root);
        const auto oldFolder = root / "old", newFolder = root / "new";
        fs::create_directories(oldFolder);
        fs::create_directories(newFolder);
        fs::path path, oldFile, newFile;
        if (c.folderLink) {
            fs::create_directory_symlink(oldFolder, root / "data");
            path = root / "data" / "stats.db";
            oldFile = oldFolder / "stats.db";
            newFile = newFolder / "stats.db";
        } else {
            oldFile = oldFolder / "stats-1.db";
            newFile = newFolder / "stats-2.db";
            fs::create_symlink(oldFile, root / "stats.db");
            path = root / "stats.db";
        }
        if (c.backupThere) backup(newFile);

        DB db(path);
        db.createTable("t", "a text");
        db.createTable("links", "b integer");
        ASSERT_TRUE(db.insert({{"a", std::string("before")}}, "t"));
        if (c.folderLink)
            repoint(root / "data", newFolder, true);
        else
            repoint(path, newFile, false);

        EXPECT_TRUE(db.insert({{"a", std::string("after")}}, "t"));
        EXPECT_EQ(valuesAt(newFile, "t"), c.rows);
        EXPECT_EQ(valuesAt(oldFile, "t"), std::vector<std::string>{"before"});
        EXPECT_TRUE(db.insert({{"b", int64_t(1)}}, "links")) << "its other tables are made too";
        EXPECT_EQ(db.count("t"), c.rows.size()) << "reads come from the new file too";

        // Put back where it pointed first, the link is followed by the next group of inserts
        // (lines arriving from the cloud are stored so) from its first statement on.
        if (c.folderLink)
            repoint(root / "data", oldFolder, true);
        else
            repoint(path, oldFile, false);
        {
            auto transaction = db.transaction();
            ASSERT_TRUE(transaction.isActive());
            EXPECT_TRUE(db.insert({{"a", std::string("grouped 1")}}, "t"));
            EXPECT_TRUE(db.insert({{"a", std::string("grouped 2")}}, "t"));
            EXPECT_TRUE(transaction.commit());
        }
        EXPECT_EQ(valuesAt(oldFile, "t"),
                  (std::vector<std::string>{"before", "grouped 1", "grouped 2"}));
        EXPECT_EQ(valuesAt(newFile, "t"), c.rows);
    }
}

// Another tool put the file in WAL mode ("pragma journal_mode=wal"), and the learner empties it
// where it is (": > stats.db") while the program runs. SQLite trusts the log and the pages it
// holds and never looks at the file again: the rows would go into the log, which the next open
// of the empty file deletes, or be refused as damage. They go into the emptied file instead, a
// group of them as a lone one, which gets its tables again, and a reader of its own finds them
// there, before the program closes the file (a quit without a close) and after.
TEST(DB, AWriteAheadLogFileEmptiedInPlaceTakesTheNextInsertsItself) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::vector<std::string> before;  // rows inserted before the file is emptied
        bool groupFirst;
    };
    const Case cases[] = {
        {"emptied after a row", {"before"}, false},
        {"emptied after a row, a group first", {"before"}, true},
        {"emptied before the first row", {}, false},
        {"emptied before the first row, a group first", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto path = Folders::dataHome() / "db-wal" / "stats.db";
        fs::remove_all(path.parent_path());
        fs::create_directories(path.parent_path());
        {
            DB tool(path);
            tool.createTable("t", "a text");
            tool.createTable("links", "b integer");
            ASSERT_TRUE(tool.connection().executeUpdate("pragma journal_mode=wal"));
        }
        auto db = std::make_unique<DB>(path);
        db->createTable("t", "a text");
        db->createTable("links", "b integer");
        for (const auto& value : c.before) ASSERT_TRUE(db->insert({{"a", value}}, "t"));
        ASSERT_TRUE(fs::exists(path.string() + "-wal"));

        fs::resize_file(path, 0);
        // The first write after the emptying is a lone insert (a line typed) or a group (lines
        // arriving from the cloud).
        auto lone = [&] { EXPECT_TRUE(db->insert({{"a", std::string("lone")}}, "t")); };
        auto group = [&] {
            auto transaction = db->transaction();
            EXPECT_TRUE(db->insert({{"a", std::string("grouped")}}, "t"));
            EXPECT_TRUE(transaction.commit());
        };
        if (c.groupFirst) {
            group();
            lone();
        } else {
            lone();
            group();
        }
        EXPECT_TRUE(db->insert({{"b", int64_t(1)}}, "links")) << "its other tables are made too";
        EXPECT_EQ(db->count("t"), 2u) << "the rows from before went with the file";
        EXPECT_TRUE(log.contains("DB *stats.db* was emptied where it is: opening it again"));

        const std::vector<std::string> after =
            c.groupFirst ? std::vector<std::string>{"grouped", "lone"}
                         : std::vector<std::string>{"lone", "grouped"};
        EXPECT_EQ(valuesAt(path, "t"), after) << "while the program still holds the file";
        db.reset();
        EXPECT_EQ(valuesAt(path, "t"), after) << "once the program closed it";
    }
}

}  // namespace
}  // namespace wv
