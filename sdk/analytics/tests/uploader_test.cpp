/*
 * Tests drive PLRUploader end to end: each body is a log written to disk, compressed and packaged
 * into a multipart file, then queued as a PLRUploadOperation against a scripted HTTPS TestServer.
 * A RecordingDelegate records every finished upload, and the tests read its counts to wait for
 * outcomes. Retries wait on back-off timers that only move when loop_ is advanced, so a test can
 * show that no retry went out early. The fixture's queue, delegate and uploader are rebuilt for
 * each test. The thermal state and the SDK's debug flag are process-wide, so the tests that change
 * them set them back.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "UploadFixtures.h"
#include "KitLog.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/net/URLSession.h"
#include "platform/net/testing/RawServer.h"
#include "sdk/analytics/PLRCompressLogOperation.h"
#include "sdk/analytics/PLRPackageLogOperation.h"
#include "sdk/analytics/PLRUploadOperation.h"
#include "sdk/analytics/PLRUploader.h"
#include "sdk/core/TRNItemClaim.h"
#include "sdk/core/Tarnel.h"

namespace wv {
namespace {

using net::testing::ScriptedReply;
using testing::advanceUntil;
using testing::RecordingDelegate;
using testing::TestPKI;
using testing::TestServer;

// One log taken through compression and packaging: the body and its name.
struct Body {
    // The packaged multipart file. The uploader deletes it once an upload's outcome is handled, so
    // tests check for its absence.
    std::filesystem::path path;
    // The multipart boundary, which also serves as the upload's unique name, so the Content-Type
    // boundary and the delegate's reported name are one string.
    std::string name;
    // The uncompressed log text, compared with the gunzipped part the server received.
    std::string log;
};

// Writes <base>.log, compresses it to <base>.gz, derives the boundary from the .gz path and
// packages the .gz into a multipart file. The base only shapes file names, so each call needs a
// distinct base within a folder.
Body makeBody(const std::filesystem::path& dir, const std::string& base, const std::string& log) {
    testing::writeFile(dir / (base + ".log"), log);
    PLRCompressLogOperation compress(dir / (base + ".log"), dir / (base + ".gz"));
    compress.main();
    const auto boundary = PLRPackageLogOperation::boundaryForCompressedURL(dir / (base + ".gz"));
    PLRPackageLogOperation package(
        dir / (base + ".gz"),
        PLRPackageLogOperation::multipartURLForCompressedURL(dir / (base + ".gz"), boundary),
        boundary);
    package.main();
    // A failed step records a test failure but still returns the body, so the calling test goes on
    // and fails on its own checks.
    EXPECT_TRUE(compress.success() && package.success());
    // The boundary returned here becomes Body::name.
    return {package.packagedLogURL(), boundary, log};
}

// The members are built in declaration order, so dir_ exists before the RecordingDelegate that is
// given it, and queue_ and delegate_ exist before the uploader that is created from them.
class UploaderTest : public ::testing::Test {
  protected:
    UploaderTest()
        : dir_(testing::freshFolder()),
          queue_(std::make_shared<OperationQueue>("io.plurio.EventQueue", 1)),
          delegate_(std::make_shared<RecordingDelegate>(dir_)),
          uploader_(PLRUploader::create(queue_, delegate_)) {}
    // Thermal state lives in the shared ProcessInfo. A test that fails an assertion midway would
    // otherwise leave low-power mode on for the tests after it.
    ~UploaderTest() override {
        ProcessInfo::shared().setThermalStateForTesting(ProcessInfo::ThermalState::Nominal);
    }

    // The TLS identity chooses the certificate chain the client is shown. Only the events path is
    // scripted, and the replies are served in order, one per request.
    std::unique_ptr<TestServer> server(const net::testing::TlsIdentity& identity,
                                       std::vector<ScriptedReply> replies) {
        auto s = TestServer::startHTTPS(identity);
        s->script("/api/v1/events", std::move(replies));
        return s;
    }
    // The API key given here is the one the first test expects in the X-QUELLIX-API-KEY header.
    void upload(const TestServer& s, const Body& body) {
        queue_->addOperation(std::make_shared<PLRUploadOperation>(
            uploader_, s.url("/api/v1/events"), "KEY-123", body.path, body.name));
    }
    // Reads the session's timeout as an operation on the uploader's queue and waits for it, so
    // earlier queued work has run first. The result stays -1 if the read never ran.
    double sessionTimeout() {
        double timeout = -1;
        queue_->addOperation(
            [&] { timeout = uploader_->session()->configuration()->timeoutIntervalForResource; });
        queue_->waitUntilAllOperationsAreFinished();
        return timeout;
    }

    void checkPinning();

    testing::PinnedRoots roots_;
    // Drives the uploader's back-off timers. advance and advanceUntil move it forward by seconds,
    // so a retry can only start when a test steps it.
    ManualRunLoop loop_;
    std::filesystem::path dir_;
    std::shared_ptr<OperationQueue> queue_;
    std::shared_ptr<RecordingDelegate> delegate_;
    std::shared_ptr<PLRUploader> uploader_;
};

TEST_F(UploaderTest, TheServerSeesEveryHeaderAndTheCompressedLogAsItsOnePart) {
    auto s = server(TestPKI::shared().leafA(), {{202, "{}", {}, "application/json"}});
    const Body body = makeBody(dir_, "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                               "1\tmetadata\t2\t{}\n2\tcustom\t10\t{\"a\":\"é\"}\n");
    // Taken before the upload because a delivered body is deleted, and the Content-Length header
    // must equal this file's size.
    const auto size = std::filesystem::file_size(body.path);
    upload(*s, body);
    ASSERT_TRUE(delegate_->waitForFinished(1));
    const auto finished = delegate_->finished();
    EXPECT_EQ(finished[0].name, body.name);
    EXPECT_FALSE(finished[0].error) << finished[0].error->description();
    EXPECT_FALSE(std::filesystem::exists(body.path)) << "a delivered body stays";

    const auto requests = s->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/v1/events");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "multipart/form-data; boundary=" + body.name},
        {"Content-Length", std::to_string(size)},
        {"User-Agent", "Plurio Mac SDK/1.3.7"},
        {"X-QUELLIX-DEVELOPER-TOKEN", "7c1e9a04b3d2f58e6a0c4b71d9e2f3a85b6c0d17"},
        {"X-QUELLIX-API-CLIENT-TYPE", "Plurio Mac SDK"},
        {"X-QUELLIX-API-CLIENT-VERSION", "30"},
        {"X-QUELLIX-API-CLIENT-DISPLAY-VERSION", "1.3.7"},
        {"X-QUELLIX-API-CLIENT-BUILD-VERSION", "30"},
        {"X-QUELLIX-API-KEY", "KEY-123"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(r.headers.value(name), value) << name;
    const auto stamp = r.headers.value("X-Quellix-Api-Client-Packaged-Timestamp");
    ASSERT_TRUE(stamp);
    // Ten digits is a count of whole seconds since the epoch for present dates. A millisecond
    // count would have thirteen.
    EXPECT_EQ(stamp->size(), 10u) << "whole seconds, not milliseconds: " << *stamp;
    ASSERT_EQ(r.parts.size(), 1u);
    // The part takes its name and filename from the compressed file, <base>.gz, not from the
    // multipart file.
    EXPECT_EQ(r.parts[0].name, "6F9619FF-8B86-D011-B42D-00C04FC964FF.gz");
    EXPECT_EQ(r.parts[0].filename, "6F9619FF-8B86-D011-B42D-00C04FC964FF.gz");
    EXPECT_EQ(r.parts[0].contentType, "application/vnd.quellix.mac.events");
    // Round trip: gunzipping the one part must give back the exact log, the non-ASCII character
    // included.
    EXPECT_EQ(testing::gunzip(r.parts[0].content), body.log);
}

TEST_F(UploaderTest, ARejectionIsNotRetriedAndTheBodyGoes) {
    auto s = server(TestPKI::shared().leafA(), {{400, "bad"}});
    const Body body = makeBody(dir_, "R1", "1\tmetadata\t2\t{}\n");
    upload(*s, body);
    ASSERT_TRUE(delegate_->waitForFinished(1));
    // Moves the timers far past any back-off, then gives the queue time to run a retry. Only then
    // does a count of one show that the 400 was final.
    loop_.advance(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(s->requestCount(), 1u);
    ASSERT_TRUE(delegate_->finished()[0].error);
    // The code expected for a rejected body. The 410 case below expects the same code.
    EXPECT_EQ(delegate_->finished()[0].error->code, -5);
    // A rejected body is deleted too, so it is not sent again at the next start.
    EXPECT_FALSE(std::filesystem::exists(body.path));
}

// Until the outcome of an upload is handled (a body the server took is removed) the upload is
// work under way: a program ended in between sends the body again at its next start, and the
// server counts its events twice.
TEST_F(UploaderTest, AnUploadIsWorkUnderWayUntilItsOutcomeIsHandled) {
    // Probes the process state inside the callback, then passes the call on. The recording
    // delegate's finish count moves only afterwards, so once waitForFinished returns, both values
    // are already stored.
    class Watching : public RecordingDelegate {
      public:
        using RecordingDelegate::RecordingDelegate;
        void uploaderDidFinishUploadWithUniqueName(PLRUploader& uploader, const std::string& name,
                                                   const std::optional<net::Error>& error) override {
            // Counts how many holds against sudden termination exist while the outcome is handled.
            heldWhileHandled = ProcessInfo::shared().suddenTerminationDisabledCount();
            for (const auto& activity : ProcessInfo::shared().activities())
                if (activity.reason == "io.plurio.Upload") ++transfersWhileHandled;
            RecordingDelegate::uploaderDidFinishUploadWithUniqueName(uploader, name, error);
        }
        std::atomic<int> heldWhileHandled{-1};
        std::atomic<int> transfersWhileHandled{0};
    };
    // Baseline taken before this test's uploader exists, so the check below compares against this
    // test's own holds.
    const int before = ProcessInfo::shared().suddenTerminationDisabledCount();
    auto delegate = std::make_shared<Watching>(dir_);
    auto uploader = PLRUploader::create(queue_, delegate);
    auto s = server(TestPKI::shared().leafA(), {{202, "{}", {}, "application/json"}});
    const Body body = makeBody(dir_, "W1", "1\tmetadata\t2\t{}\n");
    queue_->addOperation(std::make_shared<PLRUploadOperation>(
        uploader, s->url("/api/v1/events"), "KEY-123", body.path, body.name));
    ASSERT_TRUE(delegate->waitForFinished(1));
    // The transfer's own declaration, whatever else of the uploader's work is declared then.
    EXPECT_GT(delegate->heldWhileHandled, before);
    // Exactly one activity with this reason while handling runs, so the transfer is declared once
    // and not per attempt.
    EXPECT_EQ(delegate->transfersWhileHandled, 1);
    EXPECT_FALSE(std::filesystem::exists(body.path));
    // The hold is dropped after the callback returns, so the count settles back to the baseline
    // only eventually.
    EXPECT_TRUE(testing::eventually(
        [&] { return ProcessInfo::shared().suddenTerminationDisabledCount() == before; }));
}

// Another copy of the program on the same profile must find a body held for as long as its
// upload runs, through a retry's back-off, until it was deleted or kept; and a body another
// run holds is neither sent nor reported, so it stays for that run.
TEST_F(UploaderTest, ABodyIsClaimedFromItsUploadUntilItsOutcomeIsHandled) {
    // Tries a claim on the path and returns only the outcome: Held while another holder has the
    // body, Claimed when the probe gets it.
    auto claimed = [](const std::filesystem::path& path) {
        TRNItemClaim::Outcome outcome;
        TRNItemClaim::claim(path, &outcome);
        return outcome;
    };
    // Probes the claim from inside the callback and deletes nothing, so the body stays on disk and
    // the later probe can see the claim end.
    class Watching : public RecordingDelegate {
      public:
        using RecordingDelegate::RecordingDelegate;
        void uploaderDidFinishUploadWithUniqueName(PLRUploader& uploader, const std::string& name,
                                                   const std::optional<net::Error>&) override {
            TRNItemClaim::Outcome outcome;
            TRNItemClaim::claim(uploaderFilePathForUniqueName(uploader, name), &outcome);
            whileHandled = int(outcome);
            // Kept, as after a redirect, so that the claim's end can be seen.
        }
        std::atomic<int> whileHandled{-1};  // the outcome, once handled
    };
    auto delegate = std::make_shared<Watching>(dir_);
    auto uploader = PLRUploader::create(queue_, delegate);
    // The half-second delay keeps the first attempt in flight long enough to probe its claim.
    ScriptedReply slow(503, "later");
    slow.delay = 0.5;
    // The 307 that answers the retry ends the upload without another try, as the redirect cases
    // below show, so there are exactly two requests.
    auto s = server(TestPKI::shared().leafA(), {slow, {307, "", {{"Location", "/elsewhere"}}}});
    const Body body = makeBody(dir_, "C1", "1\tmetadata\t2\t{}\n");
    auto send = [&] {
        queue_->addOperation(std::make_shared<PLRUploadOperation>(
            uploader, s->url("/api/v1/events"), "KEY-123", body.path, body.name));
    };
    send();
    ASSERT_TRUE(s->waitForRequests(1, 10));
    EXPECT_EQ(claimed(body.path), TRNItemClaim::Outcome::Held) << "while the first attempt runs";
    // completed() counts transfers that ended, reported or not. One here means the 503 came back
    // and the retry now waits on its back-off, with the claim still held.
    ASSERT_TRUE(testing::eventually([&] { return delegate->completed() == 1; }));
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(claimed(body.path), TRNItemClaim::Outcome::Held) << "while the retry waits";
    // Steps the timers until the retry has run and its outcome reached the callback, for at most
    // 30 seconds of timer time.
    ASSERT_TRUE(advanceUntil(loop_, 30, [&] { return delegate->whileHandled >= 0; }));
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(delegate->whileHandled, int(TRNItemClaim::Outcome::Held));
    // After handling, a fresh probe can take the claim, so the uploader let it go.
    EXPECT_EQ(claimed(body.path), TRNItemClaim::Outcome::Claimed) << "let go once dealt with";
    EXPECT_EQ(s->requestCount(), 2u);

    delegate->whileHandled = -1;
    {
        testing::KitLog log;
        // Holds the body the way another run would, for the rest of this block. The send inside
        // must see the claim and skip the body.
        const auto other = TRNItemClaim::claim(body.path);
        ASSERT_TRUE(other);
        send();
        queue_->waitUntilAllOperationsAreFinished();
        const auto lines = log.lines();
        const std::string skipped = "Another run is uploading '" + body.name + "', skipping";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(skipped) != std::string::npos;
        })) << ::testing::PrintToString(lines);
    }
    // Gives a skipped upload time to show up late as a request or a report. There must be neither,
    // and the body must stay for the run that holds it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(s->requestCount(), 2u) << "sent while another run held it";
    EXPECT_EQ(delegate->whileHandled, -1) << "reported while another run held it";
    EXPECT_TRUE(std::filesystem::exists(body.path));
}

// Server trouble and rate limits go again after their back-off, with the very same request.
TEST_F(UploaderTest, TemporaryTroubleGoesAgainAfterItsBackOffWithTheSameHeaders) {
    struct Case {
        const char* name;
        ScriptedReply first;
        // The earliest time, in seconds of timer time, at which the case's retry may start.
        double notBefore;
    };
    const std::vector<Case> cases = {
        {"503", {503, "later"}, 1.7},
        {"429 with Retry-After", {429, "slow down", {{"Retry-After", "20"}}}, 17.9},
        {"reset mid-reply of a 503",
         [] {
             // A large 503 body that the server cuts off after 10 bytes. The broken reply must
             // still lead to a retry after the same back-off as a whole 503.
             ScriptedReply r(503, std::string(100000, 'x'), {}, "application/octet-stream");
             r.dropAfter = 10;
             return r;
         }(),
         1.7},
    };
    for (const auto& c : cases) {
        auto s = server(TestPKI::shared().leafA(), {c.first, {200, "{}"}});
        const Body body = makeBody(dir_, std::string("T-") + c.name, "1\tmetadata\t2\t{}\n");
        // The cases share one delegate, so each case counts from the totals it found when it
        // began.
        const size_t before = delegate_->finished().size();
        const int completedBefore = delegate_->completed();
        upload(*s, body);
        ASSERT_TRUE(s->waitForRequests(1, 10)) << c.name;
        ASSERT_TRUE(testing::eventually([&] { return delegate_->completed() > completedBefore; }))
            << c.name;
        // Stops a hundredth of a second short of the back-off, so any request made by now came too
        // early.
        loop_.advance(c.notBefore - 0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(s->requestCount(), 1u) << c.name << ": retried before its back-off";
        ASSERT_TRUE(advanceUntil(loop_, 30, [&] { return delegate_->finished().size() > before; }))
            << c.name;
        const auto requests = s->requests();
        ASSERT_EQ(requests.size(), 2u) << c.name;
        // The server adds the peer's port, which a new connection changes.
        auto sent = [](net::HTTPHeaders h) {
            h.remove("REMOTE_PORT");
            return h.fields();
        };
        EXPECT_EQ(sent(requests[0].headers), sent(requests[1].headers)) << c.name;
        ASSERT_EQ(requests[1].parts.size(), 1u) << c.name;
        // The body sent again matches the first byte for byte.
        EXPECT_EQ(requests[0].parts[0].content, requests[1].parts[0].content) << c.name;
        EXPECT_FALSE(delegate_->finished().back().error) << c.name;
        EXPECT_FALSE(std::filesystem::exists(body.path)) << c.name;
    }
}

// A 2xx that came once the whole body had gone says the service took the body: whatever then
// befalls the reply, the body is not sent again. Waiting on such replies sent the same events
// up to eleven times a run (a reply that never ends, after each idle timeout), at every start
// (one past the maximum length, one dripping until the program quit).
TEST_F(UploaderTest, ABodyTheServiceTookIsNotSentAgainWhateverBefallsItsReply) {
    std::vector<net::testing::NamedReply> cases =
        net::testing::repliesFailingAfterTheirHead(200, 'x', "application/octet-stream");
    // A body 1024 bytes over the client's limit, so the reply fails after its status has already
    // arrived.
    cases.push_back({"past the maximum",
                     ScriptedReply(200, std::string(net::URLSession::kMaximumBodyBytes + 1024, 'x'),
                                   {}, "application/octet-stream")});
    // A head past what the client takes fails before it ends; its status came all the same.
    cases.push_back({"head past the limit",
                     ScriptedReply(200, "x", {{"X-Pad", std::string(300 << 10, 'p')}},
                                   "application/octet-stream")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = server(TestPKI::shared().leafA(), {c.reply});
        const Body body = makeBody(dir_, std::string("K-") + c.name, "1\tmetadata\t2\t{}\n");
        const size_t before = delegate_->finished().size();
        upload(*s, body);
        ASSERT_TRUE(delegate_->waitForFinished(before + 1, 20));
        const auto f = delegate_->finished().back();
        EXPECT_FALSE(f.error) << f.error->description();
        // Steps well past any back-off. A retry would show as a second request or a second report.
        loop_.advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(s->requestCount(), 1u);
        EXPECT_EQ(delegate_->finished().size(), before + 1);
    }
}

// A success the service gave before it had the whole body is no word about the bytes it never
// got: the body goes again after its back-off.
TEST_F(UploaderTest, ASuccessBeforeTheWholeBodyArrivedIsNotTaken) {
    // Fixed seed, so the payload is the same on every run.
    std::mt19937 random(11);
    // 8 << 20 bytes, 8 MiB, so the upload is still sending when the server answers.
    std::string payload(8 << 20, '\0');  // more than the loopback's buffers take unread
    for (char& ch : payload) ch = char(random());
    const auto path = dir_ / "EARLY.multipartmime";
    testing::writeFile(path, payload);
    // A raw server that answers 200 at once, before reading the body, and then holds the
    // connection open.
    net::testing::RawServer early({{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                    "Content-Length: 2\r\nConnection: close\r\n\r\n{}",
                                    net::testing::RawReply::Then::Hold}});
    net::URLRequest request(early.url("/api/v1/events"));
    request.httpMethod = "POST";
    // Starts the transfer directly, with no operation and no packaging, under the name EARLY.
    uploader_->startUploadRequest(request, path.string(), "EARLY");
    ASSERT_TRUE(testing::eventually([&] { return delegate_->completed() == 1; }));
    queue_->waitUntilAllOperationsAreFinished();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The transfer ended but nothing was reported, and the file remains: the early success was not
    // taken as delivery.
    EXPECT_TRUE(delegate_->finished().empty()) << "taken, or given up, without a retry";
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(UploaderTest, AStallPastTheTimeoutIsRetried) {
    // A one-second resource timeout against a first reply that stalls for four seconds, so the
    // first attempt must time out and be retried.
    uploader_->setDefaultUploadTimeout(1);
    auto s = server(TestPKI::shared().leafA(), {ScriptedReply::stalled(4), {200, "{}"}});
    const Body body = makeBody(dir_, "S1", "1\tmetadata\t2\t{}\n");
    upload(*s, body);
    ASSERT_TRUE(advanceUntil(
        loop_, 10, [&] { return !delegate_->finished().empty(); }, 0.25));
    EXPECT_EQ(s->requestCount(), 2u);
    EXPECT_FALSE(delegate_->finished()[0].error);
}

// Debug mode only makes the kit talk more; it never trusts more.
TEST_F(UploaderTest, OnlyTheTestsRootIsTrustedAndAnotherFailsUnretried) {
    for (bool debug : {false, true}) {
        Tarnel::sharedSDK().setDebug(debug);
        checkPinning();
    }
    // Debug is a flag on the shared SDK, so it is set back for the tests that follow.
    Tarnel::sharedSDK().setDebug(false);
}

// A failed ASSERT returns only from this helper, so the caller's loop still runs the debug pass.
void UploaderTest::checkPinning() {
    struct Case {
        const char* name;
        net::testing::TlsIdentity identity;
        int64_t code;
    };
    const auto& pki = TestPKI::shared();
    // Only leafA's chain is accepted. leafB and the self-signed certificate both fail with
    // ServerCertificateUntrusted.
    const std::vector<Case> cases = {
        {"pinned root", pki.leafA(), 0},
        {"system root", pki.leafB(), net::URLError::ServerCertificateUntrusted},
        {"self-signed", pki.selfSigned(), net::URLError::ServerCertificateUntrusted},
    };
    for (const auto& c : cases) {
        auto s = server(c.identity, {{200, "{}"}});
        const Body body = makeBody(dir_, std::string("P-") + c.name, "1\tmetadata\t2\t{}\n");
        const size_t before = delegate_->finished().size();
        upload(*s, body);
        ASSERT_TRUE(delegate_->waitForFinished(before + 1)) << c.name;
        const auto f = delegate_->finished().back();
        EXPECT_EQ(f.error ? f.error->code : 0, c.code) << c.name;
        loop_.advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A rejected certificate fails the handshake, so the server never sees a request.
        EXPECT_EQ(s->requestCount(), c.code == 0 ? 1u : 0u) << c.name;
        // After 100 seconds of timer time there is still one report, so a trust failure is not
        // retried.
        EXPECT_EQ(delegate_->finished().size(), before + 1) << c.name << ": retried";
    }
}

// Replies that end the upload without another try; a redirect is not followed, and a page
// of HTML under a success status is taken as the success it says it is.
TEST_F(UploaderTest, RepliesThatEndTheUploadWithoutRetry) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        int64_t code;
    };
    const std::vector<Case> cases = {
        {"redirect", {302, "", {{"Location", "/elsewhere"}}}, -4},
        {"moved for good", {301, "", {{"Location", "/elsewhere"}}}, -4},
        {"gone", {410, "gone"}, -5},
        {"HTML under 200", {200, "<html><body>ok</body></html>", {}, "text/html"}, 0},
    };
    for (const auto& c : cases) {
        auto s = server(TestPKI::shared().leafA(), {c.reply});
        // Scripting the redirect target means following it would show as a request at /elsewhere.
        // The checks below allow only the first request.
        s->script("/elsewhere", {{200, "{}"}});
        const Body body = makeBody(dir_, std::string("N-") + c.name, "1\tmetadata\t2\t{}\n");
        const size_t before = delegate_->finished().size();
        upload(*s, body);
        ASSERT_TRUE(delegate_->waitForFinished(before + 1)) << c.name;
        loop_.advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto f = delegate_->finished().back();
        EXPECT_EQ(f.error ? f.error->code : 0, c.code) << c.name;
        const auto requests = s->requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].path, "/api/v1/events") << c.name;
        // The body is deleted for every case here, successes and final failures alike.
        EXPECT_FALSE(std::filesystem::exists(body.path)) << c.name;
    }
}

TEST_F(UploaderTest, OneTransferPerNameAtATime) {
    auto s = server(TestPKI::shared().leafA(), {ScriptedReply::stalled(0.5), {200, "{}"}});
    const Body body = makeBody(dir_, "D1", "1\tmetadata\t2\t{}\n");
    testing::KitLog log;
    upload(*s, body);
    // Queues the same body twice while the first transfer stalls, so the second finds a transfer
    // under way under the same name.
    upload(*s, body);
    ASSERT_TRUE(delegate_->waitForFinished(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(s->requestCount(), 1u);
    EXPECT_EQ(delegate_->finished().size(), 1u);
    // The second operation logs once and skips, so there is one request and one report.
    EXPECT_EQ(log.count("[Plurio] A task currently exists for '" + body.name + "', skipping"), 1u);
}

// Counts this process's descriptors by listing /proc/self/fd. The iterator's own descriptor is
// counted each time, which does not affect the comparison.
size_t openDescriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
}

// A backlog waiting out a service in trouble costs a few open files, not one per body: every
// body held its claim through its back-off (hours, with a long Retry-After), until the
// process could open no more files and the run's logs stayed uncompressed. Those in line are
// not tried before a place is free, and once the service is back each body goes once.
TEST_F(UploaderTest, ABacklogHoldsFewFilesOpenThroughTheBackOffAndSendsEachBodyOnce) {
    constexpr size_t kBodies = 64;
    constexpr size_t kUnderWay = PLRUploader::kMaximumUploadsUnderWay;
    auto s = server(TestPKI::shared().leafA(), {{503, "later"}});
    std::vector<Body> bodies;
    for (size_t i = 0; i < kBodies; ++i) {
        const std::string n = std::to_string(i);
        // Each body's second line carries its index, so the 64 bodies all differ.
        bodies.push_back(makeBody(dir_, "B" + n, "1\tmetadata\t2\t{}\n2\tb" + n + "\t2\t{}\n"));
    }
    const size_t before = openDescriptors();
    for (const auto& body : bodies) upload(*s, body);
    // Only the uploads under way reach the server while it answers 503.
    ASSERT_TRUE(s->waitForRequests(kUnderWay, 20));
    ASSERT_TRUE(testing::eventually([&] { return delegate_->completed() >= int(kUnderWay); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    queue_->waitUntilAllOperationsAreFinished();
    // Fewer than 32 new descriptors while 64 bodies wait, so the bodies waiting on back-off do not
    // each keep a file open.
    EXPECT_LT(openDescriptors(), before + kBodies / 2);
    // Bodies waiting in line were never tried while every place was taken.
    EXPECT_EQ(s->requestCount(), kUnderWay) << "tried beyond those under way";
    EXPECT_TRUE(delegate_->finished().empty());

    // From here the server accepts every request.
    s->script("/api/v1/events", {{202, "{}"}});
    ASSERT_TRUE(advanceUntil(loop_, 60, [&] { return delegate_->finished().size() >= kBodies; }));
    queue_->waitUntilAllOperationsAreFinished();
    std::set<std::string> names;
    for (const auto& f : delegate_->finished()) {
        EXPECT_FALSE(f.error) << f.name << ": " << f.error->description();
        names.insert(f.name);
    }
    EXPECT_EQ(names.size(), kBodies);
    // Each body once, plus one first attempt for each upload that met the 503. If the limit were
    // 4, that would be 64 + 4 = 68 requests.
    EXPECT_EQ(s->requestCount(), kBodies + kUnderWay) << "each body once, and those retried again";
    for (const auto& body : bodies) EXPECT_FALSE(std::filesystem::exists(body.path)) << body.name;
}

TEST_F(UploaderTest, TransfersThatCannotStartReportTheirCode) {
    struct Case {
        const char* name;
        std::string path;
        std::string uniqueName;
        int64_t code;
    };
    // Only the first case's file exists. The other cases name an empty path, a missing file or a
    // directory.
    testing::writeFile(dir_ / "present.multipartmime", "body");
    const std::vector<Case> cases = {
        {"empty name", (dir_ / "present.multipartmime").string(), "", -2},
        {"empty path", "", "present", -2},
        {"deleted body", (dir_ / "gone.multipartmime").string(), "gone", -8},
        {"directory", dir_.string(), "dir", -8},
    };
    for (const auto& c : cases) {
        const size_t before = delegate_->finished().size();
        // Each case must fail before any transfer starts and report its code through the delegate.
        uploader_->startUploadRequest(net::URLRequest("https://127.0.0.1:1/x"), c.path,
                                      c.uniqueName);
        ASSERT_TRUE(delegate_->waitForFinished(before + 1)) << c.name;
        const auto f = delegate_->finished().back();
        ASSERT_TRUE(f.error) << c.name;
        EXPECT_EQ(f.error->domain, "TRNNetworkError") << c.name;
        EXPECT_EQ(f.error->code, c.code) << c.name;
        // An empty name is reported as the text "(null)", not as an empty string.
        EXPECT_EQ(std::any_cast<std::string>(f.error->userInfo.at("PLRUploaderUniqueName")),
                  c.uniqueName.empty() ? "(null)" : c.uniqueName)
            << c.name;
    }
}

// Until the settings arrive the shorter limit holds in normal conditions; thermal pressure
// switches to the low-power limit, and each change builds a new session.
TEST_F(UploaderTest, TheSessionTimeoutFollowsSettingsAndThermalState) {
    // The timeout before any settings are applied.
    EXPECT_EQ(sessionTimeout(), 3600);
    uploader_->setDefaultUploadTimeout(21600);
    // Low-power settings take effect only under thermal pressure, so the session still uses the
    // default until the state changes.
    uploader_->setLowPowerUploadTimeout(3600);
    EXPECT_EQ(sessionTimeout(), 21600);
    for (auto state : {ProcessInfo::ThermalState::Fair, ProcessInfo::ThermalState::Serious,
                       ProcessInfo::ThermalState::Critical}) {
        ProcessInfo::shared().setThermalStateForTesting(state);
        EXPECT_TRUE(uploader_->lowPowerMode());
        EXPECT_EQ(sessionTimeout(), 3600) << int(state);
        // Starts true, so a read that never ran fails the check.
        bool cellular = true;
        queue_->addOperation(
            [&] { cellular = uploader_->session()->configuration()->allowsCellularAccess; });
        queue_->waitUntilAllOperationsAreFinished();
        EXPECT_FALSE(cellular);
    }
    // Back to nominal, the default timeout returns, which means the session was rebuilt again.
    ProcessInfo::shared().setThermalStateForTesting(ProcessInfo::ThermalState::Nominal);
    EXPECT_FALSE(uploader_->lowPowerMode());
    EXPECT_EQ(sessionTimeout(), 21600);
}

}  // namespace
}  // namespace wv
