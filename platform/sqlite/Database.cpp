#include "platform/sqlite/Database.h"

#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>

#include <cerrno>

namespace wv::sqlite {

namespace {

int bindValue(sqlite3_stmt* statement, int index, const Value& value) {
    return std::visit(
        [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                return sqlite3_bind_null(statement, index);
            } else if constexpr (std::is_same_v<T, bool>) {
                return sqlite3_bind_int64(statement, index, v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return sqlite3_bind_int64(statement, index, v);
            } else if constexpr (std::is_same_v<T, double>) {
                return sqlite3_bind_double(statement, index, v);
            } else {
                return sqlite3_bind_text(statement, index, v.data(), int(v.size()),
                                         SQLITE_TRANSIENT);
            }
        },
        value);
}

// The URI that opens `path` immutable. Every byte of the path but the few a URI keeps as they
// are is written as %XX: a '?', '#' or '%' of a folder's name would otherwise end or change it.
// An absolute path follows an empty authority, so that one beginning with "//" names no host.
std::string immutableFileUri(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = path.native().starts_with('/') ? "file://" : "file:";
    for (const unsigned char c : path.native()) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') ||
                          std::string_view("/-._~").find(char(c)) != std::string_view::npos;
        if (kept) {
            uri += char(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xf];
        }
    }
    return uri + "?immutable=1";
}

}  // namespace

// ---- ResultSet ----

ResultSet::~ResultSet() {
    if (owned_) sqlite3_finalize(statement_);
}

bool ResultSet::next() { return sqlite3_step(statement_) == SQLITE_ROW; }

int ResultSet::columnCount() const { return sqlite3_column_count(statement_); }

std::string ResultSet::columnName(int index) const {
    const char* name = sqlite3_column_name(statement_, index);
    return name ? name : "";
}

int ResultSet::columnIndex(std::string_view name) const {
    const int n = columnCount();
    for (int i = 0; i < n; ++i) {
        const char* column = sqlite3_column_name(statement_, i);
        // SQLite's own comparison folds ASCII alone, as SQLite matches names; strncasecmp
        // would follow the session's locale, and a Turkish one keeps 'I' apart from 'i'.
        if (column && name.size() == strlen(column) &&
            sqlite3_strnicmp(column, name.data(), int(name.size())) == 0) {
            return i;
        }
    }
    return -1;
}

bool ResultSet::columnIsNull(std::string_view name) const {
    const int index = columnIndex(name);
    return index < 0 || sqlite3_column_type(statement_, index) == SQLITE_NULL;
}

ResultSet::Kind ResultSet::columnKind(int index) const {
    if (index < 0 || index >= columnCount()) return Kind::Null;
    switch (sqlite3_column_type(statement_, index)) {
        case SQLITE_NULL:
            return Kind::Null;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return Kind::Number;
        case SQLITE_BLOB:
            return Kind::Blob;
        default:
            break;
    }
    // SQLite's own reading, on a copy: the column's value may not be converted in place, and
    // only a copy may be handed to the function that tries.
    sqlite3_value* copy = sqlite3_value_dup(sqlite3_column_value(statement_, index));
    if (!copy) return Kind::Text;
    const int type = sqlite3_value_numeric_type(copy);
    sqlite3_value_free(copy);
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT ? Kind::Number : Kind::Text;
}

std::optional<std::string> ResultSet::stringForColumn(std::string_view name) const {
    return stringForColumnIndex(columnIndex(name));
}

std::optional<std::string> ResultSet::stringForColumnIndex(int index) const {
    if (index < 0 || index >= columnCount()) return std::nullopt;
    if (sqlite3_column_type(statement_, index) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    const int bytes = sqlite3_column_bytes(statement_, index);
    return text ? std::string(text, size_t(bytes)) : std::string();
}

int64_t ResultSet::longLongIntForColumn(std::string_view name) const {
    return longLongIntForColumnIndex(columnIndex(name));
}

int64_t ResultSet::longLongIntForColumnIndex(int index) const {
    if (index < 0 || index >= columnCount()) return 0;
    return sqlite3_column_int64(statement_, index);
}

uint64_t ResultSet::unsignedLongLongIntForColumnIndex(int index) const {
    return uint64_t(longLongIntForColumnIndex(index));
}

int ResultSet::intForColumn(std::string_view name) const {
    return int(longLongIntForColumn(name));
}

double ResultSet::doubleForColumn(std::string_view name) const {
    const int index = columnIndex(name);
    if (index < 0) return 0;
    return sqlite3_column_double(statement_, index);
}

bool ResultSet::boolForColumn(std::string_view name) const {
    return longLongIntForColumn(name) != 0;
}

// ---- Database ----

Database::Database(std::filesystem::path path) : path_(std::move(path)) {}

Database::~Database() { close(); }

void Database::close() {
    if (db_) {
        // Asked of the file SQLite holds, which a checkpoint would write, not of the path.
        sqlite3_file* file = nullptr;
        sqlite3_int64 size = -1;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK &&
            file && file->pMethods && file->pMethods->xFileSize(file, &size) == SQLITE_OK &&
            size == 0)
            sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close_v2(db_);
    }
    db_ = nullptr;
    closedErrorCode_ = 0;
    closedSystemError_ = 0;
    opened_.reset();
}

namespace {

bool isFilePath(const std::filesystem::path& path) { return path != ":memory:" && !path.empty(); }

}  // namespace

bool Database::inTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }

std::optional<Companion> companionNotAFile(const std::filesystem::path& database) {
    const std::pair<const char*, const char*> companions[] = {
        {"-journal", "journal"}, {"-wal", "write-ahead log"}, {"-shm", "shared index"}};
    for (const auto& [suffix, role] : companions) {
        std::filesystem::path path = database.string() + suffix;
        std::error_code ec;
        // A companion that cannot be looked at is left for SQLite to report.
        const auto type = std::filesystem::status(path, ec).type();
        if (type != std::filesystem::file_type::not_found &&
            type != std::filesystem::file_type::none &&
            type != std::filesystem::file_type::regular)
            return Companion{std::move(path), role};
    }
    return std::nullopt;
}

bool Database::open(Mode mode) {
    if (db_) return true;
    closedSystemError_ = 0;
    if (isFilePath(path_) && companionNotAFile(path_)) {
        closedErrorCode_ = SQLITE_CANTOPEN;
        return false;
    }
    // Opened for reading alone, a pipe holds the thread until a program writes to it (maybe
    // never); opened for writing too, it fails at once of itself. What cannot be looked at, or
    // is missing, is left for SQLite to report.
    if (mode != Mode::ReadWriteCreate && isFilePath(path_)) {
        std::error_code ec;
        const auto type = std::filesystem::status(path_, ec).type();
        if (type != std::filesystem::file_type::not_found &&
            type != std::filesystem::file_type::none &&
            type != std::filesystem::file_type::regular) {
            closedErrorCode_ = SQLITE_CANTOPEN;
            return false;
        }
    }
    int flags = mode == Mode::ReadWriteCreate ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                              : SQLITE_OPEN_READONLY;
    std::string name = path_.string();
    if (mode == Mode::Immutable) {
        flags |= SQLITE_OPEN_URI;
        name = immutableFileUri(path_);
    }
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        closedErrorCode_ = rc;
        closedSystemError_ = handle ? sqlite3_system_errno(handle) : 0;
        sqlite3_close_v2(handle);
        return false;
    }
    // A file that is not a database only shows itself on the first read. One that another
    // program holds is kept: it is a database, free again later, and the caller can tell from
    // the last failure. The read waits a moment, long enough for another copy of the program to
    // make its table in a new file, which would otherwise pass for a file held for good; not
    // the seconds a statement waits, which would hold the start.
    sqlite3_busy_timeout(handle, 200);
    const int probe =
        sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (probe != SQLITE_OK && probe != SQLITE_BUSY && probe != SQLITE_LOCKED) {
        closedErrorCode_ = sqlite3_errcode(handle);
        closedSystemError_ = sqlite3_system_errno(handle);
        sqlite3_close_v2(handle);
        return false;
    }
    db_ = handle;
    // SQLite follows links once, as it opens: what the path leads to is kept to tell when a
    // link on it is later put to point elsewhere.
    struct stat opened {};
    if (isFilePath(path_) && ::stat(path_.c_str(), &opened) == 0)
        opened_ = FileIdentity{uint64_t(opened.st_dev), uint64_t(opened.st_ino)};
    sqlite3_busy_timeout(db_, 2000);
    if (trace_) setTraceCallback(trace_);
    return true;
}

bool Database::backupTo(const std::filesystem::path& target) {
    if (!db_) {
        closedErrorCode_ = SQLITE_MISUSE;
        return false;
    }
    sqlite3* copy = nullptr;
    if (sqlite3_open_v2(target.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        sqlite3_close_v2(copy);
        return false;
    }
    // As at the open: a file another program holds is not worth holding the start for.
    sqlite3_busy_timeout(db_, 200);
    bool done = false;
    if (sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db_, "main")) {
        done = sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        done = sqlite3_backup_finish(backup) == SQLITE_OK && done;
    }
    sqlite3_busy_timeout(db_, 2000);
    done = sqlite3_close_v2(copy) == SQLITE_OK && done;
    return done;
}

sqlite3_stmt* Database::prepare(std::string_view sql) {
    if (!db_) {
        closedErrorCode_ = SQLITE_MISUSE;
        return nullptr;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

bool Database::step(sqlite3_stmt* statement) {
    int rc;
    do {
        rc = sqlite3_step(statement);
    } while (rc == SQLITE_ROW);
    // Finalising keeps the step's error as the connection's last error.
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

bool Database::executeUpdate(std::string_view sql, const std::vector<Value>& arguments) {
    sqlite3_stmt* statement = prepare(sql);
    if (!statement) return false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (bindValue(statement, int(i) + 1, arguments[i]) != SQLITE_OK) {
            sqlite3_finalize(statement);
            return false;
        }
    }
    return step(statement);
}

bool Database::executeUpdate(std::string_view sql, const NamedValues& parameters) {
    sqlite3_stmt* statement = prepare(sql);
    if (!statement) return false;
    for (const auto& [key, value] : parameters) {
        const std::string name = ":" + key;
        const int index = sqlite3_bind_parameter_index(statement, name.c_str());
        if (index == 0) continue;  // a key the statement does not name binds nothing
        if (bindValue(statement, index, value) != SQLITE_OK) {
            sqlite3_finalize(statement);
            return false;
        }
    }
    return step(statement);
}

std::unique_ptr<ResultSet> Database::executeQuery(std::string_view sql,
                                                  const std::vector<std::string>& arguments) {
    sqlite3_stmt* statement = prepare(sql);
    if (!statement) return nullptr;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (bindValue(statement, int(i) + 1, arguments[i]) != SQLITE_OK) {
            sqlite3_finalize(statement);
            return nullptr;
        }
    }
    return std::unique_ptr<ResultSet>(new ResultSet(statement, true));
}

std::unique_ptr<PreparedQuery> Database::prepareQuery(std::string_view sql) {
    sqlite3_stmt* statement = prepare(sql);
    if (!statement) return nullptr;
    return std::unique_ptr<PreparedQuery>(new PreparedQuery(statement));
}

// ---- PreparedQuery ----

PreparedQuery::~PreparedQuery() { sqlite3_finalize(rows_.statement_); }

ResultSet* PreparedQuery::run(const std::vector<Value>& arguments) {
    sqlite3_stmt* statement = rows_.statement_;
    reset();
    sqlite3_clear_bindings(statement);
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (bindValue(statement, int(i) + 1, arguments[i]) != SQLITE_OK) return nullptr;
    }
    return &rows_;
}

void PreparedQuery::reset() { sqlite3_reset(rows_.statement_); }

int Database::lastErrorCode() const {
    if (!db_) return closedErrorCode_;
    const int code = sqlite3_errcode(db_);
    return code == SQLITE_ROW || code == SQLITE_DONE ? 0 : code;
}

bool Database::lastFailureMayPass() const {
    if (!db_) return false;
    switch (lastErrorCode() & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return true;
        default:
            return false;
    }
}

bool Database::lastFailureWasReadOnly() const {
    return db_ && (sqlite3_extended_errcode(db_) & 0xff) == SQLITE_READONLY;
}

bool Database::lastFailureWasDamage() const {
    const int code = lastErrorCode() & 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

bool Database::lastFailureWasFull() const { return (lastErrorCode() & 0xff) == SQLITE_FULL; }

bool Database::fileHasMoved() const {
    if (!db_) return false;
    // SQLite looks at the file the links led to when it opened, which is still there when a
    // link was put to point elsewhere (the data folder, or the file itself, put to a restored
    // backup); the path as it leads now tells. A path that cannot be looked at for another
    // cause (a folder that may not be searched) is no sign of a move.
    if (opened_) {
        struct stat now {};
        if (::stat(path_.c_str(), &now) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return true;
        } else if (uint64_t(now.st_dev) != opened_->device ||
                   uint64_t(now.st_ino) != opened_->inode) {
            return true;
        } else if (now.st_size == 0 && fileWasEmptied()) {
            return true;
        }
    }
    int moved = 0;
    return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved != 0;
}

bool Database::fileWasEmptied() const {
    if (!db_ || !opened_) return false;
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0 || now.st_size != 0 ||
        uint64_t(now.st_dev) != opened_->device || uint64_t(now.st_ino) != opened_->inode)
        return false;
    // A WAL-mode file is never empty: its first page says it is one. A connection in rollback
    // mode reads an emptied file afresh and finds it empty by itself; it keeps no log.
    struct stat log {};
    return ::stat((path_.string() + "-wal").c_str(), &log) == 0;
}

std::string Database::lastErrorMessage() const {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(closedErrorCode_);
    // Out of descriptors SQLite says only that it could not open the file, which sends the
    // reader to the file's folder and permissions instead.
    const int system = db_ ? sqlite3_system_errno(db_) : closedSystemError_;
    if ((lastErrorCode() & 0xff) == SQLITE_CANTOPEN && (system == EMFILE || system == ENFILE))
        message += std::string(" (") + strerror(system) + ")";
    return message;
}

int64_t Database::lastInsertRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

int64_t Database::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

void Database::setTraceCallback(std::function<void(const std::string&)> callback) {
    trace_ = std::move(callback);
    if (!db_) return;
    if (!trace_) {
        sqlite3_trace_v2(db_, 0, nullptr, nullptr);
        return;
    }
    sqlite3_trace_v2(
        db_, SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* statement, void*) -> int {
            auto* self = static_cast<Database*>(context);
            const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
            if (self->trace_ && sql) self->trace_(sql);
            return 0;
        },
        this);
}

}  // namespace wv::sqlite
