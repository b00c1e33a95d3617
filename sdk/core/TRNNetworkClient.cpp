/*
 * Runs HTTP data and download tasks on one URL session and retries each request until the response
 * handler stops asking for another try or the retry limit is reached. The create functions build
 * the session together with a Delegate that passes server-trust challenges to a certificate pinner
 * when certificates were given. Each start method hands retryLoop a factory that makes a fresh
 * task, so every attempt is a new task. Between attempts, runAfterRetryValueFromResponse waits for
 * a delay made from Retry-After, the attempt count and a random jitter. The jitter comes from one
 * process-wide erand48 stream, guarded by a mutex and replaceable for tests.
 */
#include "sdk/core/TRNNetworkClient.h"

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>

#include "platform/dispatch/GlobalQueue.h"
#include "sdk/core/TRNNetworkResponseHandler.h"

namespace wv {

namespace {

// Guards both the test override and the erand48 state, so jitter draws on different threads and
// setUniformSourceForTesting never interleave.
std::mutex gRandomMutex;
std::function<double()> gUniformOverride;

// Returns a value in [0, 1). The state is seeded lazily on the first call from two 32-bit
// random_device draws, and only the low 48 bits of that 64-bit seed reach the three 16-bit words.
// While an override is set, its value is returned and the state is neither seeded nor advanced.
double uniform48() {
    std::lock_guard lock(gRandomMutex);
    if (gUniformOverride) return gUniformOverride();
    static unsigned short state[3] = {0, 0, 0};
    static bool seeded = false;
    if (!seeded) {
        std::random_device device;
        const uint64_t seed = (uint64_t{device()} << 32) ^ device();
        state[0] = static_cast<unsigned short>(seed);
        state[1] = static_cast<unsigned short>(seed >> 16);
        state[2] = static_cast<unsigned short>(seed >> 32);
        seeded = true;
    }
    return erand48(state);
}

}  // namespace

// The session's delegate: server trust goes to the pinner when there is one.
class TRNNetworkClient::Delegate final : public QXURLSessionDelegate {
  public:
    explicit Delegate(std::shared_ptr<TRNCertificatePinner> pinner) : pinner_(std::move(pinner)) {}
    void URLSessionDidReceiveChallenge(QXURLSession&, const net::AuthenticationChallenge& challenge,
                                       net::ChallengeCompletion completion) override {
        // pinner_ is the same object the client holds. It is null when no certificates were given,
        // and then the system's default trust evaluation decides.
        if (pinner_)
            pinner_->handleChallenge(challenge, completion);
        else
            completion(net::ChallengeDisposition::PerformDefaultHandling, nullptr);
    }

  private:
    std::shared_ptr<TRNCertificatePinner> pinner_;
};

std::shared_ptr<TRNNetworkClient> TRNNetworkClient::create() { return createWithQueue(nullptr); }

std::shared_ptr<TRNNetworkClient> TRNNetworkClient::createWithQueue(Executor queue) {
    return createWithQueue(std::move(queue), std::nullopt);
}

std::shared_ptr<TRNNetworkClient> TRNNetworkClient::createWithQueue(
    Executor queue, std::optional<std::vector<net::Certificate>> pinnedCertificates) {
    return createWithSessionConfiguration(QXURLSessionConfiguration::defaultSessionConfiguration(),
                                          std::move(queue), std::move(pinnedCertificates));
}

std::shared_ptr<TRNNetworkClient> TRNNetworkClient::createWithSessionConfiguration(
    std::shared_ptr<QXURLSessionConfiguration> configuration, Executor queue,
    std::optional<std::vector<net::Certificate>> pinnedCertificates) {
    // The client must be owned by a shared_ptr from the start, because retryLoop calls
    // shared_from_this.
    std::shared_ptr<TRNNetworkClient> client(new TRNNetworkClient());
    // An empty certificate vector still makes a pinner. Only nullopt leaves pinner_ null.
    if (pinnedCertificates)
        client->pinner_ = std::make_shared<TRNCertificatePinner>(std::move(*pinnedCertificates));
    client->session_ = QXURLSession::sessionWithConfiguration(
        configuration, std::make_shared<Delegate>(client->pinner_), std::move(queue));
    // Creation fails as a whole when no session can be made, so every returned client has a
    // session_, which invalidateAndCancel and the start methods use without checking.
    if (!client->session_) return nullptr;
    return client;
}

TRNNetworkClient::~TRNNetworkClient() {
    // Lets running tasks finish instead of cancelling them. While a retry is scheduled, its
    // closure holds the client, so this runs only after pending retries are dropped or done.
    if (session_) session_->finishTasksAndInvalidate();
}

void TRNNetworkClient::invalidateAndCancel() { session_->invalidateAndCancel(); }

// The source is global, so it affects every client. An empty function restores erand48.
void TRNNetworkClient::setUniformSourceForTesting(std::function<double()> source) {
    std::lock_guard lock(gRandomMutex);
    gUniformOverride = std::move(source);
}

// Maps [0, 1) onto [min, max). For example, min 2, max 4 and a draw of 0.25 give 2.5.
double TRNNetworkClient::randomDoubleWithMin(double min, double max) {
    return min + uniform48() * (max - min);
}

double TRNNetworkClient::generateRandomJitter() {
    // The bounds are float literals widened to double, so they lie a hair off 0.9 and 1.1. The
    // factor stays within about ±10%.
    return randomDoubleWithMin(static_cast<double>(0.9f), static_cast<double>(1.1f));
}

// With no Retry-After (read as 2) and retryCount 3: base 2, exponent 3, power 8, capped by max(2,
// kMaximumRetryDelay), then jittered to roughly 7.2–8.8 seconds.
double TRNNetworkClient::computeDelayForResponse(const std::optional<net::URLResponse>& response,
                                                 uint64_t retryCount) {
    const double retryAfter = TRNNetworkResponseHandler::retryValueForResponse(response);
    const double base = std::max(2.0, retryAfter);
    // Counts 0 and 1 both give exponent 1, so the first two retries wait about base seconds.
    const double exponent = retryCount == 0 ? 1.0 : static_cast<double>(retryCount);
    const double power =
        std::min(std::pow(base, exponent), std::max(retryAfter, kMaximumRetryDelay));
    return power * generateRandomJitter();
}

void TRNNetworkClient::runAfterRetryValueFromResponse(
    const std::optional<net::URLResponse>& response, uint64_t attempts,
    std::function<void()> block) {
    const double delay = computeDelayForResponse(response, attempts);
    // scheduler_ is an injectable hook. Without it, the block runs on the global queue after the
    // delay.
    if (scheduler_)
        scheduler_(delay, std::move(block));
    else
        GlobalQueue::shared().asyncAfter(delay, std::move(block));
}

template <class Completion, class MakeTask>
void TRNNetworkClient::retryLoop(const net::URLRequest& request, uint64_t limit, uint64_t tries,
                                 Completion completion, MakeTask makeTask) {
    // Captured by every callback, so the client outlives all pending attempts and their scheduled
    // retries.
    auto self = shared_from_this();
    auto task = makeTask(request, [self, request, limit, tries, completion, makeTask](
                                      const auto& result, const auto& response, const auto& error) {
        TRNNetworkResponseHandler::handleCompletedResponse(
            response, request, error, [&](bool retry, const std::optional<net::Error>& verdict) {
                if (!retry) {
                    // A non-retry outcome hands on the task's own result and response, with the
                    // handler's error, which may be set even when a result came back.
                    completion(result, response, verdict);
                    return;
                }
                // tries counts attempts made before this one, starting at 0. With limit 3,
                // attempts run at tries 0, 1, 2 and 3, and the fourth failure reports "gave up
                // after 4 attempts".
                if (tries >= limit) {
                    std::map<std::string, std::any> info;
                    info["retryLimit"] = limit;
                    info[net::kURLErrorFailingURLStringErrorKey] = request.url;
                    // The last outcome is not handed on, but the log line says what it was.
                    info[Error::kLocalizedDescriptionKey] =
                        "gave up after " + std::to_string(tries + 1) + " attempts: " +
                        (verdict ? verdict->localizedDescription() : std::string("no answer"));
                    // The giving-up error replaces the last result and response, with code -6 in
                    // the handler's domain.
                    completion(std::nullopt, std::nullopt,
                               TRNNetworkResponseHandler::errorForCode(-6, std::move(info)));
                    return;
                }
                // The delay uses this attempt's count and the response just received, so a fresh
                // Retry-After governs the wait.
                self->runAfterRetryValueFromResponse(
                    response, tries, [self, request, limit, tries, completion, makeTask] {
                        self->retryLoop(request, limit, tries + 1, completion, makeTask);
                    });
            });
    });
    if (!task) {
        // No task could be made, so completion runs synchronously on the caller's thread with code
        // -3, and nothing is retried.
        completion(std::nullopt, std::nullopt, TRNNetworkResponseHandler::errorForCode(-3));
        return;
    }
    task->resume();
}

void TRNNetworkClient::startDataTaskWithRequest(const net::URLRequest& request,
                                                DataCompletion completion) {
    startDataTaskWithRequest(request, kDefaultRetryLimit, std::move(completion));
}

void TRNNetworkClient::startDataTaskWithRequest(const net::URLRequest& request, uint64_t retryLimit,
                                                DataCompletion completion) {
    startDataTaskWithRequest(request, retryLimit, 0, std::move(completion));
}

void TRNNetworkClient::startDataTaskWithRequest(const net::URLRequest& request, uint64_t retryLimit,
                                                uint64_t tries, DataCompletion completion) {
    // The factory holds its own copy of the session, so retries keep creating tasks on it.
    auto session = session_;
    retryLoop(request, retryLimit, tries, std::move(completion),
              [session](const net::URLRequest& r, DataCompletion done) {
                  return session->dataTaskWithRequest(r, std::move(done));
              });
}

void TRNNetworkClient::startDownloadTaskWithRequest(const net::URLRequest& request,
                                                    DownloadCompletion completion) {
    startDownloadTaskWithRequest(request, kDefaultRetryLimit, std::move(completion));
}

void TRNNetworkClient::startDownloadTaskWithRequest(const net::URLRequest& request,
                                                    uint64_t retryLimit,
                                                    DownloadCompletion completion) {
    startDownloadTaskWithRequest(request, retryLimit, 0, std::move(completion));
}

void TRNNetworkClient::startDownloadTaskWithRequest(const net::URLRequest& request,
                                                    uint64_t retryLimit, uint64_t tries,
                                                    DownloadCompletion completion) {
    auto session = session_;
    retryLoop(request, retryLimit, tries, std::move(completion),
              [session](const net::URLRequest& r, DownloadCompletion done) {
                  return session->downloadTaskWithRequest(r, std::move(done));
              });
}

}  // namespace wv
