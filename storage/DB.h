#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/Database.h"
#include "platform/sqlite/Transaction.h"

namespace wv {

// A row to insert: column names and values, in the order they are written.
using RowDictionary = sqlite::NamedValues;

// Synchronous access to one SQLite file. Every statement is built from fixed pieces and the
// caller's texts, prepared afresh and committed by itself. Failures are printed, never thrown.
// Calls on one DB must not overlap.
class DB {
public:
    enum class Access { ReadWrite, ReadOnly, Immutable };

    // ReadWrite creates an empty database when the file is missing; ReadOnly never creates a
    // file, nor does Immutable (bundle word databases), for a file nothing changes while it is
    // open: no other program's lock is waited for. The object is usable either way: after a
    // failed open its queries give nothing.
    explicit DB(std::filesystem::path url, Access access = Access::ReadWrite);
    virtual ~DB();
    DB(const DB&) = delete;
    DB& operator=(const DB&) = delete;

    bool isOpen() const { return db_.isOpen(); }
    // Opens the file again when it could not be opened before (a pipe in the place of its
    // journal, a damaged file, a file where its folder belongs: each may be put right while
    // the program runs), making its folder and the tables made with createTable. True when
    // the file is open.
    bool openIfClosed();
    const std::filesystem::path& url() const { return url_; }
    // Opens the file now at the path, as an insert would, when the open one was deleted,
    // replaced or moved aside since it was opened; not within a transaction. For a caller that
    // reads the file before it inserts: a damaged file refuses the read, and the insert that
    // would have looked is never made. True when the file was opened again (or tried to be).
    bool followMovedFile();

    void createTable(std::string_view name, std::string_view columns);
    bool tableExists(std::string_view name);
    bool columnExists(std::string_view column, std::string_view table);
    // Adds each definition's column, going on past one that fails; true when every one was
    // added.
    bool addColumns(std::string_view table, const std::vector<std::string>& definitions);
    // Whether `column` is the row id of `table` under another name (its INTEGER PRIMARY KEY):
    // only then does a row inserted without it get, in it, the id the insert gives. A table
    // another tool rebuilt (from a CSV export: every column text, no key) keeps the column apart,
    // and new rows get NULL in it. False when the table cannot be read.
    bool columnIsRowId(std::string_view column, std::string_view table);
    // The new row's id, or none when the insert failed or stored no row (a trigger or a
    // conflict clause of the file made SQLite ignore it); either is logged. When the file
    // was deleted or replaced at its path since it was opened, or a link on its path (the
    // file's own, or its folder's) was put to point elsewhere, the insert goes into the file
    // now there (a new one, in its folder made again, if none), which first gets the tables
    // made with createTable; not within a transaction, whose earlier statements went to the
    // old file. So it does when the file was emptied where it is while a write-ahead log lay
    // beside it (the log belongs to the file as it was, and goes), and when the old file
    // refused it as damaged; a damaged file still at its path is left as it is. A file opened
    // read-only (its user could not write it) is opened again the same way, so that it is
    // written once it may be.
    std::optional<int64_t> insert(const RowDictionary& row, std::string_view table);
    std::unique_ptr<sqlite::ResultSet> select(std::string_view table, std::string_view condition,
                                              int64_t limit, std::string_view order);
    uint64_t count(std::string_view table);
    // A number that changes when another connection (another program) commits to the file, and
    // not for this one's own commits; none when it cannot be read (the file is not open, or
    // another program holds it).
    std::optional<int64_t> dataVersion();
    // Makes `target` a copy of the open file as this connection sees it, through SQLite (see
    // sqlite::Database::backupTo), so that the file keeps this process's lock on it. The copy
    // appears whole or not at all: it is written beside the target and renamed into place. An
    // existing target is replaced. False, writing nothing, when the file is not open or cannot
    // be read whole.
    bool copyTo(const std::filesystem::path& target);
    // Groups the statements that follow until the guard commits; dropped uncommitted, it
    // rolls them back. Check isActive(): a failed begin (a closed file) groups nothing. The
    // group goes to the file at the path as it begins, as a lone insert does: one deleted,
    // replaced or reached through a link put elsewhere since is opened again first.
    sqlite::Transaction transaction();
    virtual void logError();

    // The wrapped connection, for the statement trace in tests.
    sqlite::Database& connection() { return db_; }
    const sqlite::Database& connection() const { return db_; }

private:
    bool reopen();
    bool openAgain();

    std::filesystem::path url_;
    Access access_;
    sqlite::Database db_;
    // The statements of createTable, made again in a file that took this one's place.
    std::vector<std::string> created_;
};

}  // namespace wv
