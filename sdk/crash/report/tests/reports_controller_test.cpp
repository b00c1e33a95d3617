#include <gtest/gtest.h>

#include "UploadTestSupport.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Log.h"
#include "sdk/core/TRNHost.h"
#include "sdk/core/Tarnel.h"
#include "sdk/crash/report/QXOVCAnalytics.h"
#include "sdk/crash/report/QXReportsController.h"
#include "sdk/crash/report/tests/FullDiskChild.h"

namespace wv {
namespace {

using test::kSignalRecord;
using test::readFile;
using test::ScopedEnvironment;

const std::string kEndpoint = "https://reports.invalid/base";

// Takes what the controller hands over instead of sending it.
class FakeClient : public QXNetworkClient {
  public:
    struct Upload {
        net::URLRequest request;
        std::string path;
        bool immediately;
    };
    FakeClient(std::shared_ptr<OperationQueue> queue, std::shared_ptr<QXFileManager> fileManager)
        : QXNetworkClient(std::move(queue), std::move(fileManager), {}) {}
    bool supportsBackgroundRequests() const override { return background; }
    void startUploadRequest(const net::URLRequest& request, const std::string& path,
                            bool immediately, std::shared_ptr<TRNItemClaim>) override {
        uploads.push_back({request, path, immediately});
    }
    bool background = false;
    std::vector<Upload> uploads;
};

// Stands in for Orvelle Analytics: the crash events it was told of.
struct Orvelle {
    std::vector<nlohmann::json> sent;
    std::shared_ptr<const ORVAnalyticsClass> makeClass() {
        auto cls = std::make_shared<ORVAnalyticsClass>();
        cls->logInternalEventWithOrigin = [this](const std::string&, const std::string&,
                                                 const nlohmann::json& p) { sent.push_back(p); };
        cls->addLogEventListener = [](ORVALogEventListener) {};
        return cls;
    }
};

class ReportsControllerTest : public ::testing::Test {
  protected:
    ReportsControllerTest() {
        QXOVCAnalytics::resetClassLookupForTesting();
        client_ = std::make_shared<FakeClient>(queue_, tree_.fileManager);
        controller_ = std::make_unique<QXReportsController>(queue_, delegate_, client_,
                                                            tree_.fileManager);
    }
    ~ReportsControllerTest() override { QXOVCAnalytics::resetClassLookupForTesting(); }

    std::filesystem::path packaged(const std::string& name, const std::string& bytes) {
        const auto path = tree_.fileManager->preparedPath() / (name + ".multipartmime");
        test::writeFile(path, bytes);
        return path;
    }

    test::ScopedLogContext sdkLog_;
    LogCapture log_;
    ScopedEnvironment endpoint_{"QuellixReportsEndpoint", kEndpoint};
    test::ReportTree tree_;
    std::shared_ptr<OperationQueue> queue_ =
        std::make_shared<OperationQueue>("com.balvik.quellix.mac.work-queue", 1);
    std::shared_ptr<test::StubReportsDelegate> delegate_ = std::make_shared<test::StubReportsDelegate>();
    std::shared_ptr<FakeClient> client_;
    std::unique_ptr<QXReportsController> controller_;
};

TEST_F(ReportsControllerTest, TheRequestCarriesItsHeadersInOrderAndTheBodysTypeAndLength) {
    const std::string body = test::packagedBody("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    const auto path = packaged("6F9619FF-8B86-D011-B42D-00C04FC964FF", body);
    ASSERT_TRUE(controller_->submitPackageMultipartMimeAtPath(path, false));
    ASSERT_EQ(client_->uploads.size(), 1u);
    const auto& upload = client_->uploads[0];
    EXPECT_EQ(upload.path, path.string());
    EXPECT_FALSE(upload.immediately);
    const auto& r = upload.request;
    EXPECT_EQ(r.httpMethod, "POST");
    EXPECT_EQ(r.url, kEndpoint + "/sdk-api/v1/platforms/mac/apps/com.wovanu.typing/reports");
    EXPECT_EQ(r.cachePolicy, net::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData);
    const std::vector<net::HTTPHeaders::Field> expected = {
        {"User-Agent", "Quellix Mac SDK/3.10.1"},
        {"Accept", "application/json"},
        {"Accept-Charset", "utf-8"},
        {"Accept-Language", TRNHostLocaleIdentifier()},
        {"Content-Language", TRNHostLocaleIdentifier()},
        {"X-Quellix-Developer-Token", "7c1e9a04b3d2f58e6a0c4b71d9e2f3a85b6c0d17"},
        {"X-Quellix-API-Client-Id", "com.balvik.quellix.mac"},
        {"X-Quellix-API-Client-Display-Version", "3.10.1"},
        {"X-Quellix-API-Client-Build-Version", "129"},
        {"X-Quellix-API-Key", "KEY-42"},
        {"Content-Type", "multipart/form-data; boundary=6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"Content-Length", std::to_string(body.size())},
    };
    EXPECT_EQ(r.headers.fields(), expected);
}

// Only a synchronous upload that cannot go to a background session blocks its caller, and
// then for two seconds at most.
TEST_F(ReportsControllerTest, OnlyABlockingUploadGetsTheShortTimeout) {
    struct Case {
        bool synchronously;
        bool background;
        double timeout;
    };
    const std::vector<Case> cases = {
        {true, false, 2}, {true, true, 10}, {false, false, 10}, {false, true, 10}};
    for (const auto& c : cases) {
        client_->uploads.clear();
        client_->background = c.background;
        const auto path = packaged("T", test::packagedBody("T"));
        ASSERT_TRUE(controller_->submitPackageMultipartMimeAtPath(path, c.synchronously));
        ASSERT_EQ(client_->uploads.size(), 1u);
        EXPECT_EQ(client_->uploads[0].request.timeoutInterval, c.timeout)
            << c.synchronously << c.background;
        EXPECT_EQ(client_->uploads[0].immediately, c.synchronously);
    }
}

// An empty file is no package: it goes, where a package without an endpoint waits.
TEST_F(ReportsControllerTest, NothingIsHandedOverForAnEmptyOrMissingPackageOrWithoutEndpoint) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: no file
        std::string endpoint;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"zero bytes", "", kEndpoint, false},
        {"missing", std::nullopt, kEndpoint, false},
        {"no endpoint", test::packagedBody("E"), "", true},
    };
    for (const auto& c : cases) {
        ScopedEnvironment endpoint("QuellixReportsEndpoint", c.endpoint);
        const auto path = tree_.fileManager->preparedPath() / "E.multipartmime";
        std::filesystem::remove(path);
        if (c.bytes) test::writeFile(path, *c.bytes);
        EXPECT_FALSE(controller_->uploadPackagedReportAtPath(path, false)) << c.name;
        EXPECT_FALSE(controller_->uploadPackagedReportAtPath(path, true)) << c.name;
        EXPECT_TRUE(client_->uploads.empty()) << c.name;
        EXPECT_EQ(std::filesystem::exists(path), c.kept) << c.name;
    }
}

// Every waiting report asks for the endpoint again: one that is set in the environment and
// refused is said once, however many reports wait for it, and they all keep waiting.
TEST_F(ReportsControllerTest, WaitingReportsSayTheirRefusedEndpointOnce) {
    const std::string refused = "http://127.0.0.1:1/r?x=1";
    ScopedEnvironment endpoint("QuellixReportsEndpoint", refused);
    std::vector<std::filesystem::path> paths;
    for (const char* name : {"A", "B", "C"})
        paths.push_back(packaged(name, test::packagedBody(name)));
    for (const auto& path : paths)
        EXPECT_FALSE(controller_->uploadPackagedReportAtPath(path, false));
    EXPECT_TRUE(client_->uploads.empty());
    for (const auto& path : paths) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(log_.count("[Quellix:Crash] override: 'ReportsEndpoint' => '" + refused + "'"), 1u);
    EXPECT_EQ(log_.count("[Tarnel] The endpoint '" + refused +
                         "' holds a query or a fragment, which no request path can follow: "
                         "nothing is sent to it"),
              1u);
}

TEST_F(ReportsControllerTest, WithSubmissionOffThePackageWaitsInPrepared) {
    ScopedEnvironment off("QuellixSubmitReports", "NO");
    auto report = tree_.makeReport("RUN-S", {{"signal.qxrecord", kSignalRecord}});
    EXPECT_FALSE(controller_->prepareAndSubmitReport(report, false, true));
    EXPECT_TRUE(log_.contains("[Quellix:Crash:Reports] Submission disabled"));
    EXPECT_TRUE(client_->uploads.empty());
    EXPECT_EQ(tree_.prepared().size(), 1u);
    EXPECT_TRUE(tree_.fileManager->processingPathContents().empty());
}

TEST_F(ReportsControllerTest, WithPackagingOffTheReportStaysInProcessing) {
    ScopedEnvironment off("QuellixPackageReports", "NO");
    const std::string crash = kSignalRecord + "{\"threads\":[{\"stacktrace\":[8192,8200]}]}\n";
    auto report = tree_.makeReport(
        "RUN-P",
        {{"signal.qxrecord", crash},
         {"binary_images.qxrecord",
          "{\"load\":{\"path\":\"/gone.so\",\"uuid\":\"00\",\"base\":4096,\"size\":4096}}\n"}});
    EXPECT_FALSE(controller_->prepareAndSubmitReport(report, false, true));
    EXPECT_TRUE(log_.contains("[Quellix:Crash:Reports] Report packaging disabled"));
    EXPECT_EQ(report->path(), tree_.fileManager->processingPath() / "RUN-P");
    EXPECT_EQ(readFile(report->path() / "signal.qxrecord"), crash);
    EXPECT_TRUE(std::filesystem::exists(report->path() / "signal.qxrecord.symbolicated"))
        << "not processed";
    EXPECT_FALSE(std::filesystem::exists(tree_.fileManager->activePath() / "RUN-P"));
    EXPECT_TRUE(tree_.prepared().empty());
    EXPECT_TRUE(client_->uploads.empty());
}

// A full disk while the frames are written must not leave a cut file that counts as the
// report's symbolicated frames: the report waits, unpackaged, for a launch with room, which
// symbolicates it again and sends it whole.
TEST_F(ReportsControllerTest, AFullDiskWhileSymbolicatingLeavesTheReportForTheNextLaunch) {
    std::string stack;
    for (int i = 0; i < 40; ++i) stack += (i ? "," : "") + std::to_string(8192 + 8 * i);
    auto report = tree_.makeReport(
        "RUN-FULL",
        {{"signal.qxrecord", kSignalRecord + "{\"threads\":[{\"stacktrace\":[" + stack + "]}]}\n"},
         {"binary_images.qxrecord",
          "{\"load\":{\"path\":\"/gone.so\",\"uuid\":\"00\",\"base\":4096,\"size\":4096}}\n"}});
    const auto active = tree_.fileManager->activePath() / "RUN-FULL";
    // The disk is full for a child process only: no file of it grows past 300 bytes.
    EXPECT_EQ(test::exitStatusOnAFullDisk(
                  300, [&] { return controller_->prepareAndSubmitReport(report, false, true) ? 1 : 0; }),
              0)
        << "reported as sent";
    EXPECT_TRUE(tree_.fileManager->processingPathContents().empty());
    EXPECT_TRUE(tree_.prepared().empty());
    ASSERT_TRUE(std::filesystem::is_directory(active));
    for (const auto& entry : std::filesystem::directory_iterator(active))
        EXPECT_EQ(entry.path().string().find("symbolicated"), std::string::npos) << entry.path();

    // The next launch, with room again.
    auto again = QXInternalReport::initWithPathExecutionIdentifier(active, "");
    ASSERT_TRUE(controller_->prepareAndSubmitReport(again, false, true));
    ASSERT_EQ(client_->uploads.size(), 1u);
    const std::filesystem::path path = client_->uploads[0].path;
    bool symbolicated = false;
    for (const auto& part : test::partsOf(readFile(path), path.stem().string()))
        symbolicated |= part.name == "signal.qxrecord.symbolicated";
    EXPECT_TRUE(symbolicated) << "sent without its symbolicated frames";
}

// Older builds wrote the symbolicated frames in place, and a full disk left an empty or torn
// file that counted as written; a launch killed while symbolicating leaves none at all. A report
// such a launch left in processing is symbolicated again before it is packaged, never sent with
// no frames or cut ones; whole frames are sent as found.
TEST_F(ReportsControllerTest, FramesLeftCutInProcessingAreSymbolicatedAgain) {
    std::string stack;
    for (int i = 0; i < 40; ++i) stack += (i ? "," : "") + std::to_string(8192 + 8 * i);
    std::string frames;
    for (int i = 0; i < 40; ++i)
        frames += std::string(i ? "," : "") +
                  "{\"symbol\":\"earlier\",\"offset\":0,\"library\":\"gone.so\"}";
    const std::string whole = "{\"threads\":[[" + frames + "]]}\n";
    struct Case {
        const char* name;
        std::optional<std::string> companion;  // none: no file
        bool symbolicatedAgain;
    };
    const std::vector<Case> cases = {
        {"none", std::nullopt, true},
        {"empty", "", true},
        {"cut within a frame", whole.substr(0, 300), true},
        {"zeros where the blocks were never written", std::string(whole.size(), '\0'), true},
        {"whole", whole, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "RUN-LEFT-" + std::to_string(++n);
        tree_.makeReport(
            id, {{"signal.qxrecord",
                  kSignalRecord + "{\"threads\":[{\"stacktrace\":[" + stack + "]}]}\n"},
                 {"binary_images.qxrecord",
                  "{\"load\":{\"path\":\"/gone.so\",\"uuid\":\"00\",\"base\":4096,"
                  "\"size\":4096}}\n"}});
        if (c.companion)
            test::writeFile(tree_.fileManager->activePath() / id / "signal.qxrecord.symbolicated",
                            *c.companion);
        const auto left = tree_.fileManager->processingPath() / id;
        std::filesystem::rename(tree_.fileManager->activePath() / id, left);
        client_->uploads.clear();
        ASSERT_TRUE(controller_->prepareAndSubmitReport(
            QXInternalReport::initWithPathExecutionIdentifier(left, ""), false, false));
        ASSERT_EQ(client_->uploads.size(), 1u);
        const std::filesystem::path path = client_->uploads[0].path;
        std::optional<nlohmann::json> sent;
        for (const auto& part : test::partsOf(readFile(path), path.stem().string()))
            if (part.name == "signal.qxrecord.symbolicated")
                sent = nlohmann::json::parse(test::gunzip(part.content), nullptr, false);
        // Each case to its end, whatever the one before found.
        [&] {
            ASSERT_TRUE(sent) << "sent without its symbolicated frames";
            ASSERT_TRUE(sent->is_object()) << "sent with frames that are no record";
            ASSERT_EQ((*sent)["threads"][0].size(), 40u);
            EXPECT_EQ((*sent)["threads"][0][0]["symbol"] != "earlier", c.symbolicatedAgain);
        }();
    }
}

TEST_F(ReportsControllerTest, AReportGoesThroughProcessingIntoOnePackageThatIsHandedOver) {
    auto report = tree_.makeReport("RUN-OK", {{"signal.qxrecord", kSignalRecord}});
    ASSERT_TRUE(controller_->prepareAndSubmitReport(report, false, true));
    ASSERT_EQ(client_->uploads.size(), 1u);
    const std::filesystem::path path = client_->uploads[0].path;
    EXPECT_EQ(tree_.prepared(), std::vector<std::filesystem::path>{path});
    EXPECT_TRUE(tree_.fileManager->processingPathContents().empty());
    EXPECT_TRUE(tree_.fileManager->activePathContents().empty());
    const auto parts = test::partsOf(readFile(path), path.stem().string());
    ASSERT_GE(parts.size(), 2u);
    EXPECT_EQ(parts[1].name, "report_id");
    EXPECT_EQ(parts[1].content, "RUN-OK");
    EXPECT_TRUE(
        log_.contains("[Quellix:Crash:Reports] Packaged report with id 'RUN-OK' for submission"));
}

// A report whose metadata was damaged on the disk is still sent, and with this kit's key: a
// body without one reaches the service as nobody's report.
TEST_F(ReportsControllerTest, AReportWithUnreadableMetadataIsSentWithTheKitsKey) {
    const auto folder = tree_.makeReport("RUN-U", {{"signal.qxrecord", kSignalRecord}})->path();
    test::writeFile(folder / "metadata.qxrecord", std::string("\xd7\x1f\n\x00\x9c}", 6));
    auto report = std::make_shared<QXInternalReport>(folder, "RUN-U");
    ASSERT_TRUE(controller_->prepareAndSubmitReport(report, false, true));
    ASSERT_EQ(client_->uploads.size(), 1u);
    const std::filesystem::path path = client_->uploads[0].path;
    const auto parts = test::partsOf(readFile(path), path.stem().string());
    ASSERT_GE(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "api_key");
    EXPECT_EQ(parts[0].content, "KEY-42");
    EXPECT_EQ(parts[1].content, "RUN-U");
}

TEST_F(ReportsControllerTest, AReportThatCannotBeMovedIsLeftAlone) {
    auto report = tree_.makeReport("RUN-M", {{"signal.qxrecord", kSignalRecord}});
    // A folder of that name is already being processed: the move must not mix the two.
    std::filesystem::create_directories(tree_.fileManager->processingPath() / "RUN-M");
    EXPECT_FALSE(controller_->prepareAndSubmitReport(report, false, true));
    EXPECT_TRUE(log_.contains("[Quellix:Crash:Reports] Unable to move report for processing"));
    EXPECT_EQ(readFile(tree_.fileManager->activePath() / "RUN-M" / "signal.qxrecord"),
              kSignalRecord);
    EXPECT_TRUE(client_->uploads.empty());
}

// A package is deleted only once the server has taken it; the delegate hears of every end.
TEST_F(ReportsControllerTest, AFinishedUploadDeletesThePackageOnlyOnSuccess) {
    net::Error failure;
    failure.domain = "TRNNetworkError";
    failure.code = 3;
    for (const auto& error : {std::optional<net::Error>(), std::optional<net::Error>(failure)}) {
        const auto path = packaged("F", "body");
        delegate_->completions.clear();
        controller_->reportUploadAtPathCompletedWithError(path, error);
        EXPECT_EQ(std::filesystem::exists(path), error.has_value());
        ASSERT_EQ(delegate_->completions.size(), 1u);
        EXPECT_EQ(delegate_->completions[0].path, path);
        EXPECT_EQ(delegate_->completions[0].error.has_value(), error.has_value());
    }
}

TEST_F(ReportsControllerTest, OnlyACrashHandedOverIsToldToOrvelle) {
    Orvelle orvelle;
    ScopedClassRegistration linked(ORVAnalyticsClass::kClassName, orvelle.makeClass());
    delegate_->settings = {{"features", {{"orvelle_quellix_enabled", true}}}};
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        bool submit;
        std::optional<int64_t> sentAt;  // milliseconds
    };
    const std::vector<Case> cases = {
        {"crash", {{"signal.qxrecord", kSignalRecord}}, true, int64_t(1700000100000)},
        {"crash without a date", {{"exception.qxrecord", "{\"exception\":{}}\n"}}, true, 0},
        {"no crash", {{"errors_a.qxrecord", "{\"error\":{}}\n"}}, true, std::nullopt},
        {"crash not handed over", {{"signal.qxrecord", kSignalRecord}}, false, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        ScopedEnvironment submit("QuellixSubmitReports", c.submit ? "YES" : "NO");
        orvelle.sent.clear();
        auto report = tree_.makeReport("RUN-O" + std::to_string(n++), c.files);
        EXPECT_EQ(controller_->prepareAndSubmitReport(report, false, true), c.submit) << c.name;
        ASSERT_EQ(orvelle.sent.size(), c.sentAt ? 1u : 0u) << c.name;
        if (c.sentAt) {
            EXPECT_EQ(orvelle.sent[0]["timestamp"], *c.sentAt) << c.name;
        }
    }
}

}  // namespace
}  // namespace wv
