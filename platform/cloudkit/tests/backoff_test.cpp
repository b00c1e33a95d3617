#include "platform/cloudkit/Backoff.h"

#include <gtest/gtest.h>

namespace wv::ck {
namespace {

using Healing = Backoff::Healing;

Error partial(std::vector<ErrorCode> codes) {
    Error error(ErrorCode::PartialFailure, "some records failed");
    for (auto code : codes) error.partialErrors.emplace_back(code);
    return error;
}

// A partial failure waits as long as the worst of its records asks for; a failure without an
// error of the server (a local one) is taken to pass by itself.
TEST(BackoffTest, APartialFailureIsAsLastingAsItsWorstRecord) {
    struct Case {
        std::optional<Error> error;
        Healing healing;
    };
    const std::vector<Case> cases = {
        {std::nullopt, Healing::ByItself},
        {Error(ErrorCode::InternalError), Healing::ByItself},
        {Error(ErrorCode::InvalidArguments), Healing::NeedsHelp},
        {Error(ErrorCode::LimitExceeded), Healing::NeedsHelp},
        {partial({ErrorCode::ServiceUnavailable, ErrorCode::NetworkFailure}), Healing::ByItself},
        {partial({ErrorCode::ServiceUnavailable, ErrorCode::QuotaExceeded}), Healing::NeedsHelp},
        {partial({}), Healing::ByItself},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Backoff::healingOf(cases[i].error), cases[i].healing) << "case " << i;
}

// The waits of failures in a row, and whether an attempt is due just before and at the end of
// each: a cause of the other kind waits as the first failure of its kind does.
TEST(BackoffTest, EachKindOfCauseCountsItsOwnFailuresInARow) {
    const Error network(ErrorCode::NetworkFailure);
    const Error refused(ErrorCode::NotAuthenticated);
    struct Case {
        std::vector<std::optional<Error>> failures;  // a success where nullopt is `succeeded`
        std::vector<double> waits;
    };
    const std::vector<Case> cases = {
        {{network, network, network}, {1, 2, 4}},
        {{refused, refused, refused}, {5, 10, 20}},
        {{network, network, network, refused}, {1, 2, 4, 5}},
        {{refused, refused, network, network}, {5, 10, 1, 2}},
        {{network, refused, network, refused}, {1, 5, 1, 5}},
        {{refused, refused, std::nullopt, refused}, {5, 10, 0, 5}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        double now = 100;
        Backoff backoff([&] { return now; });
        std::vector<double> waits;
        for (const auto& failure : cases[i].failures) {
            if (!failure) {
                backoff.succeeded();
                waits.push_back(0);
                continue;
            }
            const double wait = backoff.failed(failure);
            waits.push_back(wait);
            now += wait - 0.5;
            EXPECT_FALSE(backoff.due()) << "case " << i;
            now += 0.5;
            EXPECT_TRUE(backoff.due()) << "case " << i;
        }
        EXPECT_EQ(waits, cases[i].waits) << "case " << i;
    }
}

}  // namespace
}  // namespace wv::ck
