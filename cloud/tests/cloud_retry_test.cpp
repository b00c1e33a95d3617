#include "cloud/CloudRetry.h"

#include <gtest/gtest.h>

#include "platform/dispatch/ManualRunLoop.h"
#include "platform/foundation/Log.h"

namespace wv {
namespace {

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
