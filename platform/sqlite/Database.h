#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace wv::sqlite {

// A value bound to a statement: texts as text, whole numbers as 64-bit integers, reals as
// reals, Booleans as 0 and 1, and NULL.
using Value = std::variant<std::nullptr_t, bool, int64_t, double, std::string>;
// Named parameters (keys without the colon) in the caller's order.
using NamedValues = std::vector<std::pair<std::string, Value>>;

class Database;

// A forward-only cursor over the rows of one query, positioned before the first row.
// Dropping it finalises the statement.
class ResultSet {
public:
    ~ResultSet();
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;

    // Steps to the next row: true while there is one, false at the end or on an error.
    bool next();

    int columnCount() const;
    std::string columnName(int index) const;
    // -1 when the query has no such column (names compare without regard to letter case).
    int columnIndex(std::string_view name) const;
    bool columnIsNull(std::string_view name) const;
    // What the column holds in the current row. Text that SQLite reads wholly as a number (as
    // a column of numeric type would store it: blanks around it allowed) is a number; the
    // number getters read other text and BLOBs as 0, or as the digits they begin with.
    enum class Kind { Null, Number, Text, Blob };
    Kind columnKind(int index) const;  // Null for a column the query does not have

    std::optional<std::string> stringForColumn(std::string_view name) const;  // none for NULL
    std::optional<std::string> stringForColumnIndex(int index) const;
    int64_t longLongIntForColumn(std::string_view name) const;
    int64_t longLongIntForColumnIndex(int index) const;
    uint64_t unsignedLongLongIntForColumnIndex(int index) const;
    int intForColumn(std::string_view name) const;
    double doubleForColumn(std::string_view name) const;
    bool boolForColumn(std::string_view name) const;

private:
    friend class Database;
    friend class PreparedQuery;
    ResultSet(sqlite3_stmt* statement, bool owned) : statement_(statement), owned_(owned) {}
    sqlite3_stmt* statement_;
    bool owned_;
};

// One query prepared once and run again with other values, for a query repeated so often
// that preparing its text each time costs more than running it. It belongs to the connection
// that prepared it and must end before the connection does.
class PreparedQuery {
public:
    ~PreparedQuery();
    PreparedQuery(const PreparedQuery&) = delete;
    PreparedQuery& operator=(const PreparedQuery&) = delete;

    // Starts the query again with positional values bound to its "?" placeholders (the last
    // run's rows are dropped): the cursor over the new rows, or none when a value cannot be
    // bound. The cursor stays the query's own and is valid until the next run.
    ResultSet* run(const std::vector<Value>& arguments);
    // Drops the rows of the last run, so that the query holds no read open between runs.
    void reset();

private:
    friend class Database;
    explicit PreparedQuery(sqlite3_stmt* statement) : rows_(statement, false) {}
    ResultSet rows_;
};

// One connection to one SQLite file. Nothing is cached between calls: each call prepares,
// runs and finalises its own statement (a PreparedQuery is the caller's to keep), and each
// statement commits by itself.
class Database {
public:
    // Immutable is ReadOnly for a file that nothing changes while it is open (the bundle's):
    // SQLite takes no lock and reads no journal, so another program holding the file keeps
    // nothing waiting.
    enum class Mode { ReadWriteCreate, ReadOnly, Immutable };

    explicit Database(std::filesystem::path path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // ReadOnly and Immutable never create a file: a missing file fails to open, and so does
    // anything at the path that is not a file or a link to one (a pipe would hold the open). A
    // file another program holds past a fifth of a second opens then, with lastFailureMayPass()
    // true; each statement then waits up to two seconds for it, unless it is open as Immutable.
    bool open(Mode mode = Mode::ReadWriteCreate);
    bool isOpen() const { return db_ != nullptr; }
    // Open again makes a new connection to whatever file is at the path then. A write-ahead
    // log is written into the file as usual, unless the file was emptied since (the log's pages
    // would make a part of the old database in it, without its first page).
    void close();
    // Between a BEGIN and its COMMIT or ROLLBACK.
    bool inTransaction() const;
    const std::filesystem::path& path() const { return path_; }

    // Runs one statement to completion; positional values bind to the "?" placeholders.
    bool executeUpdate(std::string_view sql, const std::vector<Value>& arguments = {});
    // Runs one statement whose named parameters (":key") take the values under their keys.
    bool executeUpdate(std::string_view sql, const NamedValues& parameters);
    // None when the statement cannot be prepared or the connection is not open.
    std::unique_ptr<ResultSet> executeQuery(std::string_view sql,
                                            const std::vector<std::string>& arguments = {});
    // The query prepared for running many times; none when it cannot be prepared or the
    // connection is not open.
    std::unique_ptr<PreparedQuery> prepareQuery(std::string_view sql);

    int lastErrorCode() const;  // 0 when the last statement succeeded
    // Whether the last failure came from the file or the machine for now (another program's
    // lock, a full disk, an I/O error, a damaged file, a journal that could not be made, a file
    // or folder that may not be written) rather than from the statement or a closed
    // connection: the same statement may succeed later, a damaged file's once it is moved aside
    // or replaced.
    bool lastFailureMayPass() const;
    // Whether the last write was refused because the connection may not write to its file:
    // the file was deleted or replaced at its path since it was opened (a moved file), or it
    // was opened read-only, as SQLite does with a file its user may not write.
    bool lastFailureWasReadOnly() const;
    // Whether the last failure came from the file's bytes: it is damaged, or no database at
    // all. Also after an open that failed for it.
    bool lastFailureWasDamage() const;
    // Whether SQLite said the database or disk is full: the disk, or a table whose ids only
    // grow that has given the largest one there can be.
    bool lastFailureWasFull() const;
    // Whether the file the connection reads is no longer the one at its path: it was deleted,
    // moved aside or replaced since it was opened, or a link on the path (the file's own, or
    // a folder's) points elsewhere now. SQLite itself notices only as it starts a write, which
    // a damaged file never reaches, and never a link put elsewhere. One look at the path. A
    // file emptied where it is while a write-ahead log lies beside it counts too (see
    // fileWasEmptied).
    bool fileHasMoved() const;
    // Whether the file at the path is the one opened but now empty, with a write-ahead log
    // beside it: the file of a connection in WAL mode truncated to nothing (": > file"). Such a
    // connection goes on reading its log and cache, which belong to the file as it was, and
    // writing into the log; the next open of the empty file deletes the log and whatever went
    // into it. A log beside an empty file is no database's, which is how SQLite itself takes it.
    bool fileWasEmptied() const;
    std::string lastErrorMessage() const;
    int64_t lastInsertRowId() const;
    // The rows the last INSERT, UPDATE or DELETE itself wrote (not those of its triggers):
    // 0 also for one that succeeded while a trigger made it ignore its row.
    int64_t changes() const;

    // Writes the database as this connection sees it (rows still in a write-ahead log
    // included) into a new file at `target`, page by page through SQLite. No other descriptor
    // of the file is opened: closing one would drop every lock this process holds on it, the
    // lock that tells other programs the file and its log are in use. A hold of another
    // program is waited for a moment only. False when the copy could not be made whole (what
    // was written at `target` is then the caller's to remove).
    bool backupTo(const std::filesystem::path& target);

    // Sees the text of every statement SQLite starts, as written (parameters unexpanded).
    void setTraceCallback(std::function<void(const std::string&)> callback);

private:
    sqlite3_stmt* prepare(std::string_view sql);
    bool step(sqlite3_stmt* statement);

    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    // Our own failures (a statement that could not be prepared on a closed connection).
    int closedErrorCode_ = 0;
    // The system's error behind a failed open, kept past the connection closed with it.
    int closedSystemError_ = 0;
    // The file the path led to when it was opened; none for a database in memory.
    struct FileIdentity {
        uint64_t device;
        uint64_t inode;
    };
    std::optional<FileIdentity> opened_;
    std::function<void(const std::string&)> trace_;
};

// A file SQLite keeps beside a database, and what it holds there.
struct Companion {
    std::filesystem::path path;
    const char* role;  // "journal", "write-ahead log", "shared index"
};
// The first of `database`'s companions that exists but is not a regular file (or a link to
// one); none when each is a file or absent. SQLite reads them as it opens the database: a pipe
// in the place of one holds the opening thread for good.
std::optional<Companion> companionNotAFile(const std::filesystem::path& database);

}  // namespace wv::sqlite
