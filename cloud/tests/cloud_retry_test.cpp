#include "cloud/CloudRetry.h"

#include <gtest/gtest.h>

#include "platform/dispatch/ManualRunLoop.h"
#include "platform/foundation/Log.h"

namespace wv {
namespace {

using Healing = CloudRetry::Healing;

ck::Error partial(std::vector<ck::ErrorCode> codes) {
    ck::Error error(ck::ErrorCode::PartialFailure, "some records failed");
    for (auto code : codes) error.partialErrors.emplace_back(code);
    return error;
}

// A partial failure waits as long as the worst of its records asks for; a failure without an
// error of the server (a local one) is taken to pass by itself.
TEST(CloudRetryTest, APartialFailureIsAsLastingAsItsWorstRecord) {
    struct Case {
        std::optional<ck::Error> error;
        Healing healing;
    };
    const std::vector<Case> cases = {
        {std::nullopt, Healing::ByItself},
        {ck::Error(ck::ErrorCode::InternalError), Healing::ByItself},
        {ck::Error(ck::ErrorCode::InvalidArguments), Healing::NeedsHelp},
        {ck::Error(ck::ErrorCode::LimitExceeded), Healing::NeedsHelp},
        {partial({ck::ErrorCode::ServiceUnavailable, ck::ErrorCode::NetworkFailure}),
         Healing::ByItself},
        {partial({ck::ErrorCode::ServiceUnavailable, ck::ErrorCode::QuotaExceeded}),
         Healing::NeedsHelp},
        {partial({}), Healing::ByItself},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(CloudRetry::healingOf(cases[i].error), cases[i].healing) << "case " << i;
}

// Two failures of one step reported before its retry (a batch push and the chain's push)
// make one attempt at the first wait, not two, and not a longer wait.
TEST(CloudRetryTest, AFailureReportedWhileAnAttemptWaitsChangesNothing) {
    ManualRunLoop loop;
    LogCapture log;
    CloudRetry retry("push");
    int attempts = 0;
    const ck::Error error(ck::ErrorCode::NetworkFailure);
    retry.failed(error, [&] { ++attempts; });
    loop.advance(0.5);
    retry.failed(error, [&] { attempts += 10; });
    loop.advance(0.5);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "WVCloud push failed: network failure; trying again in 1 s"}));
    retry.failed(error, [&] { ++attempts; });
    EXPECT_TRUE(log.contains("WVCloud push failed: network failure; trying again in 2 s"));
    retry.succeeded();
    loop.advance(5.0);
    EXPECT_EQ(attempts, 1);
    retry.failed(std::nullopt, [&] { ++attempts; }, "the records were not stored");
    EXPECT_TRUE(
        log.contains("WVCloud push failed: the records were not stored; trying again in 1 s"));
}

}  // namespace
}  // namespace wv
