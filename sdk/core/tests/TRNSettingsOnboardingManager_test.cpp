/*
 * Drives the settings download and onboarding flow end to end against a local test server,
 * scripted per path with replies and running plain HTTP or HTTPS with pinned test certificates.
 * SettingsFlowTest builds an Info.plist fixture bundle, a user-defaults store and a Tarnel object,
 * then starts Tarnel over one fake kit and waits for its networking session to end. The usual
 * order is startServer, script the replies, prepare (which reads server_ unless endpoints are
 * given), then run. Each test then checks the requests the server recorded, when the
 * settings-available notification fired, the debug log lines and the contents of settings.json.
 */
#include "sdk/core/TRNSettingsOnboardingManager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <regex>

#include "TarnelFixtures.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/TrustAnchors.h"
#include "platform/net/testing/RawServer.h"
#include "platform/net/testing/TestServer.h"
#include "sdk/core/QXUserDefaults.h"
#include "sdk/core/TRNApplicationIdentiferModel.h"
#include "sdk/core/TRNCertificatePinner.h"
#include "sdk/core/TRNNetworkClient.h"
#include "sdk/core/Tarnel.h"

namespace wv {
namespace {

using net::testing::RecordedPart;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;
using net::testing::TestPKI;
using net::testing::TestServer;
using testing::dict;
using testing::FakeKits;
using testing::FixtureBundle;

// An identifier with a "/": nested folders on disk, "_" on the wire.
const std::string kBundleID = "org.wovanu/typing";
// The bundle identifier with its "/" replaced by "_"; every path below is built from it, so the
// server only answers when the identifier reached the wire in this form.
const std::string kWireID = "org.wovanu_typing";
// Settings are fetched with GET on the v2 path; creation is a POST to the v1 collection and an
// update is a PUT to the app's own v1 path, as the expected request lists show.
const std::string kSettingsPath = "/spi/v2/platforms/mac/apps/" + kWireID + "/settings";
const std::string kCreatePath = "/spi/v1/platforms/mac/apps";
const std::string kUpdatePath = "/spi/v1/platforms/mac/apps/" + kWireID;

// Status "new" leads to the creation POST and a second download, kActivated with update_required
// false leads to no onboarding request, and kUpdate leads to a PUT. kPrevious is written to disk
// before the failure cases to show that it survives them.
const std::string kNewApp = R"({"app":{"status":"new"},"features":{"collect_reports":true}})";
const std::string kActivated =
    R"({"app":{"status":"activated","update_required":false},"analytics":{"sampling_rate":3}})";
const std::string kUpdate = R"({"app":{"status":"activated","update_required":true}})";
const std::string kPrevious = R"({"app":{"status":"activated"},"session":{"log_buffer_size":7}})";

// A 200 reply with a JSON content type; the failure cases change just these fields (for example
// the type to text/plain) to make a reply the client rejects.
ScriptedReply json(const std::string& body) { return {200, body, {}, "application/json"}; }

// The SDK's cache root; the fixture removes it before and after each test, so any settings file
// found there was written during the test.
std::filesystem::path sdkCache() { return Folders::cacheHome() / "io.tarnel.sdk.mac.data"; }
// On disk the "/" in the identifier becomes nested folders, org.wovanu then typing, unlike the "_"
// form sent on the wire.
std::filesystem::path settingsFile() {
    return sdkCache() / "org.wovanu" / "typing" / "settings.json";
}

// Reads the whole file byte for byte, so comparisons against the JSON literals above and the icon
// bytes are exact.
std::string readText(const std::filesystem::path& path) {
    const auto bytes = testing::readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The icon, made once by ImageMagick.
const std::filesystem::path& iconFile() {
    // The function-local static runs the ImageMagick convert once per process, making a 64x48
    // solid PNG; the creation test later expects width 64 and height 48 from it.
    static const std::filesystem::path path = [] {
        auto p = Folders::dataHome() / "icon-source" / "AppIcon.png";
        std::filesystem::create_directories(p.parent_path());
        testing::commandOutput("convert -size 64x48 xc:#3366cc " +
                               testing::shellQuoted(p.string()));
        return p;
    }();
    return path;
}

// Counts the notification and notes how many requests the server had seen at that moment.
class NotificationWatch {
  public:
    // The observer lambda captures this, so the destructor must remove it; the mutex guards the
    // recorded state between the callback and the getters.
    explicit NotificationWatch(const TestServer* server) : server_(server) {
        token_ = NotificationCenter::defaultCenter().addObserver(
            Tarnel::kSettingsAvailableNotification, nullptr, [this](const Notification& n) {
                std::lock_guard lock(mutex_);
                // Records how many requests the server had received when the post arrived: {3} in
                // the creation test means after GET, POST and the second GET. Without a server it
                // records 0.
                seenAt_.push_back(server_ ? server_->requestCount() : 0);
                // Once true it stays true; the creation test expects every post to come with no
                // sender and an empty userInfo.
                withSender_ = withSender_ || n.sender != nullptr || !n.userInfo.empty();
                // Snapshots settings.json as the notification fires, or an empty string if the
                // file is missing; this shows whether the file was written before the post.
                fileAtPost_ = std::filesystem::exists(settingsFile()) ? readText(settingsFile())
                                                                      : std::string();
            });
    }
    ~NotificationWatch() { NotificationCenter::defaultCenter().removeObserver(token_); }
    std::vector<size_t> seenAt() const {
        std::lock_guard lock(mutex_);
        return seenAt_;
    }
    bool withSender() const { return withSender_; }
    std::string fileAtPost() const {
        std::lock_guard lock(mutex_);
        return fileAtPost_;
    }

  private:
    // May be null; the callback then records 0 instead of a request count.
    const TestServer* server_;
    NotificationCenter::ObserverToken token_;
    mutable std::mutex mutex_;
    std::vector<size_t> seenAt_;
    bool withSender_ = false;
    std::string fileAtPost_;
};

// An empty optional leaves the key out of the Quellix dictionary, while an empty string sets it to
// empty; the no-settings-endpoint test relies on that difference.
struct Endpoints {
    std::optional<std::string> settings;
    std::optional<std::string> configure;
};

class SettingsFlowTest : public ::testing::Test {
  protected:
    // Both folders are wiped so no test inherits a settings file or stored defaults. The network
    // client's uniform source is pinned to 0.5 so that its behaviour repeats from run to run.
    SettingsFlowTest() : base_(Folders::dataHome() / "flow-store") {
        std::filesystem::remove_all(sdkCache());
        std::filesystem::remove_all(base_);
        TRNNetworkClient::setUniformSourceForTesting([] { return 0.5; });
    }
    // The SDK is destroyed first, before the bundle, the store it was constructed from and the
    // server it talks to. The testing hooks are then cleared so the next test starts on defaults.
    ~SettingsFlowTest() override {
        sdk_.reset();
        bundle_.reset();
        store_.reset();
        server_.reset();
        TRNNetworkClient::setUniformSourceForTesting(nullptr);
        TRNSetPinnedCertificatesForTesting(std::nullopt);
        net::TrustAnchors::setSystemAnchorsForTesting(std::nullopt);
        TRNSettingsOnboardingManager::setDefaultConfigurationForTesting(std::nullopt);
        std::filesystem::remove_all(sdkCache());
    }

    // For HTTPS the system anchors hold only rootB while the server presents leafA; the pinned
    // rootA is therefore what the client must trust to reach the server.
    void startServer(bool https) {
        if (https) {
            net::TrustAnchors::setSystemAnchorsForTesting(std::vector{TestPKI::shared().rootB()});
            TRNSetPinnedCertificatesForTesting(std::vector{TestPKI::shared().rootA()});
            server_ = TestServer::startHTTPS(TestPKI::shared().leafA());
        } else {
            server_ = TestServer::startHTTP();
        }
    }

    // The caller's Tarnel dictionary (for example one with ReportIdentifiers) gets the API key and
    // an empty Kits array added. Endpoints are set only when present. CFBundleIconFile names the
    // AppIcon.png that prepare copies into the bundle root.
    plist::Dictionary info(const Endpoints& endpoints, plist::Dictionary tarnel = {}) {
        plist::Dictionary quellix;
        if (endpoints.settings) quellix.set("SettingsEndpoint", *endpoints.settings);
        if (endpoints.configure) quellix.set("ConfigureEndpoint", *endpoints.configure);
        tarnel.set("APIKey", "API-KEY-7");
        tarnel.set("Kits", plist::Array{});
        return dict({{"CFBundleIdentifier", kBundleID},
                     {"CFBundleName", "Wovanu Typing"},
                     {"CFBundleVersion", "42"},
                     {"CFBundleShortVersionString", "3.1"},
                     {"CFBundleIconFile", "AppIcon"},
                     {"Tarnel", tarnel},
                     {"Quellix", quellix}});
    }

    // The application's bundle and the SDK object, ready to start; the server's address is
    // both endpoints unless told otherwise.
    void prepare(std::optional<Endpoints> endpoints = std::nullopt, plist::Dictionary tarnel = {}) {
        // By default both endpoints point at the server's root URL, so startServer must have run
        // before this.
        if (!endpoints) endpoints = Endpoints{server_->url(""), server_->url("")};
        bundle_.reset();  // main-bundle scopes nest: the old one goes first
        bundle_ = std::make_unique<FixtureBundle>("flow", info(*endpoints, std::move(tarnel)));
        // Without the icon in the bundle, the creation form would have no app[icon] parts to
        // check.
        std::filesystem::copy_file(iconFile(), bundle_->root() / "AppIcon.png");
        // Defaults are stored under base_ and keyed by the bundle identifier, so the constructor's
        // remove_all of base_ clears them.
        store_ = std::make_unique<QXUserDefaults>(base_, kBundleID, nullptr);
        sdk_ = std::make_unique<Tarnel>(*store_, std::filesystem::path());
        // Debug is on so the success lines that flowLines compares are logged;
        // WithoutDebugOnlyFailuresAreLogged turns it off again after prepare.
        sdk_->setDebug(true);
        // The scheduler ignores the delay and runs the retry at once, so cases with many attempts
        // (eleven creation POSTs) finish without waiting.
        manager()->networkClient()->setRetrySchedulerForTesting(
            [](double, std::function<void()> block) { block(); });
    }

    TRNSettingsOnboardingManager* manager() { return sdk_->settingsAndOnboardingManager().get(); }

    // `with:` over a fake crash kit, then waits for the conversation to end.
    void run() {
        // The fake kit "Quellix" with id io.quellix.fake is what shows up in the creation form as
        // app[build][libraries][io.quellix.fake] with version 2.0. The wait is bounded at 20 and
        // asserted to finish.
        sdk_->start({&kits_.kit("Quellix", "io.quellix.fake")});
        ASSERT_TRUE(manager()->waitForNetworkingSessionToFinish(20));
    }

    // Lines starting with the kit-versions greeting are dropped, so the expected lists hold only
    // the flow's own messages, in order.
    std::vector<std::string> flowLines() const {
        std::vector<std::string> out;
        for (const auto& line : log_.lines())
            if (line.rfind("[Tarnel] Initialized with kit versions", 0) != 0) out.push_back(line);
        return out;
    }

    // Only the method and path are kept, without the query, so the order of calls can be compared
    // as plain strings.
    std::vector<std::string> methodsAndPaths() const {
        std::vector<std::string> out;
        for (const auto& r : server_->requests()) out.push_back(r.method + " " + r.path);
        return out;
    }

    // After the conversation the client takes no request.
    void expectClientSpent() {
        // Sends one more request after the session has ended. It must fail with TRNNetworkError -3
        // and leave the server's request count unchanged. Without a server it targets port 9 on
        // localhost, where nothing is expected to answer.
        std::promise<std::optional<net::Error>> done;
        const size_t before = server_ ? server_->requestCount() : 0;
        manager()->networkClient()->startDataTaskWithRequest(
            net::URLRequest(server_ ? server_->url("/x") : "http://127.0.0.1:9/x"), 0,
            [&](const auto&, const auto&, const auto& error) { done.set_value(error); });
        // Blocks until the callback fires; the promise lives on this stack frame, so waiting here
        // keeps it alive for the callback.
        auto error = done.get_future().get();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, "TRNNetworkError");
        EXPECT_EQ(error->code, -3);
        if (server_) {
            EXPECT_EQ(server_->requestCount(), before);
        }
    }

    std::filesystem::path base_;
    std::unique_ptr<TestServer> server_;
    std::unique_ptr<FixtureBundle> bundle_;
    std::unique_ptr<QXUserDefaults> store_;
    std::unique_ptr<Tarnel> sdk_;
    FakeKits kits_;
    LogCapture log_;
};

// Reads the GNU build ID of the running test binary. The creation form must send it as the slice
// uuid, and its sha1sum as the instance identifier. An empty result means readelf printed no Build
// ID.
std::string readelfBuildID() {
    // Resolved here: in the tool, /proc/self/exe would be the tool itself.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string notes = testing::commandOutput("readelf -n " + testing::shellQuoted(self));
    std::smatch match;
    if (!std::regex_search(notes, match, std::regex("Build ID: ([0-9a-f]+)"))) return {};
    return match[1];
}

// The architecture the creation form is expected to report for the single slice of this binary.
std::string hostArch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#else
    return "unknown";
#endif
}

// A "new" status leads to GET, then the multipart creation POST, then a second GET. The second
// download logs that the app is already onboarded instead of posting again, and the notification
// fires once, after the third request.
TEST_F(SettingsFlowTest, ANewApplicationIsCreatedThenTheSettingsAreDownloadedAgain) {
    startServer(true);
    server_->script(kSettingsPath, {json(kNewApp), json(kActivated)});
    server_->script(kCreatePath, {{201, "{}", {}, "application/json"}});
    prepare();
    NotificationWatch watch(server_.get());
    run();

    EXPECT_EQ(methodsAndPaths(),
              (std::vector<std::string>{"GET " + kSettingsPath, "POST " + kCreatePath,
                                        "GET " + kSettingsPath}));
    EXPECT_EQ(watch.seenAt(), std::vector<size_t>{3});  // once, after the second download
    EXPECT_FALSE(watch.withSender());
    // The file already held the final settings when the notification was posted, so the settings
    // are on disk before any listener reacts.
    EXPECT_EQ(watch.fileAtPost(), kActivated);
    EXPECT_EQ(readText(settingsFile()), kActivated);
    ASSERT_TRUE(sdk_->settings());
    // The value comes from the second download (kActivated), not from the first reply, which had
    // no analytics section.
    EXPECT_EQ((*sdk_->settings())["analytics"]["sampling_rate"], 3);
    EXPECT_EQ(flowLines(), (std::vector<std::string>{
                               "[Tarnel] settings downloaded successfully",
                               "[Tarnel] Starting onboarding with app create",
                               "[Tarnel] completed configure",
                               "[Tarnel] settings downloaded successfully",
                               "[Tarnel] App already onboarded in this run of the app",
                               "[Tarnel] Settings are available for consumption",
                           }));

    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 3u);
    const RecordedRequest& get = requests[0];
    const auto& model = *sdk_->applicationIdentifierModel();
    // Exactly these four query parameters; the target check below also fixes their order on the
    // wire.
    EXPECT_EQ(get.query,
              (std::multimap<std::string, std::string>{{"build_version", "42"},
                                                       {"display_version", "3.1"},
                                                       {"instance", model.instanceIdentifier()},
                                                       {"source", "1"}}));
    EXPECT_EQ(get.target, kSettingsPath + "?build_version=42&display_version=3.1&instance=" +
                              model.instanceIdentifier() + "&source=1");
    EXPECT_EQ(get.headers.value("Accept"), "application/json");
    EXPECT_EQ(get.headers.value("X-Quellix-Installation-ID"), sdk_->installID());
    EXPECT_EQ(get.headers.value("X-Quellix-API-Key"), "API-KEY-7");
    EXPECT_EQ(get.headers.value("X-Quellix-API-Client-Version"), "1.7.5");
    // The header only needs to be present, because its value depends on the host OS.
    EXPECT_TRUE(get.headers.value("X-Quellix-OS-Display-Version"));
    // No advertising token was set, so the header must be absent rather than empty.
    EXPECT_FALSE(get.headers.value("X-Quellix-Advertising-Token"));

    const RecordedRequest& post = requests[1];
    EXPECT_TRUE(post.formComplete);  // Content-Length bytes, ending with the closing boundary
    EXPECT_EQ(post.headers.value("Content-Type")->rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_EQ(post.headers.value("X-Quellix-API-Key"), "API-KEY-7");
    const std::string buildID = readelfBuildID();
    // An empty ID here means readelf found no Build ID note, and the field checks below would be
    // meaningless.
    ASSERT_EQ(buildID.size(), 40u);
    std::vector<std::pair<std::string, std::string>> fields;
    // The icon data is left out of the field list because it is compared separately, and it must
    // be the last part of the form.
    for (const RecordedPart& part : post.parts)
        if (part.name != "app[icon][data]") fields.push_back({part.name, part.content});
    ASSERT_FALSE(post.parts.empty());
    const RecordedPart& icon = post.parts.back();
    ASSERT_EQ(icon.name, "app[icon][data]");
    EXPECT_EQ(icon.filename, "icon.png");
    EXPECT_EQ(icon.contentType, "image/png");
    EXPECT_EQ(icon.content, readText(iconFile()));
    // The received bytes are written back to disk so ImageMagick's identify can confirm that they
    // decode to the 64x48 source image.
    const std::string received = Folders::dataHome() / "received.png";
    testing::writeText(received, icon.content);
    const std::string size =
        testing::commandOutput("identify -format '%w %h' " + testing::shellQuoted(received));
    EXPECT_EQ(size, "64 48");
    // Compared as an ordered vector, so the part order matters too. The instance identifier is the
    // sha1sum of the build ID text, and the icon hash is the sha1sum of the icon bytes as sent.
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                          {"app[identifier]", kWireID},
                          {"app[instance_identifier]", testing::toolDigest("sha1sum", buildID)},
                          {"app[name]", "Wovanu Typing"},
                          {"app[build_version]", "42"},
                          {"app[display_version]", "3.1"},
                          {"app[source]", "1"},
                          {"app[minimum_sdk_version]", model.minimumSDKString()},
                          {"app[built_sdk_version]", "0.0.0"},
                          {"app[build][libraries][io.quellix.fake]", "2.0"},
                          {"app[build][libraries][io.tarnel.sdk.mac]", "1.7.5"},
                          {"app[slices][][arch]", hostArch()},
                          {"app[slices][][uuid]", buildID},
                          {"app[icon][hash]", testing::toolDigest("sha1sum", icon.content)},
                          {"app[icon][prerendered]", "true"},
                          {"app[icon][width]", "64"},
                          {"app[icon][height]", "48"},
                      }));
    expectClientSpent();
}

// With update_required true, the notification is posted after the one GET (seenAt {1}) and the PUT
// follows it, instead of the notification waiting for onboarding as creation does.
TEST_F(SettingsFlowTest, AnUpdateIsSentAfterTheNotification) {
    startServer(true);
    server_->script(kSettingsPath, {json(kUpdate)});
    server_->script(kUpdatePath, {{200, "{}", {}, "application/json"}});
    prepare();
    NotificationWatch watch(server_.get());
    run();
    EXPECT_EQ(methodsAndPaths(),
              (std::vector<std::string>{"GET " + kSettingsPath, "PUT " + kUpdatePath}));
    EXPECT_EQ(watch.seenAt(), std::vector<size_t>{1});  // before the PUT reached the server
    EXPECT_EQ(flowLines(), (std::vector<std::string>{
                               "[Tarnel] settings downloaded successfully",
                               "[Tarnel] Settings are available for consumption",
                               "[Tarnel] Starting onboarding with app update",
                               "[Tarnel] completed application update",
                           }));
    EXPECT_EQ(readText(settingsFile()), kUpdate);
    expectClientSpent();
}

// Over plain HTTP, with no pinning configured, an activated app needing no update makes a single
// GET and never attempts configure.
TEST_F(SettingsFlowTest, NeitherNewNorUpdateIsOneDownloadAndOneNotificationOverHTTP) {
    startServer(false);
    server_->script(kSettingsPath, {json(kActivated)});
    prepare();
    NotificationWatch watch(server_.get());
    run();
    EXPECT_EQ(methodsAndPaths(), std::vector<std::string>{"GET " + kSettingsPath});
    EXPECT_EQ(watch.seenAt(), std::vector<size_t>{1});
    EXPECT_EQ(flowLines(), (std::vector<std::string>{
                               "[Tarnel] settings downloaded successfully",
                               "[Tarnel] Settings are available for consumption",
                           }));
    EXPECT_FALSE(manager()->hasAttemptedAppConfigure());
    expectClientSpent();
}

// The same script as the creation test: the notification still comes after three requests, but
// with debug off and nothing failing, the log stays empty.
TEST_F(SettingsFlowTest, WithoutDebugOnlyFailuresAreLogged) {
    startServer(true);
    server_->script(kSettingsPath, {json(kNewApp), json(kActivated)});
    server_->script(kCreatePath, {{201, "{}", {}, "application/json"}});
    prepare();
    sdk_->setDebug(false);
    NotificationWatch watch(server_.get());
    run();
    EXPECT_EQ(watch.seenAt(), std::vector<size_t>{3});
    EXPECT_TRUE(log_.lines().empty());
}

// One scripted failure: the replies for the settings path and the creation path, the requests the
// server should see, the log lines expected, and the settings.json content expected afterwards.
struct FailureCase {
    const char* name;
    std::vector<ScriptedReply> settings;
    std::vector<ScriptedReply> registration;  // on the creation path
    std::vector<std::string> requests;
    std::vector<std::string> lines;  // exact, or a prefix when it ends in "..."
    std::string file;                // settings.json afterwards
};

// The 400 spaces of padding keep the reply well past the dropAfter point, so the connection ends
// before the body does. The case expects this to be retried and reported as a partial transfer.
ScriptedReply cutOff() {
    ScriptedReply r(200, std::string(400, ' ') + "{}", {}, "application/json");
    r.dropAfter = 10;
    return r;
}

// Every case starts from kPrevious on disk and expects no notification. In the two registration
// cases the download succeeded, so kNewApp replaced the old file, but the failed configure still
// withholds the notification.
TEST_F(SettingsFlowTest, FailuresPostNothingAndKeepThePreviousSettings) {
    const std::string get = "GET " + kSettingsPath;
    const std::string post = "POST " + kCreatePath;
    // Each failure is said in words: the status, or what the last of the attempts met.
    auto failed = [](int code, const std::string& words) {
        return "[Tarnel] failed to download settings Error Domain=TRNNetworkError Code=" +
               std::to_string(code) + " \"" + words + "\"";
    };
    // Retryable failures (503, a cut connection) give two GET attempts and code -6. Replies that
    // are final (wrong type, unreadable JSON, redirects, 204 and 304) give one attempt and code
    // -4. A rejected creation gives -5, and a retried creation gives up after eleven POSTs.
    const std::vector<FailureCase> cases = {
        {"retryable status past the limit",
         {{503}},
         {},
         {get, get},
         {failed(-6, "gave up after 2 attempts: the service answered 503")},
         kPrevious},
        {"wrong content type",
         {{200, kActivated, {}, "text/plain"}},
         {},
         {get},
         {failed(-4, "the service answered 200 with a reply of type text/plain")},
         kPrevious},
        {"reply is no JSON object",
         {json("[1,2,3]")},
         {},
         {get},
         {failed(-4, "the service answered 200 with unreadable settings")},
         kPrevious},
        {"reply is no JSON",
         {json("{\"app\":")},
         {},
         {get},
         {failed(-4, "the service answered 200 with unreadable settings")},
         kPrevious},
        {"connection cut mid-reply",
         {cutOff()},
         {},
         {get, get},
         {failed(-6, "gave up after 2 attempts: Transferred a partial file")},
         kPrevious},
        {"a redirect without a place to go",
         {{302, ""}},
         {},
         {get},
         {failed(-4, "the service answered 302, a redirect, which is not followed")},
         kPrevious},
        // An answer that never carries a body brought no settings to read: it is no redirect,
        // nor settings that could not be read.
        {"not modified, though nothing asked whether it was",
         {{304, ""}},
         {},
         {get},
         {failed(-4, "the service answered 304 (not modified) with no content")},
         kPrevious},
        {"no content",
         {{204, ""}},
         {},
         {get},
         {failed(-4, "the service answered 204 with no content")},
         kPrevious},
        {"a redirect to where nothing answers",
         {{302, "", {{"Location", "http://127.0.0.1:9/settings"}}}},
         {},
         {get},
         {failed(-4, "the service answered 302, a redirect, which is not followed")},
         kPrevious},
        {"rejected creation",
         {json(kNewApp)},
         {{400, "{}", {}, "application/json"}},
         {get, post},
         {"[Tarnel] settings downloaded successfully",
          "[Tarnel] Starting onboarding with app create",
          "[Tarnel] unable to complete application configure: Error Domain=TRNNetworkError "
          "Code=-5 \"the service answered 400\""},
         kNewApp},
        {"creation retried past its limit",
         {json(kNewApp)},
         {{503}},
         {get, post, post, post, post, post, post, post, post, post, post, post},
         {"[Tarnel] settings downloaded successfully",
          "[Tarnel] Starting onboarding with app create",
          "[Tarnel] unable to complete application configure: Error Domain=TRNNetworkError "
          "Code=-6 \"gave up after 11 attempts: the service answered 503\""},
         kNewApp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's SDK is destroyed before startServer replaces the server it was
        // using.
        sdk_.reset();
        log_.clear();
        startServer(true);
        server_->script(kSettingsPath, c.settings);
        // The creation path is scripted only for cases that reach it; the others must never POST.
        if (!c.registration.empty()) server_->script(kCreatePath, c.registration);
        testing::writeText(settingsFile(), kPrevious);
        prepare();
        NotificationWatch watch(server_.get());
        run();
        EXPECT_EQ(methodsAndPaths(), c.requests);
        EXPECT_TRUE(watch.seenAt().empty());
        EXPECT_EQ(flowLines(), c.lines);
        EXPECT_EQ(readText(settingsFile()), c.file);
        // The settings folder must hold settings.json alone once a case ends.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(settingsFile().parent_path()),
                                std::filesystem::directory_iterator()),
                  1);  // no staged download left behind
        expectClientSpent();
    }
}

// The settings and the registration go to the configured service and nowhere else: a
// redirect is its answer, a failure said in words, and the place it names hears nothing (not
// the API key in a GET, nor the registration form in a POST whose 202 would pass for done).
TEST_F(SettingsFlowTest, ARedirectIsAFailureAndItsPlaceIsNeverAsked) {
    // Tries 301, 302 and 307, each on the settings GET and on the creation POST. A second server,
    // scripted to accept with 202, must receive no request at all, and each redirect must be
    // reported with code -4.
    const std::string get = "GET " + kSettingsPath;
    const std::string post = "POST " + kCreatePath;
    auto notFollowed = [](int status) {
        return "Error Domain=TRNNetworkError Code=-4 \"the service answered " +
               std::to_string(status) + ", a redirect, which is not followed\"";
    };
    struct Case {
        int status;
        bool onRegistration;
    };
    for (const Case c : {Case{301, false}, Case{302, false}, Case{307, false}, Case{301, true},
                         Case{302, true}, Case{307, true}}) {
        SCOPED_TRACE(std::to_string(c.status) +
                     (c.onRegistration ? " on the registration" : " on the settings"));
        sdk_.reset();
        log_.clear();
        startServer(true);
        auto elsewhere = TestServer::startHTTP();
        elsewhere->script("/elsewhere", {{202, "{}", {}, "application/json"}});
        const ScriptedReply redirect(c.status, "", {{"Location", elsewhere->url("/elsewhere")}});
        // For the registration cases the settings reply is kNewApp, so the flow goes on to the
        // creation POST and meets the redirect there.
        server_->script(kSettingsPath, {c.onRegistration ? json(kNewApp) : redirect});
        // The creation path always redirects; in the settings cases the flow never gets that far.
        server_->script(kCreatePath, {redirect});
        testing::writeText(settingsFile(), kPrevious);
        prepare();
        run();
        EXPECT_EQ(elsewhere->requestCount(), 0u);
        if (c.onRegistration) {
            EXPECT_EQ(methodsAndPaths(), (std::vector<std::string>{get, post}));
            EXPECT_EQ(flowLines(), (std::vector<std::string>{
                                       "[Tarnel] settings downloaded successfully",
                                       "[Tarnel] Starting onboarding with app create",
                                       "[Tarnel] unable to complete application configure: " +
                                           notFollowed(c.status)}));
        } else {
            EXPECT_EQ(methodsAndPaths(), std::vector<std::string>{get});
            EXPECT_EQ(flowLines(),
                      std::vector<std::string>{"[Tarnel] failed to download settings " +
                                               notFollowed(c.status)});
            // Only a failed download must leave kPrevious in place; after a successful download in
            // the registration cases the file changes.
            EXPECT_EQ(readText(settingsFile()), kPrevious);
        }
    }
}

// A server that answers with bytes that are no HTTP is named by what the last attempt met.
TEST_F(SettingsFlowTest, AReplyThatIsNoHTTPIsSaidInWords) {
    // RawServer sends these bytes in place of any HTTP reply; two requests show that a non-HTTP
    // reply is treated as retryable.
    net::testing::RawServer garbage({{"\x01\x02 no HTTP here\r\n\r\n"}});
    testing::writeText(settingsFile(), kPrevious);
    // Only the settings endpoint is given, since the flow ends before any onboarding call.
    prepare(Endpoints{garbage.url(""), std::nullopt});
    run();
    EXPECT_EQ(garbage.requests().size(), 2u);
    EXPECT_EQ(flowLines(), std::vector<std::string>{
                               "[Tarnel] failed to download settings Error Domain=TRNNetworkError "
                               "Code=-6 \"gave up after 2 attempts: the reply is not HTTP\""});
    EXPECT_EQ(readText(settingsFile()), kPrevious);
}

// A reply whose connection closes within its head is cut, as one cut in its body is: it is
// tried again and named by what it met, not taken for a service that answered with unreadable
// settings.
TEST_F(SettingsFlowTest, AReplyCutWithinItsHeadIsTriedAgainAsACutReply) {
    // The reply stops inside its headers, before the blank line that ends the head, so no body
    // ever starts.
    net::testing::RawServer cut({{"HTTP/1.1 201 Created\r\nX-A: b"}});
    testing::writeText(settingsFile(), kPrevious);
    prepare(Endpoints{cut.url(""), std::nullopt});
    run();
    EXPECT_EQ(cut.requests().size(), 2u);
    EXPECT_EQ(flowLines(), std::vector<std::string>{
                               "[Tarnel] failed to download settings Error Domain=TRNNetworkError "
                               "Code=-6 \"gave up after 2 attempts: the connection closed within "
                               "the reply's head\""});
    EXPECT_EQ(readText(settingsFile()), kPrevious);
}

// The update PUT gets a 500 twice and is then given up; the notification had already fired after
// the GET.
TEST_F(SettingsFlowTest, AFailedUpdateIsLoggedAfterTheNotification) {
    startServer(true);
    server_->script(kSettingsPath, {json(kUpdate)});
    server_->script(kUpdatePath, {{500}});
    prepare();
    NotificationWatch watch(server_.get());
    run();
    // One retry at most: two attempts.
    EXPECT_EQ(methodsAndPaths(),
              (std::vector<std::string>{"GET " + kSettingsPath, "PUT " + kUpdatePath,
                                        "PUT " + kUpdatePath}));
    EXPECT_EQ(watch.seenAt(), std::vector<size_t>{1});
    // Only the last line is checked: the update failure is logged after the success lines.
    EXPECT_EQ(flowLines().back(),
              "[Tarnel] unable to complete application update: Error Domain=TRNNetworkError "
              "Code=-6 \"gave up after 2 attempts: the service answered 500\"");
}

// An empty settings endpoint disables all networking; the server must see no request within 0.3.
// The file written beforehand is still loaded, so settings() reports status "new" from it.
TEST_F(SettingsFlowTest, NoSettingsEndpointMeansNoNetworkingAtAll) {
    startServer(true);
    server_->script(kSettingsPath, {json(kNewApp)});
    server_->script(kCreatePath, {{201, "{}", {}, "application/json"}});
    testing::writeText(settingsFile(), kNewApp);
    prepare(Endpoints{"", server_->url("")});
    NotificationWatch watch(server_.get());
    run();
    EXPECT_FALSE(server_->waitForRequests(1, 0.3));
    EXPECT_TRUE(watch.seenAt().empty());
    EXPECT_EQ(flowLines(), std::vector<std::string>{
                               "[Tarnel] No settings endpoint is configured: nothing is downloaded "
                               "or sent"});
    EXPECT_EQ(readText(settingsFile()), kNewApp);  // the kits keep what they have
    ASSERT_TRUE(sdk_->settings());
    EXPECT_EQ((*sdk_->settings())["app"]["status"], "new");
}

// Without a configure endpoint, creation fails with -3 and sends no POST; the notification, which
// waits for creation, is never posted.
TEST_F(SettingsFlowTest, NoConfigureEndpointEndsTheCreationAtOnce) {
    startServer(true);
    server_->script(kSettingsPath, {json(kNewApp)});
    prepare(Endpoints{server_->url(""), std::nullopt});
    NotificationWatch watch(server_.get());
    run();
    EXPECT_EQ(methodsAndPaths(), std::vector<std::string>{"GET " + kSettingsPath});
    EXPECT_TRUE(watch.seenAt().empty());
    EXPECT_EQ(flowLines().back(),
              "[Tarnel] unable to complete application configure: Error Domain=TRNNetworkError "
              "Code=-3 \"TRNNetworkError error -3\"");
}

// A download clears stray files and subfolders from its own app folder, leaving only
// settings.json, while a sibling app's folder in the same cache is untouched.
TEST_F(SettingsFlowTest, ADownloadReplacesEverythingElseInTheSettingsFolder) {
    startServer(false);
    server_->script(kSettingsPath, {json(kActivated)});
    const auto folder = settingsFile().parent_path();
    testing::writeText(folder / "stray.txt", "left over");
    testing::writeText(folder / "old" / "nested.json", "{}");
    testing::writeText(sdkCache() / "other.app" / "settings.json", kPrevious);
    prepare();
    run();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
    EXPECT_EQ(readText(sdkCache() / "other.app" / "settings.json"), kPrevious);  // not ours
}

// One advertising-token case: the token given to the SDK, the optional ReportIdentifiers plist
// value, the header value expected, and whether the suppression line should be logged.
struct TokenCase {
    const char* name;
    std::optional<std::string> token;
    std::optional<bool> reportIdentifiers;
    std::optional<std::string> header;
    bool suppressedLine;
};

TEST_F(SettingsFlowTest, TheAdvertisingTokenHeader) {
    // An empty token is sent like no token. ReportIdentifiers false drops a real token and logs
    // the suppression line once, while true behaves as if the key were absent.
    const std::vector<TokenCase> cases = {
        {"a token", "AD-1", std::nullopt, "AD-1", false},
        {"an empty token", "", std::nullopt, std::nullopt, false},
        {"no token", std::nullopt, std::nullopt, std::nullopt, false},
        {"identifiers suppressed", "AD-1", false, std::nullopt, true},
        {"identifiers allowed", "AD-1", true, "AD-1", false},
    };
    const std::string suppressed = "[Tarnel] Suppressing device identifier reporting";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sdk_.reset();
        log_.clear();
        startServer(false);
        server_->script(kSettingsPath, {json(kActivated)});
        plist::Dictionary tarnel;
        // The key is set only for cases that give it, so the absent case is tested separately from
        // true.
        if (c.reportIdentifiers) tarnel.set("ReportIdentifiers", *c.reportIdentifiers);
        prepare(std::nullopt, tarnel);
        // The token must be set before run, because the header goes on the only settings request.
        sdk_->setAdvertisingToken(c.token);
        run();
        const auto requests = server_->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].headers.value("X-Quellix-Advertising-Token"), c.header);
        EXPECT_EQ(log_.count(suppressed), c.suppressedLine ? 1u : 0u);
    }
}

// Each identifier here (empty, a doubled slash, dot segments, absolute, a trailing slash) must
// give no settings folder. The SDK must then read and download nothing, and the sentinel in the
// cache root must still say "keep", showing nothing was written outside the SDK's folder.
TEST_F(SettingsFlowTest, AnIdentifierThatCannotNameAFolderIsRefused) {
    const std::vector<std::string> identifiers = {"",     "a//b",   "./a", "a/../../..",
                                                  "/abs", "trail/", "..",  "a/."};
    startServer(false);
    server_->script(kSettingsPath, {json(kActivated)});
    const auto sentinel = Folders::cacheHome() / "sentinel.txt";
    testing::writeText(sentinel, "keep");
    for (const auto& identifier : identifiers) {
        SCOPED_TRACE(identifier);
        sdk_.reset();
        log_.clear();
        // The same plist as the other tests, with only the identifier replaced by the one under
        // test.
        plist::Dictionary infoDict = info({server_->url(""), server_->url("")});
        infoDict.set("CFBundleIdentifier", identifier);
        // The bundle lives only for this iteration; sdk_.reset at the end of the loop body removes
        // the SDK before the bundle goes out of scope.
        FixtureBundle bundle("refused", infoDict);
        // The static lookup reads the current bundle alone, so no SDK is needed to see that the
        // folder is refused.
        EXPECT_EQ(TRNSettingsOnboardingManager::settingsDirectoryPath(), std::nullopt);
        store_ = std::make_unique<QXUserDefaults>(base_, "refused", nullptr);
        sdk_ = std::make_unique<Tarnel>(*store_, std::filesystem::path());
        run();
        EXPECT_EQ(sdk_->settings(), nullptr);
        EXPECT_EQ(log_.count("[Tarnel] The bundle identifier \"" + identifier +
                             "\" cannot name a settings folder: no settings are read or "
                             "downloaded"),
                  1u);
        sdk_.reset();
    }
    EXPECT_EQ(server_->requestCount(), 0u);
    EXPECT_EQ(readText(sentinel), "keep");
}

struct LookupCase {
    const char* name;
    std::optional<std::string> environment;
    std::optional<plist::Value> infoPlist;
    std::optional<std::string> builtIn;
    std::optional<std::string> value;
};

// Each key is looked up first in the environment (even an empty value wins), then as a text value
// in the Quellix Info.plist dictionary, with non-text values skipped, and then in the built-in
// defaults. Otherwise it has no value.
TEST_F(SettingsFlowTest, EndpointLookupOrder) {
    const std::vector<LookupCase> cases = {
        {"environment first", "http://env", plist::Value("http://plist"), "http://built",
         "http://env"},
        {"an empty environment value still wins", "", plist::Value("http://plist"), "http://built",
         ""},
        {"then Info.plist", std::nullopt, plist::Value("http://plist"), "http://built",
         "http://plist"},
        {"a non-text Info.plist value is skipped", std::nullopt, plist::Value(int64_t(5)),
         "http://built", "http://built"},
        {"then built in", std::nullopt, std::nullopt, "http://built", "http://built"},
        {"nowhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    // Both keys follow the same order, so every case runs once for each.
    for (const char* key : {"SettingsEndpoint", "ConfigureEndpoint"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(key) + ": " + c.name);
            plist::Dictionary quellix;
            if (c.infoPlist) quellix.set(key, *c.infoPlist);
            FixtureBundle bundle("lookup",
                                 dict({{"CFBundleIdentifier", kBundleID}, {"Quellix", quellix}}));
            std::map<std::string, std::string> builtIn;
            if (c.builtIn) builtIn[key] = *c.builtIn;
            // An empty map in the "nowhere" and environment-only cases leaves no built-in value to
            // fall back on.
            TRNSettingsOnboardingManager::setDefaultConfigurationForTesting(builtIn);
            // The variable is set or removed explicitly, so a value left over from the earlier key
            // or case cannot win.
            if (c.environment)
                ::setenv(key, c.environment->c_str(), 1);
            else
                ::unsetenv(key);
            // The manager is built directly, with no model and no SDK, since only the
            // configuration lookup is under test.
            auto manager =
                TRNSettingsOnboardingManager::initWithApplicationIdentifierModel(nullptr, nullptr);
            EXPECT_EQ(manager->valueForConfigurationKey(key), c.value);
            ::unsetenv(key);
        }
    }
}

}  // namespace
}  // namespace wv
