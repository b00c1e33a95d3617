// A real crash of the crash child, taken from its folder to a loopback server, and packages
// that meet every kind of server trouble: nothing is lost, nothing goes twice.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>
#include <random>

#include "UploadTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/net/testing/RawServer.h"
#include "sdk/crash/tests/CrashChild.h"

namespace wv {
namespace {

using net::testing::RawReply;
using net::testing::RawServer;
using net::testing::ScriptedReply;
using net::testing::TestServer;
using test::ScopedEnvironment;

const std::string kReportsPath = "/sdk-api/v1/platforms/mac/apps/com.wovanu.typing/reports";

// What the program zcat makes of the bytes.
std::string zcat(const std::string& bytes) {
    test::TempFolder folder;
    test::writeFile(folder / "part.gz", bytes);
    const std::string command = "zcat '" + (folder / "part.gz").string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "<zcat did not start>";
    std::string out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    return pclose(pipe) == 0 ? out : "<zcat failed>";
}

std::map<std::string, std::string> filesOf(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files[entry.path().filename().string()] = test::readFile(entry.path());
    return files;
}

// The crash reporting controller's part: the client's reports go to the reports controller.
class UploadPipeline {
  public:
    explicit UploadPipeline(const test::ReportTree& tree) {
        clientDelegate->forward = [this](const std::string& path,
                                         const std::optional<net::Error>& error) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(path, ec);
            {
                std::lock_guard lock(mutex_);
                sizes[path] = ec ? 0 : size;
            }
            controller->reportUploadAtPathCompletedWithError(path, error);
        };
        client = QXNetworkClient::create(queue, tree.fileManager, clientDelegate);
        controller = std::make_unique<QXReportsController>(queue, reportsDelegate, client,
                                                           tree.fileManager);
    }
    // Hands the package over and waits until the client has dealt with it (an urgent upload
    // has done so when the call returns) and the work queue is idle.
    void uploadAndWait(ManualRunLoop& loop, const std::filesystem::path& package, bool urgent) {
        ASSERT_TRUE(controller->uploadPackagedReportAtPath(package, urgent));
        if (!urgent)
            ASSERT_TRUE(
                test::advanceUntil(loop, 60, [&] { return !clientDelegate->finished().empty(); }));
        queue->waitUntilAllOperationsAreFinished();
    }
    uint64_t sizeAtCompletion(const std::string& path) {
        std::lock_guard lock(mutex_);
        return sizes[path];
    }

    std::shared_ptr<OperationQueue> queue =
        std::make_shared<OperationQueue>("com.balvik.quellix.mac.work-queue", 1);
    std::shared_ptr<test::RecordingClientDelegate> clientDelegate =
        std::make_shared<test::RecordingClientDelegate>();
    std::shared_ptr<test::StubReportsDelegate> reportsDelegate =
        std::make_shared<test::StubReportsDelegate>();
    std::shared_ptr<QXNetworkClient> client;
    std::unique_ptr<QXReportsController> controller;

  private:
    std::mutex mutex_;
    std::map<std::string, uint64_t> sizes;
};

class ReportUploadEndToEnd : public ::testing::TestWithParam<bool> {
  protected:
    LogCapture log_;
    test::ScopedLogContext sdkLog_;
    ManualRunLoop loop_;
};

TEST_P(ReportUploadEndToEnd, ARealCrashReachesTheServerWholeAndLeavesNothingBehind) {
    const bool urgent = GetParam();
    test::CrashChildFolder child;
    test::runChild(child, "null-write");
    ASSERT_TRUE(std::filesystem::exists(child.report() / "signal.qxrecord"));
    const auto originals = filesOf(child.report());

    test::ReportTree tree;
    auto server = TestServer::startHTTP();
    server->script(kReportsPath, {{202, "{\"status\":\"ok\"}", {}, "application/json"}});
    ScopedEnvironment endpoint("QuellixReportsEndpoint", server->url(""));
    UploadPipeline pipeline(tree);

    const auto active = tree.fileManager->activePath() / "crashed-run";
    std::filesystem::copy(child.report(), active);
    auto report = QXInternalReport::reportWithPath(active);
    ASSERT_TRUE(report);
    ASSERT_TRUE(pipeline.controller->prepareAndSubmitReport(report, urgent, true));
    if (urgent) {
        EXPECT_EQ(pipeline.clientDelegate->finished().size(), 1u) << "an urgent upload blocks";
    }
    ASSERT_TRUE(pipeline.clientDelegate->waitForFinished(1));
    pipeline.queue->waitUntilAllOperationsAreFinished();

    const auto finished = pipeline.clientDelegate->finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_FALSE(finished[0].error);
    const std::filesystem::path package = finished[0].path;
    EXPECT_EQ(package.parent_path(), tree.fileManager->preparedPath());
    EXPECT_TRUE(tree.prepared().empty()) << "the package stayed after a success";
    EXPECT_TRUE(tree.fileManager->processingPathContents().empty());
    EXPECT_TRUE(tree.fileManager->activePathContents().empty());

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kReportsPath);
    EXPECT_EQ(request.headers.value("Content-Type"),
              "multipart/form-data; boundary=" + package.stem().string());
    EXPECT_EQ(request.headers.value("Content-Length"),
              std::to_string(pipeline.sizeAtCompletion(package.string())));
    EXPECT_TRUE(request.formComplete) << "the body is not as long as announced";
    EXPECT_EQ(request.headers.value("X-Quellix-API-Key"), "KEY-42");

    const auto& parts = request.parts;
    ASSERT_GE(parts.size(), 2u);
    size_t next = 0;
    if (report->APIKey()) {
        EXPECT_EQ(parts[next].name, "api_key");
        EXPECT_EQ(parts[next++].content, *report->APIKey());
    }
    EXPECT_EQ(parts[next].name, "report_id");
    EXPECT_EQ(parts[next++].content, report->identifier());
    std::map<std::string, std::string> sent;
    for (size_t i = next; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].filename, parts[i].name + ".gz");
        EXPECT_EQ(parts[i].contentType, "application/x-gzip");
        sent[parts[i].name] = zcat(parts[i].content);
    }
    for (const auto& [name, bytes] : originals) {
        if (bytes.empty()) continue;  // an empty file is left out
        ASSERT_TRUE(sent.count(name)) << name << " was not sent";
        EXPECT_EQ(sent[name], bytes) << name;
    }
    ASSERT_TRUE(sent.count("signal.qxrecord.symbolicated")) << "the report was not processed";
    for (const auto& [name, bytes] : sent) {
        EXPECT_TRUE(originals.count(name) || name.ends_with(".symbolicated")) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(UrgentOrNot, ReportUploadEndToEnd, ::testing::Bool());

// Whatever the server does, a package stays until a reply that says the server has it.
TEST(ReportUploadServerTrouble, NothingIsLostUntilTheServerTakesIt) {
    LogCapture log;
    test::ScopedLogContext sdkLog;
    ManualRunLoop loop;
    struct Case {
        const char* name;
        std::vector<ScriptedReply> replies;
        bool urgent;
        bool delivered;
        size_t requests;
    };
    ScriptedReply reset(200, std::string(100000, 'x'), {}, "application/octet-stream");
    reset.dropAfter = 10;
    const ScriptedReply ok(200, "not json at all {", {}, "application/json");
    const std::vector<Case> cases = {
        {"5xx until the restarts run out", {{500, "down"}}, false, false, 11},
        {"429 with garbage Retry-After", {{429, "", {{"Retry-After", "later"}}}, ok}, false, true,
         2},
        {"reset, then a garbage 2xx body", {reset, ok}, false, true, 2},
        {"2xx that is no reply of the service", {{200, "<html>", {}, "text/html"}}, false, false,
         1},
        {"rejected", {{413, "too large"}}, false, false, 1},
        {"urgent, 5xx", {{503, "down"}}, true, false, 1},
        {"urgent, reset", {reset}, true, false, 1},
        {"urgent, never answers", {ScriptedReply::stalled(60)}, true, false, 1},
    };
    for (const auto& c : cases) {
        test::ReportTree tree;
        auto server = TestServer::startHTTP();
        server->script(kReportsPath, c.replies);
        ScopedEnvironment endpoint("QuellixReportsEndpoint", server->url(""));
        UploadPipeline pipeline(tree);
        const auto package = tree.fileManager->preparedPath() / "A1B2.multipartmime";
        test::writeFile(package, test::packagedBody("A1B2"));

        ASSERT_TRUE(pipeline.controller->uploadPackagedReportAtPath(package, c.urgent)) << c.name;
        if (!c.urgent) {
            ASSERT_TRUE(test::advanceUntil(
                loop, 60, [&] { return !pipeline.clientDelegate->finished().empty(); }))
                << c.name;
            pipeline.queue->waitUntilAllOperationsAreFinished();
        }
        EXPECT_EQ(server->requestCount(), c.requests) << c.name;
        EXPECT_EQ(std::filesystem::exists(package), !c.delivered) << c.name;
        EXPECT_EQ(pipeline.reportsDelegate->completions.size(), c.urgent && !c.delivered ? 0u : 1u)
            << c.name;
    }
}

// However the service says that it took a report (a 204 with neither body nor type, JSON with
// its charset spelt either way, an empty 200), the package goes, on the urgent path as on the
// other; a page of HTML is no answer of the service's on either. Refused, a success had the
// report sent again every ten minutes and at every launch, for ever.
TEST(ReportUploadReplies, BothPathsTakeTheSameRepliesForASuccess) {
    LogCapture log;
    test::ScopedLogContext sdkLog;
    ManualRunLoop loop;
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"204 without a type", {204, "", {}, ""}, true},
        {"200 JSON", {200, "{}", {}, "application/json"}, true},
        {"200 JSON;charset=utf-8", {200, "{}", {}, "application/json;charset=utf-8"}, true},
        {"200 empty without a type", {200, "", {}, ""}, true},
        {"200 HTML", {200, "<html></html>", {}, "text/html"}, false},
    };
    for (const bool urgent : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (urgent ? ", urgent" : ""));
            test::ReportTree tree;
            auto server = TestServer::startHTTP();
            server->script(kReportsPath, {c.reply});
            ScopedEnvironment endpoint("QuellixReportsEndpoint", server->url(""));
            UploadPipeline pipeline(tree);
            const auto package = tree.fileManager->preparedPath() / "R1.multipartmime";
            test::writeFile(package, test::packagedBody("R1"));

            ASSERT_NO_FATAL_FAILURE(pipeline.uploadAndWait(loop, package, urgent));
            EXPECT_EQ(server->requestCount(), 1u);
            EXPECT_EQ(tree.prepared().empty(), c.delivered);
        }
    }
}

// A redirect is the service's answer, not an address to send the report to: followed, a 301
// or 302 became a bodyless GET (still announcing the report's length) whose 200 deleted the
// report, which had gone only to the server that redirected. Nothing is sent to the place it
// names and the package stays, urgent or not.
TEST(ReportUploadReplies, ARedirectIsNotFollowedAndKeepsThePackage) {
    LogCapture log;
    test::ScopedLogContext sdkLog;
    ManualRunLoop loop;
    for (const bool urgent : {false, true}) {
        for (const int status : {301, 302, 307}) {
            SCOPED_TRACE(std::to_string(status) + (urgent ? ", urgent" : ""));
            test::ReportTree tree;
            auto server = TestServer::startHTTP();
            server->script(kReportsPath, {{status, "", {{"Location", "/elsewhere"}}}});
            server->script("/elsewhere", {{200, "{}", {}, "application/json"}});
            ScopedEnvironment endpoint("QuellixReportsEndpoint", server->url(""));
            UploadPipeline pipeline(tree);
            const auto package = tree.fileManager->preparedPath() / "R1.multipartmime";
            test::writeFile(package, test::packagedBody("R1"));

            ASSERT_NO_FATAL_FAILURE(pipeline.uploadAndWait(loop, package, urgent));
            const auto requests = server->requests();
            EXPECT_EQ(requests.size(), 1u);
            for (const auto& request : requests) EXPECT_EQ(request.path, kReportsPath);
            EXPECT_TRUE(std::filesystem::exists(package));
        }
    }
}

// A service that reads the request head only and says 200 (and that it closes) while most of
// the package has not left: it has not got the report, which stays for a later attempt,
// urgent or not.
TEST(ReportUploadServerTrouble, ASuccessAnsweredBeforeThePackageWasAllSentKeepsIt) {
    LogCapture log;
    test::ScopedLogContext sdkLog;
    ManualRunLoop loop;
    // Compressed reports hardly compress further, and a few megabytes outlast what the
    // loopback's socket buffers take unread.
    std::mt19937 random(3);
    std::string noise(6 << 20, '\0');
    for (char& c : noise) c = char(random());
    for (const bool urgent : {false, true}) {
        SCOPED_TRACE(urgent ? "urgent" : "not urgent");
        test::ReportTree tree;
        RawServer server({{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                           "Content-Length: 2\r\nConnection: close\r\n\r\n{}",
                           RawReply::Then::Hold}});
        ScopedEnvironment endpoint("QuellixReportsEndpoint", server.url(""));
        UploadPipeline pipeline(tree);
        const auto package = tree.fileManager->preparedPath() / "BIG.multipartmime";
        test::writeFile(package, test::packagedBody("BIG", noise));

        ASSERT_TRUE(pipeline.controller->uploadPackagedReportAtPath(package, urgent));
        if (!urgent) {
            ASSERT_TRUE(test::advanceUntil(
                loop, 120, [&] { return !pipeline.clientDelegate->finished().empty(); }));
            pipeline.queue->waitUntilAllOperationsAreFinished();
            const auto finished = pipeline.clientDelegate->finished();
            ASSERT_EQ(finished.size(), 1u);
            EXPECT_EQ(finished[0].error ? finished[0].error->code : 0,
                      net::URLError::NetworkConnectionLost);
            EXPECT_EQ(server.requests().size(), 1u + QXNetworkClient::kMaximumRestartsPerFile)
                << "a lost connection is tried again";
        } else {
            EXPECT_TRUE(pipeline.reportsDelegate->completions.empty());
        }
        EXPECT_TRUE(std::filesystem::exists(package));
        EXPECT_EQ(tree.prepared().size(), 1u);
    }
}

// Only packages of the kit's own leave the prepared folder, urgent or not. Whatever else lies
// there (a link to a file outside the queues, an empty file, bytes of another kind, a folder,
// a body of another boundary) is removed with one line and never sent; the file a link points
// at is left alone. A package of the kit's goes as before.
TEST(ReportUploadQueue, OnlyPackagesOfTheKitAreSentAndAnythingElseIsSetAside) {
    LogCapture log;
    test::ScopedLogContext sdkLog;
    ManualRunLoop loop;
    test::TempFolder outside;
    // Even a body that would pass for the link's own.
    const std::string secret = test::packagedBody("LINK", "the user's secret");
    test::writeFile(outside / "secret", secret);
    std::mt19937 random(44);
    std::string noise(1 << 16, '\0');
    for (char& c : noise) c = char(random());
    struct Planted {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* problem;
    };
    const char* foreign = "not a body with its own boundary";
    const std::vector<Planted> planted = {
        {"LINK", [&](const auto& p) { std::filesystem::create_symlink(outside / "secret", p); },
         "a link"},
        {"EMPTY", [](const auto& p) { test::writeFile(p, ""); }, "empty"},
        {"ZEROS", [](const auto& p) { test::writeFile(p, std::string(1 << 20, '\0')); }, foreign},
        {"RANDOM", [&](const auto& p) { test::writeFile(p, noise); }, foreign},
        {"FOLDER", [](const auto& p) { std::filesystem::create_directories(p / "inside"); },
         "a folder"},
        {"OTHER", [](const auto& p) { test::writeFile(p, test::packagedBody("ELSEWHERE")); },
         foreign},
    };
    for (const bool urgent : {false, true}) {
        SCOPED_TRACE(urgent ? "urgent" : "not urgent");
        log.clear();
        test::ReportTree tree;
        auto server = TestServer::startHTTP();
        server->script(kReportsPath, {{202, "{}", {}, "application/json"}});
        ScopedEnvironment endpoint("QuellixReportsEndpoint", server->url(""));
        UploadPipeline pipeline(tree);
        const auto prepared = tree.fileManager->preparedPath();
        for (const auto& p : planted) {
            const auto path = prepared / (std::string(p.name) + ".multipartmime");
            p.make(path);
            EXPECT_FALSE(pipeline.controller->uploadPackagedReportAtPath(path, urgent)) << p.name;
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << p.name;
            EXPECT_EQ(log.count("[Quellix:Crash:Reports] Set aside '" + std::string(p.name) +
                                ".multipartmime' in place of a package: " + p.problem),
                      1u)
                << p.name;
        }
        const auto good = prepared / "GOOD.multipartmime";
        test::writeFile(good, test::packagedBody("GOOD"));
        ASSERT_TRUE(pipeline.controller->uploadPackagedReportAtPath(good, urgent));
        if (!urgent) {
            ASSERT_TRUE(test::advanceUntil(
                loop, 60, [&] { return !pipeline.clientDelegate->finished().empty(); }));
        }
        pipeline.queue->waitUntilAllOperationsAreFinished();
        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(requests[0].parts.size(), 1u);
        EXPECT_EQ(requests[0].parts[0].content, "R1");
        EXPECT_FALSE(std::filesystem::exists(good));
        EXPECT_EQ(test::readFile(outside / "secret"), secret);
    }
}

// A package is its run's from the moment it is made, not only once its upload starts: that
// waits its turn on the work queue, behind the rest of the operation that packaged it, and a
// second copy of the program started with reporting off meanwhile removed the package, whose
// report folder was already gone.
TEST(ReportUploadQueue, APackageWaitingForItsUploadIsHeldFromTheMomentItIsMade) {
    LogCapture log;
    test::ScopedLogContext sdkLog;
    ManualRunLoop loop;
    test::ReportTree tree;
    auto server = TestServer::startHTTP();
    server->script(kReportsPath, {{202, "{\"status\":\"ok\"}", {}, "application/json"}});
    ScopedEnvironment endpoint("QuellixReportsEndpoint", server->url(""));
    UploadPipeline pipeline(tree);
    std::promise<void> rest;
    pipeline.queue->addOperation([done = rest.get_future().share()] { done.wait(); });
    struct Release {
        std::promise<void>& rest;
        ~Release() { rest.set_value(); }
    };
    {
        Release release{rest};
        const auto report = tree.makeReport("crashed", {{"signal.qxrecord", test::kSignalRecord}});
        EXPECT_TRUE(pipeline.controller->prepareAndSubmitReport(report, false, true));
        const auto packages = tree.prepared();
        ASSERT_EQ(packages.size(), 1u);
        QXFileManager(tree.root()).removeContentsOfAllPaths();
        EXPECT_TRUE(std::filesystem::exists(packages[0]));
    }
    ASSERT_TRUE(pipeline.clientDelegate->waitForFinished(1));
    pipeline.queue->waitUntilAllOperationsAreFinished();
    const auto finished = pipeline.clientDelegate->finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_FALSE(finished[0].error);
    EXPECT_EQ(server->requestCount(), 1u);
    EXPECT_TRUE(tree.prepared().empty());
}

// A huge Retry-After is held to an hour: the package waits, it is not dropped.
TEST(ReportUploadServerTrouble, AHugeRetryAfterWaitsAnHourAndThePackageStays) {
    LogCapture log;
    test::ScopedLogContext sdkLog;
    ManualRunLoop loop;
    test::ReportTree tree;
    auto server = TestServer::startHTTP();
    server->script(kReportsPath, {{429, "", {{"Retry-After", "1e30"}}},
                                  {202, "{}", {}, "application/json"}});
    ScopedEnvironment endpoint("QuellixReportsEndpoint", server->url(""));
    UploadPipeline pipeline(tree);
    const auto package = tree.fileManager->preparedPath() / "H1.multipartmime";
    test::writeFile(package, test::packagedBody("H1"));
    ASSERT_TRUE(pipeline.controller->uploadPackagedReportAtPath(package, false));
    ASSERT_TRUE(server->waitForRequests(1, 20));
    ASSERT_TRUE(test::restartWaits(loop, 3600));
    pipeline.queue->waitUntilAllOperationsAreFinished();
    loop.advance(3599);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server->requestCount(), 1u);
    EXPECT_TRUE(std::filesystem::exists(package));
    ASSERT_TRUE(test::advanceUntil(
        loop, 30, [&] { return !pipeline.clientDelegate->finished().empty(); }));
    pipeline.queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(server->requestCount(), 2u);
    EXPECT_FALSE(std::filesystem::exists(package));
}

}  // namespace
}  // namespace wv
