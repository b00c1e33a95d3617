/*
 * Checks that a network operation exists only when it has an API key, and that its default request
 * carries a fixed method, timeout, cache policy and nine headers in a set order. It also checks
 * that the locale identifier used in two of those headers is read from the environment.
 * LocaleEnvironment clears the locale variables for one case and restores them when it goes out of
 * scope, so each case sees only the LANG it sets. The last test sends the default request to a
 * local test server through a network client and checks the headers the server received. It blocks
 * on a promise that the completion fulfils.
 */
#include "sdk/core/TRNNetworkOperation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "platform/net/testing/TestServer.h"
#include "sdk/core/TRNHost.h"
#include "sdk/core/TRNNetworkClient.h"

namespace wv {
namespace {

// Sets the locale variables for one test and puts the old ones back.
class LocaleEnvironment {
  public:
    explicit LocaleEnvironment(const char* lang) {
        // All three are unset, so a value left over from the outer environment cannot mask the
        // LANG under test.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* old = getenv(name);
            // An unset variable is saved as nullopt, so the destructor can tell "was absent" apart
            // from "was empty".
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(name);
        }
        // A null lang leaves all three variables unset, which is the case expected to fall back to
        // en_US.
        if (lang) setenv("LANG", lang, 1);
    }
    ~LocaleEnvironment() {
        // Variables that were absent before are unset again rather than set to an empty string.
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(TRNNetworkOperation, NoAPIKeyNoOperation) {
    // A missing key yields no operation at all, not one with an empty key.
    EXPECT_EQ(TRNNetworkOperation::initWithAPIKey(std::nullopt), nullptr);
    auto op = TRNNetworkOperation::initWithAPIKey(std::string("key-1"));
    ASSERT_TRUE(op);
    EXPECT_EQ(op->APIKey(), "key-1");
    EXPECT_EQ(op->lockName(), "com.balvik.TRNNetworkOperation-lock");
}

TEST(TRNNetworkOperation, TheDefaultRequestCarriesTheNineHeadersInOrder) {
    auto op = TRNNetworkOperation::initWithAPIKey(std::string("abc"));
    const auto request =
        op->mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL("https://h/x");
    EXPECT_EQ(request.url, "https://h/x");
    EXPECT_EQ(request.httpMethod, "GET");
    EXPECT_EQ(request.timeoutInterval, 10.0);
    // The cache policy is compared by its raw enum value.
    EXPECT_EQ(static_cast<int>(request.cachePolicy), 1);
    const std::vector<net::HTTPHeaders::Field> expected = {
        {"User-Agent", "io.tarnel.sdk.mac/1.7.5 (68)"},
        {"Accept-Charset", "utf-8"},
        {"Accept-Language", TRNHostLocaleIdentifier()},
        {"Content-Language", TRNHostLocaleIdentifier()},
        {"X-Quellix-Developer-Token", "7c1e9a04b3d2f58e6a0c4b71d9e2f3a85b6c0d17"},
        {"X-Quellix-API-Client-Id", "io.tarnel.sdk.mac"},
        {"X-Quellix-API-Client-Display-Version", "1.7.5"},
        {"X-Quellix-API-Client-Build-Version", "68"},
        {"X-Quellix-API-Key", "abc"},
    };
    // This compares the whole field vector, so a reordered, missing or extra header fails the
    // test.
    EXPECT_EQ(request.headers.fields(), expected);
    // The two-argument form takes its timeout from the caller: 2.5 here instead of the default 10.
    EXPECT_EQ(op->mutableRequestWithDefaultHTTPHeadersForURL("https://h/", 2.5).timeoutInterval,
              2.5);
}

// The SDK reads its locale once a run (see the host tests); what it reads is this.
TEST(TRNNetworkOperation, LocaleComesFromTheEnvironmentInUnderscoreForm) {
    struct Case {
        const char* lang;
        std::string identifier;
    };
    // Anything after "." or "@" is dropped ("pt_BR.UTF-8@euro" gives "pt_BR"). "C", "C.UTF-8", a
    // non-UTF-8 byte and CR/LF all give the en_US fallback. A CR/LF kept in the value could
    // otherwise split the headers that carry it.
    for (const auto& c : std::vector<Case>{{"de_DE.UTF-8", "de_DE"},
                                           {"pt_BR.UTF-8@euro", "pt_BR"},
                                           {"C", "en_US"},
                                           {"C.UTF-8", "en_US"},
                                           {"de_DE\xFF.UTF-8", "en_US"},
                                           {"de_DE\r\nX-Injected: yes", "en_US"},
                                           {nullptr, "en_US"}}) {
        LocaleEnvironment env(c.lang);
        // The LANG value is streamed so that a failing case can be identified.
        EXPECT_EQ(TRNHostLocaleIdentifierFromEnvironment(), c.identifier)
            << (c.lang ? c.lang : "-");
    }
}

TEST(TRNNetworkOperation, TheServerReceivesTheDefaultHeaders) {
    auto server = net::testing::TestServer::startHTTP();
    server->script("/settings", {{200, "{}", {}, "application/json"}});
    auto op = TRNNetworkOperation::initWithAPIKey(std::string("the-key"));
    auto request =
        op->mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(server->url("/settings"));
    auto client = TRNNetworkClient::create();
    std::promise<bool> done;
    client->startDataTaskWithRequest(request, 1,
                                     [&](auto, auto, auto error) { done.set_value(!error); });
    // This blocks until the completion runs, and fails if it reported an error.
    ASSERT_TRUE(done.get_future().get());
    const auto recorded = server->requests().at(0).headers;
    // The lower-case name expects the recorded headers to be looked up without regard to letter
    // case.
    EXPECT_EQ(recorded.value("user-agent"), "io.tarnel.sdk.mac/1.7.5 (68)");
    EXPECT_EQ(recorded.value("Accept-Language"), TRNHostLocaleIdentifier());
    EXPECT_EQ(recorded.value("Content-Language"), TRNHostLocaleIdentifier());
    EXPECT_EQ(recorded.value("X-Quellix-API-Key"), "the-key");
    EXPECT_EQ(recorded.value("X-Quellix-Developer-Token"), TRNNetworkOperation::kDeveloperToken);
    EXPECT_EQ(recorded.value("X-Quellix-API-Client-Build-Version"), "68");
}

}  // namespace
}  // namespace wv
