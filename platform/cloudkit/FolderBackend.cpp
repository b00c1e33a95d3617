#include "platform/cloudkit/FolderBackend.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "platform/cloudkit/RecordID.h"
#include "platform/foundation/LogText.h"
#include "platform/sqlite/Database.h"

namespace wv::ck {

namespace {

// The folder as one word of a shell command the learner can paste: a path with blanks,
// quotes or other characters the shell reads is put in single quotes.
std::string shellQuoted(const std::string& path) {
    const bool plain = !path.empty() && path.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789/._-+,:@%") == std::string::npos;
    if (plain) return path;
    std::string quoted = "'";
    for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// How long a call waits for another installation's lock before it reports the store busy.
constexpr int kBusyWaitMs = 15000;

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY, at REAL NOT NULL,"
    " installation TEXT NOT NULL, account TEXT NOT NULL, operation TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS records(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " scope TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL,"
    " change_tag TEXT NOT NULL, created_seq INTEGER NOT NULL, modified_seq INTEGER NOT NULL,"
    " creator TEXT NOT NULL, UNIQUE(scope, zone, name))",
    "CREATE INDEX IF NOT EXISTS records_by_type ON records(scope, type, id)",
    "CREATE TABLE IF NOT EXISTS fields(record INTEGER NOT NULL REFERENCES records(id)"
    " ON DELETE CASCADE, position INTEGER NOT NULL, key TEXT NOT NULL, type TEXT NOT NULL,"
    " value, PRIMARY KEY(record, key)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS subscriptions(id INTEGER PRIMARY KEY, scope TEXT NOT NULL,"
    " owner TEXT NOT NULL, subscription_id TEXT NOT NULL, record_type TEXT NOT NULL,"
    " predicate INTEGER NOT NULL, options INTEGER NOT NULL,"
    " content_available INTEGER NOT NULL, sound_name TEXT NOT NULL,"
    " seq INTEGER NOT NULL, UNIQUE(scope, subscription_id))",
    "CREATE TABLE IF NOT EXISTS notifications(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " account TEXT NOT NULL, seq INTEGER NOT NULL, subscription_id TEXT NOT NULL,"
    " zone TEXT NOT NULL, record_name TEXT NOT NULL, reason INTEGER NOT NULL,"
    " originator TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS notifications_by_account ON notifications(account, id)",
    "CREATE TABLE IF NOT EXISTS installations(id TEXT PRIMARY KEY, account TEXT NOT NULL,"
    " registered INTEGER NOT NULL DEFAULT 0, push_cursor INTEGER NOT NULL DEFAULT 0,"
    " account_status INTEGER, network_down INTEGER NOT NULL DEFAULT 0,"
    " hold INTEGER NOT NULL DEFAULT 0, held INTEGER NOT NULL DEFAULT 0,"
    " first_seen REAL NOT NULL, last_seen REAL NOT NULL)",
    "CREATE TABLE IF NOT EXISTS keyvalues(account TEXT NOT NULL, key TEXT NOT NULL,"
    " value TEXT NOT NULL, size INTEGER NOT NULL, seq INTEGER NOT NULL,"
    " writer TEXT NOT NULL, PRIMARY KEY(account, key))",
    "CREATE TABLE IF NOT EXISTS faults(id INTEGER PRIMARY KEY, installation TEXT NOT NULL,"
    " kind TEXT NOT NULL, record_name TEXT NOT NULL, remaining INTEGER NOT NULL,"
    " error TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS log(id INTEGER PRIMARY KEY, at REAL NOT NULL,"
    " installation TEXT NOT NULL, account TEXT NOT NULL, operation TEXT NOT NULL,"
    " detail TEXT NOT NULL, outcome TEXT NOT NULL)",
};

// The file as one connection sees it: statements are prepared once and kept for the life of
// the connection. Writers in other processes are waited for (up to kBusyWaitMs), never
// refused at once.
class SqliteEngine final : public SqlEngine {
  public:
    explicit SqliteEngine(std::filesystem::path file) : file_(std::move(file)) {}
    ~SqliteEngine() override { close(); }

    bool connect() override {
        if (db_ && stillAtItsPath()) return false;
        close();
        openStore();
        return true;
    }
    void prepare() override;
    std::string location() const override { return "folder " + file_.string(); }
    // A file carries what it is wherever it is copied: nothing tells a copy put back from
    // the file that was there.
    std::string incarnation() override { return {}; }

    void begin(TransactionKind kind) override;
    void commit() override;
    void rollback() noexcept override;
    // An immediate transaction holds the file's one write lock from its start: no row needs
    // a lock of its own.
    void lockWriters() override {}
    std::string lockingClause() const override { return ""; }
    std::string byteLength(const std::string& expression) const override {
        return "length(CAST(" + expression + " AS BLOB))";
    }
    int64_t nextSequence() override {
        return execute("SELECT coalesce(max(seq), 0) + 1 FROM changes", {}).integer(0, 0);
    }

    SqlRows execute(const std::string& sql, const std::vector<SqlValue>& params) override;
    void insertRows(const std::string& table, const std::vector<std::string>& columns,
                    const std::vector<std::vector<SqlValue>>& rows) override;
    std::string rowSet(const std::string& alias,
                       const std::vector<SqlColumn>& columns) const override;
    // "CROSS JOIN" keeps the row set the outer loop: SQLite would otherwise read the
    // table's rows of a scope one by one against every row of the set.
    std::string lookup(const std::string& rows, const std::string& table,
                       const std::string& condition) const override {
        return rows + " CROSS JOIN " + table + " AS t ON " + condition;
    }

    void announce(const std::string&, const std::string&) override {}
    void listen(const std::string&) override {}
    void setChangeHandler(std::function<void()>) override {}

  private:
    std::string named(const std::string& what) const { return what + ": " + file_.string(); }
    std::optional<Error> unwritable(int rc, const std::string& cause) const;
    [[noreturn]] void fail(int rc, const std::string& what);
    void exec(const std::string& sql);
    sqlite3_stmt* prepared(const std::string& sql);
    void bind(sqlite3_stmt* s, int index, const SqlValue& value);
    void close();
    void openStore();
    void makeStore();
    std::optional<Error> refusal();
    void switchToWal();
    void createSchema();
    int64_t pragma(const char* name);
    bool stillAtItsPath() const;

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    // The file the connection has open, as it was found at the path just before the open.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    bool relaxed_ = false;  // the transaction in progress does not sync its commit
};

// A folder that cannot be written and a full disk last until someone gives the permission back
// or makes room: they are said as such, naming the folder, and wait as a refused store and a
// full quota do. Nothing for any other failure.
std::optional<Error> SqliteEngine::unwritable(int rc, const std::string& cause) const {
    const std::string folder = file_.parent_path().string();
    const int primary = rc & 0xFF;
    // The shared index beside the store grows by writing: on a full disk that fails as an I/O
    // error, which only the system's error tells from a failing disk.
    const int systemError = primary == SQLITE_IOERR && db_ ? sqlite3_system_errno(db_) : 0;
    // SQLite opens a file it may not write for reading without a word; the log beside it then
    // cannot be made either.
    if (primary == SQLITE_READONLY ||
        (primary == SQLITE_CANTOPEN && db_ && sqlite3_db_readonly(db_, "main") == 1)) {
        return Error(ErrorCode::BadContainer,
                     "the cloud folder " + folder + " cannot be written: its store " +
                         file_.string() + " opens only for reading (" + cause + ")");
    }
    if (primary == SQLITE_CANTOPEN) {
        return Error(ErrorCode::BadContainer,
                     "the cloud folder " + folder +
                         " cannot be written: the store's files cannot be made or opened there (" +
                         cause + ")");
    }
    if (primary == SQLITE_FULL || systemError == ENOSPC || systemError == EDQUOT) {
        return Error(ErrorCode::QuotaExceeded, "the disk of the cloud folder " + folder +
                                                   " is full: the store " + file_.string() +
                                                   " takes nothing more (" + cause + ")");
    }
    return std::nullopt;
}

void SqliteEngine::fail(int rc, const std::string& what) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    const int primary = rc & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
        throw SqlFailure{Error(ErrorCode::ServiceUnavailable, what + ": " + message)};
    }
    std::optional<Error> cannotWrite = unwritable(rc, message);
    // The connection keeps what it read of a damaged file (pages past a cut read as empty) and
    // would go on failing after the file is put right; one that may only read stays so after
    // the folder can be written again: the next call opens it anew and checks it as an open
    // does.
    const bool broken = primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ||
                        primary == SQLITE_IOERR || primary == SQLITE_READONLY ||
                        primary == SQLITE_CANTOPEN;
    if (broken) close();
    if (cannotWrite) throw SqlFailure{*cannotWrite};
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
        throw SqlFailure{Error(ErrorCode::BadContainer, named("damaged store (" + message + ")"))};
    }
    throw SqlFailure{Error(ErrorCode::InternalError, what + ": " + message)};
}

void SqliteEngine::exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (message) sqlite3_free(message);
    // Whole: these are the store's short statements of its own (a pragma, a transaction's).
    if (rc != SQLITE_OK) fail(rc, "\"" + logText(sql, 2000) + "\" failed");
}

sqlite3_stmt* SqliteEngine::prepared(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        sqlite3_stmt* s = nullptr;
        const int rc =
            sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        // SQLite's words name what the statement lacks ("no such table: fields"); a piece
        // of the statement, cut where it happened to end, would say less.
        if (rc != SQLITE_OK) fail(rc, "the store cannot run a statement");
        it = statements_.emplace(sql, s).first;
    }
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
}

void SqliteEngine::bind(sqlite3_stmt* s, int index, const SqlValue& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) {
        sqlite3_bind_int64(s, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
        // SQLite keeps a NaN as NULL, which would read back as no value at all.
        if (std::isnan(*d)) {
            sqlite3_bind_text(s, index, "nan", 3, SQLITE_STATIC);
        } else {
            sqlite3_bind_double(s, index, *d);
        }
    } else if (const auto* t = std::get_if<std::string>(&value)) {
        sqlite3_bind_text(s, index, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(s, index);
    }
}

SqlRows SqliteEngine::execute(const std::string& sql, const std::vector<SqlValue>& params) {
    sqlite3_stmt* s = prepared(sql);
    for (size_t i = 0; i < params.size(); ++i) bind(s, int(i + 1), params[i]);
    SqlRows rows;
    const int columns = sqlite3_column_count(s);
    for (int c = 0; c < columns; ++c) rows.columns.push_back(sqlite3_column_name(s, c));
    for (;;) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            sqlite3_reset(s);
            fail(rc, "a statement of the store failed");
        }
        std::vector<SqlValue> row;
        row.reserve(size_t(columns));
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(s, c)) {
                case SQLITE_INTEGER:
                    row.emplace_back(int64_t(sqlite3_column_int64(s, c)));
                    break;
                case SQLITE_FLOAT:
                    row.emplace_back(sqlite3_column_double(s, c));
                    break;
                case SQLITE_NULL:
                    row.emplace_back();
                    break;
                default: {
                    const auto* p = static_cast<const char*>(sqlite3_column_blob(s, c));
                    row.emplace_back(std::string(
                        p ? p : "", p ? size_t(sqlite3_column_bytes(s, c)) : size_t(0)));
                }
            }
        }
        rows.rows.push_back(std::move(row));
    }
    sqlite3_reset(s);
    return rows;
}

void SqliteEngine::insertRows(const std::string& table, const std::vector<std::string>& columns,
                              const std::vector<std::vector<SqlValue>>& rows) {
    if (rows.empty()) return;
    std::string sql = "INSERT INTO " + table + "(";
    for (size_t c = 0; c < columns.size(); ++c) sql += (c ? ", " : "") + columns[c];
    sql += ") VALUES(";
    for (size_t c = 0; c < columns.size(); ++c) sql += c ? ", ?" : "?";
    sql += ")";
    for (const auto& row : rows) execute(sql, row);
}

std::string SqliteEngine::rowSet(const std::string& alias,
                                 const std::vector<SqlColumn>& columns) const {
    std::string sql = "(SELECT ";
    for (size_t c = 0; c < columns.size(); ++c) {
        const std::string name = columns[c].name;
        const std::string read = "json_extract(value, '$." + name + "')";
        sql += c ? ", " : "";
        sql += columns[c].kind == SqlColumn::Integer ? "CAST(" + read + " AS INTEGER)" : read;
        sql += " AS " + name;
    }
    return sql + " FROM json_each(?)) AS " + alias;
}

void SqliteEngine::begin(TransactionKind kind) {
    // A call that writes no more than its bookkeeping need not wait for the disk: the store
    // stays whole, and the next synced commit makes those lines durable too.
    relaxed_ = kind == TransactionKind::Bookkeeping;
    if (relaxed_) exec("PRAGMA synchronous=NORMAL");
    try {
        exec(kind == TransactionKind::Read ? "BEGIN" : "BEGIN IMMEDIATE");
    } catch (...) {
        rollback();
        throw;
    }
}

void SqliteEngine::commit() {
    try {
        exec("COMMIT");
    } catch (...) {
        rollback();
        throw;
    }
    if (relaxed_) sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    relaxed_ = false;
}

void SqliteEngine::rollback() noexcept {
    if (!db_) return;
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (relaxed_) sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    relaxed_ = false;
}

void SqliteEngine::close() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    statements_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// A folder moved aside, removed or replaced while the connection is open leaves it on a file
// no installation started since looks at: what it writes there reaches nobody.
bool SqliteEngine::stillAtItsPath() const {
    struct stat now {};
    return ::stat(file_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_;
}

int64_t SqliteEngine::pragma(const char* name) {
    return execute(std::string("PRAGMA ") + name, {}).integer(0, 0);
}

// Read only until the file is known to be ours: nothing is written to a stranger.
std::optional<Error> SqliteEngine::refusal() {
    sqlite3_stmt* probe = nullptr;
    int step = sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master", -1, &probe, nullptr);
    if (step == SQLITE_OK) step = sqlite3_step(probe);
    const int64_t objects = step == SQLITE_ROW ? sqlite3_column_int64(probe, 0) : 0;
    sqlite3_finalize(probe);
    if (step != SQLITE_ROW) {
        const int primary = step & 0xFF;
        if (auto cannotWrite = unwritable(step, sqlite3_errmsg(db_))) return cannotWrite;
        const std::string what = primary == SQLITE_NOTADB ? "not an SQLite database"
                                 : primary == SQLITE_CORRUPT
                                     ? "damaged or truncated SQLite database"
                                     : std::string("unreadable (") + sqlite3_errmsg(db_) + ")";
        return Error(ErrorCode::BadContainer, named(what));
    }
    const int64_t appId = pragma("application_id");
    const int64_t version = pragma("user_version");
    if (objects == 0 && appId == 0) return std::nullopt;
    if (appId != FolderBackend::kApplicationId) {
        return Error(ErrorCode::BadContainer,
                     named("another program's database, not a cloud container"));
    }
    if (version > SqlBackend::kSchemaVersion) {
        return Error(ErrorCode::BadContainer, named("schema version " + std::to_string(version) +
                                                    " is newer than this program's " +
                                                    std::to_string(SqlBackend::kSchemaVersion)));
    }
    SqlRows check = execute("PRAGMA quick_check", {});
    const std::string verdict = check.count() ? check.textOrEmpty(0, 0) : "";
    // The check's verdict runs over several lines, one for each fault it found.
    if (verdict != "ok")
        return Error(ErrorCode::BadContainer,
                     named("damaged store (" + logText(verdict, 300) + ")"));
    return std::nullopt;
}

void SqliteEngine::prepare() {
    std::error_code ec;
    // Made with the umask's mode, not the learner's alone: the cloud folder is what the
    // installations that name it share, other users' too where the folder's owner allows it.
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) {
        throw SqlFailure{Error(ErrorCode::BadContainer,
                               named("cannot create the folder (" + ec.message() + ")"))};
    }
}

void SqliteEngine::openStore() {
    std::error_code ec;
    const auto folder = file_.parent_path();
    if (!std::filesystem::is_directory(folder, ec)) {
        const auto found = std::filesystem::status(folder, ec);
        // A folder the system cannot reach (a link that leads back to itself, a folder above it
        // that may not be searched) may well be there: making one cannot help, and it stays so
        // until someone puts it right.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            throw SqlFailure{Error(ErrorCode::BadContainer, "the cloud folder " + folder.string() +
                                                                " cannot be reached (" +
                                                                ec.message() + ")")};
        }
        // Something else at the folder's place is said as such: the tool's "create" the
        // missing folder is told to run cannot make a folder there.
        if (std::filesystem::exists(found)) {
            throw SqlFailure{Error(
                ErrorCode::ServiceUnavailable,
                "the cloud folder " + folder.string() + " is not a folder; it is left as it is")};
        }
        throw SqlFailure{Error(ErrorCode::ServiceUnavailable,
                               "the cloud folder " + folder.string() +
                                   " is missing (a disk that is not mounted?); it is not made"
                                   " here: \"wovanu-cloudctl --folder " +
                                   shellQuoted(folder.string()) + " create\" makes a new one")};
    }
    if (!std::filesystem::exists(file_, ec)) makeStore();
    if (!std::filesystem::is_regular_file(file_, ec)) {
        throw SqlFailure{Error(ErrorCode::BadContainer, named("not a file"))};
    }
    // The store is only ever put in place whole (makeStore): an empty file is someone
    // else's, or what is left of a store that was lost.
    if (std::filesystem::file_size(file_, ec) == 0) {
        throw SqlFailure{Error(ErrorCode::BadContainer,
                               named("an empty file, not a cloud container; left as it is"))};
    }
    if (const auto companion = sqlite::companionNotAFile(file_)) {
        throw SqlFailure{
            Error(ErrorCode::BadContainer, std::string("not a file, where the store keeps its ") +
                                               companion->role + ": " + companion->path.string())};
    }
    // Taken before the open: a file put in the place between the two is then found not to be
    // the one opened at the next call, never the other way round. A file gone meanwhile leaves
    // an inode no file has.
    struct stat placed {};
    if (::stat(file_.c_str(), &placed) != 0) placed = {};
    device_ = placed.st_dev;
    inode_ = placed.st_ino;
    const int rc =
        sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        Error e(ErrorCode::BadContainer,
                named(std::string("cannot open (") + sqlite3_errstr(rc) + ")"));
        close();
        throw SqlFailure{e};
    }
    sqlite3_busy_timeout(db_, kBusyWaitMs);
    sqlite3_extended_result_codes(db_, 1);
    try {
        if (auto refused = refusal()) throw SqlFailure{*refused};
        // Kept, it would fail every write until the program is started again, even after the
        // folder can be written: the file it has open stays the one at the path.
        if (sqlite3_db_readonly(db_, "main") == 1) {
            throw SqlFailure{*unwritable(SQLITE_READONLY,
                                         "a disk mounted read-only, or a file without write"
                                         " permission?")};
        }
        switchToWal();
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA foreign_keys=ON");
        createSchema();
    } catch (...) {
        close();
        throw;
    }
}

// Builds a new store beside its place and puts it there whole, unless another installation
// put one there first: the file is never seen half made, nor made twice.
void SqliteEngine::makeStore() {
    const auto temporary = file_.parent_path() / ("." + file_.filename().string() + ".new-" +
                                                  RecordID::random().recordName());
    const int rc =
        sqlite3_open_v2(temporary.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    try {
        if (rc != SQLITE_OK) fail(rc, named("cannot make a new store"));
        exec("PRAGMA journal_mode=WAL");
        createSchema();
        // The schema is in the log until it is copied into the file. Closing copies it without
        // a word when that fails (a disk full by then): the half written file would be put in
        // place, and the log that holds the rest left beside it under the temporary name.
        const int copied =
            sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        if (copied != SQLITE_OK) fail(copied, named("cannot make a new store"));
    } catch (...) {
        close();
        std::error_code ec;
        for (const char* end : {"", "-wal", "-shm"})
            std::filesystem::remove(temporary.string() + end, ec);
        throw;
    }
    close();
    int placed = renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file_.c_str(), RENAME_NOREPLACE);
    // A file system without that kind of rename (a network one) still makes a link whole.
    if (placed != 0 && (errno == EINVAL || errno == ENOSYS)) {
        placed = link(temporary.c_str(), file_.c_str());
    }
    const int error = errno;
    std::error_code ec;
    for (const char* end : {"", "-wal", "-shm"})
        std::filesystem::remove(temporary.string() + end, ec);
    if (placed != 0 && error != EEXIST) {
        throw SqlFailure{
            Error(ErrorCode::BadContainer,
                  named(std::string("cannot put a new store in place (") + strerror(error) + ")"))};
    }
}

// SQLite answers a journal-mode switch that meets another connection's lock with "busy" at
// once, without its busy handler: installations that open a new store together would refuse
// it. Wait for the lock as every other statement does.
void SqliteEngine::switchToWal() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyWaitMs);
    for (;;) {
        const int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return;
        if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
            fail(rc, "switching the store to write-ahead logging");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Writes only what is missing, so a store of ours that is refused later (another container's)
// is left as it was.
void SqliteEngine::createSchema() {
    transaction(TransactionKind::Change, [&] {
        // Another process may have created the store between our checks and this lock.
        const int64_t appId = pragma("application_id");
        if (appId != 0 && appId != FolderBackend::kApplicationId) {
            throw SqlFailure{Error(ErrorCode::BadContainer,
                                   named("another program's database, not a cloud container"))};
        }
        for (const char* sql : kSchema) exec(sql);
        if (appId == 0)
            exec("PRAGMA application_id=" + std::to_string(FolderBackend::kApplicationId));
        if (pragma("user_version") < SqlBackend::kSchemaVersion)
            exec("PRAGMA user_version=" + std::to_string(SqlBackend::kSchemaVersion));
    });
}

}  // namespace

FolderBackend::FolderBackend(std::filesystem::path file, std::string containerIdentifier)
    : SqlBackend(std::make_unique<SqliteEngine>(std::move(file)), std::move(containerIdentifier)) {}

std::filesystem::path FolderBackend::fileInFolder(const std::filesystem::path& folder,
                                                  const std::string& containerIdentifier) {
    return folder / (containerIdentifier + ".sqlite");
}

}  // namespace wv::ck
