#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <tuple>

#include "platform/foundation/EachTest.h"
#include "platform/foundation/Folders.h"
#include "platform/sqlite/Database.h"

namespace wv::sqlite {
namespace {

std::filesystem::path freshFile(const char* name) {
    auto dir = Folders::dataHome() / "sqlite";
    std::filesystem::create_directories(dir);
    auto path = dir / name;
    std::filesystem::remove(path);
    return path;
}

// With the process out of descriptors SQLite's own words are "unable to open database file",
// which sends the learner to the file and its folder; the system's reason is added.
TEST(Database, AnOpenThatFailsForWantOfDescriptorsSaysSo) {
    const auto existing = freshFile("descriptors.db");
    {
        Database db(existing);
        ASSERT_TRUE(db.open(Database::Mode::ReadWriteCreate));
        ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (a)"));
    }
    struct Case {
        const char* name;
        std::filesystem::path path;
        bool outOfDescriptors;
    };
    const Case cases[] = {
        {"a database to make", freshFile("descriptors-new.db"), true},
        {"a database that exists", existing, true},
        {"a folder that is missing", existing.parent_path() / "missing" / "x.db", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Database db(c.path);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        if (c.outOfDescriptors) {
            const int lowestFree = dup(0);
            ASSERT_GE(lowestFree, 0);
            close(lowestFree);
            rlimit lowered = saved;
            lowered.rlim_cur = rlim_t(lowestFree);
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        }
        const bool opened = db.open(Database::Mode::ReadWriteCreate);
        const std::string message = db.lastErrorMessage();
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_FALSE(opened);
        EXPECT_EQ(db.lastErrorCode() & 0xff, SQLITE_CANTOPEN);
        EXPECT_EQ(message.find("unable to open database file"), 0u) << message;
        EXPECT_EQ(message.find("Too many open files") != std::string::npos, c.outOfDescriptors)
            << message;
    }
}

TEST(Database, NamedParametersBindByTypeAndBooleansAsIntegers) {
    Database db(":memory:");
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (a, b, c, d, e)"));
    ASSERT_TRUE(db.executeUpdate("INSERT INTO t (a, b, c, d, e) values (:a, :b, :c, :d, :e)",
                                 NamedValues{{"a", std::string("text")},
                                             {"b", int64_t(1) << 40},
                                             {"c", 2.5},
                                             {"d", true},
                                             {"e", nullptr}}));
    EXPECT_EQ(db.lastInsertRowId(), 1);
    auto rs = db.executeQuery("SELECT typeof(a), typeof(b), typeof(c), typeof(d), d, b, e FROM t");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->stringForColumnIndex(0), "text");
    EXPECT_EQ(rs->stringForColumnIndex(1), "integer");
    EXPECT_EQ(rs->stringForColumnIndex(2), "real");
    EXPECT_EQ(rs->stringForColumnIndex(3), "integer");
    EXPECT_EQ(rs->longLongIntForColumn("D"), 1);
    EXPECT_EQ(rs->longLongIntForColumn("b"), int64_t(1) << 40);
    EXPECT_EQ(rs->stringForColumn("e"), std::nullopt);
    EXPECT_FALSE(rs->next());
}

// Names match by ASCII case, as SQLite's own do, in a Turkish session too, whose C library
// keeps 'I' apart from 'i'.
TEST(Database, ColumnsAreFoundByNameWhateverTheirASCIICase) {
    test::inEitherLetterCase([] {
        Database db(":memory:");
        ASSERT_TRUE(db.open());
        auto rs = db.executeQuery("SELECT 1 AS layoutIdx, 2 AS ID, 3 AS name");
        ASSERT_TRUE(rs && rs->next());
        EXPECT_EQ(rs->columnIndex("LAYOUTIDX"), 0);
        EXPECT_EQ(rs->columnIndex("layoutidx"), 0);
        EXPECT_EQ(rs->longLongIntForColumn("id"), 2);
        EXPECT_EQ(rs->longLongIntForColumn("NAME"), 3);
        EXPECT_EQ(rs->columnIndex("layoutId"), -1);
        const std::string dottedCapitalI = "\xC4\xB0";  // no ASCII letter
        EXPECT_EQ(rs->columnIndex(dottedCapitalI + "D"), -1);
    });
}

// Text is a number where SQLite reads it wholly as one; asking leaves the text as it was.
TEST(Database, TextIsANumberOnlyWhereSQLiteReadsItWhollyAsOne) {
    using Kind = ResultSet::Kind;
    struct Case {
        const char* literal;
        Kind kind;
    };
    const Case cases[] = {
        {"NULL", Kind::Null},   {"7", Kind::Number},        {"2.5", Kind::Number},
        {"'7'", Kind::Number},  {"' -2.5 '", Kind::Number}, {"'+1e3'", Kind::Number},
        {"'abc'", Kind::Text},  {"'7a'", Kind::Text},       {"''", Kind::Text},
        {"'0x10'", Kind::Text}, {"'1 2'", Kind::Text},      {"X'37'", Kind::Blob},
        {"X''", Kind::Blob},
    };
    Database db(":memory:");
    ASSERT_TRUE(db.open());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        auto rs = db.executeQuery(std::string("SELECT ") + c.literal + " AS v, 'x' AS w");
        ASSERT_TRUE(rs && rs->next());
        EXPECT_EQ(rs->columnKind(0), c.kind);
        EXPECT_EQ(rs->columnKind(1), Kind::Text);
        EXPECT_EQ(rs->columnKind(2), Kind::Null);
        if (c.literal[0] == '\'') {
            const std::string literal = c.literal;
            EXPECT_EQ(rs->stringForColumnIndex(0), literal.substr(1, literal.size() - 2));
        }
    }
}

TEST(Database, QueryBindsPositionalTextAndReportsUnpreparableStatements) {
    Database db(":memory:");
    ASSERT_TRUE(db.open());
    db.executeUpdate("CREATE TABLE t (name text)");
    db.executeUpdate("INSERT INTO t VALUES ('x')");
    auto rs = db.executeQuery("SELECT * FROM t WHERE name = ?", {"x"});
    ASSERT_TRUE(rs);
    EXPECT_TRUE(rs->next());
    EXPECT_EQ(db.executeQuery("SELECT * FROM nowhere"), nullptr);
    EXPECT_NE(db.lastErrorCode(), 0);
    EXPECT_NE(db.lastErrorMessage().find("no such table"), std::string::npos);
}

// A query kept prepared gives each run the rows of that run's values, also when the last run's
// rows were not all read, binds nothing left over from an earlier run, and holds no read open
// once reset: another connection can write the file meanwhile.
TEST(Database, APreparedQueryRunsAgainWithOtherValues) {
    const auto path = freshFile("prepared.db");
    Database db(path);
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (k text, n integer)"));
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(db.executeUpdate("INSERT INTO t VALUES (?, ?)",
                                     {std::string(i % 2 ? "odd" : "even"), int64_t(i)}));
    }
    EXPECT_EQ(db.prepareQuery("SELECT * FROM nowhere"), nullptr);
    auto query = db.prepareQuery("SELECT n FROM t WHERE k = ? ORDER BY n LIMIT 1 OFFSET ?");
    ASSERT_TRUE(query);
    const std::vector<std::tuple<std::string, int64_t, std::optional<int64_t>>> cases = {
        {"odd", 0, 1}, {"even", 2, 4}, {"odd", 1, 3}, {"odd", 3, std::nullopt}, {"even", 0, 0}};
    for (const auto& [key, offset, expected] : cases) {
        ResultSet* rows = query->run({key, offset});
        ASSERT_TRUE(rows) << key << " " << offset;
        if (expected) {
            ASSERT_TRUE(rows->next()) << key << " " << offset;
            EXPECT_EQ(rows->longLongIntForColumnIndex(0), *expected) << key << " " << offset;
        } else {
            EXPECT_FALSE(rows->next()) << key << " " << offset;
        }
    }
    // The last run's values are not kept: an unbound placeholder is NULL, which matches no row.
    ResultSet* unbound = query->run({});
    ASSERT_TRUE(unbound);
    EXPECT_FALSE(unbound->next());

    ResultSet* open = query->run({std::string("even"), int64_t(0)});
    ASSERT_TRUE(open && open->next());
    query->reset();
    Database writer(path);
    ASSERT_TRUE(writer.open());
    ASSERT_TRUE(writer.executeUpdate("PRAGMA journal_mode = DELETE"));
    EXPECT_TRUE(writer.executeUpdate("INSERT INTO t VALUES ('even', -2)"))
        << writer.lastErrorMessage();
    ResultSet* again = query->run({std::string("even"), int64_t(0)});
    ASSERT_TRUE(again && again->next());
    EXPECT_EQ(again->longLongIntForColumnIndex(0), -2);
}

TEST(Database, AFailedUpdateIsAnErrorAndLeavesTheRowIdAlone) {
    Database db(":memory:");
    ASSERT_TRUE(db.open());
    db.executeUpdate("CREATE TABLE t (id integer primary key, v text not null)");
    ASSERT_TRUE(db.executeUpdate("INSERT INTO t (v) values (:v)", NamedValues{{"v", std::string("a")}}));
    EXPECT_EQ(db.lastErrorCode(), 0);
    EXPECT_FALSE(db.executeUpdate("INSERT INTO t (v) values (:v)", NamedValues{{"v", nullptr}}));
    EXPECT_EQ(db.lastErrorCode(), 19);  // SQLITE_CONSTRAINT
    EXPECT_EQ(db.lastInsertRowId(), 1);
}

// A file another program holds for longer than a statement waits is a database all the same:
// the connection stays, refuses for now what it cannot do, and works once the file is free.
TEST(Database, AFileHeldPastTheWaitOpensAndIsUsableOnceFree) {
    const auto path = freshFile("held.db");
    Database other(path);
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.executeUpdate("CREATE TABLE t (v)"));
    ASSERT_TRUE(other.executeUpdate("BEGIN EXCLUSIVE"));
    Database db(path);
    EXPECT_TRUE(db.open());
    ASSERT_TRUE(db.executeUpdate("PRAGMA busy_timeout = 20"));
    EXPECT_FALSE(db.executeQuery("SELECT v FROM t")) << "the file is still held";
    EXPECT_FALSE(db.executeUpdate("INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(db.lastFailureMayPass());
    ASSERT_TRUE(other.executeUpdate("COMMIT"));
    EXPECT_TRUE(db.executeUpdate("INSERT INTO t VALUES (1)")) << db.lastErrorMessage();
    auto rs = db.executeQuery("SELECT count(*) FROM t");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->longLongIntForColumnIndex(0), 1);
}

TEST(Database, ReadOnlyOpenNeverCreatesAFile) {
    auto path = freshFile("absent.db");
    Database db(path);
    EXPECT_FALSE(db.open(Database::Mode::ReadOnly));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(db.executeQuery("SELECT 1"), nullptr);
    EXPECT_FALSE(db.executeUpdate("CREATE TABLE t (a)"));
}

// Opened read-only, a pipe holds the opening thread until a program writes to it, which may be
// never. A read-only open of anything but a file (or a link to one) fails at once.
TEST(Database, AReadOnlyOpenOfAPipeFailsAtOnce) {
    const auto made = freshFile("made.db");
    {
        Database db(made);
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (a)"));
    }
    const auto pipe = freshFile("pipe.db");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::filesystem::path target;  // linked to from the path opened; empty: opened as it is
        bool opens;
    };
    for (const Case& c : {Case{"pipe", {}, false}, Case{"link to a pipe", pipe, false},
                          Case{"link to a file", made, true}}) {
        SCOPED_TRACE(c.name);
        auto path = pipe;
        if (!c.target.empty()) {
            path = freshFile((std::string(c.name) + ".db").c_str());
            std::filesystem::create_symlink(c.target, path);
        }
        const auto opened = test::returnsWithin(5, [path] {
            Database db(path);
            return db.open(Database::Mode::ReadOnly) && db.executeQuery("SELECT a FROM t");
        });
        ASSERT_TRUE(opened) << "the open waits for a writer to the pipe";
        EXPECT_EQ(*opened, c.opens);
    }
    EXPECT_EQ(std::filesystem::symlink_status(pipe).type(), std::filesystem::file_type::fifo);
}

// A file that never changes while it is open (the bundle's) is read without locks: another
// program holding it in a transaction keeps nothing waiting. Its path goes into a URI, so the
// characters a URI gives a meaning of its own stay part of the name.
TEST(Database, AnImmutableFileIsReadWhileAnotherProgramHoldsIt) {
    std::vector<std::filesystem::path> paths;
    for (const char* name : {"plain.db", "what? #1 at 100%.db", "%41.db"})
        paths.push_back(freshFile(name));
    // Two slashes at the start of a URI's path begin a host's name.
    paths.push_back("/" + freshFile("doubled.db").string());
    for (const auto& path : paths) {
        SCOPED_TRACE(path.string());
        Database other(path);
        ASSERT_TRUE(other.open());
        ASSERT_TRUE(other.executeUpdate("CREATE TABLE t (a)"));
        ASSERT_TRUE(other.executeUpdate("INSERT INTO t VALUES (7)"));
        ASSERT_TRUE(other.executeUpdate("BEGIN EXCLUSIVE"));
        const auto read = test::returnsWithin(1.5, [path]() -> std::optional<int64_t> {
            Database db(path);
            if (!db.open(Database::Mode::Immutable)) return std::nullopt;
            auto rs = db.executeQuery("SELECT a FROM t");
            if (!rs || !rs->next()) return std::nullopt;
            return rs->longLongIntForColumnIndex(0);
        });
        ASSERT_TRUE(read) << "the read waits for the other program";
        EXPECT_EQ(*read, 7);
        ASSERT_TRUE(other.executeUpdate("COMMIT"));
    }
    const auto absent = freshFile("absent?.db");
    Database db(absent);
    EXPECT_FALSE(db.open(Database::Mode::Immutable));
    EXPECT_FALSE(std::filesystem::exists(absent));
}

TEST(Database, AFileThatIsNotADatabaseFailsToOpenAndIsLeftAlone) {
    auto path = freshFile("garbage.db");
    std::ofstream(path) << std::string(4096, 'z');
    Database db(path);
    EXPECT_FALSE(db.open());
    EXPECT_EQ(std::filesystem::file_size(path), 4096u);
}

// SQLite reads a journal it finds beside the database as it opens it. A pipe in place of
// statistics.db-journal held the program's start for good (no window, and SIGTERM could not end
// it). A companion that is not a file fails the open at once and is left as it is; a database
// whose companions are files, or absent, opens as before.
TEST(Database, ACompanionThatIsNotAFileFailsTheOpenAtOnce) {
    struct Case {
        const char* name;
        const char* suffix;  // nullptr: no companion spoilt
        bool pipe;           // else a link to an endless device
    };
    for (const Case& c : {Case{"journal pipe", "-journal", true}, Case{"wal pipe", "-wal", true},
                          Case{"shm pipe", "-shm", true}, Case{"journal device", "-journal", false},
                          Case{"none", nullptr, true}}) {
        SCOPED_TRACE(c.name);
        const auto path = freshFile((std::string(c.name) + ".db").c_str());
        {
            Database made(path);
            ASSERT_TRUE(made.open());
            ASSERT_TRUE(made.executeUpdate("CREATE TABLE t (a)"));
        }
        std::filesystem::path companion;
        if (c.suffix) {
            companion = path.string() + c.suffix;
            std::filesystem::remove(companion);
            if (c.pipe)
                ASSERT_EQ(::mkfifo(companion.c_str(), 0600), 0);
            else
                std::filesystem::create_symlink("/dev/zero", companion);
        }
        const auto opened = test::returnsWithin(5, [path] {
            Database db(path);
            return db.open() && db.executeQuery("SELECT a FROM t") != nullptr;
        });
        if (!opened) {
            ADD_FAILURE() << "the open did not return";
            continue;
        }
        EXPECT_EQ(*opened, c.suffix == nullptr);
        if (c.suffix) {
            std::error_code ec;
            EXPECT_EQ(std::filesystem::symlink_status(companion, ec).type(),
                      c.pipe ? std::filesystem::file_type::fifo
                             : std::filesystem::file_type::symlink);
        }
    }
}

// A file damaged or no database at all is told apart from the other failures, which want a
// permission, room, or another program to let go rather than a good copy of the file; so it is
// after an open that failed for it.
TEST(Database, OnlyAFileDamagedOrNoDatabaseIsTheFailureOfItsBytes) {
    // Each case's failure, and then whether it is the file's bytes; none when it did not fail.
    using Verdict = std::optional<bool>;
    struct Case {
        const char* name;
        std::function<Verdict(const std::filesystem::path&)> fail;
        bool damage;
    };
    auto made = [](const std::filesystem::path& path) {
        Database db(path);
        return db.open() && db.executeUpdate("CREATE TABLE t (v NOT NULL)") &&
               db.executeUpdate("INSERT INTO t VALUES (1)");
    };
    auto insertFails = [](Database& db, const char* value) -> Verdict {
        if (!db.open() || db.executeUpdate(std::string("INSERT INTO t VALUES (") + value + ")"))
            return std::nullopt;
        return db.lastFailureWasDamage();
    };
    std::optional<Database> holder;
    const std::vector<Case> cases = {
        {"no database",
         [](const auto& path) -> Verdict {
             std::ofstream(path) << std::string(4096, 'z');
             Database db(path);
             if (db.open()) return std::nullopt;
             return db.lastFailureWasDamage();
         },
         true},
        {"damaged inside",
         [&](const auto& path) -> Verdict {
             if (!made(path)) return std::nullopt;
             const auto size = std::filesystem::file_size(path);
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(4096);
             file << std::string(size - 4096, '\xff');
             file.close();
             Database db(path);
             return insertFails(db, "2");
         },
         true},
        {"held by another program",
         [&](const auto& path) -> Verdict {
             if (!made(path)) return std::nullopt;
             holder.emplace(path);
             if (!holder->open() || !holder->executeUpdate("BEGIN EXCLUSIVE"))
                 return std::nullopt;
             Database db(path);
             if (!db.open() || !db.executeUpdate("PRAGMA busy_timeout = 20")) return std::nullopt;
             return insertFails(db, "2");
         },
         false},
        {"refused by the table",
         [&](const auto& path) -> Verdict {
             if (!made(path)) return std::nullopt;
             Database db(path);
             return insertFails(db, "NULL");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fail(freshFile((std::string(c.name) + ".db").c_str())), Verdict(c.damage));
    }
}

TEST(Database, TraceSeesStatementTextsAsWritten) {
    Database db(":memory:");
    std::vector<std::string> seen;
    db.setTraceCallback([&](const std::string& sql) { seen.push_back(sql); });
    ASSERT_TRUE(db.open());
    db.executeUpdate("CREATE TABLE t (a)");
    db.executeUpdate("INSERT INTO t (a) values (:a)", NamedValues{{"a", int64_t(3)}});
    EXPECT_EQ(seen, (std::vector<std::string>{"CREATE TABLE t (a)", "INSERT INTO t (a) values (:a)"}));
}

}  // namespace
}  // namespace wv::sqlite
