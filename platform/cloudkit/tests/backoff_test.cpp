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

}  // namespace
}  // namespace wv::ck
