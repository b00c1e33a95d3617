/*
 * Implements the cloud backend over an SQL store reached through SqlEngine, and runs each public
 * call as one transaction. Records, subscriptions, notifications, key-value entries and
 * per-installation controls all live in tables. Calls go through Impl::call or Impl::control,
 * which first run ensureOpen (connect, check the container, wait after failures) and turn any
 * SqlFailure into the result's error. Inside a call, admit records the caller's sighting and
 * applies the network, account and fault controls. Writes take the writers' lock, number
 * themselves with newChange and add notifications for matching subscriptions.
 */
#include "platform/cloudkit/SqlBackend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/cloudkit/Backoff.h"
#include "platform/cloudkit/ByteReader.h"
#include "platform/foundation/CNumbers.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/plist/Value.h"

namespace wv::ck {

namespace {

// Seconds since the epoch of the system clock, as a fraction: the timestamps written to
// installations, changes and log. The waits between openings read `now` instead.
double wallTime() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The key that rows of a scope are kept under: the private scope is one per account, so account
// "u1" gives "private:u1", while every caller shares "public".
std::string scopeKey(const Caller& caller, Scope scope) {
    return scope == Scope::Private ? "private:" + caller.account : std::string("public");
}

// A change tag is the change's sequence number in lowercase hexadecimal, so 255 gives "ff"; every
// record saved by one request shares it.
std::string changeTag(int64_t seq) {
    char buffer[24];
    snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(seq));
    return buffer;
}

// Rows handed to a statement as one bound JSON array of objects (see SqlEngine::rowSet): a
// request of hundreds of records is then a handful of statements, not one per record. Every
// value travels as a JSON string.
class JsonRows {
  public:
    // Starts an object; a comma goes before every object but the first, which rows_ tells apart.
    void begin() {
        text_ += rows_++ ? ",{" : "{";
        first_ = true;
    }
    // The name goes in unescaped, and the callers here pass only literal names; the value is
    // quoted.
    void field(const char* name, const std::string& value) {
        if (!first_) text_ += ',';
        first_ = false;
        text_ += '"';
        text_ += name;
        text_ += "\":";
        quote(value);
    }
    void end() { text_ += '}'; }
    // The whole array: two rows give [{"id":"3"},{"id":"7"}], and no rows give [].
    SqlValue value() const { return "[" + text_ + "]"; }

  private:
    void quote(const std::string& value) {
        text_ += '"';
        for (unsigned char c : value) {
            if (c == '"' || c == '\\') {
                text_ += '\\';
                text_ += char(c);
            } else if (c < 0x20) {
                char buffer[8];
                snprintf(buffer, sizeof buffer, "\\u%04x", c);
                text_ += buffer;
            } else {
                text_ += char(c);
            }
        }
        text_ += '"';
    }

    std::string text_;
    size_t rows_ = 0;
    bool first_ = true;
};

// Builds the 64-bit integer alternative of SqlValue explicitly, so numbers made from bools or ints
// are bound as integers.
SqlValue integerValue(int64_t v) { return v; }

// No record is saved under such a name, and none can be looked up by it: a server refuses the
// byte in text, and SQLite's JSON reads a name only up to it, so another record's could match.
// One put in the store by hand is left out as a record that cannot be read.
bool holdsNul(const std::string& name) { return name.find('\0') != std::string::npos; }
bool holdsNul(const RecordID& id) { return holdsNul(id.recordName()) || holdsNul(id.zoneName()); }
const char* const kNulInName = "its name holds a NUL byte";

// The names of `ids` as rows of a "zone" and a "name" column; none that holds a NUL.
SqlValue namesOf(const std::vector<RecordID>& ids) {
    JsonRows rows;
    for (const auto& id : ids) {
        if (holdsNul(id)) continue;
        rows.begin();
        rows.field("zone", id.zoneName());
        rows.field("name", id.recordName());
        rows.end();
    }
    return rows.value();
}

// "n of m records failed", listing them; none when nothing failed.
std::optional<Error> partialFailure(std::vector<Error> failures, size_t total) {
    // Two failures out of five records, for example, give "2 of 5 records failed", with both
    // failures kept as partial errors.
    if (failures.empty()) return std::nullopt;
    Error e(ErrorCode::PartialFailure,
            std::to_string(failures.size()) + " of " + std::to_string(total) + " records failed");
    e.partialErrors = std::move(failures);
    return e;
}

// The columns of a row set that names records by zone and name, the shape namesOf builds.
const std::vector<SqlColumn> kNameColumns = {{"zone", SqlColumn::Text}, {"name", SqlColumn::Text}};

// An installation's controls as its row holds them; status is none where the column is NULL, which
// account() reads as Available.
struct InstallationState {
    std::optional<AccountStatus> status;
    bool networkDown = false;
    bool registered = false;
    // The id of the newest notification this installation was told of by a poll.
    int64_t pushCursor = 0;
    // While set, a write by this installation waits after its commit (see holdIfAsked).
    bool hold = false;
};

// A fault armed for records, consumed in memory over one request and written back once.
struct RecordFault {
    int64_t id;
    std::string recordName;
    // Uses left, lowered in memory as the request takes them.
    int64_t remaining;
    ErrorCode code;
    // Set once a use is taken, so writeBack writes only the faults that changed.
    bool used = false;
};

// A record's row, without its fields.
struct Stored {
    int64_t id;
    std::string zone, name, type, tag;
};

// Maps a notification reason to the subscription option bit that fires on it; any reason other
// than creation or update counts as deletion.
int reasonOption(int reason) {
    return reason == QueryNotification::RecordCreated   ? Subscription::FiresOnRecordCreation
           : reason == QueryNotification::RecordUpdated ? Subscription::FiresOnRecordUpdate
                                                        : Subscription::FiresOnRecordDeletion;
}

// A field as stored: the value of its declared type, or why it has none. Values come as the
// engine keeps them: of their own kind, or as text (a server keeps every value as text).
std::optional<FieldValue> decodeField(const std::string& type, const SqlValue& value,
                                      std::string& why) {
    // The text alternative is kept for the fallbacks below: a value stored as text is parsed by
    // its declared type.
    const auto* text = std::get_if<std::string>(&value);
    if (type == "int64") {
        if (const auto* i = std::get_if<int64_t>(&value)) return *i;
        // The whole text must be a number in range: "42" gives 42, while "42x", an empty text or a
        // number past int64 falls through and sets why.
        if (text && !text->empty()) {
            char* end = nullptr;
            errno = 0;
            const long long v = std::strtoll(text->c_str(), &end, 10);
            if (!*end && !errno) return int64_t(v);
        }
    } else if (type == "double") {
        if (const auto* d = std::get_if<double>(&value)) return *d;
        // An integer stored under a double field is widened.
        if (const auto* i = std::get_if<int64_t>(&value)) return double(*i);
        if (text && !text->empty()) {
            char* end = nullptr;
            // Anything left after the number refuses the text.
            const double v = decimalFromText(text->c_str(), &end);
            if (!*end) return v;
        }
    } else if (type == "string") {
        // A string field takes only text; an integer or double under it falls through to the
        // reasons below.
        if (text) return *text;
    } else {
        why = "of unknown type \"" + type + "\"";
        return std::nullopt;
    }
    // Here the value is of the wrong kind or could not be parsed. A NULL is named as holding
    // nothing; any other value is quoted as the engine renders it to text, through a one-cell
    // SqlRows.
    if (std::holds_alternative<std::monostate>(value)) {
        why = "of type \"" + type + "\" holds nothing";
    } else {
        SqlRows one;
        one.rows.push_back({value});
        why = "of type \"" + type + "\" holds \"" + one.textOrEmpty(0, 0) + "\"";
    }
    return std::nullopt;
}

// Why a field of `record` is larger than a stored record may hold; none when none is.
std::optional<std::string> oversizedField(const Record& record) {
    // Only string values are measured; the first over kMaxFieldBytes is named.
    for (const auto& [key, value] : record.fields()) {
        const auto* text = std::get_if<std::string>(&value);
        if (text && int64_t(text->size()) > SqlBackend::kMaxFieldBytes) {
            return "field \"" + key + "\" holds " + std::to_string(text->size()) +
                   " bytes, more than the " + std::to_string(SqlBackend::kMaxFieldBytes) +
                   " a field may";
        }
    }
    return std::nullopt;
}

// A field as the store keeps it: SQLite keeps the three kinds as they are.
SqlValue fieldValue(const FieldValue& value) {
    // Each FieldValue alternative converts to the SqlValue alternative of the same kind.
    return std::visit([](const auto& v) -> SqlValue { return v; }, value);
}

}  // namespace

// The state and helpers that SqlBackend's public calls share.
struct SqlBackend::Impl {
    SqlEngine& engine;
    std::string container;
    // A store that could not be opened (or connected to) is tried again only after a wait,
    // and until then every call gets the failure without touching it: the installation as a
    // whole makes one attempt per wait, however many calls it makes.
    Backoff opening;
    // The last opening failure, handed to every call until `opening` says another attempt is due.
    std::optional<Error> openFailure;
    bool checked = false;            // the container was checked on the session in use
    // A dump restored over the tables (`pg_restore --clean`, or tables dropped and made again)
    // leaves the session open: what the store's incarnation is, looked at again now and then,
    // tells such a container apart without a new connection. Before then, what is saved goes
    // into the restored container and is sent again once it is known for another.
    static constexpr double kIncarnationCheckInterval = 10;
    // The clock of the incarnation checks; setClock sets it and the clock of `opening` together.
    std::function<double()> now = Backoff::steadyNow;
    std::string incarnation;   // as the last check found it
    double incarnationSeenAt = 0;  // on now's scale
    // Set by interrupt() to end a holdIfAsked wait.
    std::atomic<bool> interrupted{false};
    // When off, a failed opening is not logged, whatever a call asks.
    bool announcesRetries = true;
    // identity may be read through SqlBackend::identity() while checkContainer writes it, so both
    // sides take this lock.
    mutable std::mutex identityMutex;
    std::string identity;

    Impl(SqlEngine& e, std::string c) : engine(e), container(std::move(c)) {}

    // Begins on construction and rolls back on destruction unless commit() ran, so an exception
    // leaving a call body undoes its statements.
    class Transaction {
      public:
        Transaction(SqlEngine& engine, TransactionKind kind) : engine_(engine) {
            engine_.begin(kind);
        }
        ~Transaction() {
            if (!done_) engine_.rollback();
        }
        void commit() {
            done_ = true;
            engine_.commit();
        }

      private:
        SqlEngine& engine_;
        bool done_ = false;
    };

    SqlRows exec(const std::string& sql, const std::vector<SqlValue>& params = {}) {
        return engine.execute(sql, params);
    }

    // Throws BadContainer, the one code open() passes on as a refusal, with the store's location
    // appended.
    [[noreturn]] void refuse(const std::string& why) {
        throw SqlFailure{
            Error(ErrorCode::BadContainer, "refused: " + why + " (" + engine.location() + ")")};
    }

    // A store that cannot be reached now, or is refused (someone has to put it right), is
    // tried again after a wait that grows by the cause (see Backoff). A caller that reports
    // the failure itself and tries nothing again (the container tool) is not told of a retry
    // in the log: `announce` false, or announcesRetries.
    std::optional<Error> ensureOpen(bool announce = true) {
        // Within the wait after a failure the store is not touched: the cached failure comes back
        // at once.
        if (openFailure && !opening.due()) return openFailure;
        try {
            // connect() returning true marks a new session, whose container must be checked again.
            if (engine.connect()) checked = false;
            // At most once per kIncarnationCheckInterval on now's scale (a check at 100 puts off
            // the next until 110), the store's incarnation is compared with the last one found. A
            // change means the tables were replaced, and the container is checked again.
            if (checked && now() - incarnationSeenAt >= kIncarnationCheckInterval) {
                incarnationSeenAt = now();
                try {
                    if (engine.incarnation() != incarnation) checked = false;
                } catch (const SqlFailure&) {
                    // A session the server ended since the last call (a restart, a database
                    // dropped and made again) is made anew at once, as the next call does
                    // after a statement met it; only a store that cannot be reached waits.
                    if (!engine.connect()) throw;
                    checked = false;
                }
            }
            if (!checked) {
                checkContainer();
                checked = true;
            }
        } catch (const SqlFailure& failure) {
            openFailure = failure.error;
            // failed() gives the wait before the next attempt, which the log line rounds to whole
            // seconds.
            const double wait = opening.failed(failure.error);
            if (!announce || !announcesRetries) return openFailure;
            // Marked as logged once it is printed here.
            openFailure->logged = true;
            Log::print("cloud container unavailable: " + failure.error.description() +
                       "; trying again in " + std::to_string(std::lround(wait)) + " s");
            return openFailure;
        }
        // A success clears both the backoff and the cached failure.
        opening.succeeded();
        openFailure.reset();
        return std::nullopt;
    }

    void checkContainer();

    // The meta value of key, or an empty string where there is none.
    std::string meta(const std::string& key) {
        SqlRows r = exec("SELECT value FROM meta WHERE key = ?", {key});
        return r.count() ? r.text(0, 0) : std::string();
    }

    void setMeta(const std::string& key, const std::string& value) {
        exec(
            "INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET"
            " value = excluded.value",
            {key, value});
    }

    // A missing or non-numeric epoch is an internal failure, not zero.
    int64_t epoch() {
        const std::string text = meta("epoch");
        try {
            return std::stoll(text);
        } catch (...) {
            throw SqlFailure{Error(ErrorCode::InternalError, "the store's epoch is not a number")};
        }
    }

    // Notifications are never deleted, so no reader's token or push cursor can stand past
    // this; one that does was numbered before the ids started again (the table emptied by
    // hand, the store put back from an older copy).
    int64_t newestNotification(const std::string& account) {
        // 0 where the account has no notifications.
        SqlRows n =
            exec("SELECT coalesce(max(id), 0) FROM notifications WHERE account = ?", {account});
        return n.count() ? n.integer(0, 0) : 0;
    }

    static std::string renumberedKey(const std::string& account) { return "renumbered:" + account; }

    // What the account's change tokens carry as their epoch: the store's, and how often its
    // notifications were found numbered anew. Both only grow, so a token made before either
    // changed never matches again.
    uint64_t tokenEpoch(const std::string& account) {
        // No entry means no renumbering yet. Epoch 3 with two renumberings gives 5; since both
        // parts only rise, the sum rises whenever either does.
        int64_t renumbered = 0;
        try {
            const std::string text = meta(renumberedKey(account));
            if (!text.empty()) renumbered = std::stoll(text);
        } catch (...) {
            throw SqlFailure{
                Error(ErrorCode::InternalError, "the store's renumbering count is not a number")};
        }
        return static_cast<uint64_t>(epoch()) + static_cast<uint64_t>(renumbered);
    }

    // The account's notifications were seen numbered anew, by a push cursor or a token that
    // stands past the newest. A token of a reader that had read less stands among the new ids,
    // where it would pass over the notifications below it: every token handed out before now
    // expires. The push cursors past the newest start again from the beginning, so their
    // installations hear of what is there now, and no later poll takes them for another
    // renumbering. `byToken`: a token was the sign, which expires the tokens even where no
    // cursor stands past.
    void notificationsNumberedAnew(const std::string& account, bool byToken) {
        // Under the writers' lock, so two installations noticing it at once do not both count it.
        // The second finds no cursor past the newest and, unless a token was the sign, adds
        // nothing.
        Transaction txn(engine, TransactionKind::Change);
        engine.lockWriters();
        const int64_t newest = newestNotification(account);
        SqlRows moved = exec(
            "UPDATE installations SET push_cursor = 0 WHERE account = ? AND push_cursor > ?"
            " RETURNING id",
            {account, newest});
        // Another installation's poll may have seen it first and moved the cursors back.
        if (moved.count() || byToken) {
            const std::string key = renumberedKey(account);
            // A missing counter starts at 1; an existing one, held as text, is raised as an
            // integer.
            exec(
                "INSERT INTO meta(key, value) VALUES(?, '1') ON CONFLICT(key) DO UPDATE SET"
                " value = CAST(CAST(meta.value AS INTEGER) + 1 AS TEXT)",
                {key});
        }
        txn.commit();
    }

    // A control-surface setting, or fallback where the settings table has none.
    std::string setting(const std::string& key, const std::string& fallback) {
        SqlRows r = exec("SELECT value FROM settings WHERE key = ?", {key});
        return r.count() ? r.text(0, 0) : fallback;
    }

    // Only positive numbers count: "0", "-3", "abc" or an absent setting each give fallback.
    int64_t settingNumber(const std::string& key, int64_t fallback) {
        const std::string text = setting(key, "");
        if (text.empty()) return fallback;
        try {
            const int64_t value = std::stoll(text);
            return value > 0 ? value : fallback;
        } catch (...) {
            return fallback;
        }
    }

    // Reads the first row's columns in the order that touch() and state() select them; with no
    // row, every control keeps its default.
    static InstallationState stateFrom(const SqlRows& r) {
        InstallationState st;
        if (r.count()) {
            if (!r.isNull(0, 0)) st.status = static_cast<AccountStatus>(r.integer(0, 0));
            st.networkDown = r.integer(0, 1) != 0;
            st.registered = r.integer(0, 2) != 0;
            st.pushCursor = r.integer(0, 3);
            st.hold = r.integer(0, 4) != 0;
        }
        return st;
    }

    // Records the installation's sighting and returns its controls.
    InstallationState touch(const Caller& caller) {
        // first_seen is written only when the row is made; a later call updates account and
        // last_seen. The RETURNING clause hands back the controls in the same statement.
        const double now = wallTime();
        SqlRows r = exec(
            "INSERT INTO installations(id, account, first_seen, last_seen) VALUES(?, ?, ?, ?)"
            " ON CONFLICT(id) DO UPDATE SET account = excluded.account,"
            " last_seen = excluded.last_seen"
            " RETURNING account_status, network_down, registered, push_cursor, hold",
            {caller.installation, caller.account, now, now});
        // Starts listening on the caller's account, the name engine.announce is given elsewhere
        // here.
        engine.listen(caller.account);
        return stateFrom(r);
    }

    // The controls, read without recording a sighting: poll's read transaction and holdIfAsked's
    // wait use it.
    InstallationState state(const std::string& installation) {
        return stateFrom(
            exec("SELECT account_status, network_down, registered, push_cursor, hold"
                 " FROM installations WHERE id = ?",
                 {installation}));
    }

    // A network marked down comes before everything, then an empty account name gives NoAccount;
    // otherwise the status set for the installation, or Available where none is set.
    static AccountResult account(const Caller& caller, const InstallationState& st) {
        if (st.networkDown) {
            return {AccountStatus::CouldNotDetermine,
                    Error(ErrorCode::NetworkUnavailable, "the network is down")};
        }
        if (caller.account.empty()) return {AccountStatus::NoAccount, std::nullopt};
        return {st.status.value_or(AccountStatus::Available), std::nullopt};
    }

    // Takes one armed fault of `kind` for the caller. The test of what remains is repeated by
    // the update itself, so two installations never both take the last use of a fault.
    std::optional<Error> takeFault(const Caller& caller, const std::string& kind) {
        // The subquery picks the oldest fault with uses left for this installation or for every
        // one ("*"), leaving out per-record faults; an error name the program does not know
        // becomes InternalError.
        SqlRows r = exec(
            "UPDATE faults SET remaining = remaining - 1 WHERE id = (SELECT id FROM faults"
            " WHERE (installation = ? OR installation = '*') AND kind = ? AND record_name = ''"
            " AND remaining > 0 ORDER BY id LIMIT 1) AND remaining > 0 RETURNING error",
            {caller.installation, kind});
        if (!r.count()) return std::nullopt;
        const ErrorCode code = errorCodeNamed(r.text(0, 0)).value_or(ErrorCode::InternalError);
        return Error(code, "injected by the control surface");
    }

    std::vector<RecordFault> recordFaults(const Caller& caller) {
        // Read with the engine's locking clause, so another request cannot take the same uses
        // while this one lowers them in memory.
        SqlRows r = exec(
            "SELECT id, record_name, remaining, error FROM faults WHERE (installation = ? OR"
            " installation = '*') AND kind = 'record' AND remaining > 0 ORDER BY id" +
                engine.lockingClause(),
            {caller.installation});
        std::vector<RecordFault> faults;
        for (size_t i = 0; i < r.count(); ++i) {
            faults.push_back({r.integer(i, 0), r.text(i, 1), r.integer(i, 2),
                              errorCodeNamed(r.text(i, 3)).value_or(ErrorCode::InternalError)});
        }
        return faults;
    }

    // Takes one use from the first fault for this name that has uses left: a fault with 2
    // remaining fails the first two saves or fetches of that name in the request.
    static std::optional<Error> takeRecordFault(std::vector<RecordFault>& faults,
                                                const std::string& name) {
        for (auto& f : faults) {
            if (f.recordName == name && f.remaining > 0) {
                --f.remaining;
                f.used = true;
                return Error(f.code, "injected by the control surface");
            }
        }
        return std::nullopt;
    }

    // Runs inside the request's transaction, so a rollback also restores the counts.
    void writeBack(const std::vector<RecordFault>& faults) {
        for (const auto& f : faults) {
            if (f.used) exec("UPDATE faults SET remaining = ? WHERE id = ?", {f.remaining, f.id});
        }
    }

    // The controls every call passes first: network, account, then an armed fault.
    std::optional<Error> admit(const Caller& caller, const std::string& kind, bool needsAccount) {
        // The sighting is written before any refusal, so an installation refused for its account
        // is still recorded.
        const InstallationState st = touch(caller);
        const AccountResult acct = account(caller, st);
        if (acct.error) return acct.error;
        if (needsAccount && acct.status != AccountStatus::Available) {
            return Error(ErrorCode::NotAuthenticated, "no available account for this installation");
        }
        return takeFault(caller, kind);
    }

    void log(const Caller& caller, const std::string& operation, const std::string& detail,
             const std::optional<Error>& error) {
        // Each call logs its operation and outcome ("ok" or the error's description) in the
        // store's log table.
        exec(
            "INSERT INTO log(at, installation, account, operation, detail, outcome)"
            " VALUES(?, ?, ?, ?, ?, ?)",
            {wallTime(), caller.installation, caller.account, operation, detail,
             error ? error->description() : std::string("ok")});
    }

    // Under the writers' lock.
    int64_t newChange(const Caller& caller, const std::string& operation) {
        // The number from engine.nextSequence() is recorded in changes; it also becomes the change
        // tag, or the seq, of what this change writes.
        const int64_t seq = engine.nextSequence();
        exec(
            "INSERT INTO changes(seq, at, installation, account, operation)"
            " VALUES(?, ?, ?, ?, ?)",
            {seq, wallTime(), caller.installation, caller.account, operation});
        return seq;
    }

    // After a commit, a held installation waits here until released, as if the reply were
    // still on its way.
    void holdIfAsked(const Caller& caller) {
        // A failure reading or writing the row ends the wait quietly, and the reply goes out as if
        // not held.
        try {
            if (!state(caller.installation).hold) return;
            // held shows the installation as waiting in the installations table; it is cleared
            // when the wait ends.
            setHeld(caller.installation, true);
            while (!interrupted.load()) {
                // Looks every 10 ms until the hold is released or interrupt() is called.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (!state(caller.installation).hold) break;
            }
            setHeld(caller.installation, false);
        } catch (const SqlFailure&) {
        }
    }

    void setHeld(const std::string& installation, bool held) {
        exec("UPDATE installations SET held = ? WHERE id = ?",
             {integerValue(held ? 1 : 0), installation});
    }

    // Where a reader of the account's key-value entries starts. A cursor past the newest entry
    // was not read in this container (it is kept from one that stood in its place before, with
    // numbers that went further, or was edited): read on from there, it would pass over every
    // entry written until the numbers reach it. It starts from the beginning, as a change token
    // past the newest notification is expired.
    static int64_t keyValuesFrom(int64_t cursor, int64_t newest) {
        // Cursor 12 with newest 8 reads from 0; cursor 5 with newest 8 reads on from 5.
        return cursor > newest ? 0 : cursor;
    }

    // Query cursors and change tokens carry this to name their container and scope; the newline
    // keeps the two names apart.
    uint64_t scopeFingerprint(const std::string& key) const {
        return fingerprint(container + "\n" + key);
    }

    // A row set u of integer ids, bound to a JSON array of {"id":...} objects.
    std::string idSet() const { return engine.rowSet("u", {{"id", SqlColumn::Integer}}); }
    // The records (t) of a scope named by a row set of zones and names: its value, then the
    // scope, are bound.
    std::string namedRecords() const {
        return engine.lookup(engine.rowSet("x", kNameColumns), "records",
                             "t.scope = ? AND t.zone = x.zone AND t.name = x.name");
    }

    // Builds the records of `rows` with their fields, in the order of `rows`. A record whose
    // fields cannot be read comes back as none, named in the log: it must not keep its
    // neighbours from their readers.
    std::vector<std::optional<Record>> loadRecords(const std::vector<Stored>& rows) {
        std::vector<std::optional<Record>> records;
        // No rows, no statement.
        if (rows.empty()) return records;
        JsonRows ids;
        for (const auto& s : rows) {
            ids.begin();
            ids.field("id", std::to_string(s.id));
            ids.end();
        }
        // The value column comes back NULL for a field over kMaxFieldBytes, so an oversized value
        // is not fetched; the length column beside it tells why the value is missing.
        const std::string size = engine.byteLength("t.value");
        SqlRows f = exec("SELECT t.record, t.key, t.type, CASE WHEN " + size +
                             " > ? THEN NULL ELSE t.value END, " + size + " FROM " +
                             engine.lookup(engine.rowSet("x", {{"id", SqlColumn::Integer}}),
                                           "fields", "t.record = x.id") +
                             " ORDER BY t.record, t.position",
                         {integerValue(kMaxFieldBytes), ids.value()});
        // Field rows grouped by record id, each group in position order as the statement sorts
        // them.
        std::unordered_map<int64_t, std::vector<size_t>> byRecord;
        for (size_t i = 0; i < f.count(); ++i) byRecord[f.integer(i, 0)].push_back(i);
        for (const auto& s : rows) {
            Record record(s.type, RecordID(s.name, s.zone));
            record.setRecordChangeTag(s.tag);
            // A NUL in the zone or name makes the record unreadable before any field is looked at.
            std::string why = holdsNul(s.name) || holdsNul(s.zone) ? kNulInName : "";
            for (size_t i : byRecord[s.id]) {
                if (!why.empty()) break;
                const std::string key = f.textOrEmpty(i, 1);
                // A NULL length goes with a NULL value, which decodeField then refuses.
                if (!f.isNull(i, 4) && f.integer(i, 4) > kMaxFieldBytes) {
                    why = "field \"" + key + "\" holds " + std::to_string(f.integer(i, 4)) +
                          " bytes, more than the " + std::to_string(kMaxFieldBytes) +
                          " a field may";
                    break;
                }
                auto value = decodeField(f.textOrEmpty(i, 2), f.value(i, 3), why);
                if (!value) {
                    why = "field \"" + key + "\" " + why;
                    break;
                }
                record.setObject(key, std::move(*value));
            }
            if (!why.empty()) {
                // The record is named in the log, and a none is kept in its place, so the result
                // still lines up with rows.
                Log::print("cloud record " + logText(s.name) +
                           " cannot be read, left out: " + logText(why, 400));
                records.push_back(std::nullopt);
            } else {
                records.push_back(std::move(record));
            }
        }
        return records;
    }

    // The stored rows of `ids` in `scope`, by zone and name.
    std::map<std::pair<std::string, std::string>, Stored> find(const std::string& scope,
                                                               const std::vector<RecordID>& ids) {
        std::map<std::pair<std::string, std::string>, Stored> found;
        if (ids.empty()) return found;
        // namesOf leaves out names with a NUL, so such names are never found.
        SqlRows r = exec("SELECT t.id, t.zone, t.name, t.type, t.change_tag FROM " + namedRecords(),
                         {namesOf(ids), scope});
        for (size_t i = 0; i < r.count(); ++i) {
            Stored s{r.integer(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.text(i, 4)};
            // Keyed by zone and name, the pair the caller's ids are looked up by.
            found[{s.zone, s.name}] = s;
        }
        return found;
    }

    // Adds the notifications of `changed` for the subscriptions they match: one per account
    // and change, however many equal subscriptions earlier programs left the account.
    std::set<std::string> notify(const Caller& caller, const std::string& scope, int64_t seq,
                                 const std::vector<std::pair<const Record*, int>>& changed) {
        std::set<std::string> announced;
        if (changed.empty()) return announced;
        // Only subscriptions whose predicate is true are read; one with a false predicate matches
        // no record.
        SqlRows subs = exec(
            "SELECT owner, subscription_id, record_type, options FROM subscriptions"
            " WHERE scope = ? AND predicate = 1 ORDER BY id",
            {scope});
        std::vector<std::vector<SqlValue>> rows;
        for (const auto& [record, reason] : changed) {
            // told is kept per record: an owner with several matching subscriptions gets one
            // notification, under the id of the earliest, as subs is ordered by id.
            std::set<std::string> told;
            for (size_t i = 0; i < subs.count(); ++i) {
                if (subs.text(i, 2) != record->recordType() ||
                    (subs.integer(i, 3) & reasonOption(reason)) == 0) {
                    continue;
                }
                const std::string owner = subs.text(i, 0);
                if (!told.insert(owner).second) continue;
                // The notification belongs to the owner's account and names the writing
                // installation as originator, which poll uses to leave out a writer's own changes.
                rows.push_back({owner, seq, subs.text(i, 1), record->recordID().zoneName(),
                                record->recordID().recordName(), integerValue(reason),
                                caller.installation});
                announced.insert(owner);
            }
        }
        engine.insertRows(
            "notifications",
            {"account", "seq", "subscription_id", "zone", "record_name", "reason", "originator"},
            rows);
        return announced;
    }

    // Runs body on a default Result. An opening failure alone is returned, and any exception from
    // body throws away what body filled in, leaving only the error; body's own Transaction rolls
    // back as the exception leaves it.
    template <class Result, class Body>
    Result call(Body&& body) {
        Result result;
        if (auto e = ensureOpen()) {
            result.error = *e;
            return result;
        }
        try {
            body(result);
        } catch (const SqlFailure& failure) {
            result = Result();
            result.error = failure.error;
        } catch (const std::exception& e) {
            result = Result();
            result.error = Error(ErrorCode::InternalError, e.what());
        }
        return result;
    }

    // The counterpart of call for the control surface: body runs in one change transaction, and
    // only an error comes back.
    std::optional<Error> control(const std::function<void()>& body) {
        if (auto e = ensureOpen()) return e;
        try {
            Transaction txn(engine, TransactionKind::Change);
            body();
            txn.commit();
        } catch (const SqlFailure& failure) {
            return failure.error;
        } catch (const std::exception& e) {
            return Error(ErrorCode::InternalError, e.what());
        }
        return std::nullopt;
    }

    // One control of an installation the store may not have seen yet.
    std::optional<Error> setControl(const std::string& installation, const std::string& column,
                                    const SqlValue& value) {
        return control([&] {
            const double now = wallTime();
            // An unknown installation gets a row with an empty account, so controls can be set
            // before its first call; touch() fills in the account later.
            exec(
                "INSERT INTO installations(id, account, first_seen, last_seen) VALUES(?, '', ?, ?)"
                " ON CONFLICT(id) DO NOTHING",
                {installation, now, now});
            exec("UPDATE installations SET " + column + " = ? WHERE id = ?", {value, installation});
        });
    }

    // Another subscription of the scope to the same query (its record type and predicate),
    // under the writers' lock; none when there is none, or the caller saves that one anew.
    std::optional<Subscription> sameQuery(const Caller& caller, Scope scope,
                                          const Subscription& subscription) {
        // Prefers the row with the caller's own subscription id, then the oldest of the same
        // query. When the caller saves "s2" where "s1" exists with the same type and predicate, s1
        // comes back and s2 is not saved.
        SqlRows s = exec(
            "SELECT subscription_id, record_type, predicate, options, content_available,"
            " sound_name FROM subscriptions WHERE scope = ? AND (subscription_id = ? OR"
            " (record_type = ? AND predicate = ?)) ORDER BY CASE WHEN subscription_id = ?"
            " THEN 0 ELSE 1 END, id LIMIT 1",
            {scopeKey(caller, scope), subscription.subscriptionID(), subscription.recordType(),
             integerValue(subscription.predicate().value() ? 1 : 0),
             subscription.subscriptionID()});
        // A row found under the caller's own id is saved anew, over the old one.
        if (!s.count() || s.text(0, 0) == subscription.subscriptionID()) return std::nullopt;
        return subscriptionFrom(s, 0);
    }

    // Under the writers' lock.
    void saveSubscription(const Caller& caller, Scope scope, const Subscription& subscription) {
        // The subscription's seq is the change that last saved it.
        const int64_t seq = newChange(caller, "save-subscription");
        // owner is not updated on conflict, so a row keeps the account that first saved it.
        exec(
            "INSERT INTO subscriptions(scope, owner, subscription_id, record_type, predicate,"
            " options, content_available, sound_name, seq) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)"
            " ON CONFLICT(scope, subscription_id) DO UPDATE SET"
            " record_type = excluded.record_type, predicate = excluded.predicate,"
            " options = excluded.options, content_available = excluded.content_available,"
            " sound_name = excluded.sound_name, seq = excluded.seq",
            {scopeKey(caller, scope), caller.account, subscription.subscriptionID(),
             subscription.recordType(), integerValue(subscription.predicate().value() ? 1 : 0),
             integerValue(subscription.options()),
             integerValue(subscription.notificationInfo().shouldSendContentAvailable ? 1 : 0),
             subscription.notificationInfo().soundName, seq});
    }

    // Reads the six columns in the order that sameQuery and fetchAllSubscriptions select them.
    Subscription subscriptionFrom(const SqlRows& s, size_t i) {
        Subscription sub(s.text(i, 0), s.text(i, 1), Predicate::withValue(s.integer(i, 2) != 0),
                         static_cast<int>(s.integer(i, 3)));
        sub.setNotificationInfo({s.integer(i, 4) != 0, s.text(i, 5)});
        return sub;
    }

    void modify(const Caller& caller, const std::string& key,
                const std::vector<Record>& recordsToSave,
                const std::vector<RecordID>& recordIDsToDelete, ModifyResult& r,
                std::set<std::string>& announced);
};

void SqlBackend::Impl::checkContainer() {
    // The incarnation and the time it was found are noted first, for ensureOpen's periodic
    // comparison.
    const std::string incarnation = engine.incarnation();
    this->incarnation = incarnation;
    incarnationSeenAt = now();
    Transaction txn(engine, TransactionKind::Change);
    engine.lockWriters();
    // Seeds a new store's meta; these inserts do nothing where the keys exist, so an existing
    // store keeps its values.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"schema", std::to_string(kSchemaVersion)},
             {"container", container},
             {"epoch", "1"}}) {
        exec("INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO NOTHING", {key, value});
    }
    const std::string schema = meta("schema");
    int version = 0;
    try {
        // A schema that is not a number refuses the store; an older version is accepted.
        version = std::stoi(schema);
    } catch (...) {
        refuse("the schema version \"" + schema + "\" is not a number");
    }
    if (version > kSchemaVersion) {
        refuse("schema version " + schema + " is newer than this program's " +
               std::to_string(kSchemaVersion));
    }
    const std::string held = meta("container");
    // A store seeded for another container is refused, for example one made for "a" opened as "b".
    if (held != container) refuse("holds container \"" + held + "\", not \"" + container + "\"");

    std::string identity = meta("identity");
    const std::string known = meta("incarnation");
    // Counts as rebuilt only when both the engine and meta have an incarnation and the two differ;
    // an engine that reports none never does, and the first check only records it.
    const bool rebuilt = !incarnation.empty() && !known.empty() && incarnation != known;
    if (rebuilt) {
        Log::print("cloud container " + engine.location() +
                   " was rebuilt from a copy of itself: it is taken as a new container");
    }
    // A new identity makes the store another container to its installations: InstallationFile's
    // cursor reads a container of another identity from its beginning.
    if (identity.empty() || rebuilt) {
        identity = RecordID::random().recordName();
        setMeta("identity", identity);
    }
    if (incarnation != known && !incarnation.empty()) setMeta("incarnation", incarnation);
    txn.commit();
    // Published only after the commit, under the lock that identity() reads with.
    std::lock_guard lock(identityMutex);
    this->identity = identity;
}

void SqlBackend::Impl::modify(const Caller& caller, const std::string& key,
                              const std::vector<Record>& recordsToSave,
                              const std::vector<RecordID>& recordIDsToDelete, ModifyResult& r,
                              std::set<std::string>& announced) {
    // The whole request runs under the writers' lock, so what it decides about existing rows holds
    // until it commits.
    engine.lockWriters();
    int64_t seq = 0;
    // The change row is made at the first thing the request really changes; a request in which
    // every record fails adds none, and seq stays 0.
    auto sequence = [&] { return seq ? seq : (seq = newChange(caller, "modify")); };
    std::vector<RecordFault> faults = recordFaults(caller);

    std::vector<RecordID> ids;
    for (const auto& record : recordsToSave) ids.push_back(record.recordID());
    for (const auto& id : recordIDsToDelete) ids.push_back(id);
    // Saves and deletes are looked up together, in one statement.
    const auto stored = find(key, ids);

    // What this request does, decided record by record as if one at a time.
    struct Known {
        bool exists;
        std::string type, tag;
        const Record* sentHere = nullptr;  // saved earlier in this request
        int64_t rowId = 0;
    };
    std::map<std::pair<std::string, std::string>, Known> known;
    // known starts from the stored rows and is updated as records are decided, so a later record
    // of the same name in this request sees the earlier one.
    for (const auto& [k, s] : stored) known[k] = {true, s.type, s.tag, nullptr, s.id};

    std::vector<Error> failures;
    std::vector<std::pair<const Record*, int>> changed;  // record, reason
    std::vector<const Record*> inserts, updates;
    std::vector<Stored> conflictRows;
    std::vector<size_t> conflictIndex;
    for (const Record& record : recordsToSave) {
        const RecordID& id = record.recordID();
        const std::pair<std::string, std::string> k{id.zoneName(), id.recordName()};
        // Checks run in this order: an injected fault, a NUL in the name, an oversized field, then
        // the change tag.
        if (auto fault = takeRecordFault(faults, id.recordName())) {
            fault->recordID = id;
            failures.push_back(*fault);
            continue;
        }
        if (holdsNul(id)) {
            Error e(ErrorCode::InvalidArguments,
                    "record " + logText(id.recordName()) + " not saved: " + kNulInName);
            e.recordID = id;
            failures.push_back(e);
            continue;
        }
        // Stored, it could never be read back (see loadRecords): no one would ever have it.
        if (auto why = oversizedField(record)) {
            Error e(ErrorCode::LimitExceeded, "record " + id.recordName() + " not saved: " + *why);
            e.recordID = id;
            failures.push_back(e);
            continue;
        }
        auto it = known.find(k);
        if (it != known.end() && it->second.exists) {
            Known& kn = it->second;
            // A record saved earlier in this request now has the request's tag, so a second save
            // must carry the tag the first got back. With stored tag "a", a first save with "a"
            // succeeds; a second save with "a" conflicts, and one with changeTag(seq) succeeds.
            const std::string currentTag = kn.sentHere ? changeTag(sequence()) : kn.tag;
            // A missing tag, or another record type, also conflicts with an existing record.
            if (!record.recordChangeTag() || *record.recordChangeTag() != currentTag ||
                kn.type != record.recordType()) {
                Error e(ErrorCode::ServerRecordChanged,
                        "record " + id.recordName() + " exists with another change tag");
                e.recordID = id;
                // The server's version is the copy saved earlier in this request; otherwise it is
                // loaded from the store below, for all such conflicts in one statement.
                if (kn.sentHere) {
                    Record server = *kn.sentHere;
                    server.setRecordChangeTag(currentTag);
                    e.serverRecord = server;
                } else {
                    conflictRows.push_back(
                        {kn.rowId, id.zoneName(), id.recordName(), kn.type, kn.tag});
                    conflictIndex.push_back(failures.size());
                }
                failures.push_back(e);
                continue;
            }
            // seq must exist before the saved copy takes changeTag(seq).
            sequence();
            if (kn.sentHere) {
                // Saved twice in one request: the later fields win.
                for (auto& u : inserts)
                    if (u == kn.sentHere) u = &record;
                for (auto& u : updates)
                    if (u == kn.sentHere) u = &record;
            } else {
                updates.push_back(&record);
            }
            kn.sentHere = &record;
            changed.emplace_back(&record, QueryNotification::RecordUpdated);
        } else {
            // A record with a tag claims to come from the server; where there is no row, it is
            // refused as unknown.
            if (record.recordChangeTag()) {
                Error e(ErrorCode::UnknownItem,
                        "record " + id.recordName() + " is not on the server");
                e.recordID = id;
                failures.push_back(e);
                continue;
            }
            sequence();
            inserts.push_back(&record);
            // known holds the new record with row id 0 until the insert below returns its id.
            known[k] = {true, record.recordType(), changeTag(seq), &record, 0};
            changed.emplace_back(&record, QueryNotification::RecordCreated);
        }
        // Each accepted record comes back to the caller with the request's tag.
        Record saved = record;
        saved.setRecordChangeTag(changeTag(seq));
        r.saved.push_back(std::move(saved));
    }
    // loaded follows the order of conflictRows, and conflictIndex maps each back to its failure; a
    // stored record that cannot be read leaves serverRecord empty.
    if (!conflictRows.empty()) {
        auto loaded = loadRecords(conflictRows);
        for (size_t i = 0; i < loaded.size(); ++i)
            failures[conflictIndex[i]].serverRecord = loaded[i];
    }
    // The lowered fault counts go into the same transaction as the writes.
    writeBack(faults);

    // Every record this request writes shares one tag; with nothing changed, seq is 0 and the tag
    // empty.
    const std::string tag = seq ? changeTag(seq) : std::string();
    if (!inserts.empty()) {
        JsonRows rows;
        int ord = 0;
        // ord lets the statement insert the rows in request order.
        for (const Record* rec : inserts) {
            rows.begin();
            rows.field("ord", std::to_string(ord++));
            rows.field("zone", rec->recordID().zoneName());
            rows.field("name", rec->recordID().recordName());
            rows.field("type", rec->recordType());
            rows.end();
        }
        // "WHERE true" keeps SQLite from reading what follows the SELECT as an upsert.
        SqlRows made = exec(
            "INSERT INTO records(scope, zone, name, type, change_tag, created_seq,"
            " modified_seq, creator) SELECT ?, x.zone, x.name, x.type, ?, ?, ?, ? FROM " +
                engine.rowSet("x", {{"ord", SqlColumn::Integer},
                                    {"zone", SqlColumn::Text},
                                    {"name", SqlColumn::Text},
                                    {"type", SqlColumn::Text}}) +
                " WHERE true ORDER BY x.ord RETURNING id, zone, name",
            {key, tag, seq, seq, caller.installation, rows.value()});
        // The ids returned replace the 0 placeholders in known, for the field rows below.
        for (size_t i = 0; i < made.count(); ++i)
            known[{made.text(i, 1), made.text(i, 2)}].rowId = made.integer(i, 0);
    }
    if (!updates.empty()) {
        JsonRows rows;
        for (const Record* rec : updates) {
            rows.begin();
            rows.field(
                "id", std::to_string(
                          known[{rec->recordID().zoneName(), rec->recordID().recordName()}].rowId));
            rows.end();
        }
        // An updated record keeps its row and creation number; its fields are all replaced below.
        exec("UPDATE records SET change_tag = ?, modified_seq = ? WHERE id IN (SELECT u.id FROM " +
                 idSet() + ")",
             {tag, seq, rows.value()});
        exec("DELETE FROM fields WHERE record IN (SELECT u.id FROM " + idSet() + ")",
             {rows.value()});
    }
    std::vector<std::vector<SqlValue>> fields;
    // Fields go in with the position of the order record.fields() gives, which loadRecords
    // restores.
    for (const auto* list : {&inserts, &updates}) {
        for (const Record* rec : *list) {
            const int64_t rowId =
                known[{rec->recordID().zoneName(), rec->recordID().recordName()}].rowId;
            int64_t position = 0;
            for (const auto& [fieldKey, value] : rec->fields()) {
                fields.push_back({rowId, position++, fieldKey, std::string(fieldTypeName(value)),
                                  fieldValue(value)});
            }
        }
    }
    engine.insertRows("fields", {"record", "position", "key", "type", "value"}, fields);

    std::vector<Record> gone;
    if (!recordIDsToDelete.empty()) {
        // One statement deletes them all; names with a NUL are left out of the set, so they are
        // never deleted.
        SqlRows deleted = exec("DELETE FROM records WHERE id IN (SELECT t.id FROM " +
                                   namedRecords() + ") RETURNING zone, name, type",
                               {namesOf(recordIDsToDelete), key});
        std::map<std::pair<std::string, std::string>, std::string> types;
        for (size_t i = 0; i < deleted.count(); ++i)
            types[{deleted.text(i, 0), deleted.text(i, 1)}] = deleted.text(i, 2);
        // Only ids whose row was deleted are notified, and erasing each entry found keeps an id
        // listed twice from being notified twice; every id asked for is reported deleted.
        for (const auto& id : recordIDsToDelete) {
            auto it = types.find({id.zoneName(), id.recordName()});
            if (it != types.end()) {
                sequence();
                gone.emplace_back(it->second, id);
                types.erase(it);
            }
            r.deleted.push_back(id);
        }
    }
    // changed takes pointers into gone only now that gone is complete, as growing it would have
    // moved its records.
    for (const Record& g : gone) changed.emplace_back(&g, QueryNotification::RecordDeleted);
    announced = notify(caller, key, seq, changed);

    // Only saves count in the total, since only saves produce failures.
    r.error = partialFailure(std::move(failures), recordsToSave.size());
}

SqlBackend::SqlBackend(std::unique_ptr<SqlEngine> engine, std::string containerIdentifier)
    : engine_(std::move(engine)),
      impl_(std::make_unique<Impl>(*engine_, std::move(containerIdentifier))) {}

SqlBackend::~SqlBackend() = default;

std::optional<Error> SqlBackend::open() {
    std::optional<Error> error = impl_->ensureOpen();
    // A store out of reach now is no refusal: the calls that follow try again themselves.
    if (error && error->code() != ErrorCode::BadContainer) return std::nullopt;
    return error;
}

// Prepares the store through the engine, then opens it without logging the retry, for a caller
// that reports failures itself.
std::optional<Error> SqlBackend::create() {
    try {
        engine_->prepare();
    } catch (const SqlFailure& failure) {
        return failure.error;
    }
    return impl_->ensureOpen(false);
}

std::string SqlBackend::identity() const {
    std::lock_guard lock(impl_->identityMutex);
    return impl_->identity;
}

std::string SqlBackend::location() const { return engine_->location(); }

void SqlBackend::setAnnouncesRetries(bool on) { impl_->announcesRetries = on; }

// Ends a held call's wait; the flag stays set, so later holds end at once too.
void SqlBackend::interrupt() { impl_->interrupted = true; }

void SqlBackend::setChangeHandler(std::function<void()> handler) {
    engine_->setChangeHandler(std::move(handler));
}

// Sets the one clock that both the incarnation checks and the waits between openings read.
void SqlBackend::setClock(std::function<double()> now) {
    impl_->now = now;
    impl_->opening.setClock(std::move(now));
}

AccountResult SqlBackend::accountStatus(const Caller& caller) {
    auto& d = *impl_;
    // The account fault is taken only when the account could be told; it makes the status one that
    // cannot be determined.
    return d.call<AccountResult>([&](AccountResult& result) {
        Impl::Transaction txn(d.engine, TransactionKind::Bookkeeping);
        const InstallationState st = d.touch(caller);
        result = Impl::account(caller, st);
        if (!result.error) {
            if (auto fault = d.takeFault(caller, "account")) {
                result = {AccountStatus::CouldNotDetermine, fault};
            }
        }
        // The commit keeps the sighting and any fault use.
        txn.commit();
    });
}

std::optional<Error> SqlBackend::registerForPushes(const Caller& caller) {
    auto& d = *impl_;
    return d.control([&] {
        d.touch(caller);
        // A first registration starts the push cursor at the account's newest notification, so
        // earlier ones are not announced; registered = 0 leaves an installation already registered
        // where it stands.
        d.exec(
            "UPDATE installations SET push_cursor = (SELECT coalesce(max(id), 0) FROM"
            " notifications WHERE account = ?), registered = 1 WHERE id = ? AND registered = 0",
            {caller.account, caller.installation});
        d.log(caller, "register", "pushes", std::nullopt);
    });
}

PollResult SqlBackend::poll(const Caller& caller, int64_t keyValueCursor) {
    auto& d = *impl_;
    PollResult result;
    // With the store out of reach, the account is reported as undetermined and marked as not read.
    if (auto e = d.ensureOpen()) {
        result.account = {AccountStatus::CouldNotDetermine, e};
        result.accountRead = false;
        return result;
    }
    bool accountRead = false;
    try {
        int64_t newest = 0;
        InstallationState st;
        {
            // One read snapshot covers the controls, the newest notification and the key-value
            // numbers.
            Impl::Transaction txn(d.engine, TransactionKind::Read);
            st = d.state(caller.installation);
            result.account = Impl::account(caller, st);
            accountRead = true;
            newest = d.newestNotification(caller.account);
            // Two maxima: over all entries, and over entries other installations wrote. Cursor 7
            // with newest 9 and others' newest 8 gives a change; with others' newest 6 it gives
            // none, as only this installation's writes are newer.
            SqlRows k = d.exec(
                "SELECT coalesce(max(seq), 0), coalesce(max(CASE WHEN writer != ? THEN seq END), 0)"
                " FROM keyvalues WHERE account = ?",
                {caller.installation, caller.account});
            result.keyValuesChanged =
                k.count() && k.integer(0, 1) > Impl::keyValuesFrom(keyValueCursor, k.integer(0, 0));
            txn.commit();
        }
        d.engine.listen(caller.account);
        // A push cursor past the newest notification means the ids started again.
        if (st.registered && st.pushCursor > newest && !st.networkDown)
            d.notificationsNumberedAnew(caller.account, false);
        // Only a registered installation whose cursor differs from the newest goes further, and
        // while its network is marked down it hears of nothing.
        if (st.registered && newest != st.pushCursor && !st.networkDown) {
            Impl::Transaction txn(d.engine, TransactionKind::Bookkeeping);
            // Read with the locking clause, so two polls of this installation do not both count
            // the same notifications.
            SqlRows now = d.exec(
                "SELECT push_cursor FROM installations WHERE id = ?" + d.engine.lockingClause(),
                {caller.installation});
            int64_t cursor = now.count() ? now.integer(0, 0) : 0;
            // Asked again beside the cursor: another poll of this installation may have moved
            // it past what this one read before.
            newest = d.newestNotification(caller.account);
            if (cursor > newest) {
                // Numbered anew: every notification there is one this installation never heard
                // of, and the cursor goes back so that the next ones count too.
                cursor = 0;
                d.exec("UPDATE installations SET push_cursor = ? WHERE id = ?",
                       {newest, caller.installation});
            }
            // Unless the "push-originator" setting is "1", an installation's own changes do not
            // count.
            const bool toOriginator = d.setting("push-originator", "0") == "1";
            SqlRows s = d.exec(
                "SELECT count(*) FROM notifications WHERE account = ? AND id > ? AND id <= ?"
                " AND (originator != ? OR ? = 1)",
                {caller.account, cursor, newest, caller.installation,
                 integerValue(toOriginator ? 1 : 0)});
            // Only whether any notification is new is reported, not how many.
            result.push = s.count() && s.integer(0, 0) > 0;
            // The cursor only moves forward here.
            d.exec("UPDATE installations SET push_cursor = ? WHERE id = ? AND push_cursor < ?",
                   {newest, caller.installation, newest});
            txn.commit();
        }
    } catch (const SqlFailure& failure) {
        // An account read before the failure stands: said to be unknown, it would be learnt
        // again from the next account call, two changes announced at every poll.
        const AccountResult account = result.account;
        result = PollResult();
        result.error = failure.error;
        result.account =
            accountRead ? account : AccountResult{AccountStatus::CouldNotDetermine, failure.error};
        result.accountRead = accountRead;
    }
    return result;
}

ModifyResult SqlBackend::modifyRecords(const Caller& caller, Scope scope,
                                       const std::vector<Record>& recordsToSave,
                                       const std::vector<RecordID>& recordIDsToDelete) {
    auto& d = *impl_;
    bool committed = false;
    auto result = d.call<ModifyResult>([&](ModifyResult& r) {
        Impl::Transaction txn(d.engine, TransactionKind::Change);
        const std::string detail = std::to_string(recordsToSave.size()) + " saved, " +
                                   std::to_string(recordIDsToDelete.size()) + " deleted";
        std::set<std::string> announced;
        // Refusals are committed too: the sighting, a fault use and the log line remain.
        if (auto e = d.admit(caller, "modify", true)) {
            r.error = e;
        } else if (recordsToSave.size() + recordIDsToDelete.size() > kMaxRecordsPerModify) {
            r.error = Error(ErrorCode::LimitExceeded,
                            std::to_string(recordsToSave.size() + recordIDsToDelete.size()) +
                                " records in one request, at most " +
                                std::to_string(kMaxRecordsPerModify));
        } else {
            d.modify(caller, scopeKey(caller, scope), recordsToSave, recordIDsToDelete, r,
                     announced);
        }
        // Each account that got notifications is announced, inside the transaction.
        for (const auto& account : announced) d.engine.announce(account, "notifications");
        d.log(caller, "modify", detail, r.error);
        txn.commit();
        // Any accepted save, or any delete asked for, lets the hold apply; a refused request is
        // not held.
        committed = !r.saved.empty() || !r.deleted.empty();
    });
    // The hold comes after the commit, so others already see the writes while this caller waits.
    if (committed) d.holdIfAsked(caller);
    return result;
}

QueryPage SqlBackend::query(const Caller& caller, Scope scope, const std::optional<Query>& query,
                            const std::optional<QueryCursor>& cursor, int64_t limit) {
    auto& d = *impl_;
    return d.call<QueryPage>([&](QueryPage& page) {
        Impl::Transaction txn(d.engine, TransactionKind::Bookkeeping);
        const std::string key = scopeKey(caller, scope);
        std::string detail = cursor ? "next page" : "first page";
        // The public scope needs no account.
        if (auto e = d.admit(caller, "query", scope == Scope::Private)) {
            page.error = e;
        } else if (!query && !cursor) {
            page.error = Error(ErrorCode::InvalidArguments, "a query needs a query or a cursor");
        } else if (cursor && cursor->scope != d.scopeFingerprint(key)) {
            page.error =
                Error(ErrorCode::InvalidArguments, "cursor of another container or account");
        } else {
            QueryCursor c;
            if (cursor) {
                c = *cursor;
            } else {
                c.scope = d.scopeFingerprint(key);
                c.recordType = query->recordType();
                c.predicate = query->predicate().value();
                // The order and seed are fixed in the first page's cursor, so later pages keep
                // them even if the settings change.
                const std::string order = d.setting("order", "creation");
                c.order = order == "reversed" ? QueryOrder::Reversed
                          : order == "random" ? QueryOrder::Random
                                              : QueryOrder::Creation;
                c.seed = static_cast<uint64_t>(d.settingNumber("seed", 1));
                // The snapshot is the newest record id in the whole store, so records made after
                // the first page appear on no page.
                SqlRows snap = d.exec("SELECT coalesce(max(id), 0) FROM records");
                c.snapshot = snap.count() ? static_cast<uint64_t>(snap.integer(0, 0)) : 0;
                // Reversed pages read ids below position, so the first starts one above the
                // snapshot.
                c.position = c.order == QueryOrder::Reversed ? c.snapshot + 1 : 0;
            }
            detail += " of " + c.recordType;
            const int64_t pageSize =
                limit > 0 ? limit : d.settingNumber("page-size", kDefaultPageSize);
            std::vector<Stored> rows;
            auto collect = [&](const SqlRows& s, std::vector<Stored>& into) {
                for (size_t i = 0; i < s.count(); ++i) {
                    into.push_back(
                        {s.integer(i, 0), s.text(i, 1), s.text(i, 2), s.text(i, 3), s.text(i, 4)});
                }
            };
            // A false predicate matches nothing: the page is empty and has no cursor.
            if (c.predicate) {
                const std::string columns = "SELECT id, zone, name, type, change_tag FROM records";
                const int64_t snapshot = int64_t(c.snapshot), position = int64_t(c.position);
                if (c.order == QueryOrder::Random) {
                    std::vector<Stored> all;
                    collect(d.exec(columns + " WHERE scope = ? AND type = ? AND id <= ?"
                                             " ORDER BY id",
                                   {key, c.recordType, snapshot}),
                            all);
                    // The same records shuffled with the same seed come in the same order on every
                    // page, so position can index into that order.
                    std::mt19937_64 engine(c.seed);
                    std::shuffle(all.begin(), all.end(), engine);
                    // Collects up to pageSize + 1 rows, the extra one telling that more follow.
                    for (size_t i = c.position; i < all.size() && rows.size() <= size_t(pageSize);
                         ++i) {
                        rows.push_back(all[i]);
                    }
                } else if (c.order == QueryOrder::Reversed) {
                    collect(d.exec(columns + " WHERE scope = ? AND type = ? AND id < ?"
                                             " ORDER BY id DESC LIMIT ?",
                                   {key, c.recordType, position, pageSize + 1}),
                            rows);
                } else {
                    collect(d.exec(columns + " WHERE scope = ? AND type = ? AND id > ?"
                                             " AND id <= ? ORDER BY id LIMIT ?",
                                   {key, c.recordType, position, snapshot, pageSize + 1}),
                            rows);
                }
            }
            // Page size 2 with ids 3, 5 and 9 in creation order reads all three, returns 3 and 5,
            // and the next cursor reads on after id 5.
            const bool more = rows.size() > size_t(pageSize);
            if (more) rows.resize(size_t(pageSize));
            // Records that cannot be read are dropped from the page but still count towards the
            // cursor's position.
            for (auto& record : d.loadRecords(rows)) {
                if (record) page.records.push_back(std::move(*record));
            }
            if (more) {
                QueryCursor next = c;
                // Random moves its index by the rows taken; the other orders go on from the last
                // id seen.
                next.position = c.order == QueryOrder::Random
                                    ? c.position + rows.size()
                                    : static_cast<uint64_t>(rows.back().id);
                page.cursor = next;
            }
        }
        d.log(caller, "query", detail, page.error);
        txn.commit();
    });
}

FetchResult SqlBackend::fetchRecords(const Caller& caller, Scope scope,
                                     const std::vector<RecordID>& recordIDs) {
    auto& d = *impl_;
    return d.call<FetchResult>([&](FetchResult& r) {
        Impl::Transaction txn(d.engine, TransactionKind::Bookkeeping);
        const std::string key = scopeKey(caller, scope);
        if (auto e = d.admit(caller, "fetch", scope == Scope::Private)) {
            r.error = e;
        } else {
            std::vector<RecordFault> faults = d.recordFaults(caller);
            const auto stored = d.find(key, recordIDs);
            std::vector<Stored> wanted;
            for (const auto& [k, s] : stored) wanted.push_back(s);
            // wanted and loaded share one order, and at maps each zone and name to it, so a name
            // asked for twice gets the same record twice.
            auto loaded = d.loadRecords(wanted);
            std::map<std::pair<std::string, std::string>, size_t> at;
            for (size_t i = 0; i < wanted.size(); ++i) at[{wanted[i].zone, wanted[i].name}] = i;
            std::vector<Error> failures;
            for (const RecordID& id : recordIDs) {
                FetchedRecord item{id, std::nullopt, std::nullopt};
                auto it = at.find({id.zoneName(), id.recordName()});
                // Each id, in the order asked: an injected fault first, then a NUL name, then the
                // stored record, one that cannot be read, or none.
                if (auto fault = Impl::takeRecordFault(faults, id.recordName())) {
                    item.error = fault;
                } else if (holdsNul(id)) {
                    Log::print("cloud record " + logText(id.recordName()) +
                               " cannot be read, left out: " + kNulInName);
                    item.error = Error(ErrorCode::UnknownItem,
                                       "record " + logText(id.recordName()) + " cannot be read");
                } else if (it != at.end() && loaded[it->second]) {
                    item.record = loaded[it->second];
                } else if (it != at.end()) {
                    item.error = Error(ErrorCode::UnknownItem,
                                       "record " + id.recordName() + " cannot be read");
                } else {
                    item.error = Error(ErrorCode::UnknownItem,
                                       "record " + id.recordName() + " is not on the server");
                }
                // Each failed item also goes into the partial failure, tagged with its id.
                if (item.error) {
                    item.error->recordID = id;
                    failures.push_back(*item.error);
                }
                r.items.push_back(std::move(item));
            }
            d.writeBack(faults);
            r.error = partialFailure(std::move(failures), recordIDs.size());
        }
        d.log(caller, "fetch", std::to_string(recordIDs.size()) + " records", r.error);
        txn.commit();
    });
}

NotificationPage SqlBackend::fetchNotificationChanges(const Caller& caller,
                                                      const std::optional<ServerChangeToken>& token,
                                                      int64_t limit) {
    auto& d = *impl_;
    bool numberedAnew = false;
    NotificationPage result = d.call<NotificationPage>([&](NotificationPage& page) {
        Impl::Transaction txn(d.engine, TransactionKind::Bookkeeping);
        // Tokens are made for the private scope of the caller's account.
        const uint64_t scope = d.scopeFingerprint(scopeKey(caller, Scope::Private));
        // Read before admit, so a renumbering count that is not a number fails the call.
        const uint64_t epoch = d.tokenEpoch(caller.account);
        if (auto e = d.admit(caller, "notifications", true)) {
            page.error = e;
        } else if (token && token->scope() != scope) {
            page.error =
                Error(ErrorCode::InvalidArguments, "change token of another container or account");
        } else if (token && token->epoch() != epoch) {
            page.error =
                Error(ErrorCode::ChangeTokenExpired, "the server was reset since this token");
        } else if (token && token->position() > uint64_t(d.newestNotification(caller.account))) {
            // Read on from there, it would pass over the notifications numbered anew below it.
            page.error = Error(ErrorCode::ChangeTokenExpired,
                               "the server's notifications were numbered again since this token");
            // Noted after this transaction commits, in a change transaction of its own.
            numberedAnew = true;
        } else {
            const int64_t serverLimit =
                d.settingNumber("notification-limit", kDefaultNotificationLimit);
            // A caller's limit can only lower the server's: limit 50 under a server limit of 20
            // takes 20, and 0 or less takes the server's.
            const int64_t take = limit > 0 ? std::min(limit, serverLimit) : serverLimit;
            uint64_t position = token ? token->position() : 0;
            // One row more than taken tells whether more are coming.
            SqlRows s = d.exec(
                "SELECT id, subscription_id, zone, record_name, reason FROM notifications"
                " WHERE account = ? AND id > ? ORDER BY id LIMIT ?",
                {caller.account, int64_t(position), take + 1});
            for (size_t i = 0; i < s.count(); ++i) {
                if (int64_t(page.notifications.size()) == take) {
                    page.moreComing = true;
                    break;
                }
                QueryNotification n;
                n.notificationID = std::to_string(s.integer(i, 0));
                n.subscriptionID = s.text(i, 1);
                n.containerIdentifier = d.container;
                n.recordID = RecordID(s.text(i, 3), s.text(i, 2));
                n.queryNotificationReason = static_cast<int>(s.integer(i, 4));
                position = static_cast<uint64_t>(s.integer(i, 0));
                page.notifications.push_back(std::move(n));
            }
            // The token stands at the last notification delivered, or where it stood when none
            // was. A token at 10 with take 2 and ids 11 to 13 delivers 11 and 12, sets moreComing,
            // and stands at 12.
            page.token = ServerChangeToken(scope, epoch, position);
        }
        d.log(caller, "notifications", std::to_string(page.notifications.size()) + " delivered",
              page.error);
        txn.commit();
    });
    // Run outside the committed transaction, so a failure here leaves the page's bookkeeping in
    // place.
    if (numberedAnew) {
        try {
            d.notificationsNumberedAnew(caller.account, true);
        } catch (const SqlFailure& failure) {
            // The expired token is still refused; the poll tells the renumbering from the
            // push cursors past the newest.
            Log::print("cloud notifications numbered anew, not yet noted: " +
                       failure.error.description());
        } catch (const std::exception& e) {
            Log::print(std::string("cloud notifications numbered anew, not yet noted: ") +
                       e.what());
        }
    }
    return result;
}

SubscriptionsResult SqlBackend::fetchAllSubscriptions(const Caller& caller, Scope scope) {
    auto& d = *impl_;
    return d.call<SubscriptionsResult>([&](SubscriptionsResult& r) {
        Impl::Transaction txn(d.engine, TransactionKind::Bookkeeping);
        if (auto e = d.admit(caller, "subscriptions", true)) {
            r.error = e;
        } else {
            // Ordered by row id, oldest first.
            SqlRows s = d.exec(
                "SELECT subscription_id, record_type, predicate, options, content_available,"
                " sound_name FROM subscriptions WHERE scope = ? ORDER BY id",
                {scopeKey(caller, scope)});
            for (size_t i = 0; i < s.count(); ++i)
                r.subscriptions.push_back(d.subscriptionFrom(s, i));
        }
        d.log(caller, "subscriptions", std::to_string(r.subscriptions.size()) + " found", r.error);
        txn.commit();
    });
}

SubscriptionResult SqlBackend::saveSubscription(const Caller& caller, Scope scope,
                                                const Subscription& subscription) {
    auto& d = *impl_;
    bool wrote = false;
    auto result = d.call<SubscriptionResult>([&](SubscriptionResult& r) {
        Impl::Transaction txn(d.engine, TransactionKind::Change);
        if (auto e = d.admit(caller, "save-subscription", true)) {
            r.error = e;
        } else {
            // Under the writers' lock, the look for another subscription and the save are one step
            // among installations.
            d.engine.lockWriters();
            // Installations that found none save one each: the first stays the only one.
            r.subscription = d.sameQuery(caller, scope, subscription);
            if (!r.subscription) {
                d.saveSubscription(caller, scope, subscription);
                r.subscription = subscription;
                wrote = true;
            }
        }
        d.log(caller, "save-subscription", subscription.recordType(), r.error);
        txn.commit();
    });
    // Only a subscription written here holds the caller.
    if (wrote && !result.error) d.holdIfAsked(caller);
    return result;
}

KeyValueExchange SqlBackend::exchangeKeyValues(const Caller& caller, const KeyValues& dirty,
                                               int64_t cursor) {
    auto& d = *impl_;
    bool wrote = false;
    auto result = d.call<KeyValueExchange>([&](KeyValueExchange& r) {
        Impl::Transaction txn(d.engine, TransactionKind::Change);
        // On a refusal, the cursor comes back as sent.
        r.cursor = cursor;
        if (auto e = d.admit(caller, "key-value", true)) {
            r.error = e;
        } else {
            // The last of a key sent twice in one exchange wins, as it would one by one.
            std::map<std::string, std::string> latest;
            std::vector<std::string> order;
            for (const auto& [key, value] : dirty) {
                // order keeps the first appearance and latest the last value: a=1, b=2, a=3 sends
                // a=3, then b=2.
                if (!latest.count(key)) order.push_back(key);
                // Values travel and are stored as their XML property-list text, and sizes count
                // that text.
                latest[key] = plist::toXml(value);
            }
            std::map<std::string, int64_t> oldSizes;
            if (!order.empty()) {
                d.engine.lockWriters();
                // Looked at under the writers' lock, so no write of these keys comes between
                // this look and the write below.
                SqlRows newest = d.exec(
                    "SELECT coalesce(max(seq), 0) FROM keyvalues WHERE account = ?",
                    {caller.account});
                // The sender's effective cursor: 0 where it stands past the newest entry.
                const int64_t read = Impl::keyValuesFrom(cursor, newest.integer(0, 0));
                JsonRows keys;
                for (const auto& key : order) {
                    keys.begin();
                    keys.field("key", key);
                    keys.end();
                }
                SqlRows old =
                    d.exec("SELECT t.key, t.size, t.seq, t.writer FROM " +
                               d.engine.lookup(d.engine.rowSet("x", {{"key", SqlColumn::Text}}),
                                               "keyvalues", "t.account = ? AND t.key = x.key"),
                           {keys.value(), caller.account});
                for (size_t i = 0; i < old.count(); ++i) {
                    oldSizes[old.text(i, 0)] = old.integer(i, 1);
                    // The value sent was merged over what the sender read: another's write since
                    // is not in it, and written over it would be lost.
                    if (old.integer(i, 2) > read && old.text(i, 3) != caller.installation)
                        r.conflict = true;
                }
            }
            int64_t addedBytes = 0, addedKeys = 0;
            for (const auto& key : order) {
                const int64_t size = int64_t(key.size() + latest[key].size());
                // An entry's size is its key plus its value text. Key "a" stored at size 10 and
                // sent at 14 adds 4 bytes and no key; a new key adds its whole size and one key.
                if (auto it = oldSizes.find(key); it != oldSizes.end()) {
                    addedBytes += size - it->second;
                } else {
                    addedBytes += size;
                    ++addedKeys;
                }
            }
            SqlRows total =
                d.exec("SELECT count(*), coalesce(sum(size), 0) FROM keyvalues WHERE account = ?",
                       {caller.account});
            const int64_t keys = total.integer(0, 0) + addedKeys;
            const int64_t bytes = total.integer(0, 1) + addedBytes;
            // After a conflict the others' entries are read below, and nothing is written.
            const bool writing = !order.empty() && !r.conflict;
            // Over the quota, every key of the exchange is rejected together and nothing is
            // written; the keys come back in rejected.
            if (writing && (keys > kKeyValueQuotaKeys || bytes > kKeyValueQuotaBytes)) {
                r.rejected = order;
            } else if (writing) {
                // One change number for all entries of this exchange.
                const int64_t seq = d.newChange(caller, "key-value");
                JsonRows rows;
                for (const auto& key : order) {
                    rows.begin();
                    rows.field("key", key);
                    rows.field("value", latest[key]);
                    rows.field("size", std::to_string(key.size() + latest[key].size()));
                    rows.end();
                }
                d.exec(
                    "INSERT INTO keyvalues(account, key, value, size, seq, writer)"
                    " SELECT ?, x.key, x.value, x.size, ?, ? FROM " +
                        d.engine.rowSet("x", {{"key", SqlColumn::Text},
                                              {"value", SqlColumn::Text},
                                              {"size", SqlColumn::Integer}}) +
                        " WHERE true ON CONFLICT(account, key) DO UPDATE"
                        " SET value = excluded.value, size = excluded.size, seq = excluded.seq,"
                        " writer = excluded.writer",
                    {caller.account, seq, caller.installation, rows.value()});
                // Announces the account's key-value change to its listeners.
                d.engine.announce(caller.account, "key-values");
                wrote = true;
            }
            // The newest number only grows, and the cursor was handed out before this exchange
            // began: one past what this statement sees was never read here.
            SqlRows newest = d.exec("SELECT coalesce(max(seq), 0) FROM keyvalues WHERE account = ?",
                                    {caller.account});
            const int64_t from = Impl::keyValuesFrom(cursor, newest.integer(0, 0));
            r.cursor = from;
            // What is taken and how far the cursor moves come from one statement, so from one
            // snapshot: a second statement could see another's commit that the first did not,
            // and move the cursor past a value never received.
            SqlRows s = d.exec(
                "SELECT key, value, seq, CASE WHEN writer = ? THEN 1 ELSE 0 END FROM keyvalues"
                " WHERE account = ? AND seq > ? ORDER BY seq, key",
                {caller.installation, caller.account, from});
            for (size_t i = 0; i < s.count(); ++i) {
                // Own entries are skipped but still move the cursor, so they are not read again.
                r.cursor = std::max(r.cursor, s.integer(i, 2));
                if (s.integer(i, 3) == 1) continue;  // our own
                // A value no installation could have stored, put there behind the program's
                // back, is left out: the installation's file keeps what arrives, and one too
                // large to be read back would cost the installation its identity.
                const std::string key = s.text(i, 0), text = s.text(i, 1);
                if (int64_t(key.size() + text.size()) > kKeyValueQuotaBytes) {
                    Log::print("cloud key-value entry " + key + " is larger than the quota of " +
                               std::to_string(kKeyValueQuotaBytes) + " bytes, left out");
                    continue;
                }
                // Text that does not parse as a property list is dropped, and the cursor still
                // moves past it.
                if (auto value = plist::fromXml(text))
                    r.changes.emplace_back(key, std::move(*value));
            }
        }
        // After a conflict nothing was written, so the log says 0 sent.
        d.log(caller, "key-value",
              std::to_string(r.conflict ? 0 : dirty.size()) + " sent, " +
                  std::to_string(r.changes.size()) + " received",
              r.error);
        txn.commit();
    });
    if (wrote && !result.error) d.holdIfAsked(caller);
    return result;
}

std::optional<Error> SqlBackend::setAccountStatus(const std::string& installation,
                                                  std::optional<AccountStatus> status) {
    // No status stores NULL, which account() reads as Available.
    return impl_->setControl(installation, "account_status",
                             status ? integerValue(static_cast<int>(*status)) : SqlValue());
}

std::optional<Error> SqlBackend::setNetworkDown(const std::string& installation, bool down) {
    return impl_->setControl(installation, "network_down", integerValue(down ? 1 : 0));
}

std::optional<Error> SqlBackend::setHold(const std::string& installation, bool hold) {
    return impl_->setControl(installation, "hold", integerValue(hold ? 1 : 0));
}

// A fault is stored under the installation given, and takeFault and recordFaults match "*" to
// every installation.
std::optional<Error> SqlBackend::addFault(const Fault& fault) {
    auto& d = *impl_;
    return d.control([&] {
        d.exec(
            "INSERT INTO faults(installation, kind, record_name, remaining, error)"
            " VALUES(?, ?, ?, ?, ?)",
            {fault.installation, fault.kind, fault.recordName, fault.count,
             std::string(errorName(fault.code))});
    });
}

std::optional<Error> SqlBackend::clearFaults() {
    auto& d = *impl_;
    // Removes every fault of every installation.
    return d.control([&] { d.exec("DELETE FROM faults"); });
}

std::optional<Error> SqlBackend::setSetting(const std::string& key, const std::string& value) {
    auto& d = *impl_;
    return d.control([&] {
        d.exec(
            "INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET"
            " value = excluded.value",
            {key, value});
    });
}

// A higher epoch expires every change token handed out before it (see tokenEpoch).
std::optional<Error> SqlBackend::resetEpoch() {
    auto& d = *impl_;
    return d.control([&] {
        d.exec(
            "UPDATE meta SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT) WHERE key = 'epoch'");
    });
}

Table SqlBackend::inspect(const std::string& table) {
    // Only these fixed statements can run; table picks one by name.
    static const std::map<std::string, std::string> kQueries = {
        {"status",
         "SELECT (SELECT value FROM meta WHERE key = 'container') AS container,"
         " (SELECT value FROM meta WHERE key = 'schema') AS schema,"
         " (SELECT value FROM meta WHERE key = 'epoch') AS epoch,"
         " (SELECT coalesce(max(seq), 0) FROM changes) AS sequence,"
         " (SELECT count(*) FROM records) AS records,"
         " (SELECT count(*) FROM notifications) AS notifications,"
         " (SELECT value FROM meta WHERE key = 'identity') AS identity"},
        {"changes", "SELECT seq, installation, account, operation FROM changes ORDER BY seq"},
        {"records",
         "SELECT scope, zone, name, type, change_tag, created_seq, modified_seq, creator"
         " FROM records ORDER BY id"},
        {"fields",
         "SELECT r.name, f.key, f.type, CAST(f.value AS TEXT) AS value FROM fields f"
         " JOIN records r ON r.id = f.record ORDER BY r.id, f.position"},
        {"subscriptions",
         "SELECT scope, owner, subscription_id, record_type, predicate, options,"
         " content_available, sound_name FROM subscriptions ORDER BY id"},
        {"notifications",
         "SELECT id, account, seq, subscription_id, zone, record_name, reason, originator"
         " FROM notifications ORDER BY id"},
        {"installations",
         "SELECT id, account, registered, push_cursor,"
         " coalesce(CAST(account_status AS TEXT), '') AS account_status, network_down, hold,"
         " held FROM installations ORDER BY first_seen, id"},
        {"keyvalues",
         "SELECT account, key, size, seq, writer, value FROM keyvalues ORDER BY account, key"},
        {"faults",
         "SELECT id, installation, kind, record_name, remaining, error FROM faults ORDER BY id"},
        {"settings", "SELECT key, value FROM settings ORDER BY key"},
        {"log",
         "SELECT id, installation, account, operation, detail, outcome FROM log ORDER BY id"},
    };
    auto& d = *impl_;
    Table result;
    auto it = kQueries.find(table);
    if (it == kQueries.end()) {
        result.error = Error(ErrorCode::InvalidArguments, "no table \"" + table + "\" to inspect");
        return result;
    }
    if (auto e = d.ensureOpen()) {
        result.error = e;
        return result;
    }
    try {
        Impl::Transaction txn(d.engine, TransactionKind::Read);
        SqlRows s = d.exec(it->second);
        result.columns = s.columns;
        for (size_t i = 0; i < s.count(); ++i) {
            std::vector<std::string> row;
            // Every cell comes back as text, with NULL as empty.
            for (size_t c = 0; c < s.columns.size(); ++c) row.push_back(s.textOrEmpty(i, c));
            result.rows.push_back(std::move(row));
        }
        txn.commit();
    } catch (const SqlFailure& failure) {
        result.error = failure.error;
    }
    return result;
}

}  // namespace wv::ck
