#include "storage/DB.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "storage/FS.h"

namespace wv {

namespace {

sqlite::Database::Mode modeOf(DB::Access access) {
    switch (access) {
        case DB::Access::ReadOnly:
            return sqlite::Database::Mode::ReadOnly;
        case DB::Access::Immutable:
            return sqlite::Database::Mode::Immutable;
        case DB::Access::ReadWrite:
            break;
    }
    return sqlite::Database::Mode::ReadWriteCreate;
}

// Whether the table's ids only grow (AUTOINCREMENT) and the largest one there can be was given:
// to a row there now, or to one deleted since. SQLite reports that as a full disk.
bool noIdLeftAfterTheLargest(sqlite::Database& db, std::string_view table) {
    const std::string name(table);
    auto rs = db.executeQuery(
        "SELECT (SELECT max(rowid) FROM " + name +
            "), (SELECT seq FROM sqlite_sequence WHERE name = ?1), (SELECT sql FROM "
            "sqlite_master WHERE type = 'table' AND name = ?1)",
        {name});
    if (!rs || !rs->next()) return false;
    const auto definition = rs->stringForColumnIndex(2);
    if (!definition || text::asciiLower(*definition).find("autoincrement") == std::string::npos)
        return false;
    constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
    return rs->longLongIntForColumnIndex(0) == kLargest ||
           rs->longLongIntForColumnIndex(1) == kLargest;
}

}  // namespace

DB::DB(std::filesystem::path url, Access access)
    : url_(std::move(url)), access_(access), db_(url_) {
    if (db_.open(modeOf(access_))) {
        Log::print("DB opened: " + url_.filename().string());
    } else {
        Log::print("can't create db at path : " + url_.string());
    }
}

DB::~DB() { Log::print("DB *" + url_.filename().string() + "* deinit"); }

void DB::createTable(std::string_view name, std::string_view columns) {
    std::string sql = "CREATE TABLE if not exists ";
    sql += name;
    sql += "(id integer primary key autoincrement,";
    sql += columns;
    sql += ");";
    db_.executeUpdate(sql);
    logError();
    if (std::find(created_.begin(), created_.end(), sql) == created_.end()) created_.push_back(sql);
}

bool DB::reopen() {
    // SQLite opens a file its user may not write read-only and keeps it so, and keeps reading
    // a file that was moved: the learner who puts the permissions right, or moves a damaged
    // file aside, is heard only by an open.
    const char* why = db_.fileWasEmptied() ? "* was emptied where it is"
                      : db_.fileHasMoved() ? "* was deleted or replaced"
                                           : "* could not be written";
    Log::print("DB *" + url_.filename().string() + why + ": opening it again");
    return openAgain();
}

bool DB::openIfClosed() {
    if (db_.isOpen()) return true;
    if (!openAgain()) return false;
    Log::print("DB opened: " + url_.filename().string());
    return true;
}

bool DB::followMovedFile() {
    if (!db_.isOpen() || db_.inTransaction() || !db_.fileHasMoved()) return false;
    reopen();
    return true;
}

bool DB::openAgain() {
    db_.close();
    // The learner who starts afresh may have deleted the whole folder.
    std::error_code ec;
    if (access_ == Access::ReadWrite) Folders::makePrivate(url_.parent_path(), ec);
    if (!db_.open(modeOf(access_))) {
        Log::system("ERROR: can't open db at path : " + url_.string() + " : " +
                    db_.lastErrorMessage());
        return false;
    }
    for (const auto& sql : created_) {
        db_.executeUpdate(sql);
        logError();
    }
    return true;
}

bool DB::tableExists(std::string_view name) {
    auto rs = db_.executeQuery(
        "select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?",
        {std::string(name)});
    return rs && rs->next();
}

bool DB::columnExists(std::string_view column, std::string_view table) {
    std::string sql = "pragma table_info('";
    sql += table;
    sql += "')";
    auto rs = db_.executeQuery(sql);
    if (!rs) return false;
    const std::string wanted = text::asciiLower(column);
    bool found = false;
    while (rs->next()) {
        auto name = rs->stringForColumn("name");
        if (name && text::asciiLower(*name) == wanted) found = true;
    }
    return found;
}

bool DB::columnIsRowId(std::string_view column, std::string_view table) {
    const std::string quoted = "'" + std::string(table) + "'";
    auto columns = db_.executeQuery("pragma table_info(" + quoted + ")");
    if (!columns) return false;
    const std::string wanted = text::asciiLower(column);
    int keys = 0;
    bool keyed = false;
    while (columns->next()) {
        if (columns->longLongIntForColumn("pk") == 0) continue;
        ++keys;
        keyed = text::asciiLower(columns->stringForColumn("name").value_or("")) == wanted &&
                text::asciiLower(columns->stringForColumn("type").value_or("")) == "integer";
    }
    if (keys != 1 || !keyed) return false;
    // Such a key is an index of its own, not the row id, in a table without row ids and where
    // it is declared descending.
    auto indexes = db_.executeQuery("pragma index_list(" + quoted + ")");
    if (!indexes) return false;
    while (indexes->next())
        if (indexes->stringForColumn("origin") == "pk") return false;
    return db_.lastErrorCode() == 0;
}

bool DB::addColumns(std::string_view table, const std::vector<std::string>& definitions) {
    bool all = true;
    for (const auto& definition : definitions) {
        std::string sql = "ALTER TABLE ";
        sql += table;
        sql += " ADD COLUMN ";
        sql += definition;
        if (!db_.executeUpdate(sql)) all = false;
        if (db_.lastErrorCode() != 0) logError();
    }
    return all;
}

std::optional<int64_t> DB::insert(const RowDictionary& row, std::string_view table) {
    std::string columns, parameters;
    for (const auto& [key, value] : row) {
        columns += columns.empty() ? "" : ", ";
        columns += key;
        parameters += parameters.empty() ? ":" : ", :";
        parameters += key;
    }
    std::string sql = "INSERT INTO ";
    sql += table;
    sql += " (" + columns + ") values (" + parameters + ")";
    // A file at the path that is not the one open: one that took its place where SQLite still
    // writes into the old (a link put to point elsewhere) is looked for before the insert.
    if (!db_.inTransaction() && db_.fileHasMoved() && !reopen()) return std::nullopt;
    const bool inTransaction = db_.inTransaction();
    bool ok = db_.executeUpdate(sql, row);
    logError();
    if (!ok && !db_.inTransaction() && (db_.lastFailureWasReadOnly() || db_.fileHasMoved()) &&
        reopen()) {
        ok = db_.executeUpdate(sql, row);
        logError();
    }
    // Not where the failure ended the caller's transaction: run again, the row would go in
    // alone.
    if (!ok && db_.lastFailureWasFull() && db_.inTransaction() == inTransaction) {
        const bool noIdLeft = noIdLeftAfterTheLargest(db_, table);
        // The look took the insert's failure from the connection, and whether the row may go
        // in later is told by it: the insert runs again, to fail as it did.
        ok = db_.executeUpdate(sql, row);
        if (!ok && noIdLeft) {
            Log::system("ERROR: INSERT INTO " + std::string(table) +
                        " : no id is left after the largest one in the file, " +
                        std::to_string(std::numeric_limits<int64_t>::max()));
        }
    }
    if (!ok) return std::nullopt;
    // A trigger that raises IGNORE, or a conflict clause that ignores, drops the row without an
    // error; the row id SQLite reports then is that of an earlier insert, maybe into another
    // table.
    if (db_.changes() == 0) {
        Log::system("ERROR: INSERT INTO " + std::string(table) +
                    " stored no row: the file ignores it");
        return std::nullopt;
    }
    return db_.lastInsertRowId();
}

bool DB::copyTo(const std::filesystem::path& target) {
    if (!db_.isOpen()) return false;
    FS::removeAbandonedCopies(target);
    const auto temp = FS::copyInProgress(target, ::getpid());
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    bool copied = db_.backupTo(temp);
    if (copied) {
        std::filesystem::rename(temp, target, ec);
        copied = !ec;
    }
    if (!copied) {
        Log::print("DB *" + url_.filename().string() + "* could not be copied to " +
                   target.filename().string());
        std::filesystem::remove(temp, ec);
        std::filesystem::remove(temp.string() + "-journal", ec);
    }
    return copied;
}

sqlite::Transaction DB::transaction() {
    followMovedFile();
    return sqlite::Transaction(db_);
}

std::unique_ptr<sqlite::ResultSet> DB::select(std::string_view table, std::string_view condition,
                                              int64_t limit, std::string_view order) {
    std::string sql = "SELECT * FROM ";
    sql += table;
    if (!condition.empty()) {
        sql += " WHERE ";
        sql += condition;
    }
    if (!order.empty()) {
        sql += " ORDER BY ";
        sql += order;
    }
    if (limit > 0) sql += " LIMIT " + std::to_string(limit);
    return db_.executeQuery(sql);
}

uint64_t DB::count(std::string_view table) {
    std::string sql = "SELECT Count(*) FROM ";
    sql += table;
    auto rs = db_.executeQuery(sql);
    if (!rs || !rs->next()) return 0;
    return rs->unsignedLongLongIntForColumnIndex(0);
}

std::optional<int64_t> DB::dataVersion() {
    auto rs = db_.executeQuery("PRAGMA data_version");
    if (!rs || !rs->next()) return std::nullopt;
    return rs->longLongIntForColumnIndex(0);
}

void DB::logError() {
    const int code = db_.lastErrorCode();
    if (code == 0) return;
    Log::system("ERROR: " + std::to_string(code) + " : " + db_.lastErrorMessage());
}

}  // namespace wv
