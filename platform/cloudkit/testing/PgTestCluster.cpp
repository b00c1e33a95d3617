/*
 * Starts, finds and drives throwaway PostgreSQL clusters for tests through an external cluster
 * script, psql and pg_ctl, all run through the shell. The script writes a state file that holds
 * the socket folder and the port; readState reads both back, and every connection string and
 * pg_ctl call is built from them. shared() reuses the fixture's running cluster when its socket is
 * there and otherwise starts one of its own. Only a cluster this object started is marked owned,
 * and only an owned one is stopped by the destructor. The remaining methods edit the data folder
 * (TLS files, pg_hba.conf) and then restart or reload the server.
 */
#include "platform/cloudkit/testing/PgTestCluster.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace wv::ck::testing {

namespace {

// Runs `command` through the shell and returns everything it wrote to its standard output; callers
// append 2>&1 so its errors come back too. The exit status is dropped, and an empty string comes
// back both when popen fails and when the command printed nothing.
std::string shell(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    return text;
}

// Single quotes make the shell take every character literally except a quote itself, so each quote
// becomes '\'' (close, escaped quote, reopen): it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

// The lambda runs once per process, on the first call. If it throws, the static stays unset and
// the next call tries again.
PgTestCluster& PgTestCluster::shared() {
    static std::unique_ptr<PgTestCluster> cluster = [] {
        std::unique_ptr<PgTestCluster> c(new PgTestCluster());
        // The ctest fixture's cluster, when it runs: its state file names a folder that holds
        // the server's socket (a file left by an interrupted run names none).
        const char* named = std::getenv("WOVANU_TEST_PG_CLUSTER");
        c->stateFile_ = named ? named : WOVANU_PG_TEST_STATE;
        // A state file left by an interrupted run may name no folder, or a folder whose socket is
        // gone; in both cases the check below fails and a cluster is started instead.
        if (std::ifstream(c->stateFile_)) {
            c->readState();
            const std::string socket = c->folder_ + "/.s.PGSQL." + std::to_string(c->port_);
            // .s.PGSQL.<port> is the name PostgreSQL gives its unix socket in that folder. A
            // cluster found this way is not owned_, so this process never stops it.
            if (!c->folder_.empty() && access(socket.c_str(), F_OK) == 0) return c;
        }
        // A new object, so nothing read from the stale state file is carried over.
        c = std::unique_ptr<PgTestCluster>(new PgTestCluster());
        // The pid in the path keeps test processes that run at the same time on separate state
        // files.
        if (!c->start("/tmp/wvpg-state." + std::to_string(getpid())))
            throw std::runtime_error("cannot start a PostgreSQL cluster for the tests");
        return c;
    }();
    return *cluster;
}

std::unique_ptr<PgTestCluster> PgTestCluster::makePrivate() {
    std::unique_ptr<PgTestCluster> c(new PgTestCluster());
    // Counts per process, so each private cluster gets its own state file: the second call in
    // process 1234 uses /tmp/wvpg-state.1234.2.
    static int made = 0;
    if (!c->start("/tmp/wvpg-state." + std::to_string(getpid()) + "." + std::to_string(++made)))
        throw std::runtime_error("cannot start a PostgreSQL cluster for the test");
    return c;
}

std::unique_ptr<PgTestCluster> PgTestCluster::makeStandby() const {
    std::unique_ptr<PgTestCluster> c(new PgTestCluster());
    static int made = 0;
    // The script is told "standby", and start() adds this cluster's state file as the last
    // argument, so the script can find the primary to copy.
    if (!c->start(
            "/tmp/wvpg-state." + std::to_string(getpid()) + ".standby." + std::to_string(++made),
            "standby", this))
        throw std::runtime_error("cannot start a standby of the test cluster");
    return c;
}

PgTestCluster::~PgTestCluster() {
    // Only a cluster this object started is stopped; the fixture's shared cluster outlives the
    // test program.
    if (owned_)
        shell(quoted(WOVANU_PG_CLUSTER_SCRIPT) + " stop " + quoted(stateFile_) + " 2>&1");
}

bool PgTestCluster::start(const std::string& stateFile, const std::string& command,
                          const PgTestCluster* primary) {
    // Set first, because the script command below names this path.
    stateFile_ = stateFile;
    // This process owns the cluster, not the shell popen puts between: the cluster goes with it.
    shell("WOVANU_PG_OWNER=" + std::to_string(getpid()) + " " + quoted(WOVANU_PG_CLUSTER_SCRIPT) +
          " " + command + " " + quoted(stateFile_) +
          (primary ? " " + quoted(primary->stateFile_) : std::string()) + " 2>&1");
    // Success is judged only by whether the script left the state file; whatever the script
    // printed is dropped.
    std::ifstream probe(stateFile_);
    if (!probe) return false;
    // owned_ is set only here, which is what makes the destructor stop this cluster.
    owned_ = true;
    readState();
    return true;
}

void PgTestCluster::readState() {
    std::ifstream in(stateFile_);
    in >> folder_ >> port_;
}

std::string PgTestCluster::connectionString(const std::string& database) const {
    // A host that is a folder path makes libpq connect through the unix socket in that folder. The
    // user is always wovanu.
    return "host=" + folder_ + " port=" + std::to_string(port_) + " user=wovanu dbname=" + database;
}

std::string PgTestCluster::overTcp(const std::string& connectionString) const {
    std::string text = connectionString;
    // Only the first "host=<folder>" is replaced; 5 is the length of "host=". A string without it
    // comes back unchanged.
    const auto at = text.find("host=" + folder_);
    if (at != std::string::npos) text.replace(at, 5 + folder_.size(), "host=127.0.0.1");
    return text;
}

std::string PgTestCluster::freshDatabase() {
    // The pid and the per-object counter make the name unique among processes that share the
    // cluster, e.g. wvt_1234_3 for this object's third database.
    const std::string name = "wvt_" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
    // Two calls: psql runs one -c string as one transaction, and CREATE DATABASE refuses one.
    psql("postgres", "DROP DATABASE IF EXISTS " + name);
    const std::string said = psql("postgres", "CREATE DATABASE " + name);
    // psql runs with -q, so it prints nothing on success; any output is an error message.
    if (!said.empty()) throw std::runtime_error("cannot create a test database: " + said);
    return connectionString(name);
}

std::string PgTestCluster::psql(const std::string& database, const std::string& sql) const {
    // -X skips the user's psqlrc, -A and -t print bare unaligned rows, and ON_ERROR_STOP makes an
    // SQL error end psql with its message, which 2>&1 brings back.
    return shell("psql -X -q -A -t -v ON_ERROR_STOP=1 " + quoted(connectionString(database)) +
                 " -c " + quoted(sql) + " 2>&1");
}

bool PgTestCluster::serveTls() {
    // As root, every command runs as the postgres user, so the files it writes belong to the
    // server.
    const std::string owner = geteuid() == 0 ? "runuser -u postgres -- " : "";
    const std::string data = quoted(folder_ + "/data");
    // Each step runs only if the one before succeeded: it makes a key and a self-signed
    // certificate in the data folder, restricts the key to its owner, then appends ssl = on to
    // postgresql.conf.
    const std::string command =
        "cd " + data + " && " + owner +
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
        " -keyout server.key -out server.crt >/dev/null 2>&1 && " +
        owner + "chmod 600 server.key && printf \"ssl = on\\n\" | " + owner +
        "tee -a postgresql.conf >/dev/null";
    // The restart makes the server read the new setting and the certificate files.
    return std::system(command.c_str()) == 0 && pgctl("restart");
}

bool PgTestCluster::pgctl(const std::string& arguments) const {
    const std::string owner = geteuid() == 0 ? "runuser -u postgres -- " : "";
    // pg_ctl is found through pg_config. -w waits until the operation is done, and -l sends the
    // server's output to server.log, the file serverLogLines reads.
    const std::string command =
        owner + "\"$(pg_config --bindir)/pg_ctl\" -D " + quoted(folder_ + "/data") + " -w -l " +
        quoted(folder_ + "/server.log") + " " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string PgTestCluster::passwordLogin(const std::string& database, const std::string& role,
                                         const std::string& password) {
    // The role and password go into the statement as they are given.
    const std::string said =
        psql(database, "CREATE ROLE " + role + " LOGIN SUPERUSER PASSWORD '" + password + "'");
    if (!said.empty()) throw std::runtime_error("cannot create a role: " + said);
    // The first rule that matches holds: the role's goes before the cluster's own.
    const std::string hba = folder_ + "/data/pg_hba.conf";
    // The whole file is read first, because the ofstream below truncates it before writing the new
    // rule followed by the old rules.
    std::ifstream in(hba);
    const std::string rules((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(hba) << "host all " << role << " 127.0.0.1/32 scram-sha-256\n" << rules;
    if (!pgctl("reload")) throw std::runtime_error("cannot reload the server's rules");
    // sslmode=disable makes the login go over plain TCP. libpq takes the last value of a repeated
    // keyword, so this user= replaces the user=wovanu from connectionString.
    return overTcp(connectionString(database)) + " sslmode=disable user=" + role;
}

size_t PgTestCluster::serverLogLines(const std::string& text) const {
    // Reads the whole log since the server started, so lines left by earlier tests count too.
    std::ifstream in(folder_ + "/server.log");
    size_t count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

}  // namespace wv::ck::testing
