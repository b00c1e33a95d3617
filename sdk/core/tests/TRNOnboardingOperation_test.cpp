/*
 * Tests an operation that creates an app record with POST or updates it with PUT. Covered are its
 * URLs and requests, the multipart form it encodes, an immediate -3 failure when there is no
 * endpoint or the client is gone, and how many attempts retries make. The fixture installs a
 * bundle with fixed app info and makes the network client's uniform source return a constant,
 * undoing that in its destructor. RecordingOnboardingDelegate turns the first callback into a
 * future and counts every callback. parse() encodes the form into memory and posts it to a local
 * test server. It returns the parts as that server parsed them.
 */
#include "sdk/core/TRNOnboardingOperation.h"

#include <gtest/gtest.h>

#include <future>

#include "TarnelFixtures.h"
#include "platform/foundation/Log.h"
#include "platform/net/MemoryOutputStream.h"
#include "platform/net/testing/TestServer.h"
#include "sdk/core/TRNApplicationIdentiferModel.h"
#include "sdk/core/TRNMultipartMimeStreamEncoder.h"
#include "sdk/core/TRNNetworkClient.h"

namespace wv {
namespace {

using net::testing::RecordedPart;
using net::testing::ScriptedReply;
using net::testing::TestServer;
using testing::dict;
using testing::FixtureBundle;

using Fields = std::vector<std::pair<std::string, std::string>>;

class RecordingOnboardingDelegate : public TRNOnboardingOperationDelegate {
  public:
    void onboardingOperationDidCompleteAppCreationWithError(
        TRNOnboardingOperation&, const std::optional<net::Error>& error) override {
        record("create", error);
    }
    void onboardingOperationDidCompleteAppUpdateWithError(
        TRNOnboardingOperation&, const std::optional<net::Error>& error) override {
        record("update", error);
    }
    // A promise hands out its future only once, so each delegate serves one case; the tests
    // replace the delegate per case.
    std::future<std::pair<std::string, std::optional<net::Error>>> next() {
        return promise_.get_future();
    }
    int calls = 0;

  private:
    void record(const std::string& kind, const std::optional<net::Error>& error) {
        // Only the first callback fulfils the promise, since setting it twice would throw. Later
        // calls are only counted.
        if (++calls == 1) promise_.set_value({kind, error});
    }
    std::promise<std::pair<std::string, std::optional<net::Error>>> promise_;
};

// The "/" in the bundle identifier shows up as "_" in the app identifier and the update URL.
plist::Dictionary appInfo() {
    return dict({{"CFBundleIdentifier", "org.example/app"},
                 {"CFBundleDisplayName", "Example"},
                 {"CFBundleVersion", "9"},
                 {"CFBundleShortVersionString", "2.5"},
                 {"QuellixSignedForDistribution", true}});
}

class OnboardingOperationTest : public ::testing::Test {
  protected:
    OnboardingOperationTest() : bundle_("onboarding", appInfo()) {
        // Every value drawn from this source is 0.5, so runs repeat. The destructor removes it so
        // later tests get the normal source.
        TRNNetworkClient::setUniformSourceForTesting([] { return 0.5; });
    }
    ~OnboardingOperationTest() override { TRNNetworkClient::setUniformSourceForTesting(nullptr); }

    std::shared_ptr<TRNOnboardingOperation> make(
        bool create, const std::string& endpoint, std::weak_ptr<TRNNetworkClient> client,
        std::shared_ptr<TRNApplicationIdentiferModel> model = nullptr) {
        // Two library/version pairs are passed, with the first given before the second.
        return TRNOnboardingOperation::initWithDelegate(
            delegate_, create, std::string("KEY"),
            {{"io.tarnel.sdk.mac", "1.7.5"}, {"com.b.kit", "2.0"}}, std::move(model), endpoint,
            std::move(client));
    }

    // The form as cpp-httplib's parser reads it, sent through a plain client.
    std::vector<RecordedPart> parse(const TRNOnboardingOperation& op,
                                    const std::shared_ptr<TRNIcon>& icon) {
        auto server = TestServer::startHTTP();
        server->script("/form", {{200}});
        net::URLRequest request(server->url("/form"));
        request.httpMethod = "POST";
        auto stream = std::make_shared<net::MemoryOutputStream>();
        TRNMultipartMimeStreamEncoder encoder(stream, std::nullopt);
        // The Content-Type header is read only after encoding, with the body taken from the same
        // stream.
        encoder.encode([&](TRNMultipartMimeStreamEncoder& e) { op.encodeForm(e, icon); });
        request.headers.set("Content-Type", encoder.contentTypeHTTPHeaderValue());
        request.body = stream->takeData();
        std::promise<void> done;
        auto client = TRNNetworkClient::create();
        client->startDataTaskWithRequest(
            request, 0, [&](const auto&, const auto&, const auto&) { done.set_value(); });
        done.get_future().wait();
        // The form must parse through its closing boundary, not just yield some leading parts.
        EXPECT_TRUE(server->requests().at(0).formComplete);
        return server->requests().at(0).parts;
    }

    // Only name and content are kept, so filename and content type are checked separately.
    static Fields fields(const std::vector<RecordedPart>& parts) {
        Fields out;
        for (const auto& p : parts) out.push_back({p.name, p.content});
        return out;
    }

    FixtureBundle bundle_;
    std::shared_ptr<RecordingOnboardingDelegate> delegate_ =
        std::make_shared<RecordingOnboardingDelegate>();
    LogCapture log_;
};

TEST_F(OnboardingOperationTest, URLsMethodsAndTimeout) {
    auto op = make(true, "https://api.example", {});
    EXPECT_EQ(op->appCreateURL(), "https://api.example/spi/v1/platforms/mac/apps");
    EXPECT_EQ(op->appUpdateURL(), "https://api.example/spi/v1/platforms/mac/apps/org.example_app");
    // true builds the POST to the create URL and false the PUT to the update URL. Both use the
    // 10-second default and carry the key.
    const auto create = op->onboardingRequestForAppCreate(true);
    EXPECT_EQ(create.httpMethod, "POST");
    EXPECT_EQ(create.url, "https://api.example/spi/v1/platforms/mac/apps");
    EXPECT_EQ(create.timeoutInterval, 10.0);
    EXPECT_EQ(create.headers.value("X-Quellix-API-Key"), "KEY");
    const auto update = op->onboardingRequestForAppCreate(false);
    EXPECT_EQ(update.httpMethod, "PUT");
    EXPECT_EQ(update.url, "https://api.example/spi/v1/platforms/mac/apps/org.example_app");
    // Without an API key no operation is made.
    EXPECT_EQ(TRNOnboardingOperation::initWithDelegate(delegate_, true, std::nullopt, {}, nullptr,
                                                       "https://api.example", {}),
              nullptr);
}

TEST_F(OnboardingOperationTest, TwoSlicesAndAFractionalIconSize) {
    // A fat file with an Intel and an ARM slice stands for a program built for both.
    auto model = TRNApplicationIdentiferModel::initWithInstallID("I", testing::fixture("fat_all"));
    ASSERT_TRUE(model);
    ASSERT_EQ(model->architectureUUIDMap().size(), 2u);
    auto op = make(true, "https://api.example", {}, model);
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 1, 2, 3};
    auto icon = std::make_shared<TRNIcon>(png, TRNSize{512.7, 512.2}, false);
    const auto parts = parse(*op, icon);

    // The library fields come out with com.b.kit first, although it was passed second.
    Fields expected = {
        {"app[identifier]", "org.example_app"},
        {"app[instance_identifier]", model->instanceIdentifier()},
        {"app[name]", "Example"},
        {"app[build_version]", "9"},
        {"app[display_version]", "2.5"},
        {"app[source]", "3"},
        {"app[minimum_sdk_version]", model->minimumSDKString()},
        {"app[built_sdk_version]", model->builtSDKString()},
        {"app[build][libraries][com.b.kit]", "2.0"},
        {"app[build][libraries][io.tarnel.sdk.mac]", "1.7.5"},
    };
    // Slices follow the map's iteration order, with arch and uuid alternating for each one.
    for (const auto& [arch, uuid] : model->architectureUUIDMap()) {
        expected.push_back({"app[slices][][arch]", arch});
        expected.push_back({"app[slices][][uuid]", uuid});
    }
    expected.push_back(
        {"app[icon][hash]", testing::toolDigest("sha1sum", std::string(png.begin(), png.end()))});
    expected.push_back({"app[icon][prerendered]", "false"});
    // 512.7 and 512.2 both become 512, so the size is truncated, not rounded (rounding would give
    // 513).
    expected.push_back({"app[icon][width]", "512"});
    expected.push_back({"app[icon][height]", "512"});
    expected.push_back({"app[icon][data]", std::string(png.begin(), png.end())});
    EXPECT_EQ(fields(parts), expected);
    EXPECT_EQ(parts.back().filename, "icon.png");
    EXPECT_EQ(parts.back().contentType, "image/png");
    // Entries 10 and 12 are the two slice arch fields.
    EXPECT_NE(expected[10].second, expected[12].second);  // two different architectures
}

TEST_F(OnboardingOperationTest, NoIconOrAnIconWithoutDataSendsNoIconFields) {
    auto model =
        TRNApplicationIdentiferModel::initWithInstallID("I", testing::fixture("thin_x86_64"));
    auto op = make(false, "https://api.example", {}, model);
    // A null icon and an icon with empty data both omit every icon field, so the form ends with
    // the last slice uuid.
    for (const auto& icon : {std::shared_ptr<TRNIcon>(),
                             std::make_shared<TRNIcon>(std::vector<uint8_t>{}, TRNSize{1, 1})}) {
        const auto parts = parse(*op, icon);
        ASSERT_FALSE(parts.empty());
        // rfind from position 0 tests only whether the name starts with "app[icon]".
        for (const auto& p : parts) EXPECT_EQ(p.name.rfind("app[icon]", 0), std::string::npos);
        EXPECT_EQ(parts.back().name, "app[slices][][uuid]");
    }
}

struct EndCase {
    const char* name;
    bool create;
    std::string endpoint;
    bool clientGone;
};

TEST_F(OnboardingOperationTest, NoEndpointOrNoClientEndsAtOnceWithMinus3) {
    const std::vector<EndCase> cases = {
        {"creation, no endpoint", true, "", false},
        {"update, no endpoint", false, "", false},
        {"creation, client gone", true, "http://127.0.0.1:9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_ = std::make_shared<RecordingOnboardingDelegate>();
        auto client = TRNNetworkClient::create();
        std::weak_ptr<TRNNetworkClient> weak = client;
        // Resetting the only strong reference expires the weak pointer handed to the operation.
        if (c.clientGone) client.reset();
        auto op = make(c.create, c.endpoint, weak);
        auto outcome = delegate_->next();
        op->start();
        // A zero wait demands that the delegate was already called inside start(), before any
        // network work.
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        auto [kind, error] = outcome.get();
        EXPECT_EQ(kind, c.create ? "create" : "update");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, -3);
        // The same -3 is kept on the operation, and the operation counts as finished.
        EXPECT_EQ(op->error()->code, -3);
        EXPECT_TRUE(op->isFinished());
    }
}

struct AttemptCase {
    const char* name;
    bool create;
    int status;
    size_t attempts;
    int64_t code;
};

TEST_F(OnboardingOperationTest, AttemptsAreTheRetryLimitPlusOne) {
    // A constant 503 takes 11 attempts for creation and 2 for update, then ends with -6. A 422
    // stops after one attempt with -5. A 204 update succeeds with no error, which is shown here as
    // 0.
    const std::vector<AttemptCase> cases = {
        {"creation, always busy", true, 503, 11, -6},
        {"update, always busy", false, 503, 2, -6},
        {"creation, rejected", true, 422, 1, -5},
        {"update, accepted", false, 204, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_ = std::make_shared<RecordingOnboardingDelegate>();
        auto server = TestServer::startHTTP();
        // Both paths get the same scripted status, and each case uses only one of them.
        server->script("/spi/v1/platforms/mac/apps", {{c.status}});
        server->script("/spi/v1/platforms/mac/apps/org.example_app", {{c.status}});
        auto client = TRNNetworkClient::create();
        // The scheduler runs each retry at once, ignoring its delay, so eleven attempts fit in the
        // wait.
        client->setRetrySchedulerForTesting([](double, std::function<void()> b) { b(); });
        auto op = make(c.create, server->url(""), client);
        auto outcome = delegate_->next();
        op->start();
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        auto [kind, error] = outcome.get();
        EXPECT_EQ(server->requestCount(), c.attempts);
        for (const auto& r : server->requests()) EXPECT_EQ(r.method, c.create ? "POST" : "PUT");
        EXPECT_EQ(error ? error->code : 0, c.code);
        // However many attempts were made, the delegate hears the outcome exactly once.
        EXPECT_EQ(delegate_->calls, 1);
    }
}

}  // namespace
}  // namespace wv
