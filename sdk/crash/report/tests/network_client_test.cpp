#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>

#include "UploadTestSupport.h"
#include "platform/foundation/Log.h"
#include "sdk/core/Tarnel.h"
#include "sdk/core/TRNItemClaim.h"

namespace wv {
namespace {

using net::testing::ScriptedReply;
using net::testing::TestServer;
using test::advanceUntil;
using test::RecordingClientDelegate;

constexpr const char* kPath = "/reports";

class NetworkClientTest : public ::testing::Test {
  protected:
    NetworkClientTest() { makeClient(false); }
    void makeClient(bool allowBackground) {
        delegate_ = std::make_shared<RecordingClientDelegate>(allowBackground);
        client_ = QXNetworkClient::create(queue_, tree_.fileManager, delegate_);
    }
    // A packaged file in the prepared folder.
    std::string package(const std::string& name, const std::string& bytes = "BODY") {
        const auto path = tree_.fileManager->preparedPath() / (name + ".multipartmime");
        test::writeFile(path, bytes);
        return path.string();
    }
    net::URLRequest request(const TestServer& server, double timeout = 10) {
        net::URLRequest r(server.url(kPath), timeout);
        r.httpMethod = "POST";
        r.headers.set("Accept", "application/json");
        r.headers.set("Content-Type", "application/octet-stream");
        return r;
    }
    static ScriptedReply ok() { return {200, "{}", {}, "application/json"}; }
    bool restartWaits(double seconds) { return test::restartWaits(loop_, seconds); }

    test::PinnedRoots roots_;
    ManualRunLoop loop_;
    test::ScopedLogContext sdkLog_;
    test::ReportTree tree_;
    std::shared_ptr<OperationQueue> queue_ =
        std::make_shared<OperationQueue>("com.balvik.quellix.mac.work-queue", 1);
    std::shared_ptr<RecordingClientDelegate> delegate_;
    std::shared_ptr<QXNetworkClient> client_;
};

TEST_F(NetworkClientTest, TaskDescriptionIsThePathBelowTheRootAndGivesTheSameFileBack) {
    const std::string root = tree_.root().string();
    struct Case {
        std::string path;
        std::optional<std::string> description;
    };
    const std::vector<Case> cases = {
        {root + "/v3/prepared/A.multipartmime", "v3/prepared/A.multipartmime"},
        {root + "/sub/name.multipartmime", "sub/name.multipartmime"},
        {root + "/x" + root + "/y", "x" + root + "/y"},  // the root again, inside a name
        {root, std::nullopt},
        {root + "/", std::nullopt},
        {root + "extra/A.multipartmime", std::nullopt},
        {"/elsewhere/A.multipartmime", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto description = client_->relativeTaskPathForAbsolutePath(c.path);
        EXPECT_EQ(description, c.description) << c.path;
        if (description) {
            EXPECT_EQ(client_->absolutePathForRelativeTaskPath(*description), c.path);
        }
    }
    EXPECT_NE(sdkLog_.log().find("Error: path '/elsewhere/A.multipartmime' is not at the root '" +
                                 root + "'"),
              std::string::npos)
        << sdkLog_.log();
}

TEST_F(NetworkClientTest, AnUploadReachesTheServerWithItsFileAndIsReportedOnce) {
    auto server = TestServer::startHTTP();
    server->script(kPath, {ok()});
    const auto path = package("P1", "multipart bytes");
    client_->startUploadRequest(request(*server), path, false);
    ASSERT_TRUE(delegate_->waitForFinished(1));
    EXPECT_EQ(delegate_->finished()[0].path, path);
    EXPECT_FALSE(delegate_->finished()[0].error);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "multipart bytes");
}

// The second request is checked on the work queue after the first one has started.
TEST_F(NetworkClientTest, ASecondRequestForAFileInFlightStartsNothing) {
    auto server = TestServer::startHTTP();
    auto slow = ok();
    slow.delay = 1;
    server->script(kPath, {slow});
    const auto path = package("P2");
    client_->startUploadRequest(request(*server), path, false);
    client_->startUploadRequest(request(*server), path, false);
    ASSERT_TRUE(delegate_->waitForFinished(1));
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(server->requestCount(), 1u);
    EXPECT_EQ(delegate_->finished().size(), 1u);
    // Once finished, the same file may go again.
    client_->startUploadRequest(request(*server), path, false);
    ASSERT_TRUE(delegate_->waitForFinished(2));
    EXPECT_EQ(server->requestCount(), 2u);
}

// A second copy of the program must find a package held for as long as its upload runs, the
// wait for a restart included, and until the delegate has deleted or kept it; then it is free.
TEST_F(NetworkClientTest, APackageIsHeldFromItsUploadsStartUntilTheDelegateDealtWithIt) {
    auto server = TestServer::startHTTP();
    server->script(kPath, {{503, "down"}, ok()});
    const auto path = package("P9");
    const auto claimed = [&] {
        TRNItemClaim::Outcome outcome;
        TRNItemClaim::claim(path, &outcome);
        return outcome;
    };
    std::optional<TRNItemClaim::Outcome> whileDealtWith;
    delegate_->forward = [&](const std::string&, const std::optional<net::Error>&) {
        whileDealtWith = claimed();
    };
    client_->startUploadRequest(request(*server), path, false);
    ASSERT_TRUE(server->waitForRequests(1, 20));
    EXPECT_EQ(claimed(), TRNItemClaim::Outcome::Held) << "while the first attempt runs";
    ASSERT_TRUE(restartWaits(2));
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(server->requestCount(), 1u);
    EXPECT_EQ(claimed(), TRNItemClaim::Outcome::Held) << "while the restart waits";
    ASSERT_TRUE(advanceUntil(loop_, 30, [&] { return !delegate_->finished().empty(); }));
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(server->requestCount(), 2u);
    EXPECT_EQ(whileDealtWith, TRNItemClaim::Outcome::Held);
    EXPECT_EQ(claimed(), TRNItemClaim::Outcome::Claimed) << "let go once dealt with";
}

size_t openDescriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
}

// A backlog of packages waiting for a slow service costs a few open files, not one each:
// the process's limit of open files is shared with the application, whose sounds, fonts and
// saved settings failed once hundreds of packages each held theirs. Every package is still
// sent once, those whose maker handed over a claim included.
TEST_F(NetworkClientTest, ABacklogHoldsFewFilesOpenAndSendsEachPackageOnce) {
    constexpr size_t kPackages = 64;
    auto server = TestServer::startHTTP();
    auto slow = ok();
    slow.delay = 0.2;
    server->script(kPath, {slow});
    delegate_->forward = [](const std::string& path, const std::optional<net::Error>& error) {
        if (!error) std::filesystem::remove(path);
    };
    std::vector<std::string> paths;
    for (size_t i = 0; i < kPackages; ++i)
        paths.push_back(package("B" + std::to_string(i), "body " + std::to_string(i)));
    const size_t before = openDescriptors();
    for (size_t i = 0; i < kPackages; ++i) {
        client_->startUploadRequest(request(*server), paths[i], false,
                                    i % 2 ? TRNItemClaim::claim(paths[i]) : nullptr);
    }
    std::promise<void> queued;
    client_->checkForExistingTaskMatchingDescription("", [&](bool) { queued.set_value(); });
    queued.get_future().wait();
    ASSERT_TRUE(server->waitForRequests(1, 20));
    EXPECT_LT(openDescriptors(), before + kPackages / 2);

    ASSERT_TRUE(delegate_->waitForFinished(kPackages, 60));
    std::set<std::string> bodies;
    for (const auto& r : server->requests()) bodies.insert(r.body);
    EXPECT_EQ(server->requestCount(), kPackages);
    EXPECT_EQ(bodies.size(), kPackages);
    for (const auto& finish : delegate_->finished()) EXPECT_FALSE(finish.error) << finish.path;
    EXPECT_TRUE(std::filesystem::is_empty(tree_.fileManager->preparedPath()));
}

// What another run holds is left to it, on either path, and nothing is reported for it.
TEST_F(NetworkClientTest, APackageAnotherRunHoldsIsNotSent) {
    auto server = TestServer::startHTTP();
    server->script(kPath, {ok()});
    const auto path = package("P10");
    LogCapture log;
    const auto held = TRNItemClaim::claim(path);
    ASSERT_TRUE(held);
    for (const bool immediately : {false, true}) {
        client_->startUploadRequest(request(*server), path, immediately);
        queue_->waitUntilAllOperationsAreFinished();
    }
    EXPECT_FALSE(server->waitForRequests(1, 1));
    EXPECT_TRUE(delegate_->finished().empty());
    EXPECT_EQ(log.count("[Quellix:Crash:Client] Another run is uploading P10.multipartmime, "
                        "skipping"),
              2u);
}

TEST_F(NetworkClientTest, AMissingFileIsReportedWithItsPath) {
    auto server = TestServer::startHTTP();
    const auto path = (tree_.fileManager->preparedPath() / "GONE.multipartmime").string();
    client_->startUploadRequest(request(*server), path, false);
    ASSERT_TRUE(delegate_->waitForFinished(1));
    const auto finished = delegate_->finished();
    const auto& error = finished[0].error;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "QXNetworkError");
    EXPECT_EQ(error->code, -2);
    EXPECT_EQ(std::any_cast<std::string>(error->userInfo.at("path")), path);
    EXPECT_EQ(delegate_->finished()[0].path, path);
    EXPECT_EQ(server->requestCount(), 0u);
}

// A task without a description could never be tied to its file again.
TEST_F(NetworkClientTest, APackageOutsideTheRootIsRefusedWithALogLine) {
    auto server = TestServer::startHTTP();
    server->script(kPath, {ok()});
    test::TempFolder elsewhere;
    test::writeFile(elsewhere / "X.multipartmime", "BODY");
    const std::string path = (elsewhere / "X.multipartmime").string();
    client_->startUploadRequest(request(*server), path, false);
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_TRUE(delegate_->finished().empty());
    EXPECT_NE(sdkLog_.log().find("Error: path '" + path + "' is not at the root"),
              std::string::npos);
}

TEST_F(NetworkClientTest, ARetryWaitsForRetryAfterOnTheClock) {
    struct Case {
        const char* name;
        ScriptedReply first;
        double notBefore;  // seconds the restart must wait
    };
    const std::vector<Case> cases = {
        {"429 Retry-After 30", {429, "slow", {{"Retry-After", "30"}}}, 30},
        {"503 without Retry-After", {503, "later"}, 2},
        // A wait the header cannot give is the least wait of any retry, never none: the whole
        // report would otherwise go again at once until the restarts run out.
        {"429 garbage Retry-After", {429, "slow", {{"Retry-After", "soon"}}}, 2},
        {"429 Retry-After 0", {429, "slow", {{"Retry-After", "0"}}}, 2},
        {"503 Retry-After as a date",
         {503, "later", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
         2},
        {"429 huge Retry-After", {429, "slow", {{"Retry-After", "99999999999"}}}, 3600},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto server = TestServer::startHTTP();
        server->script(kPath, {c.first, ok()});
        const auto path = package("R" + std::to_string(n++));
        const size_t before = delegate_->finished().size();
        client_->startUploadRequest(request(*server), path, false);
        ASSERT_TRUE(server->waitForRequests(1, 20)) << c.name;
        if (c.notBefore > 0) {
            // Once the reply was handled, come up to just short of the wait.
            ASSERT_TRUE(restartWaits(c.notBefore)) << c.name;
            queue_->waitUntilAllOperationsAreFinished();
            loop_.advance(c.notBefore - 0.1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(server->requestCount(), 1u) << c.name << ": restarted too early";
        }
        ASSERT_TRUE(advanceUntil(loop_, 20, [&] { return delegate_->finished().size() > before; }))
            << c.name;
        EXPECT_EQ(server->requestCount(), 2u) << c.name;
        EXPECT_FALSE(delegate_->finished().back().error) << c.name;
    }
}

// A request for the file while its restart waits must not start a second upload beside it.
TEST_F(NetworkClientTest, ARequestWhileARestartWaitsStartsNothing) {
    auto server = TestServer::startHTTP();
    server->script(kPath, {{503, "later", {{"Retry-After", "5"}}}, ok()});
    const auto path = package("W1");
    client_->startUploadRequest(request(*server), path, false);
    ASSERT_TRUE(server->waitForRequests(1, 20));
    ASSERT_TRUE(restartWaits(5));
    queue_->waitUntilAllOperationsAreFinished();
    client_->startUploadRequest(request(*server), path, false);
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(server->requestCount(), 1u);
    ASSERT_TRUE(advanceUntil(loop_, 20, [&] { return !delegate_->finished().empty(); }));
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(server->requestCount(), 2u);
    EXPECT_EQ(delegate_->finished().size(), 1u);
}

TEST_F(NetworkClientTest, RestartsOfOneFileStopAtTenAndTheFileStays) {
    auto server = TestServer::startHTTP();
    server->script(kPath, {{503, "down"}});
    const auto path = package("C1");
    client_->startUploadRequest(request(*server), path, false);
    ASSERT_TRUE(advanceUntil(loop_, 120, [&] { return !delegate_->finished().empty(); }));
    queue_->waitUntilAllOperationsAreFinished();
    loop_.advance(60);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server->requestCount(), 11u);
    const auto finished = delegate_->finished();
    ASSERT_EQ(finished.size(), 1u);
    const auto& error = finished[0].error;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "TRNNetworkError");
    EXPECT_TRUE(std::filesystem::exists(path));
}

// Replies that are final: reported to the delegate at once, without another try.
TEST_F(NetworkClientTest, FinalRepliesReachTheDelegateUnretried) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool success;
    };
    const std::vector<Case> cases = {
        {"201 json", {201, "{}", {}, "application/json"}, true},
        {"200 garbage json body", {200, "\x01\x02 not json", {}, "application/json"}, true},
        {"200 of another type", {200, "<html>", {}, "text/html"}, false},
        {"400", {400, "bad"}, false},
        {"404", {404, "none"}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto server = TestServer::startHTTP();
        server->script(kPath, {c.reply, ok()});
        const size_t before = delegate_->finished().size();
        client_->startUploadRequest(request(*server), package("F" + std::to_string(n++)), false);
        ASSERT_TRUE(delegate_->waitForFinished(before + 1)) << c.name;
        loop_.advance(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(server->requestCount(), 1u) << c.name;
        EXPECT_EQ(!delegate_->finished().back().error, c.success) << c.name;
    }
}

// A 2xx that came once the whole report had gone is the service's word that it has the
// report: whatever then befalls the reply, the report is not sent again and is reported done.
TEST_F(NetworkClientTest, AReportTheServiceTookIsNotSentAgainWhateverBefallsItsReply) {
    auto cases = net::testing::repliesFailingAfterTheirHead(202, '{', "application/json");
    // A head that goes on past what the client takes fails before it ends; its status and
    // the fields before it came all the same.
    cases.push_back(
        {"head past the limit",
         ScriptedReply(202, "{}", {{"X-Pad", std::string(300 << 10, 'p')}}, "application/json")});
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = TestServer::startHTTP();
        server->script(kPath, {c.reply, ok()});
        const size_t before = delegate_->finished().size();
        const auto path = package("K" + std::to_string(n++));
        client_->startUploadRequest(request(*server, 5), path, false);
        ASSERT_TRUE(advanceUntil(loop_, 20, [&] { return delegate_->finished().size() > before; }));
        const auto f = delegate_->finished().back();
        EXPECT_EQ(f.path, path);
        EXPECT_FALSE(f.error) << f.error->description();
        queue_->waitUntilAllOperationsAreFinished();
        loop_.advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(server->requestCount(), 1u);
        EXPECT_EQ(delegate_->finished().size(), before + 1);
    }
}

// Without background sessions an urgent upload blocks its caller and reports there, and only
// a success.
TEST_F(NetworkClientTest, AnImmediateUploadBlocksAndReportsOnlyASuccess) {
    makeClient(true);  // allowed, but this system has no background session to give
    EXPECT_FALSE(client_->supportsBackgroundRequests());
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool reported;
    };
    ScriptedReply reset(200, std::string(100000, 'x'), {}, "application/octet-stream");
    reset.dropAfter = 10;
    const std::vector<Case> cases = {
        {"200", ok(), true},
        {"500", {500, "down"}, false},
        {"429", {429, "slow", {{"Retry-After", "1"}}}, false},
        {"reset", reset, false},
        {"never answers", ScriptedReply::stalled(60), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto server = TestServer::startHTTP();
        server->script(kPath, {c.reply});
        const size_t before = delegate_->finished().size();
        const auto path = package("I" + std::to_string(n++));
        client_->startUploadRequest(request(*server, 2), path, true);
        // Blocking: by now the exchange is over.
        EXPECT_EQ(server->requestCount(), 1u) << c.name;
        const auto finished = delegate_->finished();
        ASSERT_EQ(finished.size(), before + (c.reported ? 1 : 0)) << c.name;
        if (c.reported) {
            EXPECT_EQ(finished.back().thread, std::this_thread::get_id()) << c.name;
            EXPECT_FALSE(finished.back().error) << c.name;
        }
        EXPECT_TRUE(std::filesystem::exists(path)) << c.name;
    }
}

// The timeout of an urgent upload bounds the whole exchange: a server that answers slowly,
// whatever its way, holds the caller no longer, and the package waits for a later launch.
TEST_F(NetworkClientTest, AnImmediateUploadEndsAtItsTimeoutWhateverTheServerDoes) {
    struct Case {
        const char* name;
        ScriptedReply reply;
    };
    ScriptedReply drip(202, std::string(100000, '{'), {}, "application/octet-stream");
    drip.chunkSize = 1;
    drip.chunkInterval = 0.5;
    drip.announceLength = true;
    ScriptedReply trickle = drip;
    trickle.announceLength = false;
    const std::vector<Case> cases = {
        {"never answers", ScriptedReply::stalled(60)},
        {"drips a long body, a byte every 0.5 s", drip},
        {"trickles chunks, a byte every 0.5 s", trickle},
    };
    constexpr double kTimeout = 2;
    int n = 0;
    for (const auto& c : cases) {
        auto server = TestServer::startHTTP();
        server->script(kPath, {c.reply});
        const auto path = package("T" + std::to_string(n++));
        const net::URLRequest urgent = request(*server, kTimeout);
        const auto started = std::chrono::steady_clock::now();
        auto upload = std::async(std::launch::async,
                                 [&] { client_->startUploadRequest(urgent, path, true); });
        const bool returned = upload.wait_for(std::chrono::duration<double>(kTimeout + 1.5)) ==
                              std::future_status::ready;
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        server.reset();  // ends a reply still going, so that a call still waiting returns
        upload.wait();
        EXPECT_TRUE(returned) << c.name << ": still waiting after " << took << " s";
        EXPECT_GE(took, kTimeout - 0.1) << c.name;
        EXPECT_TRUE(delegate_->finished().empty()) << c.name;
        EXPECT_TRUE(std::filesystem::exists(path)) << c.name;
    }
}

// On the urgent path as on the other, a 2xx that came once the whole report had gone is the
// service's word: a reply cut or never ending after it reports the report sent, and the caller
// is not held for the rest of the reply.
TEST_F(NetworkClientTest, AnImmediateUploadTheServiceTookIsReportedWhateverBefallsItsReply) {
    const auto cases = net::testing::repliesFailingAfterTheirHead(202, '{', "application/json");
    constexpr double kTimeout = 4;
    int n = 0;
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        auto server = TestServer::startHTTP();
        server->script(kPath, {reply, ok()});
        const size_t before = delegate_->finished().size();
        const auto path = package("U" + std::to_string(n++));
        const auto started = std::chrono::steady_clock::now();
        client_->startUploadRequest(request(*server, kTimeout), path, true);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(took, kTimeout / 2);
        EXPECT_EQ(server->requestCount(), 1u);
        const auto finished = delegate_->finished();
        EXPECT_EQ(finished.size(), before + 1);
        if (finished.size() != before + 1) continue;
        EXPECT_EQ(finished.back().path, path);
        EXPECT_FALSE(finished.back().error);
    }
}

TEST_F(NetworkClientTest, AnImmediateUploadOfAMissingFileOnlyLogs) {
    auto server = TestServer::startHTTP();
    client_->startUploadRequest(request(*server), "/nonexistent/Z.multipartmime", true);
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_TRUE(delegate_->finished().empty());
    EXPECT_NE(sdkLog_.log().find("Error: file unreadable"), std::string::npos);
}

TEST_F(NetworkClientTest, ReconnectingRunsTheBlockAtOnce) {
    bool ran = false;
    client_->attemptToReconnectBackgroundSessionWithCompletionBlock([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// Only a chain to the pinned root is accepted, on both paths, whatever debug mode says.
TEST_F(NetworkClientTest, PinningHoldsInDebugModeToo) {
    struct Case {
        const char* name;
        net::testing::TlsIdentity identity;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"pinned root", test::TestPKI::shared().leafA(), true},
        {"pinned root via intermediate", test::TestPKI::shared().leafAViaIntermediate(), true},
        {"other root", test::TestPKI::shared().leafB(), false},
        {"self-signed", test::TestPKI::shared().selfSigned(), false},
    };
    int n = 0;
    for (bool debug : {false, true}) {
        Tarnel::sharedSDK().setDebug(debug);
        for (const auto& c : cases) {
            const std::string what = std::string(c.name) + (debug ? " (debug)" : "");
            auto server = TestServer::startHTTPS(c.identity);
            server->script(kPath, {ok()});
            net::URLRequest r(server->url(kPath), 10);
            r.httpMethod = "POST";
            r.headers.set("Accept", "application/json");

            size_t before = delegate_->finished().size();
            client_->startUploadRequest(r, package("T" + std::to_string(n++)), false);
            ASSERT_TRUE(delegate_->waitForFinished(before + 1)) << what;
            const auto error = delegate_->finished().back().error;
            EXPECT_EQ(!error, c.accepted) << what << ": " << (error ? error->description() : "");

            before = delegate_->finished().size();
            client_->startUploadRequest(r, package("T" + std::to_string(n++)), true);
            EXPECT_EQ(delegate_->finished().size(), before + (c.accepted ? 1 : 0)) << what;
            EXPECT_EQ(server->requestCount(), c.accepted ? 2u : 0u) << what;
        }
    }
    Tarnel::sharedSDK().setDebug(false);
}

}  // namespace
}  // namespace wv
