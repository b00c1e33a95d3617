/*
 * Tests the static helpers that judge a finished request. They sort a status code into a response
 * type and check the Content-Type against the request's Accept and Accept-Charset. They also
 * decide which URL errors are worth retrying, read Retry-After, and build errors that carry type,
 * status, request id, content type and a sentence for the log. handleCompletedResponse combines
 * these into exactly one retry/error verdict per response. Each test is table-driven and streams
 * the inputs of a failing case.
 */
#include "sdk/core/TRNNetworkResponseHandler.h"

#include <gtest/gtest.h>

#include "platform/foundation/EachTest.h"

namespace wv {
namespace {

using H = TRNNetworkResponseHandler;
using T = TRNResponseType;

// Builds a response with only the status and headers set; every other field keeps its default.
net::URLResponse response(int status, net::HTTPHeaders headers = {}) {
    net::URLResponse r;
    r.statusCode = status;
    r.headers = std::move(headers);
    return r;
}

TEST(TRNNetworkResponseHandler, StatusCodesSortIntoResponseTypesAtTheirEdges) {
    struct Case {
        int status;
        T type;
    };
    // Each listed code sits next to a neighbour with a different type. 200, 201, 202 and 204
    // succeed while 203 and 205 fail. 304 succeeds while other 3xx codes fail. Selected 4xx codes
    // are Rejected, but 402, 405, 407, 409 and 412 fail. 408 and all of 5xx are TemporaryTrouble.
    // 420 and 429 are RateLimited. 0 and 600 fail.
    const std::vector<Case> cases = {
        {199, T::Failure},
        {200, T::Success},
        {201, T::Success},
        {202, T::Success},
        {203, T::Failure},
        {204, T::Success},
        {205, T::Failure},
        {301, T::Failure},
        {304, T::Success},
        {399, T::Failure},
        {400, T::Rejected},
        {401, T::Rejected},
        {402, T::Failure},
        {403, T::Rejected},
        {404, T::Rejected},
        {405, T::Failure},
        {406, T::Rejected},
        {407, T::Failure},
        {408, T::TemporaryTrouble},
        {409, T::Failure},
        {410, T::Rejected},
        {411, T::Rejected},
        {412, T::Failure},
        {413, T::Rejected},
        {419, T::Rejected},
        {420, T::RateLimited},
        {422, T::Rejected},
        {429, T::RateLimited},
        {431, T::Rejected},
        {499, T::Failure},
        {500, T::TemporaryTrouble},
        {503, T::TemporaryTrouble},
        {599, T::TemporaryTrouble},
        {600, T::Failure},
        {0, T::Failure},
    };
    for (const auto& c : cases) {
        int calls = 0;
        // The callback must run exactly once per case, and it must pass the status back unchanged.
        H::clientResponseType(response(c.status), [&](T type, int status) {
            ++calls;
            EXPECT_EQ(type, c.type) << c.status;
            EXPECT_EQ(status, c.status);
        });
        EXPECT_EQ(calls, 1);
    }
    // A non-HTTP response ignores its status of 200 and is reported as Failure with status 0.
    net::URLResponse other;
    other.isHTTP = false;
    other.statusCode = 200;
    H::clientResponseType(other, [](T type, int status) {
        EXPECT_EQ(type, T::Failure);
        EXPECT_EQ(status, 0);
    });
}

// The media type before the first ";" must be the accepted one, blanks and letter case aside;
// a charset parameter, however it is spelt, must be the accepted charset. A success that
// carries no body (204, or a length of 0) has no type to match: refused, the service's answer
// that it took a report had the report sent again at every launch, for ever.
TEST(TRNNetworkResponseHandler, ContentTypeMustMatchAcceptAndTheCharsetAcceptCharset) {
    struct Case {
        std::optional<std::string> accept;
        std::optional<std::string> acceptCharset;
        std::optional<std::string> contentType;
        bool matches;
        int status = 200;
        std::optional<std::string> contentLength = std::nullopt;
    };
    // With no Accept, any type matches. With Accept but no type, a reply with a body does not
    // match. The media type is compared whole, so "application/jsonp" and "application/json+x"
    // fail. Parameters other than charset are ignored. A quoted or spaced charset value still
    // matches. The charset is checked only when Accept-Charset is set. A body-less 204 or 304, or
    // a Content-Length of 0, matches whatever its type. A length of "2" with no type does not.
    const std::vector<Case> cases = {
        {std::nullopt, "utf-8", "text/html", true},
        {std::nullopt, std::nullopt, std::nullopt, true},
        {"application/json", "utf-8", std::nullopt, false},
        {"application/json", "utf-8", "application/json", true},
        {"application/json", "utf-8", "Application/JSON", true},
        {"application/json", "utf-8", "application/json; charset=UTF-8", true},
        {"application/json", "utf-8", "application/json; charset=utf-8", true},
        {"application/json", "utf-8", "application/json; charset=iso-8859-1", false},
        {"application/json", "utf-8", "text/html", false},
        {"application/json", "utf-8", "text/html; charset=utf-8", false},
        {"application/json", "utf-8", "application/json;charset=utf-8", true},
        {"application/json", "utf-8", "application/json;  charset=utf-8", true},
        {"application/json", "utf-8", "application/json; Charset=utf-8", true},
        {"application/json", "utf-8", " application/json ; charset = \"UTF-8\" ", true},
        {"application/json", "utf-8", "application/json; version=2; charset=utf-8", true},
        {"application/json", "utf-8", "application/json;", true},
        {"application/json", "utf-8", "application/json;charset=latin1", false},
        {"application/json", "utf-8", "application/jsonp; charset=utf-8", false},
        {"application/json", "utf-8", "application/json+x", false},
        {"application/json", std::nullopt, "application/json; charset=latin1", true},
        // Nothing to match without a body.
        {"application/json", "utf-8", std::nullopt, true, 204},
        {"application/json", "utf-8", std::nullopt, true, 304},
        {"application/json", "utf-8", std::nullopt, true, 200, "0"},
        {"application/json", "utf-8", std::nullopt, false, 200, "2"},
        {"application/json", "utf-8", "text/html", true, 204},
    };
    for (const auto& c : cases) {
        net::URLRequest request("http://h/");
        if (c.accept) request.headers.set("Accept", *c.accept);
        if (c.acceptCharset) request.headers.set("Accept-Charset", *c.acceptCharset);
        net::HTTPHeaders headers;
        if (c.contentType) headers.set("Content-Type", *c.contentType);
        if (c.contentLength) headers.set("Content-Length", *c.contentLength);
        // Status, Accept, Content-Type and length are streamed so the failing row can be found.
        EXPECT_EQ(H::contentTypeForResponse(response(c.status, headers), request), c.matches)
            << c.status << " " << c.accept.value_or("-") << " / " << c.contentType.value_or("-")
            << " / length " << c.contentLength.value_or("-");
    }
}

TEST(TRNNetworkResponseHandler, OnlyURLErrorsOutsideTheFatalListAreRetryable) {
    // Every code on the fatal list is refused. All other URL-domain codes, including -999 and -1,
    // are retryable.
    const std::vector<int64_t> fatal = {-1000, -1002, -1007, -1010, -1012, -1013,
                                        -1022, -995,  -1100, -1101, -1103, -1200,
                                        -1201, -1202, -1203, -1204, -1205, -1206};
    const std::vector<int64_t> retryable = {-999,  -1001, -1003, -1004, -1005, -1009, -1011,
                                            -1017, -1102, -1199, -1207, -3003, -1};
    for (int64_t code : fatal)
        EXPECT_FALSE(H::retryableURLError({net::kURLErrorDomain, code, {}})) << code;
    for (int64_t code : retryable)
        EXPECT_TRUE(H::retryableURLError({net::kURLErrorDomain, code, {}})) << code;
    // The same code as the URL timeout is refused in another domain, so the domain decides before
    // the code does.
    EXPECT_FALSE(H::retryableURLError({kTRNNetworkErrorDomain, -1001, {}}));
    EXPECT_FALSE(H::retryableURLError({"NSPOSIXErrorDomain", 54, {}}));
}

TEST(TRNNetworkResponseHandler, RetryAfterReadsADecimalPrefixWithinBounds) {
    struct Case {
        std::optional<std::string> header;
        double seconds;
    };
    // With no header the default is 2. "-5" also gives 2, but "-0" gives 0. Text that has no
    // leading decimal number ("abc", "", "nan", "inf", "0x10") gives 0. Leading blanks are skipped
    // and trailing text is ignored: "12abc" gives 12 and " 3.5 s" gives 3.5. Anything above 3600,
    // including an overflowing "1e999", is capped at 3600.
    const std::vector<Case> cases = {
        {std::nullopt, 2.0}, {"10", 10.0},      {" 3.5 s", 3.5},  {"1", 1.0},      {"-5", 2.0},
        {"abc", 0.0},        {"", 0.0},         {"nan", 0.0},     {"inf", 0.0},    {"0x10", 0.0},
        {"1e308", 3600.0},   {"1e999", 3600.0}, {"7200", 3600.0}, {"12abc", 12.0}, {"-0", 0.0},
    };
    // A server writes its fractions with a point, whatever the learner's locale.
    test::inEitherNumberNotation([&] {
        // Each case runs under both number notations, so "3.5" must be read with a point either
        // way.
        for (const auto& c : cases) {
            net::HTTPHeaders headers;
            if (c.header) headers.set("Retry-After", *c.header);
            EXPECT_DOUBLE_EQ(H::retryValueForResponse(response(503, headers)), c.seconds)
                << c.header.value_or("(none)");
        }
    });
    // No response at all yields the same 2-second default as a missing header.
    EXPECT_DOUBLE_EQ(H::retryValueForResponse(std::nullopt), 2.0);
}

TEST(TRNNetworkResponseHandler, ErrorsCarryTypeStatusRequestIdAndContentType) {
    auto r = response(503, {{"X-Request-Id", "abc"}, {"Content-Type", "text/html"}});
    struct Case {
        T type;
        int64_t code;
    };
    // Failure maps to -4 and Rejected to -5, while TemporaryTrouble and RateLimited share -1. The
    // type itself is stored as its integer value.
    for (const auto& c : std::vector<Case>{{T::Failure, -4},
                                           {T::Rejected, -5},
                                           {T::TemporaryTrouble, -1},
                                           {T::RateLimited, -1}}) {
        auto e = H::errorForResponse(r, c.type, 503);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->domain, "TRNNetworkError");
        EXPECT_EQ(e->code, c.code);
        EXPECT_EQ(std::any_cast<int64_t>(e->userInfo.at("type")), static_cast<int64_t>(c.type));
        EXPECT_EQ(std::any_cast<int64_t>(e->userInfo.at("status_code")), 503);
        EXPECT_EQ(std::any_cast<std::string>(e->userInfo.at("request_id")), "abc");
        EXPECT_EQ(std::any_cast<std::string>(e->userInfo.at("content_type")), "text/html");
    }
    // A Success type produces no error.
    EXPECT_FALSE(H::errorForResponse(r, T::Success, 200));
    // Missing headers become empty strings rather than absent keys, so at() finds both entries.
    auto bare = H::errorForResponse(response(404), T::Rejected, 404);
    EXPECT_EQ(std::any_cast<std::string>(bare->userInfo.at("request_id")), "");
    EXPECT_EQ(std::any_cast<std::string>(bare->userInfo.at("content_type")), "");
}

// What an answer that is no success was goes to the log in words: a success-range answer that
// carries nothing (a 204, a length of 0) has no content, not a type of its own; a 304 says
// nothing changed, and is no redirect.
TEST(TRNNetworkResponseHandler, AFailedAnswerIsSaidInWords) {
    struct Case {
        int status;
        net::HTTPHeaders headers;
        T type;
        std::string words;
    };
    // A body-less 204, or a 200 with length 0, says "with no content". A typed 200 names its type.
    // A 302 is called an unfollowed redirect. A 304 is called not modified. A rejection gives only
    // the status.
    const std::vector<Case> cases = {
        {204, {}, T::Failure, "the service answered 204 with no content"},
        {200, {{"Content-Length", "0"}}, T::Failure, "the service answered 200 with no content"},
        {200, {{"Content-Type", "text/plain"}}, T::Failure,
         "the service answered 200 with a reply of type text/plain"},
        {302, {}, T::Failure, "the service answered 302, a redirect, which is not followed"},
        {304, {}, T::Failure, "the service answered 304 (not modified) with no content"},
        {404, {}, T::Rejected, "the service answered 404"},
    };
    for (const auto& c : cases) {
        const auto e = H::errorForResponse(response(c.status, c.headers), c.type, c.status);
        ASSERT_TRUE(e) << c.status;
        EXPECT_EQ(std::any_cast<std::string>(e->userInfo.at(Error::kLocalizedDescriptionKey)),
                  c.words);
    }
}

TEST(TRNNetworkResponseHandler, CompletedResponsesGiveOneVerdict) {
    // Every case is judged against a request that accepts JSON in UTF-8.
    net::URLRequest json("http://h/");
    json.headers.set("Accept", "application/json");
    json.headers.set("Accept-Charset", "utf-8");
    struct Case {
        std::string name;
        std::optional<net::URLResponse> response;
        std::optional<net::Error> transport;
        bool retry;
        std::optional<int64_t> code;
    };
    // A JSON 200, a 204 and a typed 304 give no error. A 200 with no type and a 203 give -4
    // without retry. A 404 gives -5. A 408 and a 429 retry with -1. A transport error passes its
    // own code through, retrying a timeout (-1001) but not -1202 or -1206.
    const std::vector<Case> cases = {
        {"json", response(200, {{"Content-Type", "application/json; charset=utf-8"}}), std::nullopt,
         false, std::nullopt},
        {"no content type", response(200), std::nullopt, false, -4},
        {"204 without a type", response(204), std::nullopt, false, std::nullopt},
        {"304", response(304, {{"Content-Type", "application/json"}}), std::nullopt, false,
         std::nullopt},
        {"203", response(203, {{"Content-Type", "application/json"}}), std::nullopt, false, -4},
        {"404", response(404), std::nullopt, false, -5},
        {"408", response(408), std::nullopt, true, -1},
        {"429", response(429), std::nullopt, true, -1},
        {"timeout", std::nullopt, net::Error{net::kURLErrorDomain, -1001, {}}, true, -1001},
        {"untrusted", std::nullopt, net::Error{net::kURLErrorDomain, -1202, {}}, false, -1202},
        {"client certificate", std::nullopt, net::Error{net::kURLErrorDomain, -1206, {}}, false,
         -1206},
    };
    for (const auto& c : cases) {
        int calls = 0;
        H::handleCompletedResponse(
            c.response, json, c.transport, [&](bool retry, const std::optional<net::Error>& error) {
                ++calls;
                EXPECT_EQ(retry, c.retry) << c.name;
                EXPECT_EQ(error ? std::optional(error->code) : std::nullopt, c.code) << c.name;
            });
        // Exactly one verdict per response, whatever path produced it.
        EXPECT_EQ(calls, 1) << c.name;
    }
    // The type-1 error of a mismatched success carries the real status.
    H::handleCompletedResponse(response(200), json, std::nullopt, [](bool, const auto& error) {
        ASSERT_TRUE(error);
        // The status is the response's 200, not a placeholder.
        EXPECT_EQ(std::any_cast<int64_t>(error->userInfo.at("status_code")), 200);
        EXPECT_EQ(std::any_cast<int64_t>(error->userInfo.at("type")), 1);
    });
}

TEST(TRNNetworkResponseHandler, CancelReasonComesOnlyFromACancelledURLError) {
    // The reason is read from the user info only for code -999. Without the key, or with any other
    // code, the result is -1.
    EXPECT_EQ(
        H::cancelReasonFromURLError({net::kURLErrorDomain,
                                     -999,
                                     {{"NSURLErrorBackgroundTaskCancelledReasonKey", int64_t{2}}}}),
        2);
    EXPECT_EQ(H::cancelReasonFromURLError({net::kURLErrorDomain, -999, {}}), -1);
    EXPECT_EQ(
        H::cancelReasonFromURLError({net::kURLErrorDomain,
                                     -1001,
                                     {{"NSURLErrorBackgroundTaskCancelledReasonKey", int64_t{2}}}}),
        -1);
}

}  // namespace
}  // namespace wv
