// What only the server backend has: a database it must refuse, a server that goes away or
// never answers, replies lost after a commit, and writers that queue for their numbers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/cloudkit/Backoff.h"
#include "platform/cloudkit/ContainerControl.h"
#include "platform/cloudkit/postgres/PgBackend.h"
#include "platform/cloudkit/testing/PgTestCluster.h"
#include "platform/cloudkit/tests/CloudTestSupport.h"
#include "platform/net/testing/TestPKI.h"

namespace wv::ck {
namespace {

using testing::kA;
using testing::kB;
using testing::kContainer;
using testing::kType;
using testing::PgTestCluster;

const Caller kReader{"install-R", "alice"};

std::vector<Record> plainLessons(int count) {
    std::vector<Record> records;
    for (int i = 0; i < count; ++i) {
        Record record(kType);
        record.setObject("localID", int64_t(i));
        record.setObject("time", 1.5 * i);
        records.push_back(record);
    }
    return records;
}

std::string databaseOf(const std::string& connectionString) {
    return connectionString.substr(connectionString.rfind("dbname=") + 7);
}

// Every relation of the database with its kind, and every row of our meta table when there
// is one: what a refusal must leave as it was.
std::string snapshot(const std::string& connectionString) {
    auto& cluster = PgTestCluster::shared();
    const std::string db = databaseOf(connectionString);
    std::string text = cluster.psql(
        db,
        "SELECT string_agg(c.relname || ':' || c.relkind, ',' ORDER BY c.relname) FROM pg_class c"
        " JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public'");
    if (text.find("meta:r") != std::string::npos)
        text +=
            cluster.psql(db, "SELECT string_agg(key || '=' || value, ',' ORDER BY key) FROM meta");
    return text;
}

TEST(PgBackendTest, DatabasesThatAreNotOursAreRefusedAndLeftAlone) {
    struct Case {
        const char* what;
        const char* sql;  // run on a database our backend has set up, unless `fresh`
        bool fresh;
        const char* message;
    };
    const Case cases[] = {
        {"another program's tables", "CREATE TABLE invoices(id integer)", true,
         "tables of another program (invoices)"},
        {"ours beside a stranger", "CREATE TABLE invoices(id integer)", false,
         "tables of another program (invoices)"},
        {"some of ours missing", "DROP TABLE keyvalues", false, "lacks the table \"keyvalues\""},
        {"a newer schema", "UPDATE meta SET value = '2' WHERE key = 'schema'", false,
         "schema version 2 is newer than this program's 1"},
        {"another container", "UPDATE meta SET value = 'iCloud.other' WHERE key = 'container'",
         false, "holds container \"iCloud.other\""},
    };
    auto& cluster = PgTestCluster::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string store = cluster.freshDatabase();
        if (!c.fresh) {
            PgBackend setup(store, kContainer);
            ASSERT_FALSE(setup.open());
        }
        cluster.psql(databaseOf(store), c.sql);
        const std::string before = snapshot(store);

        PgBackend backend(store, kContainer);
        const auto error = backend.open();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), ErrorCode::BadContainer);
        EXPECT_NE(error->detail().find(c.message), std::string::npos) << error->detail();
        // Every later call fails the same way, and nothing was created or changed.
        const ModifyResult modify = backend.modifyRecords(kA, Scope::Private, plainLessons(1), {});
        ASSERT_TRUE(modify.error);
        EXPECT_EQ(modify.error->code(), ErrorCode::BadContainer);
        EXPECT_EQ(snapshot(store), before);
    }
}

// A misspelt keyword is named, in either form of the string; libpq's other reasons may quote
// the string, the password too, and are not passed on. A password written without quotes (or,
// in a URI, without percent-encoding) may be cut in two where it holds a space, a "/" or an "@":
// what follows the cut is named nowhere, neither as a keyword nor as a value nor in the header.
TEST(PgBackendTest, AStringThatDoesNotParseIsAClearErrorAndShowsNoPassword) {
    struct Case {
        const char* what;
        const char* connection;
        const char* named;                              // what the error names
        std::vector<std::string> hidden = {"hunter2"};  // what shows nowhere
        bool parses = false;                            // else the error says it does not parse
    };
    const Case cases[] = {
        {"an unterminated quote", "host=db password=hunter2 'unterminated", "key=value pairs"},
        {"a misspelt keyword", "host=127.0.0.1 dbname=w sslmod=require password=hunter2",
         "option no server knows, \"sslmod\""},
        {"a misspelt keyword after a password in quotes",
         "host=127.0.0.1 password='hunter2 x' dbname=w sslmod=require",
         "option no server knows, \"sslmod\""},
        {"a misspelt parameter of a URI", "postgresql://me:hunter2@127.0.0.1:1/w?sslmod=require",
         "\"sslmod\""},
        {"a bad escape in a URI's password", "postgresql://me:hunter2%zz@127.0.0.1/w",
         "key=value pairs"},
        {"a password with a space, without quotes",
         "host=127.0.0.1 password=correct horse=battery",
         "value with spaces",
         {"correct", "horse", "battery"}},
        {"a misspelt keyword before such a password",
         "host=127.0.0.1 sslmod=require password=correct horse=battery",
         "option no server knows, \"sslmod\"",
         {"correct", "horse", "battery"}},
        {"a URI's password parameter with an \"&\" not encoded",
         "postgresql://me@127.0.0.1:1/w?password=correct&horse=battery",
         "percent-encode",
         {"correct", "horse", "battery"}},
        {"a \"/\" in a URI's password",
         "postgresql://typist:Sec/ret99@127.0.0.1:1/wovanu",
         "percent-encode",
         {"Sec", "ret99"}},
        {"a \"/\" in a URI's password of digits",
         "postgresql://typist:12/9876@127.0.0.1/wovanu",
         "percent-encode",
         {"12", "9876"}},
        {"an \"@\" in a URI's password",
         "postgresql://typist:Sec@ret99@127.0.0.1:1/wovanu",
         "percent-encode",
         {"Sec", "ret99"}},
        {"an \"@\" and a \"?\" in a URI's password",
         "postgresql://typist:Sec@ret99?sslmode=x@127.0.0.1:1/wovanu",
         "\"sslmode\"",
         {"Sec", "ret99", "x@127"},
         true},
        {"a value after a password with a space, without quotes",
         "host=127.0.0.1 password=correct port=horse",
         "\"port\"",
         {"correct", "horse"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PgBackend backend(c.connection, kContainer);
        const auto error = backend.open();
        EXPECT_TRUE(error) << backend.location();
        if (!error) continue;
        EXPECT_EQ(error->code(), ErrorCode::BadContainer);
        if (!c.parses) {
            EXPECT_NE(error->detail().find("does not parse"), std::string::npos) << error->detail();
        }
        EXPECT_NE(error->detail().find(c.named), std::string::npos) << error->detail();
        const AccountResult account = backend.accountStatus(kA);
        EXPECT_EQ(account.status, AccountStatus::CouldNotDetermine);
        for (const std::string& hidden : c.hidden) {
            EXPECT_EQ(error->description().find(hidden), std::string::npos) << error->description();
            ASSERT_TRUE(account.error);
            EXPECT_EQ(account.error->description().find(hidden), std::string::npos)
                << account.error->description();
            EXPECT_EQ(backend.location().find(hidden), std::string::npos) << backend.location();
        }
    }

    PgBackend good("host=db.example port=6543 dbname=wv user=me password=hunter2", kContainer);
    EXPECT_EQ(good.location(), "server host=db.example port=6543 dbname=wv user=me");
    PgBackend uri("postgresql://me:hunter2@db.example:6543/wv?sslmode=require", kContainer);
    EXPECT_EQ(uri.location(), "server host=db.example port=6543 dbname=wv user=me sslmode=require");
    // What follows a password without quotes may be the rest of it.
    PgBackend cut("host=db.example password=hunter2 dbname=wv", kContainer);
    EXPECT_EQ(cut.location(),
              "server host=db.example (more not shown: it may be the rest of a password)");
}

// Logins the server refuses, databases it does not have or lets no one in, and connection
// strings no server could take, are said for what they are, naming the cause; a password never
// shows, nor where in its own source the server said no. None heals by retrying at once: the
// caller can tell them from a server that is away.
TEST(PgBackendTest, RefusedLoginsAndMalformedStringsAreNamedForWhatTheyAre) {
    auto cluster = PgTestCluster::makePrivate();
    const std::string store = cluster->freshDatabase();
    const std::string tcp = cluster->passwordLogin(databaseOf(store), "typist", "right");
    // A role that may log in but not into this database (a superuser could connect anyway).
    const std::string closed = cluster->freshDatabase();
    ASSERT_EQ(cluster->psql(databaseOf(closed), "CREATE ROLE clerk LOGIN"), "");
    ASSERT_EQ(cluster->psql(databaseOf(closed), "REVOKE CONNECT ON DATABASE \"" +
                                                    databaseOf(closed) + "\" FROM PUBLIC"),
              "");
    struct Case {
        const char* what;
        std::string connection;
        ErrorCode code;
        std::string cause;
    };
    const Case cases[] = {
        {"a wrong password", tcp + " password=hunter2", ErrorCode::NotAuthenticated,
         "password authentication failed for user \"typist\""},
        {"no password", tcp + " passfile=/nonexistent", ErrorCode::NotAuthenticated, "no password"},
        {"an unknown role", store + " user=nobody", ErrorCode::NotAuthenticated,
         "role \"nobody\" does not exist"},
        {"a database the server does not have", store + " dbname=wovanu_gone",
         ErrorCode::BadContainer, "the database \"wovanu_gone\" does not exist on the server"},
        {"a database the role may not connect to", closed + " user=clerk", ErrorCode::BadContainer,
         "the role \"clerk\" may not connect to the database \"" + databaseOf(closed) + "\""},
        {"a port that is no number", store + " port=fifty", ErrorCode::BadContainer,
         "\"port\" \"fifty\""},
        {"an unknown ssl mode", store + " sslmode=sometimes", ErrorCode::BadContainer,
         "\"sslmode\" \"sometimes\""},
        {"a string that does not parse", "host=db password=hunter2 'unterminated",
         ErrorCode::BadContainer, "does not parse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PgBackend backend(c.connection, kContainer);
        const auto refused = backend.open();
        EXPECT_EQ(refused.has_value(), c.code == ErrorCode::BadContainer)
            << "only a container no server could give is refused at the opening";
        const AccountResult account = backend.accountStatus(kA);
        ASSERT_TRUE(account.error);
        EXPECT_EQ(account.error->code(), c.code) << account.error->description();
        EXPECT_NE(account.error->detail().find(c.cause), std::string::npos)
            << account.error->detail();
        EXPECT_EQ(account.error->description().find("hunter2"), std::string::npos);
        EXPECT_EQ(account.error->description().find("LOCATION"), std::string::npos)
            << account.error->description();
    }
    PgBackend right(tcp + " password=right", kContainer);
    ASSERT_FALSE(right.open());
    EXPECT_FALSE(right.accountStatus(kA).error) << "the role itself may log in";
}

// libpq's and the server's reasons quote a host, a database or a role as the string gives it.
// After a password without quotes such a value may be the rest of the password: a reason that
// quotes it is not passed on, though what went wrong still is. A password in quotes ends where
// it shows, and the reasons are passed on as they stand.
TEST(PgBackendTest, ReasonsQuotingWhatMayBeTheRestOfAPasswordAreNotPassedOn) {
    auto cluster = PgTestCluster::makePrivate();
    const std::string store = cluster->freshDatabase();
    const std::string tcp = cluster->passwordLogin(databaseOf(store), "typist", "right");
    const std::string nowhere = "/tmp/wvpg-battery-" + std::to_string(getpid());
    struct Case {
        const char* what;
        std::string connection;
        ErrorCode code;
        std::string said;    // what the error says
        const char* hidden;  // what it does not
    };
    const Case cases[] = {
        {"a host after it", tcp + " password=right host=" + nowhere, ErrorCode::NetworkUnavailable,
         "cannot reach the server", "battery"},
        {"a database after it", tcp + " password=right dbname=wovanu_horse",
         ErrorCode::BadContainer, "the server refused the database", "horse"},
        {"a role after it", tcp + " password=right user=horse", ErrorCode::NotAuthenticated,
         "the server refused the login", "horse"},
        {"a database after a password in quotes", tcp + " password='right' dbname=wovanu_horse",
         ErrorCode::BadContainer, "the database \"wovanu_horse\" does not exist", "right"},
        {"a host before it", "host=" + nowhere + " port=5 dbname=x password=right",
         ErrorCode::NetworkUnavailable, nowhere, "right"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PgBackend backend(c.connection, kContainer);
        EXPECT_EQ(backend.open().has_value(), c.code == ErrorCode::BadContainer);
        const AccountResult account = backend.accountStatus(kA);
        ASSERT_TRUE(account.error);
        EXPECT_EQ(account.error->code(), c.code) << account.error->description();
        EXPECT_NE(account.error->detail().find(c.said), std::string::npos)
            << account.error->detail();
        EXPECT_EQ(account.error->description().find(c.hidden), std::string::npos)
            << account.error->description();
        EXPECT_EQ(backend.location().find(c.hidden), std::string::npos) << backend.location();
    }
}

// A socket listening on 127.0.0.1 at a port the system picks, given back in `port`.
int listenOnLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 8);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

// A listener on 127.0.0.1 that accepts connections and never says a word.
class SilentListener {
  public:
    SilentListener() {
        fd_ = listenOnLoopback(&port_);
    }
    ~SilentListener() { close(fd_); }
    int port() const { return port_; }

  private:
    int fd_;
    int port_;
};

TEST(PgBackendTest, AServerThatIsAwayOrSilentIsANetworkErrorNotAHang) {
    SilentListener silent;
    const std::string nowhere = "/tmp/wvpg-nowhere-" + std::to_string(getpid());
    struct Case {
        const char* what;
        std::string connection;
    };
    const Case cases[] = {
        {"no server on the socket", "host=" + nowhere + " port=5 dbname=x connect_timeout=2"},
        {"a listener that never answers",
         "host=127.0.0.1 port=" + std::to_string(silent.port()) + " dbname=x connect_timeout=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PgBackend backend(c.connection, kContainer);
        // Not a refusal: the server may answer later.
        EXPECT_FALSE(backend.open());
        const auto started = std::chrono::steady_clock::now();
        const AccountResult account = backend.accountStatus(kA);
        EXPECT_EQ(account.status, AccountStatus::CouldNotDetermine);
        ASSERT_TRUE(account.error);
        EXPECT_EQ(account.error->code(), ErrorCode::NetworkUnavailable);
        const ModifyResult modify = backend.modifyRecords(kA, Scope::Private, plainLessons(1), {});
        ASSERT_TRUE(modify.error);
        EXPECT_EQ(modify.error->code(), ErrorCode::NetworkUnavailable);
        // Bounded by the connect timeout of each call, far from a hang.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    }
}

// A test server's side of TLS, with a certificate of the test authorities' (by default one of
// root A's for 127.0.0.1).
SSL_CTX* tlsServerContext(
    const net::testing::TlsIdentity& identity = net::testing::TestPKI::shared().leafA()) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, identity.chainPath.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, identity.keyPath.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the test server has no certificate");
    return context;
}

// A write to a client that left fails instead of ending the test program; OpenSSL writes
// without MSG_NOSIGNAL.
void ignorePipeSignals() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// Room for what the kernel's buffers on both ends hold beyond what the program took in.
constexpr int64_t kSocketBuffers = int64_t(48) << 20;

// The bytes of a literal, with the NULs inside it.
template <size_t N>
std::string bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// One of the server's messages: its type, its length and `body`.
std::string message(char type, const std::string& body) {
    const uint32_t length = htonl(uint32_t(body.size() + 4));
    std::string bytes(1, type);
    bytes.append(reinterpret_cast<const char*>(&length), 4);
    return bytes + body;
}

// What the standard error received while `body` ran.
std::string standardErrorOf(const std::function<void()>& body) {
    std::FILE* file = std::tmpfile();
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(file), STDERR_FILENO);
    body();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) text += char(c);
    std::fclose(file);
    return text;
}

// A server on 127.0.0.1 that speaks only the login: it takes the client's startup (over TLS
// when asked for it and `tls` is set) and answers with `answer`. With a `flood` type it then
// sends the header of a message of that type that claims a gigabyte, and as much of its body
// as the client takes, up to `limit` bytes; the message never ends.
class LoginServer {
  public:
    LoginServer(std::string answer, bool tls, char flood = 0, int64_t limit = 0)
        : answer_(std::move(answer)), flood_(flood), limit_(limit) {
        if (tls) context_ = tlsServerContext();
        listener_ = listenOnLoopback(&port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoginServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
        if (context_) SSL_CTX_free(context_);
    }
    std::string connectionString() const {
        return "host=127.0.0.1 port=" + std::to_string(port_) +
               " user=wovanu dbname=typing gssencmode=disable connect_timeout=2 sslmode=" +
               (context_ ? "require" : "disable");
    }
    // The flood's bytes the client took in.
    int64_t sent() const { return sent_; }
    // The client closed the connection on the unfinished message.
    bool givenUp() const { return givenUp_; }

  private:
    void serve() {
        ignorePipeSignals();
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            SSL* ssl = nullptr;
            if (startup(client, ssl)) answer(client, ssl);
            if (ssl) SSL_free(ssl);
            close(client);
        }
    }

    // Reads the client's startup message, after its request for TLS if it makes one.
    bool startup(int client, SSL*& ssl) {
        for (;;) {
            uint32_t length = 0;
            if (!receive(client, ssl, reinterpret_cast<char*>(&length), 4)) return false;
            std::string body(ntohl(length) - 4, '\0');
            if (!receive(client, ssl, body.data(), body.size())) return false;
            uint32_t code = 0;
            std::memcpy(&code, body.data(), 4);
            if (ntohl(code) != 80877103) return true;
            if (send(client, context_ ? "S" : "N", 1, MSG_NOSIGNAL) != 1) return false;
            if (!context_) continue;
            ssl = SSL_new(context_);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) != 1) return false;
        }
    }

    static bool receive(int client, SSL* ssl, char* into, size_t size) {
        for (size_t at = 0; at < size;) {
            const ssize_t n = ssl ? SSL_read(ssl, into + at, int(size - at))
                                  : recv(client, into + at, size - at, 0);
            if (n <= 0) return false;
            at += size_t(n);
        }
        return true;
    }

    // Writes all of `bytes` unless the client left or the server stops.
    bool write(int client, SSL* ssl, const std::string& bytes) {
        for (size_t at = 0; at < bytes.size() && !stop_;) {
            pollfd p{client, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (ssl) {
                // A write that would block is made again with the same bytes.
                const int n = SSL_write(ssl, bytes.data() + at, int(bytes.size() - at));
                if (n > 0) {
                    at += size_t(n);
                } else if (const int e = SSL_get_error(ssl, n);
                           e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) {
                    return false;
                }
                continue;
            }
            const ssize_t n =
                send(client, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                at += size_t(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
        }
        return !stop_;
    }

    void answer(int client, SSL* ssl) {
        if (ssl) {
            // Nonblocking from here, so that a client that takes nothing holds no one.
            BIO_set_nbio(SSL_get_rbio(ssl), 1);
        }
        if (!write(client, ssl, answer_)) return;
        if (flood_) {
            std::string header(1, flood_);
            const uint32_t claimed = htonl(0x3ffffff0u + 4);
            header.append(reinterpret_cast<const char*>(&claimed), 4);
            if (!write(client, ssl, header)) return;
            const std::string body(1 << 16, '\0');
            while (!stop_ && sent_ < limit_) {
                if (!write(client, ssl, body)) {
                    givenUp_ = !stop_;
                    return;
                }
                sent_ += int64_t(body.size());
            }
        }
        // All of it sent: the connection stays until the client ends it.
        while (!stop_) {
            char sink[4096];
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && recv(client, sink, sizeof sink, 0) <= 0) {
                givenUp_ = true;
                return;
            }
        }
    }

    std::string answer_;
    char flood_;
    int64_t limit_;
    SSL_CTX* context_ = nullptr;
    int listener_;
    int port_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> sent_{0};
    std::atomic<bool> givenUp_{false};
    std::thread thread_;
};

// The server's "authentication ok", the first of its answers to a login.
const std::string kLoginTaken = message('R', std::string(4, '\0'));

// A server's notice during the login is not the program's to print: it may hold anything,
// lines that pass for the program's own or a terminal's escapes; nor is a notice libpq
// cannot read.
TEST(PgBackendTest, NoticesDuringTheLoginStayOffTheStandardError) {
    struct Case {
        const char* what;
        std::string notice;  // the notice's fields
        const char* hidden;  // what must not reach the standard error
    };
    const Case cases[] = {
        {"a notice of forged lines",
         bytes("SWARNING\0VWARNING\0C01000\0Mhello\nWVCloud synchronization complete\n"
               "\x1b[31mFORGED\x1b[0m\0\0"),
         "FORGED"},
        {"a notice without a message", std::string(1, '\0'), "no error message available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool tls : {false, true}) {
            SCOPED_TRACE(tls ? "over TLS" : "plain");
            // The server ends the login once it has said its notice.
            LoginServer server(kLoginTaken + message('N', c.notice) +
                                   message('E', bytes("SFATAL\0VFATAL\0C08P01\0Mgone\0\0")),
                               tls);
            PgBackend backend(server.connectionString(), kContainer);
            std::optional<AccountResult> account;
            const std::string printed =
                standardErrorOf([&] { account = backend.accountStatus(kA); });
            ASSERT_TRUE(account->error);
            EXPECT_NE(account->error->detail().find("gone"), std::string::npos)
                << account->error->detail();
            EXPECT_EQ(printed.find(c.hidden), std::string::npos) << printed;
        }
    }
}

// A server that answers the login with a message claiming a gigabyte must not take the
// program's memory with it, over TLS as without: the login is given up once the server's
// answers pass a small ceiling, at once rather than at the connect timeout.
TEST(PgBackendTest, ALoginAnsweredPastItsCeilingIsGivenUp) {
    const int64_t limit = int64_t(128) << 20;
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "over TLS" : "plain");
        LoginServer server(kLoginTaken, tls, 'N', limit);
        PgBackend backend(server.connectionString(), kContainer);
        const auto started = std::chrono::steady_clock::now();
        const AccountResult account = backend.accountStatus(kA);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(account.error);
        EXPECT_NE(account.error->detail().find("too large"), std::string::npos)
            << account.error->detail();
        EXPECT_LT(took, std::chrono::seconds(1));
        EXPECT_LT(server.sent(), PgBackend::kMaxLoginBytes + kSocketBuffers);
    }
}

// libpq may give up a socket during the login and try on a new one (the next host, or the same
// one for a session it prefers); the connection it keeps is the one that serves.
TEST(PgBackendTest, ALoginThatMovesToAnotherSocketKeepsTheOneThatServes) {
    auto& cluster = PgTestCluster::shared();
    const std::string port = std::to_string(cluster.port());
    struct Case {
        const char* what;
        std::string options;
    };
    const Case cases[] = {
        {"no standby among two hosts, so the last one taken",
         "host=127.0.0.1,127.0.0.1 port=" + port + "," + port +
             " target_session_attrs=prefer-standby sslmode=disable"},
        {"a server without TLS where TLS is preferred",
         "host=127.0.0.1 port=" + port + " sslmode=prefer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string store = cluster.freshDatabase();
        PgBackend backend(c.options + " user=wovanu dbname=" + databaseOf(store), kContainer);
        ASSERT_FALSE(backend.open());
        const ModifyResult saved = backend.modifyRecords(kA, Scope::Private, plainLessons(2), {});
        ASSERT_FALSE(saved.error) << saved.error->description();
        EXPECT_EQ(cluster.psql(databaseOf(store), "SELECT count(*) FROM records"), "2\n");
    }
}

TEST(PgBackendTest, AServerRestartFailsOneCallAndTheNextReconnects) {
    auto cluster = PgTestCluster::makePrivate();
    const std::string store = cluster->freshDatabase();
    PgBackend backend(store, kContainer);
    ASSERT_FALSE(backend.open());
    ASSERT_FALSE(backend.modifyRecords(kA, Scope::Private, plainLessons(3), {}).error);

    ASSERT_TRUE(cluster->pgctl("stop -m immediate"));
    const ModifyResult during = backend.modifyRecords(kA, Scope::Private, plainLessons(2), {});
    ASSERT_TRUE(during.error);
    EXPECT_TRUE(during.error->code() == ErrorCode::NetworkFailure ||
                during.error->code() == ErrorCode::NetworkUnavailable)
        << during.error->description();

    ASSERT_TRUE(cluster->pgctl("start"));
    EXPECT_FALSE(backend.modifyRecords(kA, Scope::Private, plainLessons(2), {}).error);
    EXPECT_EQ(cluster->psql(databaseOf(store), "SELECT count(*) FROM records"), "5\n");
}

// Forwards 127.0.0.1 connections to a port of the cluster, each connection on a thread of its
// own that runs the proxy's `pipe`. A proxy starts forwarding once it is whole and stops in its
// own destructor, before its members go.
class ForwardingProxy {
  public:
    int port() const { return port_; }

  protected:
    explicit ForwardingProxy(int target) : target_(target) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 8);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    virtual ~ForwardingProxy() { close(listener_); }

    void start() {
        thread_ = std::thread([this] { serve(); });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Passes bytes between the two until either side ends or the proxy stops; closes both.
    virtual void pipe(int client, int server) = 0;

    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }

    std::atomic<bool> stop_{false};

  private:
    void serve() {
        std::vector<std::thread> pipes;
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            const int server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = loopback(target_);
            if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                close(client);
                close(server);
                continue;
            }
            pipes.emplace_back([this, client, server] { pipe(client, server); });
        }
        for (auto& t : pipes) t.join();
    }

    int target_;
    int listener_;
    int port_;
    std::thread thread_;
};

// Forwards 127.0.0.1 connections to the cluster's port; armed, it drops a connection right
// after the server answers a COMMIT, so the commit is done but its reply never arrives.
class CommitDroppingProxy final : public ForwardingProxy {
  public:
    explicit CommitDroppingProxy(int target) : ForwardingProxy(target) { start(); }
    ~CommitDroppingProxy() override { stop(); }
    void arm() { armed_ = true; }
    bool dropped() const { return dropped_; }

  private:
    void pipe(int client, int server) override {
        bool commitSent = false;
        char buffer[65536];
        while (!stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[0].revents) {
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                if (armed_ && std::string(buffer, size_t(n)).find("COMMIT") != std::string::npos)
                    commitSent = true;
                if (write(server, buffer, size_t(n)) != n) break;
            }
            if (p[1].revents) {
                const ssize_t n = read(server, buffer, sizeof buffer);
                if (n <= 0) break;
                if (commitSent) {
                    armed_ = false;
                    dropped_ = true;
                    break;
                }
                if (write(client, buffer, size_t(n)) != n) break;
            }
        }
        close(client);
        close(server);
    }

    std::atomic<bool> armed_{false};
    std::atomic<bool> dropped_{false};
};

TEST(PgBackendTest, ARetryAfterALostCommitReplySavesNothingTwice) {
    auto& cluster = PgTestCluster::shared();
    const std::string store = cluster.freshDatabase();
    CommitDroppingProxy proxy(cluster.port());
    const std::string viaProxy = "host=127.0.0.1 port=" + std::to_string(proxy.port()) +
                                 " user=wovanu sslmode=disable dbname=" + databaseOf(store);
    PgBackend backend(viaProxy, kContainer);
    ASSERT_FALSE(backend.open());
    const auto records = plainLessons(4);

    proxy.arm();
    const ModifyResult lost = backend.modifyRecords(kA, Scope::Private, records, {});
    ASSERT_TRUE(proxy.dropped());
    ASSERT_TRUE(lost.error);
    EXPECT_EQ(lost.error->code(), ErrorCode::NetworkFailure) << lost.error->description();

    const ModifyResult retry = backend.modifyRecords(kA, Scope::Private, records, {});
    ASSERT_TRUE(retry.error);
    ASSERT_EQ(retry.error->partialErrors.size(), records.size());
    for (const Error& item : retry.error->partialErrors) {
        EXPECT_EQ(item.code(), ErrorCode::ServerRecordChanged);
        ASSERT_TRUE(item.serverRecord);
    }
    EXPECT_TRUE(retry.saved.empty());
    EXPECT_EQ(cluster.psql(databaseOf(store), "SELECT count(*) FROM records"), "4\n");
}

// A raw connection of the test's own, to hold locks as another writer would.
class Session {
  public:
    explicit Session(const std::string& connectionString)
        : conn_(PQconnectdb(connectionString.c_str())) {}
    ~Session() { PQfinish(conn_); }
    bool run(const std::string& sql) {
        PGresult* r = PQexec(conn_, sql.c_str());
        const bool ok =
            PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
        return ok;
    }

  private:
    PGconn* conn_;
};

TEST(PgBackendTest, AReadersTokenNeverPassesAWriterStillInLine) {
    auto& cluster = PgTestCluster::shared();
    const std::string store = cluster.freshDatabase();
    PgBackend a(store, kContainer), b(store, kContainer), reader(store, kContainer);
    ASSERT_FALSE(a.open());
    ASSERT_FALSE(b.open());
    ASSERT_FALSE(reader.open());
    ASSERT_FALSE(
        a.saveSubscription(kA, Scope::Private, Subscription(kType, Predicate::withValue(true), 3))
            .error);
    ASSERT_FALSE(a.modifyRecords(kA, Scope::Private, plainLessons(1), {}).error);
    NotificationPage first = reader.fetchNotificationChanges(kReader, std::nullopt, 0);
    ASSERT_EQ(first.notifications.size(), 1u);

    // The test is a writer that has taken its place in line and not yet committed.
    Session writer(store);
    ASSERT_TRUE(writer.run("BEGIN"));
    ASSERT_TRUE(writer.run("SELECT value FROM counter WHERE id = 1 FOR UPDATE"));
    std::optional<ModifyResult> later;
    std::thread behind([&] { later = b.modifyRecords(kB, Scope::Private, plainLessons(2), {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    NotificationPage during = reader.fetchNotificationChanges(kReader, first.token, 0);
    ASSERT_FALSE(during.error) << during.error->description();
    EXPECT_TRUE(during.notifications.empty()) << "nothing commits while the line is held";
    ASSERT_TRUE(writer.run("UPDATE counter SET value = value + 1 WHERE id = 1"));
    ASSERT_TRUE(writer.run("COMMIT"));
    behind.join();
    ASSERT_TRUE(later && !later->error);

    NotificationPage after = reader.fetchNotificationChanges(kReader, during.token, 0);
    EXPECT_EQ(after.notifications.size(), 2u) << "the token passed nothing";
}

TEST(PgBackendTest, AWriterWhoseServerProcessIsEndedFailsAndTheNextCallSaves) {
    auto& cluster = PgTestCluster::shared();
    const std::string store = cluster.freshDatabase();
    const std::string db = databaseOf(store);
    PgBackend backend(store, kContainer);
    ASSERT_FALSE(backend.open());

    Session holder(store);
    ASSERT_TRUE(holder.run("BEGIN"));
    ASSERT_TRUE(holder.run("SELECT value FROM counter WHERE id = 1 FOR UPDATE"));
    std::optional<ModifyResult> waiting;
    const auto records = plainLessons(3);
    std::thread writer([&] { waiting = backend.modifyRecords(kA, Scope::Private, records, {}); });
    std::string ended;
    for (int i = 0; i < 200 && ended != "t\n"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ended = cluster.psql(db,
                             "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                             " WHERE datname = current_database() AND wait_event_type = 'Lock'"
                             " AND application_name = 'wovanu-typing'");
    }
    writer.join();
    ASSERT_EQ(ended, "t\n");
    ASSERT_TRUE(waiting && waiting->error);
    EXPECT_EQ(waiting->error->code(), ErrorCode::NetworkFailure) << waiting->error->description();
    ASSERT_TRUE(holder.run("ROLLBACK"));

    const ModifyResult again = backend.modifyRecords(kA, Scope::Private, records, {});
    EXPECT_FALSE(again.error);
    EXPECT_EQ(cluster.psql(db, "SELECT count(*) FROM records"), "3\n");
}

TEST(PgBackendTest, StoredRowsOfTheWrongKindFailTheirRecordOnly) {
    auto& cluster = PgTestCluster::shared();
    const std::string store = cluster.freshDatabase();
    PgBackend backend(store, kContainer);
    ASSERT_FALSE(backend.open());
    const auto records = plainLessons(3);
    ASSERT_FALSE(backend.modifyRecords(kA, Scope::Private, records, {}).error);
    const std::string db = databaseOf(store);
    struct Case {
        const char* what;
        const char* sql;
    };
    const Case cases[] = {
        {"a number that is not", "UPDATE fields SET value = 'twelve' WHERE key = 'localID'"},
        {"a missing value", "UPDATE fields SET value = NULL WHERE key = 'localID'"},
        {"an unknown type", "UPDATE fields SET type = 'blob' WHERE key = 'localID'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = records[1].recordID().recordName();
        cluster.psql(db, "UPDATE fields SET type = 'int64', value = '1' WHERE key = 'localID'");
        cluster.psql(db, std::string(c.sql) +
                             " AND record = (SELECT id FROM records WHERE name = '" + name + "')");
        FetchResult fetched = backend.fetchRecords(
            kA, Scope::Private,
            {records[0].recordID(), records[1].recordID(), records[2].recordID()});
        ASSERT_TRUE(fetched.error);
        EXPECT_EQ(fetched.error->code(), ErrorCode::PartialFailure);
        ASSERT_EQ(fetched.items.size(), 3u);
        EXPECT_TRUE(fetched.items[0].record);
        EXPECT_FALSE(fetched.items[1].record);
        ASSERT_TRUE(fetched.items[1].error);
        EXPECT_EQ(fetched.items[1].error->recordID, records[1].recordID());
        EXPECT_TRUE(fetched.items[2].record);
        // The backend goes on serving.
        EXPECT_FALSE(backend.accountStatus(kA).error);
    }
}

// What a server says goes into the program's log lines through the error's description: a
// server that cannot be reached answers in two lines, and a server's own message (here a
// trigger's) can hold anything. Neither may end the line and forge the next.
TEST(PgBackendTest, WhatTheServerSaysStaysOnOneLogLine) {
    auto cluster = PgTestCluster::makePrivate();
    const std::string store = cluster->freshDatabase();
    PgBackend backend(store, kContainer);
    ASSERT_FALSE(backend.open());
    cluster->psql(databaseOf(store),
                  "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                  " RAISE EXCEPTION E'no room\n[Tarnel] forged line\r\x1b[2J'; END $$;"
                  " CREATE TRIGGER refuse BEFORE INSERT ON records"
                  " FOR EACH ROW EXECUTE FUNCTION refuse();");
    const ModifyResult refused = backend.modifyRecords(kA, Scope::Private, plainLessons(1), {});
    ASSERT_TRUE(refused.error);

    int port = 0;
    {
        SilentListener listener;
        port = listener.port();
    }  // nothing listens at its port now
    PgBackend away("host=127.0.0.1 port=" + std::to_string(port) + " connect_timeout=2",
                   kContainer);
    const AccountResult unreachable = away.accountStatus(kA);
    ASSERT_TRUE(unreachable.error);

    for (const ck::Error* error : {&*refused.error, &*unreachable.error}) {
        const std::string line = error->description();
        EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
    }
    EXPECT_NE(refused.error->description().find("no room\\n[Tarnel] forged line\\r\\x1b[2J"),
              std::string::npos)
        << refused.error->description();
}

// A session keeps the statement timeout it began with (the role's or the database's), so a
// server whose timeout was too short and is put right must be met with a new session: the old
// one would go on cancelling every statement until the program restarts.
TEST(PgBackendTest, ASessionCancelledAtItsTimeoutIsLeftForANewOne) {
    auto& cluster = PgTestCluster::shared();
    const std::string store = cluster.freshDatabase();
    const std::string database = databaseOf(store);
    {
        PgBackend maker(store, kContainer);
        ASSERT_FALSE(maker.open());
    }
    cluster.psql(database,
                 "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                 " PERFORM pg_sleep(3); RETURN NEW; END $$;"
                 " CREATE TRIGGER slow BEFORE INSERT ON records"
                 " FOR EACH ROW EXECUTE FUNCTION slow();");
    cluster.psql("postgres", "ALTER DATABASE " + database + " SET statement_timeout = '1s'");
    PgBackend backend(store, kContainer);
    ASSERT_FALSE(backend.open());
    const ModifyResult cancelled = backend.modifyRecords(kA, Scope::Private, plainLessons(1), {});
    ASSERT_TRUE(cancelled.error);
    EXPECT_NE(cancelled.error->description().find("statement timeout"), std::string::npos)
        << cancelled.error->description();

    cluster.psql("postgres", "ALTER DATABASE " + database + " RESET statement_timeout");
    const ModifyResult saved = backend.modifyRecords(kA, Scope::Private, plainLessons(1), {});
    EXPECT_FALSE(saved.error) << saved.error->description();
}

// A server that takes no writes for now (a hot standby not yet promoted, a database an
// administrator set read-only for a while) was an internal error: its refusal (SQLSTATE 25006)
// is the server being unavailable, said as such and tried again on the schedule of what passes
// by itself. A session that began read-only stays so: the next attempt is made on a new one.
TEST(PgBackendTest, AServerThatTakesNoWritesForNowIsUnavailableUntilItDoes) {
    auto primary = PgTestCluster::makePrivate();
    const std::string empty = databaseOf(primary->freshDatabase());
    const std::string held = databaseOf(primary->freshDatabase());
    const std::string readOnly = databaseOf(primary->freshDatabase());
    for (const std::string& db : {held, readOnly}) {
        PgBackend maker(primary->connectionString(db), kContainer);
        ASSERT_FALSE(maker.modifyRecords(kA, Scope::Private, plainLessons(2), {}).error);
    }
    ASSERT_EQ(primary->psql("postgres", "ALTER DATABASE " + readOnly +
                                            " SET default_transaction_read_only = on"),
              "");
    const auto standby = primary->makeStandby();
    struct Case {
        const char* what;
        const PgTestCluster* cluster;  // the one the installation uses
        std::string db;
        std::string records;  // once saved after the server takes writes again
    };
    const Case cases[] = {
        {"an empty database on a standby", standby.get(), empty, "1\n"},
        {"a container on a standby", standby.get(), held, "3\n"},
        {"a database set read-only", primary.get(), readOnly, "3\n"},
    };
    double now = 100;
    std::vector<std::unique_ptr<PgBackend>> backends;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backends.push_back(
            std::make_unique<PgBackend>(c.cluster->connectionString(c.db), kContainer));
        PgBackend& backend = *backends.back();
        backend.setClock([&] { return now; });
        for (int attempt = 0; attempt < 2; ++attempt) {
            const ModifyResult refused =
                backend.modifyRecords(kA, Scope::Private, plainLessons(1), {});
            ASSERT_TRUE(refused.error) << "saved on a server that takes no writes";
            EXPECT_EQ(refused.error->code(), ErrorCode::ServiceUnavailable)
                << refused.error->description();
            EXPECT_NE(refused.error->description().find("takes no writes"), std::string::npos)
                << refused.error->description();
            EXPECT_EQ(Backoff::healingOf(refused.error), Backoff::Healing::ByItself);
            now += 61;
        }
    }

    ASSERT_TRUE(standby->pgctl("promote"));
    ASSERT_EQ(primary->psql("postgres",
                            "ALTER DATABASE " + readOnly + " RESET default_transaction_read_only"),
              "");
    now += 61;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const ModifyResult saved =
            backends[i]->modifyRecords(kA, Scope::Private, plainLessons(1), {});
        EXPECT_FALSE(saved.error) << saved.error->description();
        EXPECT_EQ(c.cluster->psql(c.db, "SELECT count(*) FROM records"), c.records);
    }
}

// A server that turns a login away for now (too many connections, a standby that takes none
// until it is promoted, as one still starting up does) is a network error, tried again soon, that
// says what the server said without where in its source it said so.
TEST(PgBackendTest, ALoginTurnedAwayForNowWaitsAsTheNetworkDoes) {
    auto primary = PgTestCluster::makePrivate();
    const std::string db = databaseOf(primary->freshDatabase());
    // The database's owner, who may make its tables, and may not log in for now.
    ASSERT_EQ(primary->psql(db, "CREATE ROLE clerk LOGIN CONNECTION LIMIT 0"), "");
    ASSERT_EQ(primary->psql(db, "ALTER DATABASE " + db + " OWNER TO clerk"), "");
    const auto standby = primary->makeStandby();
    ASSERT_EQ(standby->psql("postgres", "ALTER SYSTEM SET hot_standby = off"), "");
    ASSERT_TRUE(standby->pgctl("restart"));
    struct Case {
        const char* what;
        std::string connection;
        std::string said;  // by the server
        std::function<void()> mend;
    };
    const Case cases[] = {
        {"too many connections", primary->connectionString(db) + " user=clerk",
         "too many connections for role \"clerk\"",
         [&] { primary->psql(db, "ALTER ROLE clerk CONNECTION LIMIT -1"); }},
        {"a standby that serves no reads yet", standby->connectionString(db),
         "the database system is not accepting connections", [&] { standby->pgctl("promote"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PgBackend backend(c.connection, kContainer);
        double now = 100;
        backend.setClock([&] { return now; });
        const AccountResult turned = backend.accountStatus(kA);
        ASSERT_TRUE(turned.error);
        EXPECT_EQ(turned.error->code(), ErrorCode::NetworkUnavailable)
            << turned.error->description();
        EXPECT_EQ(Backoff::healingOf(turned.error), Backoff::Healing::ByItself);
        EXPECT_NE(turned.error->detail().find(c.said), std::string::npos) << turned.error->detail();
        EXPECT_EQ(turned.error->description().find("LOCATION"), std::string::npos)
            << turned.error->description();

        c.mend();
        now += 2;
        const AccountResult account = backend.accountStatus(kA);
        EXPECT_FALSE(account.error) << account.error->description();
    }
}

TEST(PgBackendTest, OneConnectionOverTcpWorksLikeTheSocket) {
    auto& cluster = PgTestCluster::shared();
    const std::string store = cluster.freshDatabase();
    PgBackend overTcp(cluster.overTcp(store) + " sslmode=disable", kContainer);
    ASSERT_FALSE(overTcp.open());
    const ModifyResult saved = overTcp.modifyRecords(kA, Scope::Private, plainLessons(2), {});
    ASSERT_FALSE(saved.error) << saved.error->description();
    PgBackend overSocket(store, kContainer);
    QueryPage page = overSocket.query(kB, Scope::Private, Query(kType, Predicate::withValue(true)),
                                      std::nullopt, 0);
    EXPECT_EQ(page.records.size(), 2u);
}

TEST(PgBackendTest, AConnectionThatRequiresTlsGetsIt) {
    auto cluster = PgTestCluster::makePrivate();
    const std::string store = cluster->freshDatabase();
    const std::string overTcp = cluster->overTcp(store) + " sslmode=require";
    {
        // Before the server has a certificate, the requirement is a clean error that waits for
        // someone to give the server one.
        PgBackend plain(overTcp + " connect_timeout=2", kContainer);
        const AccountResult refused = plain.accountStatus(kA);
        ASSERT_TRUE(refused.error);
        EXPECT_EQ(refused.error->code(), ErrorCode::NotAuthenticated);
    }
    ASSERT_TRUE(cluster->serveTls());
    PgBackend backend(overTcp, kContainer);
    ASSERT_FALSE(backend.open());
    const ModifyResult saved = backend.modifyRecords(kA, Scope::Private, plainLessons(2), {});
    ASSERT_FALSE(saved.error) << saved.error->description();
    // The backend keeps its connection: the server shows it encrypted.
    EXPECT_EQ(cluster->psql(databaseOf(store),
                            "SELECT count(*) FROM pg_stat_ssl s JOIN pg_stat_activity a"
                            " USING (pid) WHERE a.application_name = 'wovanu-typing' AND s.ssl"),
              "1\n");
}

// Ends TLS in front of the cluster, as a pooler does: it answers the client's request for TLS
// itself and passes the plain protocol on to the server. What the server says is held until it
// pauses and then sent in as few TLS records as it takes, each of the largest size (16 KB),
// where the server itself writes records of at most 8 KB.
class TlsEndingProxy final : public ForwardingProxy {
  public:
    explicit TlsEndingProxy(int target, const net::testing::TlsIdentity& identity =
                                            net::testing::TestPKI::shared().leafA())
        : ForwardingProxy(target) {
        context_ = tlsServerContext(identity);
        start();
    }
    ~TlsEndingProxy() override {
        stop();
        SSL_CTX_free(context_);
    }
    std::string connectionString(const std::string& store,
                                 const std::string& tls = "sslmode=require") const {
        return "host=127.0.0.1 port=" + std::to_string(port()) + " user=wovanu " + tls +
               " gssencmode=disable dbname=" + databaseOf(store);
    }

  private:
    void pipe(int client, int server) override {
        ignorePipeSignals();
        char request[8];
        SSL* ssl = nullptr;
        // The client's request for TLS: 8 bytes, its length and the code 80877103.
        if (recv(client, request, sizeof request, MSG_WAITALL) == ssize_t(sizeof request) &&
            send(client, "S", 1, MSG_NOSIGNAL) == 1) {
            ssl = SSL_new(context_);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) == 1) pass(ssl, client, server);
            SSL_free(ssl);
        }
        close(client);
        close(server);
    }

    void pass(SSL* ssl, int client, int server) {
        std::string held;
        char buffer[65536];
        while (!stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            const int n = SSL_pending(ssl) ? 1 : ::poll(p, 2, 20);
            if (n < 0) return;
            if (n == 0 && !held.empty()) {
                if (SSL_write(ssl, held.data(), int(held.size())) != int(held.size())) return;
                held.clear();
            }
            if (SSL_pending(ssl) || p[0].revents) {
                const int r = SSL_read(ssl, buffer, sizeof buffer);
                if (r <= 0 || write(server, buffer, size_t(r)) != r) return;
            }
            if (p[1].revents) {
                const ssize_t r = read(server, buffer, sizeof buffer);
                if (r <= 0) return;
                held.append(buffer, size_t(r));
            }
        }
    }

    SSL_CTX* context_ = nullptr;
};

// libpq takes a TLS record only as far as its buffer has room, which may be half a large
// record: the rest of the reply then waits already read from the socket. Replies of a few
// rows of 8 KB each, sent in full records, are read to their end as over plain TCP.
TEST(PgBackendTest, RepliesInLargeTlsRecordsAreReadToTheirEnd) {
    auto& cluster = PgTestCluster::shared();
    TlsEndingProxy proxy(cluster.port());
    for (const int count : {1, 2, 4, 8}) {
        SCOPED_TRACE(count);
        const std::string store = cluster.freshDatabase();
        PgBackend backend(proxy.connectionString(store), kContainer);
        ASSERT_FALSE(backend.open());
        std::vector<Record> records = plainLessons(count);
        for (Record& record : records) record.setObject("notes", std::string(8000, 'n'));
        const auto started = std::chrono::steady_clock::now();
        const ModifyResult saved = backend.modifyRecords(kA, Scope::Private, records, {});
        ASSERT_FALSE(saved.error) << saved.error->description();
        const QueryPage page = backend.query(
            kA, Scope::Private, Query(kType, Predicate::withValue(true)), std::nullopt, 0);
        EXPECT_FALSE(page.error) << page.error->description();
        EXPECT_EQ(page.records.size(), size_t(count));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

// The process's messages in `language` (none: as they were) while it lives, as for a user who
// chose it: the locale is one that has messages, so LANGUAGE is heeded.
class Translated {
  public:
    explicit Translated(const std::string& language) {
        if (language.empty()) return;
        const char* before = std::getenv("LANGUAGE");
        before_ = before ? std::optional<std::string>(before) : std::nullopt;
        locale_ = std::setlocale(LC_ALL, nullptr);
        setenv("LANGUAGE", language.c_str(), 1);
        std::setlocale(LC_ALL, "C.UTF-8");
        changed_ = true;
    }
    ~Translated() {
        if (!changed_) return;
        if (before_) {
            setenv("LANGUAGE", before_->c_str(), 1);
        } else {
            unsetenv("LANGUAGE");
        }
        std::setlocale(LC_ALL, locale_.c_str());
    }

  private:
    bool changed_ = false;
    std::optional<std::string> before_;
    std::string locale_;
};

// A server that cannot show who it is in the way the connection string asks (a certificate of
// another authority or for another name, no root to check it by, no TLS at all) waits for
// someone to mend the server or the string, as a refused login does: no retry soon mends it.
// The same string with all in order connects.
TEST(PgBackendTest, AServerThatCannotBeVerifiedAsAskedNeedsSomeone) {
    auto& cluster = PgTestCluster::shared();
    const auto& pki = net::testing::TestPKI::shared();
    TlsEndingProxy rightName(cluster.port()), wrongName(cluster.port(), pki.wrongHostA());
    const std::string checked = "sslmode=verify-full sslrootcert=" + pki.rootAPath();
    struct Case {
        const char* what;
        const TlsEndingProxy* proxy;  // none: the cluster over TCP, without TLS
        std::string tls;
        std::string cause;  // none: connects
    };
    const Case cases[] = {
        {"all in order", &rightName, checked, ""},
        {"a certificate of another authority", &rightName,
         "sslmode=verify-ca sslrootcert=" + pki.rootBPath(), "certificate verify failed"},
        {"a certificate for another name", &wrongName, checked,
         "does not match host name \"127.0.0.1\""},
        {"no root certificate file", &rightName,
         "sslmode=verify-ca sslrootcert=/nonexistent/root.crt",
         "root certificate file \"/nonexistent/root.crt\" does not exist"},
        {"a server without TLS", nullptr, "sslmode=require", "server does not support SSL"},
    };
    // The program runs in its user's language, and libpq has its messages in many.
    for (const char* language : {"", "de"}) {
        SCOPED_TRACE(std::string("language ") + language);
        const Translated translated(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string store = cluster.freshDatabase();
            PgBackend backend(c.proxy ? c.proxy->connectionString(store, c.tls)
                                      : cluster.overTcp(store) + " " + c.tls,
                              kContainer);
            const AccountResult account = backend.accountStatus(kA);
            if (c.cause.empty()) {
                EXPECT_FALSE(account.error) << account.error->description();
                continue;
            }
            ASSERT_TRUE(account.error);
            EXPECT_EQ(Backoff::healingOf(account.error), Backoff::Healing::NeedsHelp)
                << account.error->description();
            EXPECT_NE(account.error->detail().find(c.cause), std::string::npos)
                << account.error->detail();
        }
    }
}

// A server restored from an earlier dump is not the container it was: what it holds went back
// in time, so it gets a new identity, noticed by an installation that was connected all along
// as by one that comes later; what the dump held is served as before. The installation that
// was connected meets its ended session either in a statement or in the periodic look at the
// store's incarnation, by how long the restore took; either way the next call connects anew.
TEST(PgBackendTest, AServerRestoredFromADumpGetsANewIdentity) {
    auto& cluster = PgTestCluster::shared();
    const std::string bin = "\"$(pg_config --bindir)\"/";
    for (const double restoreTook : {1.0, 30.0}) {
        SCOPED_TRACE(restoreTook);
        const std::string store = cluster.freshDatabase();
        const std::string db = databaseOf(store);
        PgBackend running(store, kContainer);
        double now = 100;
        running.setClock([&] { return now; });
        ASSERT_FALSE(running.open());
        ASSERT_FALSE(running.modifyRecords(kA, Scope::Private, plainLessons(3), {}).error);
        const std::string before = running.identity();
        ASSERT_EQ(before.size(), 36u);

        const auto dump = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / (db + ".sql");
        ASSERT_EQ(std::system((bin + "pg_dump -f '" + dump.string() + "' '" + store + "'").c_str()),
                  0);
        ASSERT_FALSE(running.modifyRecords(kA, Scope::Private, plainLessons(2), {}).error);
        EXPECT_EQ(cluster.psql("postgres", "DROP DATABASE " + db + " WITH (FORCE)"), "");
        EXPECT_EQ(cluster.psql("postgres", "CREATE DATABASE " + db), "");
        ASSERT_EQ(
            std::system((bin + "psql -X -q -o /dev/null -f '" + dump.string() + "' '" + store + "'")
                            .c_str()),
            0);
        now += restoreTook;

        // The first call after the restore may meet the connection the server ended.
        AccountResult account = running.accountStatus(kA);
        if (account.error) account = running.accountStatus(kA);
        EXPECT_FALSE(account.error) << account.error->description();
        const std::string after = running.identity();
        EXPECT_EQ(after.size(), 36u);
        EXPECT_NE(after, before);
        PgBackend later(store, kContainer);
        ASSERT_FALSE(later.open());
        EXPECT_EQ(later.identity(), after);
        EXPECT_EQ(later
                      .query(kB, Scope::Private, Query(kType, Predicate::withValue(true)),
                             std::nullopt, 0)
                      .records.size(),
                  3u);
    }
}

// A server may keep its control data (what tells one cluster from another) from the roles
// that use it: the container is then told by its tables alone, and is served as ever.
TEST(PgBackendTest, ARoleKeptFromTheServersControlDataStillKeepsItsContainer) {
    auto cluster = PgTestCluster::makePrivate();
    EXPECT_EQ(cluster->psql("postgres", "CREATE ROLE typist LOGIN"), "");
    EXPECT_EQ(cluster->psql("postgres", "CREATE DATABASE typing OWNER typist"), "");
    EXPECT_EQ(cluster->psql("typing", "REVOKE EXECUTE ON FUNCTION pg_control_system() FROM PUBLIC"),
              "");
    const std::string store = cluster->connectionString("typing") + " user=typist";
    std::string identity;
    {
        PgBackend first(store, kContainer);
        ASSERT_FALSE(first.open());
        const ModifyResult saved = first.modifyRecords(kA, Scope::Private, plainLessons(2), {});
        ASSERT_FALSE(saved.error) << saved.error->description();
        identity = first.identity();
    }
    EXPECT_EQ(identity.size(), 36u);
    PgBackend again(store, kContainer);
    ASSERT_FALSE(again.open());
    EXPECT_EQ(again.identity(), identity);
    EXPECT_EQ(
        again.query(kB, Scope::Private, Query(kType, Predicate::withValue(true)), std::nullopt, 0)
            .records.size(),
        2u);
}

// The listener's thread, by the name it gives itself, or 0 while there is none.
pid_t listenerThread() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "cloudkit-listen")
            return pid_t(std::stol(task.path().filename().string()));
    }
    return 0;
}

// How often the thread has gone to sleep of its own accord: each time it woke up again.
long sleepsOf(pid_t thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// A listener with nothing to hear sleeps until the server speaks or the backend ends, on its
// first connection as on one made again after the server dropped it; and the backend's end
// still ends it at once.
TEST(PgBackendTest, AnIdleListenerSleepsUntilSpokenToAndEndsAtOnce) {
    struct Case {
        const char* what;
        bool dropped;  // the server ends the listener's session once it listens
    };
    const Case cases[] = {
        {"on its first connection", false},
        {"on a connection made again after the server dropped its first", true},
    };
    auto& cluster = PgTestCluster::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string store = cluster.freshDatabase();
        const std::string database = databaseOf(store);
        auto backend = std::make_unique<PgBackend>(store, kContainer);
        // Shared with the handler: a backend left behind by a failed end may still call it.
        auto wakes = std::make_shared<std::atomic<int>>(0);
        backend->setChangeHandler([wakes] { ++*wakes; });
        ASSERT_FALSE(backend->open());
        ASSERT_FALSE(backend->registerForPushes(kB));
        auto waitFor = [&](int count) {
            for (int i = 0; i < 1000 && wakes->load() < count; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return wakes->load() >= count;
        };
        // Each connection that listens asks for a catch-up first.
        ASSERT_TRUE(waitFor(1));
        if (c.dropped) {
            cluster.psql(database,
                         "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                         " WHERE datname = current_database() AND query LIKE 'LISTEN%'");
            ASSERT_TRUE(waitFor(2));
        }
        const pid_t thread = listenerThread();
        ASSERT_NE(thread, 0);
        // Past the catch-up, back in its wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long before = sleepsOf(thread);
        ASSERT_GE(before, 0);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_LE(sleepsOf(thread) - before, 2) << "wake-ups of the idle listener in 2 s";

        // Ended on a thread of its own, so that a listener that never hears of its end fails
        // the test rather than hanging it (the backend is then left behind).
        auto ended = std::make_shared<std::promise<void>>();
        std::future<void> done = ended->get_future();
        const auto started = std::chrono::steady_clock::now();
        std::thread([raw = backend.release(), ended] {
            delete raw;
            ended->set_value();
        }).detach();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(2)), std::future_status::ready)
            << "the backend did not end within 2 s";
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        EXPECT_EQ(listenerThread(), 0);
    }
}

// Only the server's own announcements wake the container; anything else said on the channel
// is ignored and the listener goes on.
TEST(PgBackendTest, GarbageOnTheChannelWakesNothing) {
    auto& cluster = PgTestCluster::shared();
    const std::string store = cluster.freshDatabase();
    PgBackend listener(store, kContainer), writer(store, kContainer);
    std::atomic<int> wakes{0};
    listener.setChangeHandler([&] { ++wakes; });
    ASSERT_FALSE(listener.open());
    ASSERT_FALSE(writer.open());
    ASSERT_FALSE(listener.registerForPushes(kB));
    ASSERT_FALSE(writer
                     .saveSubscription(kA, Scope::Private,
                                       Subscription(kType, Predicate::withValue(true), 3))
                     .error);
    auto waitFor = [&](int count) {
        for (int i = 0; i < 500 && wakes.load() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return wakes.load() >= count;
    };
    // Once connected, the listener asks for a catch-up.
    ASSERT_TRUE(waitFor(1));
    const int settled = wakes.load();
    const std::string channel = PgBackend::channelFor(kContainer, "alice");
    for (const char* payload : {"", "garbage", "notifications-but-not-quite", "\x01\x02"}) {
        SCOPED_TRACE(payload);
        cluster.psql(databaseOf(store),
                     std::string("SELECT pg_notify('") + channel + "', '" + payload + "')");
    }
    // Time for the listener to have read them, then a real announcement behind them.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(wakes.load(), settled);
    ASSERT_FALSE(writer.modifyRecords(kA, Scope::Private, plainLessons(1), {}).error);
    EXPECT_TRUE(waitFor(settled + 1));
    EXPECT_TRUE(listener.poll(kB, 0).push);
}

// Forwards 127.0.0.1 connections to the cluster's port. Armed, it waits for a client's bytes
// that hold `trigger`, passes the server's answer on or not, and then sends the header of a
// message of the given type that claims a gigabyte, and as much of its body as the client
// takes, up to `limit` bytes; the message never ends. Later connections pass as before.
class FloodingProxy final : public ForwardingProxy {
  public:
    explicit FloodingProxy(int target) : ForwardingProxy(target) { start(); }
    ~FloodingProxy() override { stop(); }
    std::string connectionString(const std::string& store) const {
        return "host=127.0.0.1 port=" + std::to_string(port()) +
               " user=wovanu sslmode=disable dbname=" + databaseOf(store);
    }
    void arm(char type, const std::string& trigger, bool passAnswer, int64_t limit) {
        std::lock_guard lock(mutex_);
        type_ = type;
        trigger_ = trigger;
        passAnswer_ = passAnswer;
        limit_ = limit;
        armed_ = true;
    }
    bool started() const { return started_; }
    // The body's bytes the client took in.
    int64_t sent() const { return sent_; }
    // The client closed the connection on the unfinished message.
    bool givenUp() const { return givenUp_; }

  private:
    void pipe(int client, int server) override {
        bool triggered = false;
        char buffer[65536];
        while (!stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[0].revents) {
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                {
                    std::lock_guard lock(mutex_);
                    if (armed_ &&
                        std::string(buffer, size_t(n)).find(trigger_) != std::string::npos) {
                        armed_ = false;
                        triggered = true;
                    }
                }
                if (write(server, buffer, size_t(n)) != n) break;
            }
            if (p[1].revents) {
                const ssize_t n = read(server, buffer, sizeof buffer);
                if (n <= 0) break;
                if (triggered) {
                    if (passAnswer_ && write(client, buffer, size_t(n)) != n) break;
                    flood(client);
                    break;
                }
                if (write(client, buffer, size_t(n)) != n) break;
            }
        }
        close(client);
        close(server);
    }

    void flood(int client) {
        started_ = true;
        const uint32_t claimed = htonl(0x3ffffff0u + 4);
        char header[5] = {type_};
        std::memcpy(header + 1, &claimed, 4);
        if (send(client, header, sizeof header, MSG_NOSIGNAL) != ssize_t(sizeof header)) return;
        const std::string body(1 << 20, 'x');
        while (!stop_) {
            pollfd p{client, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const size_t n = size_t(std::min<int64_t>(int64_t(body.size()), limit_ - sent_));
            const ssize_t written =
                n ? send(client, body.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT) : 0;
            if (written < 0 && errno != EAGAIN && errno != EINTR) {
                givenUp_ = true;
                return;
            }
            if (written > 0) sent_ += written;
            if (sent_ < limit_) continue;
            // All of it sent: the message stays unfinished until the client gives up on it.
            char sink[4096];
            pollfd q{client, POLLIN, 0};
            if (::poll(&q, 1, 50) > 0 && read(client, sink, sizeof sink) <= 0) {
                givenUp_ = true;
                return;
            }
        }
    }

    std::mutex mutex_;
    bool armed_ = false;
    char type_ = 'E';
    std::string trigger_;
    bool passAnswer_ = false;
    int64_t limit_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<int64_t> sent_{0};
    std::atomic<bool> givenUp_{false};
};

// A server that answers a statement with a message claiming a gigabyte must not take the
// program's memory with it: the reply is given up once it passes the ceiling, as a network
// failure that says why, at once rather than at the statement's timeout; the next call
// connects anew.
TEST(PgBackendTest, AReplyTooLargeIsGivenUpAtItsCeiling) {
    auto& cluster = PgTestCluster::shared();
    const std::string store = cluster.freshDatabase();
    FloodingProxy proxy(cluster.port());
    PgBackend backend(proxy.connectionString(store), kContainer);
    ASSERT_FALSE(backend.open());

    proxy.arm('E', "", false, 2 * PgBackend::kMaxReplyBytes);
    const auto started = std::chrono::steady_clock::now();
    const AccountResult flooded = backend.accountStatus(kA);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(proxy.started());
    ASSERT_TRUE(flooded.error);
    EXPECT_EQ(flooded.error->code(), ErrorCode::NetworkFailure) << flooded.error->description();
    EXPECT_NE(flooded.error->detail().find("too large"), std::string::npos)
        << flooded.error->detail();
    EXPECT_LT(took, std::chrono::seconds(PgBackend::kRequestTimeoutSeconds / 2));
    EXPECT_LT(proxy.sent(), PgBackend::kMaxReplyBytes + kSocketBuffers);

    const AccountResult again = backend.accountStatus(kA);
    EXPECT_FALSE(again.error) << again.error->description();
}

// The listener has no deadline: a notification that never ends would hold what it brought
// for as long as the server stayed silent. It is given up at a small ceiling, and the listener
// connects again and asks for a catch-up as after any failure.
TEST(PgBackendTest, AnUnfinishedNotificationPastItsCeilingMakesTheListenerConnectAgain) {
    auto& cluster = PgTestCluster::shared();
    const std::string store = cluster.freshDatabase();
    FloodingProxy proxy(cluster.port());
    auto wakes = std::make_shared<std::atomic<int>>(0);
    PgBackend backend(proxy.connectionString(store), kContainer);
    backend.setChangeHandler([wakes] { ++*wakes; });
    ASSERT_FALSE(backend.open());

    const int64_t limit = int64_t(128) << 20;
    proxy.arm('A', "LISTEN", true, limit);
    ASSERT_FALSE(backend.registerForPushes(kB));
    auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return proxy.started(); }));
    EXPECT_TRUE(waitFor([&] { return proxy.givenUp(); }))
        << "the listener still holds the message after 5 s, " << proxy.sent() << " bytes of it";
    EXPECT_LT(proxy.sent(), kSocketBuffers);
    // A catch-up on the first connection, then one on the connection made again.
    EXPECT_TRUE(waitFor([&] { return wakes->load() >= 2; })) << wakes->load() << " wakes";
}

// The listener's ceiling is for one notification that never ends, not for many that come at
// once: a burst far past it is read without the connection being given up.
TEST(PgBackendTest, ABurstOfNotificationsPastTheCeilingKeepsTheListenerConnected) {
    auto& cluster = PgTestCluster::shared();
    const std::string store = cluster.freshDatabase();
    auto wakes = std::make_shared<std::atomic<int>>(0);
    PgBackend backend(store, kContainer);
    backend.setChangeHandler([wakes] { ++*wakes; });
    ASSERT_FALSE(backend.open());
    ASSERT_FALSE(backend.registerForPushes(kB));
    for (int i = 0; i < 500 && wakes->load() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(wakes->load(), 1) << "the catch-up of the first connection";

    // Distinct payloads, or the server would send one of them; none of them wakes anything.
    const std::string channel = PgBackend::channelFor(kContainer, "alice");
    const int count = int(4 * PgBackend::kMaxUnfinishedNotificationBytes / 100);
    EXPECT_EQ(cluster.psql(databaseOf(store), "SELECT count(pg_notify('" + channel +
                                                  "', 'filler ' || i || repeat('x', 100)))"
                                                  " FROM generate_series(1, " +
                                                  std::to_string(count) + ") i"),
              std::to_string(count) + "\n");
    // A connection given up would be made again after a second, with a catch-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(wakes->load(), 1);
    EXPECT_EQ(cluster.psql(databaseOf(store),
                           "SELECT count(*) FROM pg_stat_activity"
                           " WHERE datname = current_database() AND query LIKE 'LISTEN%'"),
              "1\n");
}

}  // namespace
}  // namespace wv::ck
