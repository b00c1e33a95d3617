#include "platform/cloudkit/postgres/PgBackend.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <locale.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/cloudkit/Backoff.h"
#include "platform/cloudkit/ByteReader.h"
#include "platform/foundation/CNumbers.h"
#include "platform/foundation/LogText.h"

namespace wv::ck {

namespace {

using Clock = std::chrono::steady_clock;

// Every relation of ours; a database holding anything else (or only some of these) is not
// one of ours.
const char* const kRelations[] = {
    "meta",           "counter",
    "changes",        "records",
    "records_id_seq", "fields",
    "subscriptions",  "subscriptions_id_seq",
    "notifications",  "notifications_id_seq",
    "installations",  "keyvalues",
    "faults",         "faults_id_seq",
    "settings",       "log",
    "log_id_seq",
};

const char* const kSchema[] = {
    "CREATE TABLE meta(key text PRIMARY KEY, value text NOT NULL)",
    "CREATE TABLE counter(id integer PRIMARY KEY CHECK (id = 1), value bigint NOT NULL)",
    "INSERT INTO counter(id, value) VALUES(1, 0)",
    "CREATE TABLE changes(seq bigint PRIMARY KEY, at double precision NOT NULL,"
    " installation text NOT NULL, account text NOT NULL, operation text NOT NULL)",
    "CREATE TABLE records(id bigserial PRIMARY KEY, scope text NOT NULL, zone text NOT NULL,"
    " name text NOT NULL, type text NOT NULL, change_tag text NOT NULL,"
    " created_seq bigint NOT NULL, modified_seq bigint NOT NULL, creator text NOT NULL,"
    " UNIQUE(scope, zone, name))",
    "CREATE INDEX records_by_type ON records(scope, type, id)",
    "CREATE TABLE fields(record bigint NOT NULL REFERENCES records(id) ON DELETE CASCADE,"
    " position integer NOT NULL, key text NOT NULL, type text NOT NULL, value text,"
    " PRIMARY KEY(record, key))",
    "CREATE TABLE subscriptions(id bigserial PRIMARY KEY, scope text NOT NULL,"
    " owner text NOT NULL, subscription_id text NOT NULL, record_type text NOT NULL,"
    " predicate integer NOT NULL, options integer NOT NULL,"
    " content_available integer NOT NULL, sound_name text NOT NULL, seq bigint NOT NULL,"
    " UNIQUE(scope, subscription_id))",
    "CREATE TABLE notifications(id bigserial PRIMARY KEY, account text NOT NULL,"
    " seq bigint NOT NULL, subscription_id text NOT NULL, zone text NOT NULL,"
    " record_name text NOT NULL, reason integer NOT NULL, originator text NOT NULL)",
    "CREATE INDEX notifications_by_account ON notifications(account, id)",
    "CREATE TABLE installations(id text PRIMARY KEY, account text NOT NULL,"
    " registered integer NOT NULL DEFAULT 0, push_cursor bigint NOT NULL DEFAULT 0,"
    " account_status integer, network_down integer NOT NULL DEFAULT 0,"
    " hold integer NOT NULL DEFAULT 0, held integer NOT NULL DEFAULT 0,"
    " first_seen double precision NOT NULL, last_seen double precision NOT NULL)",
    "CREATE TABLE keyvalues(account text NOT NULL, key text NOT NULL, value text NOT NULL,"
    " size bigint NOT NULL, seq bigint NOT NULL, writer text NOT NULL,"
    " PRIMARY KEY(account, key))",
    "CREATE TABLE faults(id bigserial PRIMARY KEY, installation text NOT NULL,"
    " kind text NOT NULL, record_name text NOT NULL, remaining bigint NOT NULL,"
    " error text NOT NULL)",
    "CREATE TABLE settings(key text PRIMARY KEY, value text NOT NULL)",
    "CREATE TABLE log(id bigserial PRIMARY KEY, at double precision NOT NULL,"
    " installation text NOT NULL, account text NOT NULL, operation text NOT NULL,"
    " detail text NOT NULL, outcome text NOT NULL)",
};

// Any number that serialises schema creation between installations connecting at once.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(1465271875)";

class CopyRows {
  public:
    void column(const std::string& value) {
        if (!lineStart_) text_ += '\t';
        lineStart_ = false;
        for (char c : value) {
            switch (c) {
                case '\\':
                    text_ += "\\\\";
                    break;
                case '\t':
                    text_ += "\\t";
                    break;
                case '\n':
                    text_ += "\\n";
                    break;
                case '\r':
                    text_ += "\\r";
                    break;
                default:
                    text_ += c;
            }
        }
    }
    void null() {
        if (!lineStart_) text_ += '\t';
        lineStart_ = false;
        text_ += "\\N";
    }
    void end() {
        text_ += '\n';
        lineStart_ = true;
    }
    bool empty() const { return text_.empty(); }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    bool lineStart_ = true;
};

struct PgResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, PgResultDeleter>;

// How long until `deadline`, for poll(), at least 0.
int remainingMillis(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60000));
}

// Waits for the socket; false when the deadline passed first.
bool waitSocket(int socket, bool forWrite, Clock::time_point deadline) {
    pollfd p{socket, static_cast<short>(forWrite ? (POLLOUT | POLLIN) : POLLIN), 0};
    for (;;) {
        const int n = ::poll(&p, 1, remainingMillis(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return true;  // let libpq find and report the socket's error
    }
}

std::string trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// What libpq or the server says, as it may stand in an error's description, which goes into log
// lines: their messages run over several lines (a hint after a tab, a context), and a server's
// own text (a trigger's, a role's name) can hold anything.
std::string serverWords(const std::string& message) { return logText(message, 600); }

// Where a connection string gives its options, as far as a password in it matters. A password
// written without quotes ends, for libpq, at a space; one in a URI at an "&" (a parameter) or
// at a "/" or an "@" (in the user and password), unless percent-encoded. Such a password is cut
// in two, and what libpq reads after the cut (an option's name, a value) may be the rest of it.
struct OptionLayout {
    // From this offset on anything may be a fragment of a password; npos when nothing may be.
    std::size_t cut = std::string::npos;
    std::map<std::string, std::size_t> first, last;  // where each option is given
    bool isUri = false;
    // A URI whose user and password hold an "@" or a "/" libpq takes for the end of them.
    bool unencoded = false;

    // Whether the option's name (as libpq reads it first) cannot be a fragment of a password.
    bool nameShown(const std::string& key) const {
        const auto it = first.find(key);
        return it != first.end() && it->second < cut;
    }
    // Whether the option's value (the last one given, which libpq keeps) cannot be one.
    bool valueShown(const std::string& key) const {
        const auto it = last.find(key);
        return it != last.end() && it->second < cut;
    }
    void given(const std::string& key, std::size_t at) {
        first.emplace(key, at);
        last[key] = at;
    }
};

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The key=value form as libpq reads it; a string it refuses ends the reading, and libpq names
// nothing of what follows.
void layKeyValues(const std::string& s, OptionLayout& layout) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    for (;;) {
        while (i < n && isSpace(s[i])) ++i;
        if (i == n) return;
        const std::size_t keyAt = i;
        while (i < n && s[i] != '=' && !isSpace(s[i])) ++i;
        const std::string key = s.substr(keyAt, i - keyAt);
        while (i < n && isSpace(s[i])) ++i;
        if (i == n || s[i] != '=') return;
        ++i;
        while (i < n && isSpace(s[i])) ++i;
        const bool quoted = i < n && s[i] == '\'';
        if (quoted) ++i;
        while (i < n && (quoted ? s[i] != '\'' : !isSpace(s[i])))
            i += s[i] == '\\' && i + 1 < n ? 2 : 1;
        if (quoted) {
            if (i == n) return;
            ++i;
        }
        layout.given(key, keyAt);
        if (key == "password" && !quoted && layout.cut == std::string::npos) {
            std::size_t next = i;
            while (next < n && isSpace(s[next])) ++next;
            if (next < n) layout.cut = i;
        }
    }
}

// A URI as libpq reads it: its user and password end at the first "@" unless a "/" comes
// first, and then there are none. Its host, port, database and user come before any
// parameter, at offset 0, so an "@" libpq left alone hides them all.
void layUri(const std::string& s, std::size_t schemeLength, OptionLayout& layout) {
    layout.isUri = true;
    const std::string rest = s.substr(schemeLength);
    const std::size_t end = rest.find_first_of("@/");
    const bool userinfo = end != std::string::npos && rest[end] == '@';
    const std::size_t after = userinfo ? end + 1 : 0;
    if (userinfo) {
        // A second "@" in the host: the password held the first.
        const std::size_t hostEnd = rest.find_first_of("/?", after);
        if (rest.substr(after, hostEnd - after).find('@') != std::string::npos)
            layout.unencoded = true;
    } else if (end != std::string::npos && rest.substr(0, end).find(':') != std::string::npos) {
        // "user:pass/word@host": libpq reads a host, a port and a database holding the "@".
        const std::size_t queryAt = rest.find('?', end);
        if (rest.substr(end, queryAt - end).find('@') != std::string::npos) layout.unencoded = true;
    }
    for (const char* key : {"host", "hostaddr", "port", "dbname", "user", "password"})
        layout.given(key, 0);
    const std::size_t stray = rest.find('@', after);
    if (stray != std::string::npos && rest.find(':') < stray) layout.cut = 0;

    const std::size_t query = rest.find('?', after);
    if (query == std::string::npos) return;
    std::size_t at = query + 1;
    while (at <= rest.size()) {
        std::size_t amp = rest.find('&', at);
        if (amp == std::string::npos) amp = rest.size();
        const std::string param = rest.substr(at, amp - at);
        const std::string key = param.substr(0, param.find('='));
        layout.given(key, schemeLength + at);
        if (key == "password" && amp < rest.size() && layout.cut == std::string::npos)
            layout.cut = schemeLength + amp;
        at = amp + 1;
    }
}

OptionLayout layoutOf(const std::string& text) {
    OptionLayout layout;
    for (const char* scheme : {"postgresql://", "postgres://"}) {
        if (text.rfind(scheme, 0) == 0) {
            layUri(text, std::strlen(scheme), layout);
            return layout;
        }
    }
    layKeyValues(text, layout);
    return layout;
}

struct ParsedOptions {
    bool ok = false;
    std::map<std::string, std::string> values;  // keyword to value, for given ones only
    // For a string that does not parse because it names an option libpq does not know (a
    // misspelt keyword): that option.
    std::string unknownOption;
    OptionLayout layout;
};

// The option libpq's parser names as unknown, in key=value form or as a URI's parameter. Its
// other messages are not passed on: they may quote a part of the string, the password too.
std::string unknownOptionIn(const std::string& message) {
    for (const char* lead : {"invalid connection option \"", "invalid URI query parameter: \""}) {
        if (message.rfind(lead, 0) != 0) continue;
        const std::size_t start = std::strlen(lead);
        const std::size_t end = message.find('"', start);
        if (end == std::string::npos || end == start || end - start > 64) return {};
        return message.substr(start, end - start);
    }
    return {};
}

ParsedOptions parseConnectionString(const std::string& text) {
    ParsedOptions parsed;
    parsed.layout = layoutOf(text);
    // libpq would read a host, a port or a database out of the password: none is tried.
    if (parsed.layout.unencoded) return parsed;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
    if (error) {
        parsed.unknownOption = unknownOptionIn(error);
        PQfreemem(error);
    }
    if (!options) return parsed;
    parsed.ok = true;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (o->val) parsed.values[o->keyword] = o->val;
    }
    PQconninfoFree(options);
    return parsed;
}

// What in a string that parses no server could take: a value libpq would refuse before it
// reached any server. The options checked are those whose values are numbers or one of a few
// words; any other fault is left to libpq, and shows as a server that cannot be reached.
std::optional<std::string> malformedOption(const ParsedOptions& parsed) {
    static const std::map<std::string, std::vector<std::string>> kWords = {
        {"sslmode", {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"}},
        {"gssencmode", {"disable", "prefer", "require"}},
        {"channel_binding", {"disable", "prefer", "require"}},
        {"target_session_attrs",
         {"any", "read-write", "read-only", "primary", "standby", "prefer-standby"}},
    };
    auto whole = [](const std::string& text, long least, long most) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(text.c_str(), &end, 10);
        return !text.empty() && !*end && !errno && v >= least && v <= most;
    };
    auto said = [&](const std::string& key, const std::string& value, const std::string& why) {
        if (!parsed.layout.valueShown(key)) {
            return "the connection string's \"" + key + "\" " + why +
                   " (its value not shown: it may be the rest of a password" +
                   (parsed.layout.isUri ? " that is not percent-encoded)"
                                        : " with spaces not in quotes)");
        }
        return "the connection string's \"" + key + "\" \"" + value + "\" " + why;
    };
    for (const auto& [key, value] : parsed.values) {
        if (auto words = kWords.find(key); words != kWords.end()) {
            const auto& w = words->second;
            if (std::find(w.begin(), w.end(), value) != w.end()) continue;
            std::string list;
            for (const auto& word : w) list += (list.empty() ? "" : ", ") + word;
            return said(key, value, "is not one of " + list);
        }
        if (key == "port") {
            // One port for each host, separated by commas; an empty one is the default.
            size_t at = 0;
            for (;;) {
                const size_t comma = value.find(',', at);
                const std::string one = value.substr(at, comma - at);
                if (!one.empty() && !whole(one, 1, 65535)) return said(key, value, "is no port");
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        } else if (key == "connect_timeout" || key.rfind("keepalives", 0) == 0 ||
                   key == "tcp_user_timeout") {
            if (!whole(value, -2147483647L, 2147483647L)) return said(key, value, "is no number");
        }
    }
    return std::nullopt;
}

// The line the server's verbose error gives after `state` ("28P01"), without the lines that
// follow it (where in the server's source it said so); none when the error is another.
std::optional<std::string> serverLine(const std::string& message, const std::string& state) {
    const std::string mark = state + ": ";
    const size_t at = message.find(mark);
    if (at == std::string::npos) return std::nullopt;
    const size_t from = at + mark.size();
    return message.substr(from, message.find('\n', from) - from);
}

// The login's verbose error without the lines that say where in the server's source it arose
// ("LOCATION:  CheckMyDatabase, postinit.c:384"), one for each address tried: a reader of the
// log can do nothing with them.
std::string withoutSourceLines(const std::string& message) {
    std::string text;
    for (size_t at = 0; at <= message.size();) {
        const size_t end = std::min(message.find('\n', at), message.size());
        const std::string line = message.substr(at, end - at);
        if (line.rfind("LOCATION:", 0) != 0) text += (text.empty() ? "" : "\n") + line;
        at = end + 1;
    }
    return text;
}

// Why the server refused a login, when it did: a password it did not take, none given, a
// role it does not know, a client it does not let in. Retrying at once cannot mend any.
std::optional<std::string> refusedLogin(PGconn* conn, const std::string& message) {
    if (PQconnectionNeedsPassword(conn)) {
        return "the server asks for a password and none was found (" + message + ")";
    }
    // Invalid authorization (28000: an unknown role, no rule for the client) and a wrong
    // password (28P01), as the server's verbose error gives them.
    for (const char* state : {"28P01", "28000"}) {
        if (auto line = serverLine(message, state)) return "the server refused the login: " + *line;
    }
    return std::nullopt;
}

// Why the server let the login in but not into the database, when it did: a database it does
// not have (3D000), one the role has no right to connect to (42501). Both wait for someone to
// make the database or grant the right, as tables the role may not use do.
std::optional<std::string> refusedDatabase(PGconn* conn, const std::string& message) {
    const char* database = PQdb(conn);
    const std::string named = std::string("the database \"") + (database ? database : "") + "\"";
    if (serverLine(message, "3D000")) return named + " does not exist on the server";
    if (auto line = serverLine(message, "42501")) {
        const char* role = PQuser(conn);
        return std::string("the role \"") + (role ? role : "") + "\" may not connect to " + named +
               " (" + *line + ")";
    }
    return std::nullopt;
}

// Why the server could not show who it is in the way the connection string asks, when that
// was the failure: a certificate of another authority or for another name, no root certificate
// to check it by, no TLS at all. Someone has to mend the server or the string. No code tells
// these apart; libpq's words do (English during the login, see ensure).
std::optional<std::string> unverifiedServer(const std::string& message) {
    static const char* const kSigns[] = {
        "server does not support SSL, but SSL was required",
        "certificate verify failed",  // OpenSSL's: an unknown authority, an expired certificate
        "does not match host name",
        "root certificate file",  // missing or unreadable
    };
    for (const char* sign : kSigns) {
        if (message.find(sign) != std::string::npos)
            return "the server cannot be verified as the connection string asks: " + message;
    }
    return std::nullopt;
}

// libpq's messages in English on the calling thread while it lives, whatever the program's
// language: some of the login's failures are told apart by their words alone.
class EnglishMessages {
  public:
    EnglishMessages() {
        locale_t base = ::duplocale(::uselocale(locale_t(0)));
        if (base) english_ = ::newlocale(LC_MESSAGES_MASK, "C", base);
        if (!english_) {
            if (base) ::freelocale(base);
            return;
        }
        previous_ = ::uselocale(english_);
    }
    ~EnglishMessages() {
        if (!english_) return;
        ::uselocale(previous_);
        ::freelocale(english_);
    }
    EnglishMessages(const EnglishMessages&) = delete;
    EnglishMessages& operator=(const EnglishMessages&) = delete;

  private:
    locale_t english_ = locale_t(0);
    locale_t previous_ = locale_t(0);
};

// One connection to the server, given up (and opened again by the next call) whenever it
// fails or a statement outlives its timeout: a half-dead connection is never reused.
//
// libpq takes in a message whole, growing its buffer to whatever length its header claims (up
// to a gigabyte), and each of its reads goes on for as long as the socket has more: one message
// of a server's could hold the program to all the server sends. So from the login's first
// answer on, libpq talks to one end of a local pair of sockets and the server's socket is ours:
// the bytes pass between them here, what the server sends is counted, and a login or a reply
// that runs past its ceiling is given up before libpq takes more of it.
class Connection {
  public:
    // `unsaid`: values of the string that may be the rest of a password (see OptionLayout),
    // which libpq's and the server's reasons quote as they stand.
    Connection(std::string connectionString, int connectTimeout,
               std::vector<std::string> unsaid = {})
        : connectionString_(std::move(connectionString)),
          connectTimeout_(connectTimeout),
          unsaid_(std::move(unsaid)) {}
    ~Connection() { drop(); }

    bool connected() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }
    PGconn* raw() const { return conn_; }

    void drop() {
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
        closeRelay();
    }

    // The server's socket, readable when the server has sent something.
    int wire() const { return wire_; }
    // Whether bytes the server sent, or the end of its side, wait for libpq: it is then not the
    // server to wait for. Over TLS, libpq decrypts a whole record but takes of it only what its
    // buffer has room for; the rest waits inside the TLS layer, on no socket.
    bool holding() const {
        int unread = 0;
        if (wireEnded_ || !incoming_.empty() ||
            (::ioctl(PQsocket(conn_), FIONREAD, &unread) == 0 && unread > 0))
            return true;
        if (!PQsslInUse(conn_)) return false;
        const auto* tls = static_cast<const SSL*>(PQsslStruct(conn_, "OpenSSL"));
        return tls && SSL_pending(tls) > 0;
    }
    // Passes what the server sent on to libpq and has libpq read it, unless the reply since
    // it began (see beginReply) would pass `ceiling` bytes: the connection is then given up.
    void receive(int64_t ceiling) {
        shuttle(ceiling);
        if (!PQconsumeInput(conn_)) throw lost(trimmed(PQerrorMessage(conn_)));
        shuttle(ceiling);  // what libpq sent while it read
    }
    void beginReply() { replyBytes_ = 0; }

    // Connects unless connected; a failure is a network error naming the server's reason,
    // unless the server refused the login or the database, which no retry soon mends.
    void ensure() {
        if (connected()) return;
        drop();
        const EnglishMessages english;
        // Ours come first: the caller's string, expanded after them, overrides any of them.
        const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
        const std::string timeout = std::to_string(connectTimeout_);
        const char* values[] = {timeout.c_str(), "wovanu-typing", connectionString_.c_str(),
                                nullptr};
        conn_ = PQconnectStartParams(keywords, values, 1);
        if (!conn_) throw SqlFailure{Error(ErrorCode::NetworkUnavailable, "out of memory")};
        // libpq prints the server's notices to the standard error as they stand, from the login
        // on: a server's text may forge the program's lines or hold a terminal's escapes.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
        // The server's answer to the login carries its error code only in the verbose form.
        PQsetErrorVerbosity(conn_, PQERRORS_VERBOSE);
        const auto deadline = Clock::now() + std::chrono::seconds(connectTimeout_);
        auto silent = [&] {
            drop();
            return SqlFailure{Error(ErrorCode::NetworkUnavailable,
                                    "the server did not answer within " + timeout + " s")};
        };
        // The login's answers pass through the relay too, from the first byte the server sends:
        // libpq would otherwise take in a message of any length its header claims.
        beginReply();
        PostgresPollingStatusType state = PGRES_POLLING_WRITING;
        while (PQstatus(conn_) != CONNECTION_BAD && state != PGRES_POLLING_OK &&
               state != PGRES_POLLING_FAILED) {
            if (relayed()) {
                shuttle(PgBackend::kMaxLoginBytes);
                if ((state == PGRES_POLLING_READING && !holding()) || !outgoing_.empty()) {
                    if (!await(deadline)) throw silent();
                    shuttle(PgBackend::kMaxLoginBytes);
                }
            } else if (state == PGRES_POLLING_READING || state == PGRES_POLLING_WRITING) {
                if (!waitSocket(PQsocket(conn_), state == PGRES_POLLING_WRITING, deadline))
                    throw silent();
            }
            state = PQconnectPoll(conn_);
            if (!relayed() && talking() && !relay()) throw unrelayed();
        }
        if (PQstatus(conn_) != CONNECTION_OK) {
            const std::string message = trimmed(PQerrorMessage(conn_));
            const auto refused = refusedLogin(conn_, message);
            const auto closed = refusedDatabase(conn_, message);
            const auto unverified = unverifiedServer(message);
            drop();
            // A reason quoting what may be the rest of a password is said by its gist.
            auto told = [this](const std::string& words, const std::string& gist) {
                for (const std::string& value : unsaid_) {
                    if (words.find(value) != std::string::npos) {
                        return gist +
                               " (the reason not shown: it quotes what may be the rest of a "
                               "password without quotes or percent-encoding)";
                    }
                }
                return std::string();
            };
            if (refused) {
                const std::string hidden = told(*refused, "the server refused the login");
                throw SqlFailure{Error(ErrorCode::NotAuthenticated,
                                       hidden.empty() ? serverWords(*refused) : hidden)};
            }
            if (unverified) {
                const std::string hidden = told(
                    *unverified, "the server cannot be verified as the connection string asks");
                throw SqlFailure{Error(ErrorCode::NotAuthenticated,
                                       hidden.empty() ? serverWords(*unverified) : hidden)};
            }
            if (closed) {
                const std::string hidden = told(*closed, "the server refused the database");
                throw SqlFailure{
                    Error(ErrorCode::BadContainer, hidden.empty() ? serverWords(*closed) : hidden)};
            }
            const std::string hidden = told(message, "cannot reach the server");
            throw SqlFailure{Error(ErrorCode::NetworkUnavailable,
                                   hidden.empty() ? "cannot reach the server: " +
                                                        serverWords(withoutSourceLines(message))
                                                  : hidden)};
        }
        PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
        PQsetnonblocking(conn_, 1);
        if (!relayed() && !relay()) throw unrelayed();
        // A backend waiting on a lock notices a vanished client only when asked to look; a
        // server too old to look is still a server.
        try {
            exec("SET client_connection_check_interval = 1000");
        } catch (const SqlFailure&) {
            if (!connected()) throw;
        }
    }

    // Runs one statement with bound text parameters (a null pointer for NULL).
    Result exec(const std::string& sql, const std::vector<const char*>& values = {}) {
        if (!connected()) throw lost("the connection is closed");
        if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0)) {
            throw lost(trimmed(PQerrorMessage(conn_)));
        }
        const auto deadline =
            Clock::now() + std::chrono::seconds(PgBackend::kRequestTimeoutSeconds);
        beginReply();
        flush(deadline);
        return collect(deadline);
    }

    // Sends `data`, rows in COPY's text format, to a "COPY ... FROM STDIN" statement: many
    // rows go in at a fraction of what the same rows cost as parameters of one INSERT.
    Result copyIn(const std::string& sql, const std::string& data) {
        if (!connected()) throw lost("the connection is closed");
        if (!PQsendQuery(conn_, sql.c_str())) throw lost(trimmed(PQerrorMessage(conn_)));
        const auto deadline =
            Clock::now() + std::chrono::seconds(PgBackend::kRequestTimeoutSeconds);
        beginReply();
        flush(deadline);
        awaitInput(deadline);
        PGresult* ready = PQgetResult(conn_);
        if (!ready) throw lost("the server sent no result");
        if (PQresultStatus(ready) != PGRES_COPY_IN) {
            // Refused before any row: the rest of the reply says why.
            SqlFailure failure = serverError(ready);
            PQclear(ready);
            while (PGresult* r = PQgetResult(conn_)) PQclear(r);
            throw failure;
        }
        PQclear(ready);
        constexpr size_t kChunk = 256 * 1024;
        for (size_t at = 0; at < data.size();) {
            const size_t n = std::min(kChunk, data.size() - at);
            const int sent = PQputCopyData(conn_, data.data() + at, static_cast<int>(n));
            if (sent < 0) throw lost(trimmed(PQerrorMessage(conn_)));
            if (sent == 1) {
                at += n;
            } else {
                makeRoom(deadline);
            }
        }
        for (;;) {
            const int ended = PQputCopyEnd(conn_, nullptr);
            if (ended < 0) throw lost(trimmed(PQerrorMessage(conn_)));
            if (ended == 1) break;
            makeRoom(deadline);
        }
        flush(deadline);
        return collect(deadline);
    }

  private:
    // Puts libpq's end of a new pair of sockets in the place of the server's socket, which
    // becomes ours; false (errno set) when the system would not. The relay of an earlier
    // attempt (another address, or the same one without TLS) is let go: libpq closed its end.
    bool relay() {
        closeRelay();
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
            return false;
        wire_ = ::fcntl(PQsocket(conn_), F_DUPFD_CLOEXEC, 0);
        near_ = pair[1];
        struct stat end {};
        const bool placed = wire_ >= 0 && ::fstat(pair[0], &end) == 0 &&
                            ::dup3(pair[0], PQsocket(conn_), O_CLOEXEC) >= 0;
        const int error = errno;
        ::close(pair[0]);
        libpqEnd_ = end.st_ino;
        errno = error;
        return placed;
    }

    // Whether libpq's socket is the relay's end, rather than one it made since for another
    // attempt at the login.
    bool relayed() const {
        struct stat socket {};
        return wire_ >= 0 && ::fstat(PQsocket(conn_), &socket) == 0 && socket.st_ino == libpqEnd_;
    }

    // Whether libpq's socket is connected and has said its first words to the server, and
    // has read nothing yet unless through the relay. Before, libpq looks at the socket itself:
    // whether the connection was made, and for a local server who runs it.
    bool talking() const {
        switch (PQstatus(conn_)) {
            case CONNECTION_BAD:
            case CONNECTION_NEEDED:
            case CONNECTION_STARTED:
            case CONNECTION_MADE:
                return false;
            default:
                return PQsocket(conn_) >= 0;
        }
    }

    SqlFailure unrelayed() {
        const std::string why = std::strerror(errno);
        drop();
        return SqlFailure{
            Error(ErrorCode::NetworkUnavailable, "cannot relay the connection: " + why)};
    }

    void closeRelay() {
        for (int* fd : {&wire_, &near_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        outgoing_.clear();
        incoming_.clear();
        wireEnded_ = false;
        libpqEnd_ = 0;
    }

    // Moves bytes both ways as far as each side takes them now: what libpq wrote to the server,
    // and at most one read's worth of what the server sent to libpq, counted.
    void shuttle(int64_t ceiling) {
        char buffer[65536];
        // Held here up to a bound: beyond it libpq waits, as it would for the network.
        while (outgoing_.size() < (size_t(1) << 20)) {
            const ssize_t n = ::recv(near_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            outgoing_.append(buffer, size_t(n));
        }
        while (!outgoing_.empty() && !wireEnded_) {
            const ssize_t n = ::send(wire_, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                endWire();
                break;
            }
            outgoing_.erase(0, size_t(n));
        }
        if (incoming_.empty() && !wireEnded_) {
            ssize_t n;
            do n = ::recv(wire_, buffer, sizeof buffer, 0);
            while (n < 0 && errno == EINTR);
            if (n > 0) {
                replyBytes_ += n;
                if (replyBytes_ > ceiling) throw tooLarge(ceiling);
                incoming_.assign(buffer, size_t(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                endWire();
            }
        }
        while (!incoming_.empty()) {
            const ssize_t n = ::send(near_, incoming_.data(), incoming_.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // libpq's end is full until it reads
            incoming_.erase(0, size_t(n));
        }
        // libpq learns of the end once it has read all that came before it.
        if (wireEnded_ && incoming_.empty()) ::shutdown(near_, SHUT_WR);
    }

    // The server closed its side or the connection failed: libpq is told as it would be.
    void endWire() {
        wireEnded_ = true;
        outgoing_.clear();
    }

    // Waits until there is something to move or for libpq to read; false when the deadline
    // passed first.
    bool await(Clock::time_point deadline) {
        if (holding()) return true;
        pollfd p{wire_, short((wireEnded_ ? 0 : POLLIN) | (outgoing_.empty() ? 0 : POLLOUT)), 0};
        for (;;) {
            const int n = ::poll(&p, 1, remainingMillis(deadline));
            if (n > 0) return true;
            if (n == 0) return false;
            if (errno != EINTR) return true;  // the next move finds and reports the error
        }
    }

    // Makes room in libpq's output by moving it on to the server, waiting when the server
    // takes nothing; a reply that comes meanwhile is read so that neither side waits for
    // the other.
    void makeRoom(Clock::time_point deadline) {
        shuttle(PgBackend::kMaxReplyBytes);
        if (outgoing_.empty()) return;
        if (!await(deadline)) throw timedOut();
        receive(PgBackend::kMaxReplyBytes);
    }

    // Sends what libpq still holds for the server.
    void flush(Clock::time_point deadline) {
        for (;;) {
            const int flushed = PQflush(conn_);
            if (flushed < 0) throw lost(trimmed(PQerrorMessage(conn_)));
            shuttle(PgBackend::kMaxReplyBytes);
            if (flushed == 0 && outgoing_.empty()) break;
            if (outgoing_.empty()) continue;  // all moved on: libpq's end has room again
            if (!await(deadline)) throw timedOut();
            receive(PgBackend::kMaxReplyBytes);
        }
    }

    // Reads until a whole result is in.
    void awaitInput(Clock::time_point deadline) {
        while (PQisBusy(conn_)) {
            if (!await(deadline)) throw timedOut();
            receive(PgBackend::kMaxReplyBytes);
        }
    }

    // Takes every result of the statement sent; the last one is its answer.
    Result collect(Clock::time_point deadline) {
        PGresult* last = nullptr;
        std::optional<SqlFailure> failure;
        bool newSession = false;
        for (;;) {
            try {
                awaitInput(deadline);
            } catch (...) {
                if (last) PQclear(last);
                throw;
            }
            PGresult* r = PQgetResult(conn_);
            if (!r) break;
            const auto status = PQresultStatus(r);
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failure) {
                failure = serverError(r);
                // A session keeps the statement timeout and the read-only default it began
                // with: once the server's are put right, only a new session has them.
                const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                newSession =
                    state && (std::strcmp(state, "57014") == 0 || std::strcmp(state, "25006") == 0);
            }
            if (last) PQclear(last);
            last = r;
        }
        if (failure) {
            if (last) PQclear(last);
            if (!connected()) {
                drop();
                failure->error =
                    Error(ErrorCode::NetworkFailure,
                          "the connection to the server was lost: " + failure->error.detail());
            } else if (newSession) {
                drop();
            }
            throw *failure;
        }
        if (!last) throw lost("the server sent no result");
        return Result(last);
    }

    SqlFailure lost(const std::string& why) {
        drop();
        return SqlFailure{Error(ErrorCode::NetworkFailure,
                                "the connection to the server was lost: " + serverWords(why))};
    }

    SqlFailure tooLarge(int64_t ceiling) {
        drop();
        const std::string most = ceiling >= (1 << 20) ? std::to_string(ceiling >> 20) + " MB"
                                                      : std::to_string(ceiling >> 10) + " KB";
        return SqlFailure{
            Error(ErrorCode::NetworkFailure,
                  "the server's reply was too large: over " + most + " before it was complete")};
    }

    SqlFailure timedOut() {
        drop();
        return SqlFailure{Error(ErrorCode::NetworkFailure,
                                "the server did not answer within " +
                                    std::to_string(PgBackend::kRequestTimeoutSeconds) + " s")};
    }

    // What the server says of a failed statement, without the lines that quote the statement
    // where it failed: the server shows a window of it cut at both ends, which says less than
    // the words before it ("relation "fields" does not exist").
    static std::string serverMessage(PGresult* r) {
        const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        if (!primary) return trimmed(PQresultErrorMessage(r));
        std::string text = primary;
        if (const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL))
            text += std::string(" (") + detail + ")";
        if (const char* hint = PQresultErrorField(r, PG_DIAG_MESSAGE_HINT))
            text += std::string("; ") + hint;
        return text;
    }

    static SqlFailure serverError(PGresult* r) {
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const std::string code = state ? state : "";
        const std::string message = serverWords(serverMessage(r));
        // A role refused the container's tables and a full disk last until someone grants the
        // role or makes room: they wait as a refused container and a full quota do.
        if (code == "42501") return SqlFailure{Error(ErrorCode::BadContainer, message)};
        if (code == "53100") return SqlFailure{Error(ErrorCode::QuotaExceeded, message)};
        // A hot standby takes writes once promoted, a database set read-only once it is set
        // back: the server is up but unavailable for what this program does, as a busy one is.
        if (code == "25006") {
            return SqlFailure{
                Error(ErrorCode::ServiceUnavailable,
                      "the server takes no writes now (a standby, or read-only): " + message)};
        }
        // Conflicts between writers and a server going down or short of memory or connections
        // are worth a retry; anything else is a fault of the request or of the stored data.
        if (code == "40001" || code == "40P01" || code == "55P03" || code.rfind("57P", 0) == 0 ||
            code.rfind("53", 0) == 0) {
            return SqlFailure{Error(ErrorCode::ServiceUnavailable, message)};
        }
        if (code.rfind("08", 0) == 0) return SqlFailure{Error(ErrorCode::NetworkFailure, message)};
        return SqlFailure{Error(ErrorCode::InternalError, message)};
    }

    std::string connectionString_;
    int connectTimeout_;
    std::vector<std::string> unsaid_;
    PGconn* conn_ = nullptr;
    int wire_ = -1;           // the server's socket, once libpq has spoken on it
    int near_ = -1;           // our end of the pair whose other end libpq has
    std::string outgoing_;    // what libpq wrote that the server has not taken yet
    std::string incoming_;    // what the server sent that libpq's end had no room for yet
    bool wireEnded_ = false;  // the server's side is closed or failed
    int64_t replyBytes_ = 0;  // what the server sent since the reply began
    ino_t libpqEnd_ = 0;      // the socket of the pair that libpq has, by its inode
};

std::string channelFor(const std::string& container, const std::string& account) {
    char buffer[24];
    snprintf(buffer, sizeof buffer, "%016llx",
             static_cast<unsigned long long>(fingerprint(container + "\n" + account)));
    return std::string("wovanu_") + buffer;
}

// Statements as the server reads them: "?" becomes "$1", "$2"... (outside quoted text).
std::string numbered(const std::string& sql) {
    std::string out;
    out.reserve(sql.size() + 16);
    int n = 0;
    bool quoted = false;
    for (char c : sql) {
        if (c == '\'') quoted = !quoted;
        if (c == '?' && !quoted) {
            out += '$' + std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
}

std::string parameterText(const SqlValue& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) return exactText(*d);
    if (const auto* t = std::get_if<std::string>(&value)) return *t;
    return std::string();
}

// The server's rows, each value of the kind its column type says (numbers as numbers), so
// that readers see what a SQLite file would give them.
SqlRows rowsOf(const Result& result) {
    SqlRows rows;
    PGresult* r = result.get();
    const int columns = PQnfields(r);
    std::vector<Oid> types;
    for (int c = 0; c < columns; ++c) {
        rows.columns.push_back(PQfname(r, c));
        types.push_back(PQftype(r, c));
    }
    constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701;
    const int count = PQntuples(r);
    rows.rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        std::vector<SqlValue> row;
        row.reserve(size_t(columns));
        for (int c = 0; c < columns; ++c) {
            if (PQgetisnull(r, i, c)) {
                row.emplace_back();
                continue;
            }
            std::string text(PQgetvalue(r, i, c), size_t(PQgetlength(r, i, c)));
            const Oid type = types[size_t(c)];
            char* end = nullptr;
            if (type == kInt8 || type == kInt2 || type == kInt4) {
                errno = 0;
                const long long v = std::strtoll(text.c_str(), &end, 10);
                if (text.empty() || *end || errno) {
                    throw SqlFailure{Error(ErrorCode::InternalError,
                                           "the server sent \"" + text + "\" for the number \"" +
                                               rows.columns[size_t(c)] + "\"")};
                }
                row.emplace_back(int64_t(v));
            } else if (type == kFloat4 || type == kFloat8) {
                row.emplace_back(decimalFromText(text.c_str(), &end));
            } else if (type == kBool) {
                row.emplace_back(int64_t(text == "t" ? 1 : 0));
            } else {
                row.emplace_back(std::move(text));
            }
        }
        rows.rows.push_back(std::move(row));
    }
    return rows;
}

// The server as one installation's backend sees it: one connection for statements, made
// again by the next call whenever it was lost, and one of the listener's own.
class PgEngine final : public SqlEngine {
  public:
    PgEngine(std::string connectionString, std::string container);
    ~PgEngine() override {
        stopListener();
        if (stopFd_ >= 0) ::close(stopFd_);
    }

    bool connect() override;
    // A database is made by its server's administrator, not here.
    void prepare() override {}
    std::string location() const override { return PgBackend::describe(connectionString_); }
    // A dump restored (into a new cluster, a new database or over the old tables) makes the
    // tables anew, and a new cluster has a new system identifier; neither changes otherwise.
    // Outside a transaction: a server may keep its control data from the role, and the
    // tables' own identity then has to do.
    std::string incarnation() override {
        std::string system;
        try {
            SqlRows r =
                execute("SELECT CAST(system_identifier AS TEXT) FROM pg_control_system()", {});
            system = r.count() ? r.textOrEmpty(0, 0) : std::string();
        } catch (const SqlFailure&) {
            if (!conn_->connected()) throw;
        }
        SqlRows r = execute(
            "SELECT CAST(c.oid AS TEXT) FROM pg_class c JOIN pg_namespace n ON"
            " n.oid = c.relnamespace WHERE n.nspname = current_schema() AND c.relname = 'meta'",
            {});
        return system + ":" + (r.count() ? r.textOrEmpty(0, 0) : std::string());
    }

    SqlRows execute(const std::string& sql, const std::vector<SqlValue>& params) override;
    void insertRows(const std::string& table, const std::vector<std::string>& columns,
                    const std::vector<std::vector<SqlValue>>& rows) override;
    std::string rowSet(const std::string& alias,
                       const std::vector<SqlColumn>& columns) const override;
    std::string lockingClause() const override { return " FOR UPDATE"; }
    std::string byteLength(const std::string& expression) const override {
        return "octet_length(" + expression + ")";
    }
    // "OFFSET 0" keeps the planner from flattening the lookup into a join it may choose to
    // run by reading the whole table.
    std::string lookup(const std::string& rows, const std::string& table,
                       const std::string& condition) const override {
        return rows + " CROSS JOIN LATERAL (SELECT * FROM " + table + " AS t WHERE " + condition +
               " OFFSET 0) AS t";
    }

    void begin(TransactionKind) override { execute("BEGIN", {}); }
    void commit() override { execute("COMMIT", {}); }
    void rollback() noexcept override {
        if (!conn_->connected()) return;
        try {
            execute("ROLLBACK", {});
        } catch (const SqlFailure&) {
        }
    }
    // Writers queue on the single counter row; the lock is held to the end of the
    // transaction.
    void lockWriters() override {
        execute("SELECT value FROM counter WHERE id = 1 FOR UPDATE", {});
    }
    int64_t nextSequence() override {
        SqlRows r =
            execute("UPDATE counter SET value = value + 1 WHERE id = 1 RETURNING value", {});
        if (!r.count())
            throw SqlFailure{Error(ErrorCode::InternalError, "the counter row is gone")};
        return r.integer(0, 0);
    }

    // Delivered to the account's listeners when the transaction commits.
    void announce(const std::string& account, const std::string& what) override {
        execute("SELECT pg_notify(?, ?)", {channelFor(container_, account), what});
    }
    void listen(const std::string& account) override;
    void setChangeHandler(std::function<void()> handler) override {
        std::lock_guard lock(listenerMutex_);
        changeHandler_ = std::move(handler);
    }

  private:
    void prepareSchema();
    void stopListener();
    void wakeContainer();
    void listenLoop();

    std::string connectionString_;
    std::string container_;
    int connectTimeout_ = PgBackend::kConnectTimeoutSeconds;
    std::vector<std::string> unsaid_;  // see Connection
    std::unique_ptr<Connection> conn_;
    std::optional<Error> malformed_;  // a string no server could take: no call reaches one
    bool schemaReady_ = false;        // checked on the connection in use
    std::unordered_map<std::string, std::string> numbered_;

    // The listener: its own connection and thread, started once the account is known and a
    // change handler is set.
    std::mutex listenerMutex_;
    std::condition_variable listenerWake_;
    std::function<void()> changeHandler_;
    std::string listenedAccount_;
    bool listenerStop_ = false;
    bool listenerGaveUp_ = false;  // its login refused, it has ended
    Backoff listenerBackoff_;      // its failures in a row, on the steady clock it sleeps by
    std::thread listener_;
    // Readable once the listener is to stop: it waits on its socket and this together, so an
    // idle installation's listener sleeps until the server speaks or the backend ends.
    int stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

PgEngine::PgEngine(std::string connectionString, std::string container)
    : connectionString_(std::move(connectionString)), container_(std::move(container)) {
    const ParsedOptions parsed = parseConnectionString(connectionString_);
    if (parsed.layout.unencoded) {
        malformed_ = Error(ErrorCode::BadContainer,
                           "the cloud server's connection string does not parse: the user and "
                           "password of its URI hold an \"@\" or a \"/\" (percent-encode the "
                           "password: \"@\" as %40, \"/\" as %2F)");
    } else if (!parsed.ok && !parsed.unknownOption.empty() &&
               !parsed.layout.nameShown(parsed.unknownOption)) {
        malformed_ = Error(ErrorCode::BadContainer,
                           parsed.layout.isUri
                               ? "the cloud server's connection string does not parse: it names "
                                 "a parameter no server knows (a misspelt one, or a password "
                                 "holding \"&\": percent-encode the password)"
                               : "the cloud server's connection string does not parse: it names "
                                 "an option no server knows (a misspelt keyword, or a value "
                                 "with spaces not in quotes: write password='...')");
    } else if (!parsed.ok && !parsed.unknownOption.empty()) {
        malformed_ = Error(ErrorCode::BadContainer,
                           "the cloud server's connection string does not parse: it names an "
                           "option no server knows, \"" +
                               logText(parsed.unknownOption) +
                               "\" (a misspelt keyword? such as host, port, dbname, user, "
                               "sslmode)");
    } else if (!parsed.ok) {
        malformed_ =
            Error(ErrorCode::BadContainer,
                  "the cloud server's connection string does not parse (give key=value pairs,"
                  " such as \"host=db.example dbname=wovanu\", or a postgresql:// URI)");
    } else if (auto malformed = malformedOption(parsed)) {
        malformed_ = Error(ErrorCode::BadContainer, *malformed);
    } else if (auto it = parsed.values.find("connect_timeout"); it != parsed.values.end()) {
        try {
            // libpq treats anything under 2 seconds as 2.
            connectTimeout_ = std::max(2, std::stoi(it->second));
        } catch (...) {
        }
    }
    for (const auto& [key, value] : parsed.values) {
        if (!value.empty() && !parsed.layout.valueShown(key)) unsaid_.push_back(value);
    }
    conn_ = std::make_unique<Connection>(connectionString_, connectTimeout_, unsaid_);
}

// A network failure leaves the connection to the next call; a database refused is looked at
// again on the connection that found it, which may outlive the refusal.
bool PgEngine::connect() {
    if (malformed_) throw SqlFailure{*malformed_};
    if (!conn_->connected()) schemaReady_ = false;
    conn_->ensure();
    if (schemaReady_) return false;
    prepareSchema();
    schemaReady_ = true;
    return true;
}

SqlRows PgEngine::execute(const std::string& sql, const std::vector<SqlValue>& params) {
    auto it = numbered_.find(sql);
    if (it == numbered_.end()) it = numbered_.emplace(sql, numbered(sql)).first;
    std::vector<std::string> texts;
    texts.reserve(params.size());
    for (const auto& p : params) texts.push_back(parameterText(p));
    std::vector<const char*> values;
    values.reserve(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        values.push_back(std::holds_alternative<std::monostate>(params[i]) ? nullptr
                                                                           : texts[i].c_str());
    }
    return rowsOf(conn_->exec(it->second, values));
}

// COPY takes many rows at a fraction of what the same rows cost as parameters of one INSERT.
void PgEngine::insertRows(const std::string& table, const std::vector<std::string>& columns,
                          const std::vector<std::vector<SqlValue>>& rows) {
    if (rows.empty()) return;
    CopyRows data;
    for (const auto& row : rows) {
        for (const auto& value : row) {
            if (std::holds_alternative<std::monostate>(value)) {
                data.null();
            } else {
                data.column(parameterText(value));
            }
        }
        data.end();
    }
    std::string sql = "COPY " + table + "(";
    for (size_t c = 0; c < columns.size(); ++c) sql += (c ? ", " : "") + columns[c];
    conn_->copyIn(sql + ") FROM STDIN", data.text());
}

std::string PgEngine::rowSet(const std::string& alias,
                             const std::vector<SqlColumn>& columns) const {
    std::string sql = "jsonb_to_recordset(CAST(? AS jsonb)) AS " + alias + "(";
    for (size_t c = 0; c < columns.size(); ++c) {
        sql += c ? ", " : "";
        sql += std::string(columns[c].name) +
               (columns[c].kind == SqlColumn::Integer ? " bigint" : " text");
    }
    return sql + ")";
}

// Called after each call that got in: it starts the listener, or starts again one that gave up
// on a refused login once its wait is over.
void PgEngine::listen(const std::string& account) {
    std::lock_guard lock(listenerMutex_);
    if (account.empty() || !changeHandler_ || listenerStop_) return;
    if (!listenedAccount_.empty() && !(listenerGaveUp_ && listenerBackoff_.due())) return;
    // One that gave up has ended, or is about to, without taking the lock again.
    if (listener_.joinable()) listener_.join();
    listenerGaveUp_ = false;
    listenedAccount_ = account;
    listener_ = std::thread([this] { listenLoop(); });
}

void PgEngine::stopListener() {
    {
        std::lock_guard lock(listenerMutex_);
        listenerStop_ = true;
    }
    if (stopFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
    }
    listenerWake_.notify_all();
    if (listener_.joinable()) listener_.join();
}

void PgEngine::wakeContainer() {
    std::function<void()> handler;
    {
        std::lock_guard lock(listenerMutex_);
        handler = changeHandler_;
    }
    if (handler) handler();
}

void PgEngine::listenLoop() {
    // A new thread takes its starter's name: without its own, the listener would pass for
    // the container's worker in a debugger or a list of threads.
    pthread_setname_np(pthread_self(), "cloudkit-listen");
    std::string channel;
    {
        std::lock_guard lock(listenerMutex_);
        channel = channelFor(container_, listenedAccount_);
    }
    auto stopping = [this] {
        std::lock_guard lock(listenerMutex_);
        return listenerStop_;
    };
    while (!stopping()) {
        Connection c(connectionString_, connectTimeout_, unsaid_);
        std::optional<Error> failure;
        try {
            c.ensure();
            char* escaped = PQescapeIdentifier(c.raw(), channel.data(), channel.size());
            if (!escaped)
                throw SqlFailure{Error(ErrorCode::InternalError, "cannot name the channel")};
            const std::string sql = std::string("LISTEN ") + escaped;
            PQfreemem(escaped);
            c.exec(sql);
            c.beginReply();
            {
                std::lock_guard lock(listenerMutex_);
                listenerBackoff_.succeeded();
            }
            // Whatever was announced while no one listened is caught up from the cursor.
            wakeContainer();
            while (!stopping()) {
                // Without a stop descriptor (none could be made) the stop is looked for five
                // times a second instead.
                pollfd p[2] = {{c.wire(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
                int wait = stopFd_ >= 0 ? -1 : 200;
                if (c.holding()) wait = 0;  // libpq has yet to read what came
                const int n = ::poll(p, stopFd_ >= 0 ? 2 : 1, wait);
                if (n < 0 && errno != EINTR) break;
                // A notification is small: one that runs on unfinished ends the connection.
                if ((n > 0 && p[0].revents) || c.holding())
                    c.receive(PgBackend::kMaxUnfinishedNotificationBytes);
                bool news = false;
                while (PGnotify* note = PQnotifies(c.raw())) {
                    c.beginReply();
                    const std::string payload = note->extra ? note->extra : "";
                    // Only the server's own announcements wake the container; anything else on
                    // the channel is not ours to act on.
                    if (payload == "notifications" || payload == "key-values") news = true;
                    PQfreemem(note);
                }
                if (news) wakeContainer();
                if (PQstatus(c.raw()) != CONNECTION_OK) break;
            }
        } catch (const SqlFailure& f) {
            failure = f.error;
        }
        c.drop();
        std::unique_lock lock(listenerMutex_);
        const double wait = listenerBackoff_.failed(failure);
        // A login refused is not offered again from here: the container's next call that gets
        // in starts the listener anew, after the wait.
        if (Backoff::healingOf(failure) == Backoff::Healing::NeedsHelp) {
            listenerGaveUp_ = true;
            return;
        }
        listenerWake_.wait_for(lock, std::chrono::duration<double>(wait),
                               [this] { return listenerStop_; });
    }
}

// Makes the tables in an empty database; refuses one that holds anything but ours.
void PgEngine::prepareSchema() {
    transaction(TransactionKind::Change, [&] {
        execute(kSchemaLock, {});
        SqlRows r = execute(
            "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
            " WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S')",
            {});
        std::set<std::string> present;
        for (size_t i = 0; i < r.count(); ++i) present.insert(r.text(i, 0));
        if (present.empty()) {
            for (const char* sql : kSchema) execute(sql, {});
            return;
        }
        const std::set<std::string> ours(std::begin(kRelations), std::end(kRelations));
        std::vector<std::string> foreign, missing;
        for (const auto& name : present)
            if (!ours.count(name)) foreign.push_back(name);
        for (const auto& name : ours)
            if (!present.count(name)) missing.push_back(name);
        auto refuse = [&](const std::string& why) {
            throw SqlFailure{
                Error(ErrorCode::BadContainer, "refused: " + why + " (" + location() + ")")};
        };
        if (!foreign.empty())
            refuse("the database holds tables of another program (" + foreign[0] + ")");
        if (!missing.empty()) refuse("the database lacks the table \"" + missing[0] + "\"");
    });
}

}  // namespace

PgBackend::PgBackend(std::string connectionString, std::string containerIdentifier)
    : SqlBackend(std::make_unique<PgEngine>(connectionString, containerIdentifier),
                 containerIdentifier) {}

std::string PgBackend::channelFor(const std::string& containerIdentifier,
                                  const std::string& account) {
    return ck::channelFor(containerIdentifier, account);
}

std::string PgBackend::describe(const std::string& connectionString) {
    const ParsedOptions parsed = parseConnectionString(connectionString);
    if (!parsed.ok) return "server (a connection string that does not parse)";
    std::string text = "server";
    bool hidden = false;
    for (const char* key : {"host", "hostaddr", "port", "dbname", "user", "sslmode"}) {
        if (auto it = parsed.values.find(key); it != parsed.values.end() && !it->second.empty()) {
            if (!parsed.layout.valueShown(key)) {
                hidden = true;
                continue;
            }
            text += std::string(" ") + key + "=" + it->second;
        }
    }
    if (hidden) text += " (more not shown: it may be the rest of a password)";
    return text;
}

}  // namespace wv::ck
