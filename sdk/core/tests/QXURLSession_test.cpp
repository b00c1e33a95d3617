/*
 * Tests which implementation sessionWithConfiguration hands out, with platform availability forced
 * through setPlatformSessionAvailableForTesting. They also test how each implementation merges
 * configuration headers with request headers, how the kit's own session reports task events to a
 * delegate and deletes download files, and how it checks TLS against the system anchors. Each test
 * talks to a local TestServer and waits for results through futures, or through a recording
 * delegate with a ten-second limit.
 */
#include "sdk/core/QXURLSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "TaskResult.h"
#include "platform/net/TrustAnchors.h"
#include "platform/net/testing/TestServer.h"
#include "sdk/core/QXPlatformURLSession.h"

namespace wv {
namespace {

using net::testing::ScriptedReply;
using net::testing::TestPKI;
using net::testing::TestServer;
using testing::TaskResult;

// Runs the test body with the kit's own session instead of the platform's.
class QXURLSessionOwn : public ::testing::Test {
  protected:
    // Each test in this fixture gets the own session, and the destructor restores default
    // detection so the override cannot leak into later tests.
    QXURLSessionOwn() { QXURLSession::setPlatformSessionAvailableForTesting(false); }
    ~QXURLSessionOwn() override {
        QXURLSession::setPlatformSessionAvailableForTesting(std::nullopt);
    }
};

TaskResult run(QXURLSession& session, const net::URLRequest& request) {
    // The promise is held by a shared_ptr so that the copied handler keeps it alive. A timeout is
    // recorded as a failure, but get() still blocks until the result arrives.
    auto promise = std::make_shared<std::promise<TaskResult>>();
    auto task = session.dataTaskWithRequest(request, [promise](auto d, auto r, auto e) {
        promise->set_value({d, r, e});
    });
    task->resume();
    auto f = promise->get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
}

TEST(QXURLSession, ThePlatformSessionIsHandedOutWhereARequestFieldBeatsTheConfiguration) {
    // With no override in place, this test requires the platform session. Its default
    // configuration carries a 60-second request timeout, and background configurations give null.
    ASSERT_TRUE(QXURLSession::NSURLSessionShouldBeUsed());
    auto config = QXURLSessionConfiguration::defaultSessionConfiguration();
    EXPECT_TRUE(config->isPlatformConfiguration());
    EXPECT_EQ(config->timeoutIntervalForRequest, 60.0);
    EXPECT_EQ(QXURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("id"),
              nullptr);
    config->HTTPAdditionalHeaders.set("X-Both", "config");
    auto session = QXURLSession::sessionWithConfiguration(config);
    ASSERT_TRUE(dynamic_cast<QXPlatformURLSession*>(session.get()));

    auto server = TestServer::startHTTP();
    server->script("/h", {{200, "ok"}});
    net::URLRequest request(server->url("/h"));
    request.headers.set("X-Both", "request");
    EXPECT_EQ(run(*session, request).data, "ok");
    EXPECT_EQ(server->requests().at(0).headers.value("X-Both"), "request");
}

// The own configuration starts zeroed. The launch-events setter has no effect, and copy() keeps
// the headers but not the timeout of 5, which reads back as 0. A background configuration is null,
// and so is a session made from it.
TEST_F(QXURLSessionOwn, ConfigurationsAreZeroAndCopiesCarryOnlyTheHeaders) {
    auto config = QXURLSessionConfiguration::defaultSessionConfiguration();
    EXPECT_FALSE(config->isPlatformConfiguration());
    EXPECT_EQ(config->timeoutIntervalForRequest, 0.0);
    EXPECT_FALSE(config->allowsCellularAccess);
    config->HTTPAdditionalHeaders.set("A", "1");
    config->timeoutIntervalForRequest = 5;
    config->setSessionSendsLaunchEvents(true);
    EXPECT_FALSE(config->sessionSendsLaunchEvents());
    auto copy = config->copy();
    EXPECT_EQ(copy->HTTPAdditionalHeaders.value("A"), "1");
    EXPECT_EQ(copy->timeoutIntervalForRequest, 0.0);

    EXPECT_EQ(QXURLSessionConfiguration::backgroundSessionConfiguration("x"), nullptr);
    EXPECT_EQ(QXURLSession::sessionWithConfiguration(
                  QXURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("x")),
              nullptr);
    auto session = QXURLSession::sessionWithConfiguration(config);
    ASSERT_TRUE(session);
    EXPECT_FALSE(dynamic_cast<QXPlatformURLSession*>(session.get()));
}

// A 204 with an empty body gives no data at all rather than an empty string, and no error. The
// header values are joined with the request's first, then the configuration's, separated by ", ".
TEST_F(QXURLSessionOwn, JoinsConfigurationHeadersAndGivesNoDataForAnEmptyBody) {
    auto server = TestServer::startHTTP();
    server->script("/empty", {{204, "", {}, ""}});
    server->script("/full", {{200, "body"}});
    auto config = QXURLSessionConfiguration::defaultSessionConfiguration();
    config->HTTPAdditionalHeaders.set("X-Tag", "config");
    auto session = QXURLSession::sessionWithConfiguration(config);
    net::URLRequest request(server->url("/empty"));
    request.headers.set("X-Tag", "request");
    TaskResult empty = run(*session, request);
    EXPECT_FALSE(empty.error);
    EXPECT_FALSE(empty.data.has_value());
    EXPECT_EQ(empty.response->statusCode, 204);
    EXPECT_EQ(server->requests().at(0).headers.value("X-Tag"), "request, config");
    EXPECT_EQ(run(*session, net::URLRequest(server->url("/full"))).data, "body");
}

// The two paths differ on purpose: the platform session lets a request's field beat the
// configuration's, the own session joins the configuration's value to the request's. Names
// match whatever their case, and a header only one side has is sent as it is.
TEST(QXURLSessionHeaders, EachPathAppliesItsOwnRuleToTheConfigurationsHeaders) {
    struct Case {
        std::string name;
        bool platform;
        std::string sameCase, otherCase, configOnly, requestOnly;
    };
    const std::vector<Case> cases = {
        {"platform session", true, "request", "request", "config", "request"},
        {"own session", false, "request, config", "request, config", "config", "request"},
    };
    for (const auto& c : cases) {
        // The override needs to hold only while the session is made. It is cleared before the
        // ASSERT below, which could otherwise return with the override still set.
        QXURLSession::setPlatformSessionAvailableForTesting(c.platform);
        auto config = QXURLSessionConfiguration::defaultSessionConfiguration();
        config->HTTPAdditionalHeaders.set("X-Same", "config");
        config->HTTPAdditionalHeaders.set("X-Other-Case", "config");
        config->HTTPAdditionalHeaders.set("X-Config-Only", "config");
        auto session = QXURLSession::sessionWithConfiguration(config);
        QXURLSession::setPlatformSessionAvailableForTesting(std::nullopt);
        ASSERT_TRUE(session) << c.name;
        EXPECT_EQ(dynamic_cast<QXPlatformURLSession*>(session.get()) != nullptr, c.platform)
            << c.name;

        // A fresh server per case makes requests().at(0) this case's request, and the count check
        // rules out an extra request.
        auto server = TestServer::startHTTP();
        server->script("/h", {{200, "ok"}});
        net::URLRequest request(server->url("/h"));
        request.headers.set("X-Same", "request");
        request.headers.set("x-other-case", "request");
        request.headers.set("X-Request-Only", "request");
        EXPECT_EQ(run(*session, request).data, "ok") << c.name;
        ASSERT_EQ(server->requestCount(), 1u) << c.name;
        const auto sent = server->requests().at(0).headers;
        EXPECT_EQ(sent.value("X-Same"), c.sameCase) << c.name;
        EXPECT_EQ(sent.value("X-Other-Case"), c.otherCase) << c.name;
        EXPECT_EQ(sent.value("X-Config-Only"), c.configOnly) << c.name;
        EXPECT_EQ(sent.value("X-Request-Only"), c.requestOnly) << c.name;
    }
}

// Records each delegate callback as one text event under its mutex and wakes waiters. waitFor
// waits up to ten seconds for at least n events and returns a copy of whatever arrived, so a
// shortfall shows as a mismatch rather than a hang.
class Recorder : public QXURLSessionDelegate {
  public:
    void URLSessionDataTaskDidReceiveResponse(QXURLSession&, QXURLSessionTask&,
                                              const net::URLResponse& r,
                                              std::function<void(int)>) override {
        add("response " + std::to_string(r.statusCode));
    }
    void URLSessionDataTaskDidReceiveData(QXURLSession&, QXURLSessionTask&,
                                          const std::string& d) override {
        add("data " + d);
    }
    void URLSessionDownloadTaskDidFinishDownloadingToURL(QXURLSession&, QXURLSessionTask&,
                                                         const std::string& path) override {
        // The file is read during the callback and its path is kept, so the test can check
        // afterwards that the file was deleted.
        std::ifstream in(path);
        add("file " + std::string((std::istreambuf_iterator<char>(in)), {}));
        lastPath = path;
    }
    void URLSessionTaskDidCompleteWithError(QXURLSession&, QXURLSessionTask&,
                                            const std::optional<net::Error>& e) override {
        add("complete " + std::to_string(e ? e->code : 0));
    }
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
        changed.notify_all();
    }
    std::vector<std::string> waitFor(size_t n) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= n; });
        return events;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::string lastPath;
};

TEST_F(QXURLSessionOwn, ForwardsTaskEventsToItsDelegateOnlyForTasksWithoutABlock) {
    auto server = TestServer::startHTTP();
    server->script("/d", {{200, "abc", {}, "application/octet-stream"}});
    auto delegate = std::make_shared<Recorder>();
    auto session = QXURLSession::sessionWithConfiguration(
        QXURLSessionConfiguration::defaultSessionConfiguration(), delegate);
    // This task has a block, so the delegate sees none of its events, and events 0–2 come from the
    // block-less data task.
    run(*session, net::URLRequest(server->url("/d")));
    auto task = session->dataTaskWithRequest(net::URLRequest(server->url("/d")));
    task->resume();
    // The second resume sends nothing: the count of 3 requests covers the block task, this task
    // and the download.
    task->resume();
    EXPECT_EQ(delegate->waitFor(3),
              (std::vector<std::string>{"response 200", "data abc", "complete 0"}));
    auto download = session->downloadTaskWithURL(server->url("/d"));
    download->resume();
    auto events = delegate->waitFor(6);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[4], "file abc");
    EXPECT_EQ(events[5], "complete 0");
    // The download file no longer exists once the delegate callback has returned.
    EXPECT_FALSE(std::filesystem::exists(delegate->lastPath));
    EXPECT_EQ(server->requestCount(), 3u);
}

TEST_F(QXURLSessionOwn, ADownloadFileIsGoneOnceItsBlockReturnsAndGetTasksIsAlwaysEmpty) {
    auto server = TestServer::startHTTP();
    server->script("/f", {{200, "file body", {}, "application/octet-stream"}});
    // The stalled reply keeps a data task running, yet getTasks still reports zero tasks of each
    // kind.
    server->script("/slow", {ScriptedReply::stalled(3)});
    auto session = QXURLSession::sessionWithConfiguration(
        QXURLSessionConfiguration::defaultSessionConfiguration(), std::make_shared<Recorder>());
    auto running = session->dataTaskWithRequest(net::URLRequest(server->url("/slow")));
    running->resume();
    std::promise<std::array<size_t, 3>> counts;
    session->getTasksWithCompletionHandler([&](auto d, auto u, auto l) {
        counts.set_value({d.size(), u.size(), l.size()});
    });
    EXPECT_EQ(counts.get_future().get(), (std::array<size_t, 3>{0, 0, 0}));

    std::promise<std::string> path;
    std::string seen;
    session
        ->downloadTaskWithRequest(net::URLRequest(server->url("/f")),
                                  [&](auto p, auto, auto e) {
                                      EXPECT_FALSE(e);
                                      std::ifstream in(*p);
                                      seen.assign(std::istreambuf_iterator<char>(in), {});
                                      path.set_value(*p);
                                  })
        ->resume();
    const std::string file = path.get_future().get();
    EXPECT_EQ(seen, "file body");
    // The test polls up to 100 × 10 ms, one second in all, for the file to be deleted after the
    // block returns.
    for (int i = 0; i < 100 && std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(file));
    // The running task is cancelled so that the stalled exchange ends with the test.
    running->cancel();
}

// The own session leaves trust to the connection's default handling: the system's store
// decides, with root B standing in for it.
TEST_F(QXURLSessionOwn, TLSIsCheckedAgainstTheSystemStore) {
    const auto& pki = TestPKI::shared();
    // Only root B is a system anchor here, so a leaf chained to root B succeeds with error code 0,
    // while a leaf chained to root A and a self-signed one both fail with -1202.
    net::TrustAnchors::setSystemAnchorsForTesting(std::vector{pki.rootB()});
    struct Case {
        std::string name;
        net::testing::TlsIdentity identity;
        int64_t expected;
    };
    const std::vector<Case> cases = {
        {"system root", pki.leafB(), 0},
        {"unknown root", pki.leafA(), -1202},
        {"self-signed", pki.selfSigned(), -1202},
    };
    auto session = QXURLSession::sessionWithConfiguration(
        QXURLSessionConfiguration::defaultSessionConfiguration());
    ASSERT_TRUE(session);
    for (const auto& c : cases) {
        auto server = TestServer::startHTTPS(c.identity, false);
        server->script("/t", {{200, "secure"}});
        TaskResult r = run(*session, net::URLRequest(server->url("/t")));
        EXPECT_EQ(r.error ? r.error->code : 0, c.expected) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(r.data, "secure") << c.name;
        } else {
            EXPECT_FALSE(r.data.has_value()) << c.name;
            // No request reaching the server shows the refusal happened during the handshake,
            // before any HTTP request was sent.
            EXPECT_EQ(server->requestCount(), 0u)
                << c.name << ": a request crossed a refused chain";
        }
    }
    // Restores the default system anchors for later tests.
    net::TrustAnchors::setSystemAnchorsForTesting(std::nullopt);
}

}  // namespace
}  // namespace wv
