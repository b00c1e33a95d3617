#include "sdk/core/TRNURLBuilder.h"

#include <gtest/gtest.h>

#include "platform/foundation/Log.h"

namespace wv {
namespace {

TEST(TRNURLBuilder, ComponentsAndParametersInOrderWithANullValueLeftOut) {
    auto b = TRNURLBuilder::URLWithBase("https://h.example");
    b.appendComponent("/a");
    b.appendValue(int64_t{1}, "x");
    b.appendValue(std::nullopt, "skipped");
    b.appendValue(std::string("b c"), "y");
    EXPECT_EQ(b.URLString(), "https://h.example/a?x=1&y=b%20c");
    EXPECT_EQ(b.queryParams(), 2u);
    EXPECT_EQ(b.URL(), "https://h.example/a?x=1&y=b%20c");
}

TEST(TRNURLBuilder, QueryValuesCannotSmuggleParametersOrAFragment) {
    struct Case {
        std::string value;
        std::string escaped;
    };
    for (const auto& c : std::vector<Case>{{"a&admin=1", "a%26admin%3D1"},
                                           {"1+1", "1%2B1"},
                                           {"x#frag", "x%23frag"},
                                           {"über/ok?", "%C3%BCber%2Fok%3F"},
                                           {"-._~AZaz09", "-._~AZaz09"}}) {
        auto b = TRNURLBuilder::URLWithBase("http://h");
        b.appendValue(c.value, "v");
        EXPECT_EQ(b.URLString(), "http://h?v=" + c.escaped) << c.value;
    }
}

TEST(TRNURLBuilder, EscapeStringKeepsTheUrlDelimitersAndEscapesWhatAUrlCannotHold) {
    struct Case {
        std::string in;
        std::string out;
    };
    for (const auto& c : std::vector<Case>{{"a&b=c", "a&b=c"},
                                           {"/p?q:r+s", "/p?q:r+s"},
                                           {"a b", "a%20b"},
                                           {"\"<>{}|\\^[]`", "%22%3C%3E%7B%7D%7C%5C%5E%5B%5D%60"},
                                           {"é", "%C3%A9"},
                                           {"tab\there", "tab%09here"},
                                           {"com.wovanu.typing", "com.wovanu.typing"}}) {
        EXPECT_EQ(TRNURLBuilder::escapeString(c.in), c.out) << c.in;
    }
    auto b = TRNURLBuilder::URLWithBase("https://h");
    b.escapeAndAppendComponent("/apps/a b");
    EXPECT_EQ(b.URLString(), "https://h/apps/a%20b");
}

TEST(TRNURLBuilder, AStringAStrictParserRefusesGivesNoURL) {
    for (const std::string bad : {"", "no scheme", "http://a b/", "https://"}) {
        auto b = TRNURLBuilder::URLWithBase(bad);
        EXPECT_FALSE(b.URL().has_value()) << bad;
    }
}

// An endpoint is a base the request's path is written after: behind a query that path would
// become part of the query, and behind a fragment it would never be sent. Such a base makes no
// URL and says why once, without a password it holds. A whole URL with its query, to which
// nothing is added, stays as it is.
TEST(TRNURLBuilder, APathAfterAQueryOrAFragmentMakesNoURLAndSaysSo) {
    struct Case {
        std::string base;
        std::string logged;  // empty: a URL is made and nothing is said
    };
    const Case cases[] = {
        {"http://127.0.0.1:1/s?x=1", "http://127.0.0.1:1/s?x=1"},
        {"http://127.0.0.1:1/s/../../etc#frag", "http://127.0.0.1:1/s/../../etc#frag"},
        {"http://127.0.0.1:1?", "http://127.0.0.1:1?"},
        {"http://kim:s3cret@127.0.0.1:1/s?x\n", "http://kim:***@127.0.0.1:1/s?x\\n"},
        {"http://kim:pa/ss@127.0.0.1:1/s?x", "http://kim:***@127.0.0.1:1/s?x"},
        {"http://127.0.0.1:1/s", ""},
        {"http://127.0.0.1:1/s%3Fx%23y", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        LogCapture log;
        auto b = TRNURLBuilder::URLWithBase(c.base);
        b.appendComponent("/spi/v2/");
        b.escapeAndAppendComponent("a b");
        b.appendValue(int64_t{1}, "source");
        if (c.logged.empty()) {
            EXPECT_EQ(b.URL(), c.base + "/spi/v2/a%20b?source=1");
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_FALSE(b.URL().has_value());
            EXPECT_EQ(log.lines(), std::vector<std::string>{
                                       "[Tarnel] The endpoint '" + c.logged +
                                       "' holds a query or a fragment, which no request path "
                                       "can follow: nothing is sent to it"});
        }
    }
    const std::string whole = "http://127.0.0.1:1/s/settings?build_version=1#x";
    LogCapture log;
    EXPECT_EQ(TRNURLBuilder::URLWithBase(whole).URL(), whole);
    EXPECT_TRUE(log.lines().empty());
}

// Each request to an endpoint builds its URL again (every waiting report, every settings
// check): a refused endpoint is said once in a run, not once per request, and each other
// endpoint refused is still named.
TEST(TRNURLBuilder, ARefusedEndpointIsSaidOnceHoweverOftenItIsAsked) {
    const auto refusal = [](const std::string& shown) {
        return "[Tarnel] The endpoint '" + shown +
               "' holds a query or a fragment, which no request path can follow: nothing is "
               "sent to it";
    };
    const auto ask = [](const std::string& base) {
        auto b = TRNURLBuilder::URLWithBase(base);
        b.appendComponent("/sdk-api/v1/reports");
        return b.URL();
    };
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(ask("http://127.0.0.1:1/r?x=1").has_value());
        EXPECT_FALSE(ask("http://kim:s3cret@127.0.0.1:1/s#f").has_value());
        EXPECT_TRUE(ask("http://127.0.0.1:1/r").has_value());
    }
    auto same = TRNURLBuilder::URLWithBase("http://127.0.0.1:1/r?x=1");
    same.appendComponent("/a");
    EXPECT_FALSE(same.URL().has_value());
    EXPECT_FALSE(same.URL().has_value());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               refusal("http://127.0.0.1:1/r?x=1"),
                               refusal("http://kim:***@127.0.0.1:1/s#f"),
                           }));
}

}  // namespace
}  // namespace wv
