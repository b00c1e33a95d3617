// The application on the reporting SDK, end to end: the real program's start, typing and quit
// in processes of their own, against a loopback server that serves the SDK's settings and takes
// its event bodies and crash reports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "app/sdk/tests/DriverRun.h"
#include "platform/foundation/Folders.h"
#include "platform/plist/Value.h"
#include "sdk/core/Tarnel.h"

namespace wv {
namespace {

using net::testing::ScriptedReply;
using net::testing::TestServer;
using test::EventBody;
using test::RunResult;

const std::string kBundleIdentifier = "com.wovanu.typing";
const std::string kSettingsPath =
    "/spi/v2/platforms/mac/apps/" + kBundleIdentifier + "/settings";
const std::string kReportsPath =
    "/sdk-api/v1/platforms/mac/apps/" + kBundleIdentifier + "/reports";
const std::string kEventsPath = "/events";

// One installation of the program (its own data and cache folders, kept across its runs) and
// the reporting service it talks to.
class Installation {
  public:
    Installation() {
        char pattern[] = "/tmp/wovanu-app-sdk-XXXXXX";
        folder_ = mkdtemp(pattern);
        std::filesystem::create_directories(folder_ / "data");
        std::filesystem::create_directories(folder_ / "cache");
        server_ = TestServer::startHTTP();
        settings_ = R"({"app":{"status":"activated","update_required":false},)"
                    R"("features":{"collect_analytics":true,"collect_reports":true},)"
                    R"("analytics":{"url":")" +
                    server_->url(kEventsPath) + R"("}})";
        server_->script(kSettingsPath, {settingsReply()});
        server_->script(kEventsPath, {{202, "{}", {}, "application/json"}});
        server_->script(kReportsPath, {{202, R"({"status":"ok"})", {}, "application/json"}});
    }
    ~Installation() {
        server_.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // The locale variables of every later run, in place of the test's own.
    void setLocale(std::map<std::string, std::string> variables) { locale_ = std::move(variables); }

    // The environment of a run: fresh folders of this installation, and the endpoints at the
    // loopback server unless `withEndpoints` is false (then none is set at all).
    std::vector<std::string> environment(bool withEndpoints = true) const {
        std::map<std::string, std::string> set{
            {"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_DATA_HOME", (folder_ / "data").string()},
            {"XDG_CACHE_HOME", (folder_ / "cache").string()},
            {"HOME", folder_.string()},
            {"WOVANU_BUNDLE_DIR", WV_BUNDLE_DIR}};
        const std::vector<std::string> endpoints{"SettingsEndpoint", "ConfigureEndpoint",
                                                 "QuellixReportsEndpoint",
                                                 "QuellixBetaEndpoint"};
        if (withEndpoints) {
            set["SettingsEndpoint"] = server_->url("");
            set["ConfigureEndpoint"] = server_->url("");
            set["QuellixReportsEndpoint"] = server_->url("");
        }
        std::vector<std::string> removed = withEndpoints ? std::vector<std::string>{} : endpoints;
        if (!locale_.empty()) {
            removed.insert(removed.end(), {"LC_ALL", "LC_MESSAGES", "LANG"});
            set.insert(locale_.begin(), locale_.end());
        }
        return test::environmentWith(set, removed);
    }

    RunResult run(const std::vector<std::string>& steps,
                  std::chrono::seconds deadline = std::chrono::seconds(120)) {
        std::vector<std::string> argv{WV_APP_SDK_DRIVER};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return test::runProcess(argv, environment(), folder_ / ("run" + std::to_string(++runs_)),
                                deadline);
    }

    // A run that stays up until release() is called (or two minutes pass), then quits.
    std::future<RunResult> runUntilReleased() {
        const auto file = folder_ / ("release" + std::to_string(runs_ + 1));
        releaseFile_ = file;
        return std::async(std::launch::async, [this, file] {
            return run({"wait-file:" + file.string(), "quit"});
        });
    }
    void release() const { std::ofstream(releaseFile_) << "go"; }

    TestServer& server() { return *server_; }
    // The service's settings for this installation, sent after `delay` seconds.
    ScriptedReply settingsReply(double delay = 0) const {
        ScriptedReply reply{200, settings_, {}, "application/json"};
        reply.delay = delay;
        return reply;
    }
    // The crash kit's folder tree of this installation.
    std::filesystem::path reportTree() const {
        return folder_ / "cache" / "com.quellix.data" / kBundleIdentifier / "v3";
    }
    std::filesystem::path eventsFolder() const {
        return folder_ / "cache" / "com.quellix.data" / kBundleIdentifier / "analytics" / "v2" /
               "events";
    }
    std::filesystem::path settingsFile() const {
        return folder_ / "cache" / "io.tarnel.sdk.mac.data" / kBundleIdentifier / "settings.json";
    }
    size_t preparedCount() const {
        size_t n = 0;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(reportTree() / "prepared", ec), end;
             !ec && it != end; it.increment(ec))
            ++n;
        return n;
    }
    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
    std::unique_ptr<TestServer> server_;
    std::string settings_;
    int runs_ = 0;
    std::filesystem::path releaseFile_;
    std::map<std::string, std::string> locale_;
};

// The events of one run's bodies, counted by what they stand for.
std::map<std::string, int> kindsOf(const std::vector<EventBody>& bodies,
                                   const std::string& session) {
    std::map<std::string, int> kinds;
    for (const auto& body : bodies) {
        if (body.sessionId() != session) continue;
        for (size_t i = 1; i < body.lines.size(); ++i) {
            std::string kind = body.lines[i].kind();
            if (kind.rfind("SessonStarted - ", 0) == 0) kind = "SessonStarted - ";
            ++kinds[kind];
        }
    }
    return kinds;
}

// Every body opens with its run's metadata and holds whole lines; no event comes twice.
void expectWellFormed(const std::vector<EventBody>& bodies) {
    std::multiset<std::string> ids;
    for (const auto& body : bodies) {
        ASSERT_NE(body.metadata(), nullptr);
        EXPECT_FALSE(body.sessionId().empty());
        for (size_t i = 0; i < body.lines.size(); ++i) {
            EXPECT_TRUE(body.lines[i].whole);
            EXPECT_EQ(body.lines[i].name == "metadata", i == 0);
            if (i > 0) ids.insert(body.lines[i].payload.value("eventId", nlohmann::json()).dump());
        }
    }
    for (const auto& id : ids) EXPECT_EQ(ids.count(id), 1u) << "event " << id << " came twice";
}

// What the server got, for a failure's message.
std::string received(const TestServer& server) {
    std::string out;
    for (const auto& request : server.requests()) out += request.method + " " + request.path + "\n";
    for (const auto& body : test::eventBodies(server, kEventsPath)) {
        out += "body of " + body.sessionId() + ":";
        for (size_t i = 1; i < body.lines.size(); ++i) out += " " + body.lines[i].kind();
        out += "\n";
    }
    return out;
}

const EventBody* bodyHolding(const std::vector<EventBody>& bodies, const std::string& session,
                             const std::string& kind) {
    for (const auto& body : bodies) {
        if (body.sessionId() != session) continue;
        for (size_t i = 1; i < body.lines.size(); ++i)
            if (body.lines[i].kind() == kind) return &body;
    }
    return nullptr;
}

const std::map<std::string, int> kTypedRunEvents = {
    {"app_installed", 1}, {"app_launched", 1},    {"firstLaunch", 1},
    {"level_start", 2},   {"SessonStarted - ", 2}, {"level_end", 1}};

// Whether `kinds` holds at least every event of `wanted` as often.
bool holds(const std::map<std::string, int>& kinds, const std::map<std::string, int>& wanted) {
    for (const auto& [kind, count] : wanted) {
        const auto found = kinds.find(kind);
        if (found == kinds.end() || found->second < count) return false;
    }
    return true;
}

TEST(ApplicationOnTheSdk, ALineTypedAndQuitReachesTheServiceOnceEachAtTheNextLaunch) {
    Installation installation;
    const RunResult first = installation.run({"type-line", "return", "quit"});
    ASSERT_TRUE(first.exited && first.exitCode == 0) << first.describe();
    ASSERT_FALSE(first.sessionId.empty()) << first.describe();

    auto second = installation.runUntilReleased();
    std::map<std::string, int> wanted = kTypedRunEvents;
    wanted["app_terminated"] = 1;
    const bool arrived = test::waitForServer(
        [&] {
            return holds(kindsOf(test::eventBodies(installation.server(), kEventsPath),
                                 first.sessionId),
                         wanted);
        },
        60);
    installation.release();
    const RunResult secondResult = second.get();
    ASSERT_TRUE(secondResult.exited && secondResult.exitCode == 0) << secondResult.describe();
    const auto bodies = test::eventBodies(installation.server(), kEventsPath);
    ASSERT_TRUE(arrived) << "the first run's (" << first.sessionId
                         << ") events did not all arrive; received:\n"
                         << received(installation.server()) << "second run:\n"
                         << secondResult.describe();
    EXPECT_NE(secondResult.sessionId, first.sessionId);

    expectWellFormed(bodies);
    const auto kinds = kindsOf(bodies, first.sessionId);
    for (const auto& [kind, count] : wanted) EXPECT_EQ(kinds.at(kind), count) << kind;

    // The installation's first event travels alone, at once.
    const EventBody* installed = bodyHolding(bodies, first.sessionId, "app_installed");
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(installed->lines.size(), 2u);

    // The line had no typo: its end reports success, and the level name is its lesson's.
    const EventBody* ended = bodyHolding(bodies, first.sessionId, "level_end");
    ASSERT_NE(ended, nullptr);
    for (const auto& line : ended->lines) {
        if (line.kind() != "level_end") continue;
        const auto& attributes = line.payload["predefined_attributes"];
        EXPECT_EQ(attributes.value("success", ""), "true") << line.payload.dump();
        EXPECT_TRUE(std::regex_match(attributes.value("level_name", ""),
                                     std::regex("lesson_[1-7]")))
            << line.payload.dump();
    }
}

TEST(ApplicationOnTheSdk, TestCrashDiesOfAnIllegalInstructionAndTheNextLaunchReportsIt) {
    Installation installation;
    // The first settings come after the line is typed: the bodies that waited for them go then,
    // and the run settles only once they went, so the crash finds no upload under way (one
    // it cut short would leave its body, sent again by the next launch).
    installation.server().script(kSettingsPath,
                                 {installation.settingsReply(0.3), installation.settingsReply()});
    const RunResult crashed = installation.run({"type-line", "return", "settle", "crash"});
    ASSERT_EQ(crashed.signal, SIGILL) << crashed.describe();
    ASSERT_FALSE(crashed.sessionId.empty()) << crashed.describe();
    const auto sentBeforeTheCrash =
        kindsOf(test::eventBodies(installation.server(), kEventsPath), crashed.sessionId);
    EXPECT_TRUE(holds(sentBeforeTheCrash, {{"app_installed", 1}, {"app_launched", 1}}))
        << "the run settled before its bodies went; received:\n"
        << received(installation.server());

    auto next = installation.runUntilReleased();
    std::map<std::string, int> wanted = kTypedRunEvents;
    wanted["app_crashed"] = 1;
    const bool arrived = test::waitForServer(
        [&] {
            return installation.server().requestCount() > 0 &&
                   !test::eventBodies(installation.server(), kEventsPath).empty() &&
                   holds(kindsOf(test::eventBodies(installation.server(), kEventsPath),
                                 crashed.sessionId),
                         wanted) &&
                   [&] {
                       for (const auto& r : installation.server().requests())
                           if (r.path == kReportsPath) return true;
                       return false;
                   }();
        },
        60);
    installation.release();
    const RunResult nextResult = next.get();
    ASSERT_TRUE(nextResult.exited && nextResult.exitCode == 0) << nextResult.describe();
    ASSERT_TRUE(arrived) << "the crashed run's (" << crashed.sessionId
                         << ") report and events did not all arrive; received:\n"
                         << received(installation.server()) << "next run:\n"
                         << nextResult.describe();

    size_t reports = 0;
    bool namesTheSignal = false;
    for (const auto& r : installation.server().requests()) {
        if (r.path != kReportsPath) continue;
        ++reports;
        for (const auto& part : r.parts)
            namesTheSignal = namesTheSignal ||
                             test::gunzipped(part.content).find("SIGILL") != std::string::npos;
    }
    EXPECT_EQ(reports, 1u);
    EXPECT_TRUE(namesTheSignal);

    const auto bodies = test::eventBodies(installation.server(), kEventsPath);
    expectWellFormed(bodies);
    const auto kinds = kindsOf(bodies, crashed.sessionId);
    for (const auto& [kind, count] : wanted) EXPECT_EQ(kinds.at(kind), count) << kind;
    // The crash travels alone, under the crashed run's metadata, though the next run sends it.
    const EventBody* crash = bodyHolding(bodies, crashed.sessionId, "app_crashed");
    ASSERT_NE(crash, nullptr);
    EXPECT_EQ(crash->lines.size(), 2u);
    // The crashed run never quit.
    EXPECT_EQ(kinds.count("app_terminated"), 0u);
}

// The first launch, with no preferences yet, ends by an exception that escapes an event
// handler as every later launch does, rather than running on and leaving a report of a crash
// that never happened.
TEST(ApplicationOnTheSdk, AnExceptionFromAHandlerAbortsFromTheFirstLaunchOn) {
    Installation installation;
    const RunResult first = installation.run({"exception", "quit"});
    EXPECT_EQ(first.signal, SIGABRT) << first.describe();
}

// An object's "locale", shown as "(none)" when it is missing or not a string.
std::string localeIn(const nlohmann::json& object) {
    const auto found = object.find("locale");
    return found != object.end() && found->is_string() ? found->get<std::string>() : "(none)";
}

// The "locale" of each line of a record file's text that has `section`.
std::vector<std::string> recordLocales(const std::string& record, const std::string& section) {
    std::vector<std::string> found;
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);) {
        const auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_object() && json.contains(section)) found.push_back(localeIn(json[section]));
    }
    return found;
}

// The crash report's host, the events' metadata and the requests' language headers name the
// same locale, whichever variable names it, the C locale included.
TEST(ApplicationOnTheSdk, TheReportTheEventsAndTheRequestsNameOneLocale) {
    struct Case {
        std::map<std::string, std::string> variables;
        std::string locale;
    };
    const Case cases[] = {
        {{{"LANG", "C.UTF-8"}}, "en_US"},
        {{{"LANG", "de_DE.UTF-8"}}, "de_DE"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "fr_FR.UTF-8"}}, "fr_FR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        Installation installation;
        installation.setLocale(c.variables);
        const RunResult crashed = installation.run({"settle", "crash"});
        ASSERT_EQ(crashed.signal, SIGILL) << crashed.describe();

        auto next = installation.runUntilReleased();
        const auto reported = [&] {
            for (const auto& r : installation.server().requests())
                if (r.path == kReportsPath) return true;
            return false;
        };
        const bool arrived = test::waitForServer(
            [&] {
                return reported() && !test::eventBodies(installation.server(), kEventsPath).empty();
            },
            60);
        installation.release();
        const RunResult nextResult = next.get();
        ASSERT_TRUE(arrived) << received(installation.server()) << nextResult.describe();

        int headers = 0, hosts = 0;
        for (const auto& r : installation.server().requests()) {
            for (const char* name : {"Accept-Language", "Content-Language"}) {
                const auto value = r.headers.value(name);
                if (!value) continue;
                ++headers;
                EXPECT_EQ(*value, c.locale) << name << " of " << r.method << " " << r.path;
            }
            if (r.path != kReportsPath) continue;
            for (const auto& part : r.parts) {
                if (part.name != "metadata.qxrecord") continue;
                for (const auto& locale : recordLocales(test::gunzipped(part.content), "host")) {
                    ++hosts;
                    EXPECT_EQ(locale, c.locale) << "the report's host";
                }
            }
        }
        EXPECT_GT(headers, 0);
        EXPECT_EQ(hosts, 1);
        for (const auto& body : test::eventBodies(installation.server(), kEventsPath)) {
            ASSERT_NE(body.metadata(), nullptr);
            EXPECT_EQ(localeIn(*body.metadata()), c.locale) << "the events of " << body.sessionId();
        }
    }
}

size_t requestsTo(const TestServer& server, const std::string& path) {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path ? 1 : 0;
    return n;
}

// A run that died in its first moment leaves the launch marker, and the next start sends the
// report at once, on the main thread. A reports service that trickles its reply holds that
// start (and the window) no longer than the upload's timeout; the report waits for the run
// after, which sends it.
TEST(ApplicationOnTheSdk, ASlowReportsServiceHoldsTheStartAfterAnEarlyCrashOnlyBriefly) {
    Installation installation;
    ScriptedReply drip(202, std::string(100000, '{'), {}, "application/octet-stream");
    drip.chunkSize = 1;
    drip.chunkInterval = 0.5;
    drip.announceLength = true;
    installation.server().script(kReportsPath,
                                 {drip, {202, R"({"status":"ok"})", {}, "application/json"}});
    const RunResult crashed = installation.run({"crash"});
    ASSERT_EQ(crashed.signal, SIGILL) << crashed.describe();
    // What a crash before the main queue's first turn leaves behind.
    std::ofstream(installation.reportTree() / "launchmarker");

    const RunResult slow = installation.run({"quit"}, std::chrono::seconds(60));
    ASSERT_FALSE(slow.timedOut) << "the program never got to quit\n" << slow.describe();
    ASSERT_TRUE(slow.exited && slow.exitCode == 0) << slow.describe();
    EXPECT_EQ(requestsTo(installation.server(), kReportsPath), 1u);
    EXPECT_EQ(installation.preparedCount(), 1u) << "the report waits for a later run";

    auto next = installation.runUntilReleased();
    const bool sent = test::waitForServer(
        [&] {
            return requestsTo(installation.server(), kReportsPath) == 2 &&
                   installation.preparedCount() == 0;
        },
        60);
    installation.release();
    const RunResult nextResult = next.get();
    ASSERT_TRUE(nextResult.exited && nextResult.exitCode == 0) << nextResult.describe();
    EXPECT_TRUE(sent) << received(installation.server());
}

// A settings document nested 100,000 deep is refused when it is downloaded and when a saved
// copy of it is read at a start (the copy is deleted); every run goes on with the defaults.
TEST(ApplicationOnTheSdk, ASettingsDocumentNestedDeepIsRefusedAndEveryRunGoesOn) {
    Installation installation;
    const std::string deep =
        R"({"app":{"status":"activated"},"features":{"collect_analytics":true},"x":)" +
        std::string(100000, '[') + std::string(100000, ']') + "}";
    installation.server().script(kSettingsPath, {{200, deep, {}, "application/json"}});

    auto downloading = installation.runUntilReleased();
    const bool asked = test::waitForServer(
        [&] { return requestsTo(installation.server(), kSettingsPath) > 0; }, 60);
    // Long enough for a saved document to be announced and taken up by the kits.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    installation.release();
    const RunResult first = downloading.get();
    ASSERT_TRUE(asked) << first.describe();
    ASSERT_TRUE(first.exited && first.exitCode == 0) << first.describe();
    EXPECT_FALSE(std::filesystem::exists(installation.settingsFile()));

    // A copy saved by a run that took it, found at the next start.
    std::filesystem::create_directories(installation.settingsFile().parent_path());
    std::ofstream(installation.settingsFile()) << deep;
    const RunResult second = installation.run({"quit"}, std::chrono::seconds(60));
    ASSERT_TRUE(second.exited && second.exitCode == 0) << second.describe();
    EXPECT_FALSE(std::filesystem::exists(installation.settingsFile()));
}

// With stored settings, a run's first body goes in that run: the installation's event, whose
// body is packaged just after the start's pass over the waiting bodies, is sent at once, not
// at the next launch. (A data folder made anew is a new installation over the same cache.)
TEST(ApplicationOnTheSdk, WithStoredSettingsTheFirstBodyOfARunGoesInThatRun) {
    Installation installation;
    auto storing = installation.runUntilReleased();
    const bool stored = test::waitForServer(
        [&] { return std::filesystem::exists(installation.settingsFile()); }, 60);
    installation.release();
    const RunResult first = storing.get();
    ASSERT_TRUE(first.exited && first.exitCode == 0) << first.describe();
    ASSERT_TRUE(stored) << first.describe();
    std::filesystem::remove_all(installation.folder() / "data");
    std::filesystem::create_directories(installation.folder() / "data");

    auto second = installation.runUntilReleased();
    auto installedElsewhere = [&] {
        for (const auto& body : test::eventBodies(installation.server(), kEventsPath))
            if (body.sessionId() != first.sessionId &&
                kindsOf({body}, body.sessionId()).count("app_installed"))
                return body.sessionId();
        return std::string();
    };
    const bool sent = test::waitForServer([&] { return !installedElsewhere().empty(); }, 30);
    installation.release();
    const RunResult secondResult = second.get();
    ASSERT_TRUE(secondResult.exited && secondResult.exitCode == 0) << secondResult.describe();
    ASSERT_TRUE(sent) << received(installation.server());
    EXPECT_EQ(installedElsewhere(), secondResult.sessionId);
}

// Both queues send only what the kits made: links to files elsewhere, empty files and bytes of
// any other kind planted among the crash packages and the event bodies are removed unsent,
// and what the links point at is left as it was.
TEST(ApplicationOnTheSdk, WhatTheKitsDidNotMakeLeavesNeitherQueue) {
    Installation installation;
    const auto outside = installation.folder() / "outside";
    std::filesystem::create_directories(outside);
    const std::string secret = "MIME-Version: 1.0\r\n--LINK\r\nthe user's secret\r\n--LINK--\r\n";
    std::ofstream(outside / "secret") << secret;
    std::vector<std::filesystem::path> planted;
    for (const auto& queue : {installation.reportTree() / "prepared", installation.eventsFolder()}) {
        std::filesystem::create_directories(queue);
        std::filesystem::create_symlink(outside / "secret", queue / "LINK.multipartmime");
        std::ofstream(queue / "EMPTY.multipartmime");
        std::ofstream(queue / "ZEROS.multipartmime") << std::string(1 << 20, '\0');
        for (const char* name : {"LINK", "EMPTY", "ZEROS"})
            planted.push_back(queue / (std::string(name) + ".multipartmime"));
    }
    auto run = installation.runUntilReleased();
    const bool gone = test::waitForServer(
        [&] {
            return requestsTo(installation.server(), kEventsPath) > 0 &&
                   std::none_of(planted.begin(), planted.end(), [](const auto& p) {
                       return std::filesystem::exists(std::filesystem::symlink_status(p));
                   });
        },
        60);
    installation.release();
    const RunResult result = run.get();
    ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
    EXPECT_TRUE(gone) << received(installation.server());
    EXPECT_EQ(requestsTo(installation.server(), kReportsPath), 0u);
    for (const auto& request : installation.server().requests()) {
        EXPECT_EQ(request.body.find("secret"), std::string::npos) << request.path;
        for (const auto& part : request.parts)
            EXPECT_EQ(part.content.find("secret"), std::string::npos) << request.path;
    }
    std::ifstream in(outside / "secret");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), secret);
}

// What the SDK keeps under the cache folder (crash reports with their stacks, paths and log
// lines, events, settings) is its owner's alone, whatever the umask lets others read: every
// folder it makes is 0700 and every file 0600.
TEST(ApplicationOnTheSdk, TheSdksCacheIsReadableByItsOwnerOnly) {
    Installation installation;
    // Refused for good: the package stays in the prepared folder to be looked at.
    installation.server().script(kReportsPath, {{400, "{}", {}, "application/json"}});
    const mode_t previous = ::umask(022);
    const RunResult crashed = installation.run({"crash"});
    auto next = installation.runUntilReleased();
    const bool sent = test::waitForServer(
        [&] {
            return requestsTo(installation.server(), kReportsPath) > 0 &&
                   requestsTo(installation.server(), kEventsPath) > 0 &&
                   installation.preparedCount() > 0;
        },
        60);
    installation.release();
    const RunResult nextResult = next.get();
    ::umask(previous);
    ASSERT_EQ(crashed.signal, SIGILL) << crashed.describe();
    ASSERT_TRUE(nextResult.exited && nextResult.exitCode == 0) << nextResult.describe();
    ASSERT_TRUE(sent) << received(installation.server());

    std::set<std::string> kinds;
    auto check = [&](const std::filesystem::path& path) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        const mode_t mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            EXPECT_EQ(mode, 0700u) << path;
            return;
        }
        EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
        EXPECT_EQ(mode, 0600u) << path;
        kinds.insert(path.extension().empty() ? path.filename().string()
                                              : path.extension().string());
    };
    // The SDK's two folders under the cache folder, the crash and analytics kits' and the
    // kit core's settings, with everything in them.
    for (const char* top : {"com.quellix.data", "io.tarnel.sdk.mac.data"}) {
        const auto root = installation.folder() / "cache" / top;
        check(root);
        for (auto it = std::filesystem::recursive_directory_iterator(root);
             it != std::filesystem::recursive_directory_iterator(); ++it)
            check(it->path());
    }
    for (const char* kind : {".json", ".multipartmime", ".qxrecord", ".log", "crash_metadata"})
        EXPECT_TRUE(kinds.count(kind)) << "no " << kind << " was looked at";
}

// The bundle the program runs with names the SDK's key and kits.
TEST(ApplicationOnTheSdk, TheBundleConfiguresTheSdkWithAKeyAndTheCrashKit) {
    const auto info = plist::readFile(std::filesystem::path(WV_BUNDLE_DIR) / "Info.plist");
    ASSERT_TRUE(info && info->is<plist::Dictionary>());
    const plist::Dictionary tarnel =
        Tarnel::validTarnelConfigFromInfoPlist(*info->get<plist::Dictionary>());
    const plist::Value* key = tarnel.find("APIKey");
    ASSERT_TRUE(key && key->is<std::string>());
    EXPECT_TRUE(std::regex_match(*key->get<std::string>(), std::regex("[0-9a-f]{40}")));
    const plist::Value* kits = tarnel.find("Kits");
    ASSERT_TRUE(kits && kits->is<plist::Array>());
    ASSERT_EQ(kits->get<plist::Array>()->size(), 1u);
    const auto* kit = (*kits->get<plist::Array>())[0].get<plist::Dictionary>();
    ASSERT_NE(kit, nullptr);
    ASSERT_TRUE(kit->find("KitName"));
    EXPECT_EQ(*kit->find("KitName")->get<std::string>(), "Quellix");
}

}  // namespace
}  // namespace wv
