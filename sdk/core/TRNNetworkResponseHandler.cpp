/*
 * Interprets finished HTTP exchanges for the network client and the operations.
 * handleCompletedResponse is the entry point. A transport error is judged by retryableURLError
 * alone. Otherwise clientResponseType sorts the status into a TRNResponseType, a success is still
 * checked against the request's Accept and Accept-Charset headers, and only temporary trouble and
 * rate limiting ask for a retry. The other functions read headers (Retry-After, X-Request-Id,
 * Content-Type, Content-Length) and build errors whose userInfo carries the type, status, request
 * id, content type and a readable description. None of them keeps state.
 */
#include "sdk/core/TRNNetworkResponseHandler.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/CNumbers.h"
#include "platform/foundation/LogText.h"

namespace wv {

namespace {

// The userInfo key that cancelReasonFromURLError reads its cancel reason from.
constexpr const char* kBackgroundCancelledReasonKey = "NSURLErrorBackgroundTaskCancelledReasonKey";

// The decimal number a text starts with (after blanks): sign, digits, a fraction and an
// exponent; nothing when it starts otherwise. Unlike strtod, "nan", "inf" and hexadecimal are
// not numbers here.
std::optional<double> leadingDecimal(const std::string& text) {
    // "  12.5s" yields 12.5. ".5" yields 0.5. "1e" yields 1, because an exponent without digits is
    // left out of the span. "-", "e5" and "abc" yield nothing.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    // Digits are counted across both the integer and fraction parts, so "." alone or a bare sign
    // is not a number.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
            i = j;
        }
    }
    // Only the matched span, without the leading blanks, is converted.
    return decimalFromText(text.substr(start, i - start).c_str());
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return net::HTTPHeaders::equalNames(a, b);
}

std::string trimmed(const std::string& text) {
    // Trims only spaces and tabs. A text of nothing else becomes empty.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string unquoted(const std::string& text) {
    // Strips quotes only when both ends carry one. A lone quote, as in "\"", is kept.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

// Always returns at least one piece, and keeps empty pieces. "a;b;" gives "a", "b" and "". An
// empty text gives one empty piece.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        pieces.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return pieces;
        start = at + 1;
    }
}

// A 204 or 304 never has a body, and a length of 0 says there is none.
bool carriesNoBody(const net::URLResponse& response) {
    if (response.statusCode == 204 || response.statusCode == 304) return true;
    const auto length = response.headers.value("Content-Length");
    // Only a length that reads exactly "0" after trimming counts, so "00" does not.
    return length && trimmed(*length) == "0";
}

// What an answer that is no success was, in the words the logs print with the error.
std::string answerInWords(const TRNNetworkResponseHandler::Response& response,
                          TRNResponseType type, int status) {
    // A missing or non-HTTP response is reported with status 0 by clientResponseType.
    if (!response || !response->isHTTP) return "the service gave no HTTP answer";
    const std::string answered = "the service answered " + std::to_string(status);
    // A 304 only says that nothing changed since a copy the request named: no redirect.
    if (status == 304) return answered + " (not modified) with no content";
    if (status >= 300 && status < 400) return answered + ", a redirect, which is not followed";
    // Only a Failure with a 2xx status gets here, which is the case of a success whose content
    // type did not match the request.
    if (type == TRNResponseType::Failure && status >= 200 && status < 300) {
        if (carriesNoBody(*response)) return answered + " with no content";
        const auto contentType = response->headers.value("Content-Type");
        return answered + (contentType ? " with a reply of type " + logText(*contentType)
                                       : std::string(" with a reply of no type"));
    }
    return answered;
}

}  // namespace

std::optional<std::string> TRNNetworkResponseHandler::headerForResponse(const Response& response,
                                                                        const std::string& key) {
    // Header lookup is left to the headers' own value(), which is where any case-insensitive
    // matching happens.
    if (!response || !response->isHTTP) return std::nullopt;
    return response->headers.value(key);
}

double TRNNetworkResponseHandler::retryValueForResponse(const Response& response) {
    const auto header = headerForResponse(response, "Retry-After");
    // No header, or no HTTP response, means 2 seconds.
    if (!header) return 2.0;
    const auto value = leadingDecimal(*header);
    // "120" gives 120, "abc" gives 0, "-5" gives 2, "7200" gives 3600. An HTTP-date such as "Wed,
    // ..." does not start with a number and gives 0.
    if (!value) return 0.0;
    if (*value < 0) return 2.0;
    return std::min(*value, kMaximumRetryAfter);
}

bool TRNNetworkResponseHandler::answerHasNoBody(const Response& response) {
    return response && response->isHTTP && carriesNoBody(*response);
}

std::optional<std::string> TRNNetworkResponseHandler::requestIdForResponse(
    const Response& response) {
    return headerForResponse(response, "X-Request-Id");
}

// Read as HTTP writes a media type: the type before the first ";" (blanks and letter case
// aside), then parameters of any spelling ("charset=utf-8", "Charset = \"UTF-8\""), in any
// order. A success with no body has no type to match. Read more strictly, the service's
// answers that it took a report ("application/json;charset=utf-8", a 204) counted as
// failures, and the report was sent again at every launch, for ever.
bool TRNNetworkResponseHandler::contentTypeForResponse(const Response& response,
                                                       const net::URLRequest& request) {
    const auto accept = request.headers.value("Accept");
    // A request that names no Accept type takes any answer.
    if (!accept) return true;
    if (response && response->isHTTP && carriesNoBody(*response)) return true;
    const auto contentType = headerForResponse(response, "Content-Type");
    if (!contentType) return false;
    const std::vector<std::string> pieces = split(*contentType, ';');
    // Only the media type before the first ";" is compared, and the whole trimmed Accept value
    // must equal it. Example: Accept "application/json" matches "Application/JSON;
    // Charset=\"UTF-8\"".
    if (!equalsIgnoringCase(trimmed(pieces[0]), trimmed(*accept))) return false;
    const auto charset = request.headers.value("Accept-Charset");
    // With no Accept-Charset, the type alone decides.
    if (!charset) return true;
    for (size_t i = 1; i < pieces.size(); ++i) {
        const auto equals = pieces[i].find('=');
        if (equals == std::string::npos) continue;
        if (!equalsIgnoringCase(trimmed(pieces[i].substr(0, equals)), "charset")) continue;
        // The first charset parameter decides. In the example above, "\"UTF-8\"" is unquoted to
        // UTF-8 and compared with Accept-Charset "utf-8" ignoring case, so it matches. Parameters
        // without "=" are skipped.
        return equalsIgnoringCase(unquoted(trimmed(pieces[i].substr(equals + 1))),
                                  trimmed(*charset));
    }
    // A reply that names no charset is accepted.
    return true;
}

bool TRNNetworkResponseHandler::retryableURLError(const net::Error& error) {
    // Errors from any other domain are never retried.
    if (error.domain != net::kURLErrorDomain) return false;
    switch (error.code) {
        case -1000:
        case -1002:
        case -1007:
        case -1010:
        case -1012:
        case -1013:
        case -1022:
        case -995:
        case -1100:
        case -1101:
        case -1103:
            return false;
        default:
            // Codes from -1200 to -1206 are not retried either. Every other code in the URL domain
            // is.
            return !(error.code <= -1200 && error.code >= -1206);
    }
}

int64_t TRNNetworkResponseHandler::cancelReasonFromURLError(const net::Error& error) {
    // -1 means no reason: not a cancellation, no reason key, or a value that is not an int64_t.
    if (error.domain != net::kURLErrorDomain || error.code != net::URLError::Cancelled) return -1;
    auto it = error.userInfo.find(kBackgroundCancelledReasonKey);
    if (it == error.userInfo.end()) return -1;
    if (auto* v = std::any_cast<int64_t>(&it->second)) return *v;
    return -1;
}

net::Error TRNNetworkResponseHandler::errorForCode(int64_t code,
                                                   std::map<std::string, std::any> userInfo) {
    return net::Error{kTRNNetworkErrorDomain, code, std::move(userInfo)};
}

std::optional<net::Error> TRNNetworkResponseHandler::errorForResponse(const Response& response,
                                                                      TRNResponseType type,
                                                                      int status) {
    // Failure gives -4, Rejected -5, and both retryable types -1. Success has no error.
    int64_t code = 0;
    switch (type) {
        case TRNResponseType::Success:
            return std::nullopt;
        case TRNResponseType::Failure:
            code = -4;
            break;
        case TRNResponseType::Rejected:
            code = -5;
            break;
        case TRNResponseType::TemporaryTrouble:
        case TRNResponseType::RateLimited:
            code = -1;
            break;
    }
    std::map<std::string, std::any> info;
    info["type"] = static_cast<int64_t>(type);
    info["status_code"] = static_cast<int64_t>(status);
    // Absent headers are stored as empty strings, so every key is always present.
    info["request_id"] = requestIdForResponse(response).value_or("");
    info["content_type"] = headerForResponse(response, "Content-Type").value_or("");
    info[Error::kLocalizedDescriptionKey] = answerInWords(response, type, status);
    return errorForCode(code, std::move(info));
}

// 503 gives TemporaryTrouble, 429 RateLimited, 404 Rejected. Unlisted codes such as 302, 418 or
// 206 give Failure.
TRNResponseType TRNNetworkResponseHandler::responseTypeForStatus(int status) {
    switch (status) {
        case 200:
        case 201:
        case 202:
        case 204:
        case 304:
            return TRNResponseType::Success;
        case 400:
        case 401:
        case 403:
        case 404:
        case 406:
        case 410:
        case 411:
        case 413:
        case 419:
        case 422:
        case 431:
            return TRNResponseType::Rejected;
        case 420:
        case 429:
            return TRNResponseType::RateLimited;
        case 408:
            return TRNResponseType::TemporaryTrouble;
        default:
            return status >= 500 && status <= 599 ? TRNResponseType::TemporaryTrouble
                                                  : TRNResponseType::Failure;
    }
}

void TRNNetworkResponseHandler::clientResponseType(
    const Response& response, const std::function<void(TRNResponseType, int)>& handler) {
    // A missing or non-HTTP response is a Failure with status 0.
    if (!response || !response->isHTTP) {
        handler(TRNResponseType::Failure, 0);
        return;
    }
    handler(responseTypeForStatus(response->statusCode), response->statusCode);
}

void TRNNetworkResponseHandler::handleCompletedResponse(
    const Response& response, const net::URLRequest& request,
    const std::optional<net::Error>& error,
    const std::function<void(bool, const std::optional<net::Error>&)>& block) {
    // A transport error takes precedence over any response that came with it.
    if (error) {
        block(retryableURLError(*error), error);
        return;
    }
    clientResponseType(response, [&](TRNResponseType type, int status) {
        switch (type) {
            case TRNResponseType::Success:
                // A success whose Content-Type does not fit the request is a Failure error, but it
                // is not retried.
                if (contentTypeForResponse(response, request))
                    block(false, std::nullopt);
                else
                    block(false, errorForResponse(response, TRNResponseType::Failure, status));
                break;
            case TRNResponseType::Failure:
            case TRNResponseType::Rejected:
                block(false, errorForResponse(response, type, status));
                break;
            case TRNResponseType::TemporaryTrouble:
            case TRNResponseType::RateLimited:
                // Only these two types retry. The error still travels with the verdict, so the
                // give-up message can quote it.
                block(true, errorForResponse(response, type, status));
                break;
        }
    });
}

}  // namespace wv
