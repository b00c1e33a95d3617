#include "sdk/crash/report/QXNetworkClient.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/net/Error.h"
#include "sdk/core/QXURLSessionConfiguration.h"
#include "sdk/core/TRNNetworkResponseHandler.h"
#include "sdk/core/Tarnel.h"
#include "sdk/crash/context/QXApplication.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/report/QXFileManager.h"
#include "sdk/core/TRNItemClaim.h"
#include "sdk/crash/report/ReportDebug.h"

namespace wv {
namespace {

bool isReadableFile(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), R_OK) == 0;
}

// The hold on a package for its upload; none, and a line, when another run holds it.
bool claimForUpload(const std::string& path, std::shared_ptr<TRNItemClaim>& claim) {
    TRNItemClaim::Outcome outcome;
    claim = TRNItemClaim::claim(path, &outcome);
    if (outcome != TRNItemClaim::Outcome::Held) return true;
    Log::system("[Quellix:Crash:Client] Another run is uploading " +
                logText(std::filesystem::path(path).filename().native()) + ", skipping");
    return false;
}

net::Error missingFileError(const std::string& path) {
    net::Error error;
    error.domain = QXNetworkClient::kErrorDomain;
    error.code = QXNetworkClient::kMissingFileErrorCode;
    error.userInfo = {{"path", path}};
    return error;
}

// The synchronous path's session: it answers challenges only, with the client's pinner, from
// a queue that is not the client's.
class PinningDelegate final : public QXURLSessionDelegate {
  public:
    explicit PinningDelegate(std::shared_ptr<TRNCertificatePinner> pinner)
        : pinner_(std::move(pinner)) {}
    void URLSessionDidReceiveChallenge(QXURLSession&, const net::AuthenticationChallenge& challenge,
                                       net::ChallengeCompletion completion) override {
        pinner_->handleChallenge(challenge, completion);
    }

  private:
    std::shared_ptr<TRNCertificatePinner> pinner_;
};

// Whether the service took the report: a status that it gives for a report it took (a 2xx of
// its own type), come once the whole report had gone. A status it gave before it had the whole
// report says nothing of bytes it never got.
bool serviceTookTheReport(const QXURLSessionTask& task,
                          const std::optional<net::URLResponse>& response) {
    if (!response || !response->isHTTP || response->statusCode < 200 ||
        response->statusCode >= 300 || !task.sentWholeBodyBeforeResponse())
        return false;
    bool taken = false;
    TRNNetworkResponseHandler::handleCompletedResponse(
        response, task.originalRequest(), std::nullopt,
        [&](bool retry, const std::optional<net::Error>& error) { taken = !retry && !error; });
    return taken;
}

}  // namespace

// The session holds its delegate strongly; this keeps the client out of that cycle.
class QXNetworkClient::SessionDelegate final : public QXURLSessionDelegate {
  public:
    explicit SessionDelegate(std::weak_ptr<QXNetworkClient> client) : client_(std::move(client)) {}
    void URLSessionDidBecomeInvalidWithError(QXURLSession&,
                                             const std::optional<net::Error>& error) override {
        if (auto c = client_.lock()) c->URLSessionDidBecomeInvalidWithError(error);
    }
    void URLSessionDidReceiveChallenge(QXURLSession&, const net::AuthenticationChallenge& challenge,
                                       net::ChallengeCompletion completion) override {
        if (auto c = client_.lock()) {
            c->URLSessionDidReceiveChallenge(challenge, std::move(completion));
        } else {
            completion(net::ChallengeDisposition::CancelAuthenticationChallenge, nullptr);
        }
    }
    void URLSessionDataTaskDidReceiveResponse(QXURLSession&, QXURLSessionTask& task,
                                              const net::URLResponse& response,
                                              std::function<void(int)> completion) override {
        completion(1);
        if (auto c = client_.lock()) c->URLSessionTaskDidReceiveResponse(task, response);
    }
    void URLSessionTaskDidCompleteWithError(QXURLSession&, QXURLSessionTask& task,
                                            const std::optional<net::Error>& error) override {
        if (auto c = client_.lock()) c->URLSessionTaskDidCompleteWithError(task, error);
    }

  private:
    std::weak_ptr<QXNetworkClient> client_;
};

std::shared_ptr<QXNetworkClient> QXNetworkClient::create(
    std::shared_ptr<OperationQueue> queue, std::shared_ptr<QXFileManager> fileManager,
    std::weak_ptr<QXNetworkClientDelegate> delegate) {
    std::shared_ptr<QXNetworkClient> client(
        new QXNetworkClient(std::move(queue), std::move(fileManager), std::move(delegate)));
    if (auto d = client->delegate())
        client->canUseBackgroundSession_ = d->networkClientCanUseBackgroundSessions(*client);
    if (!client->supportsBackgroundRequests()) {
        debugLog(
            "[Quellix:Crash:Client] Background session uploading not supported, asynchronous "
            "uploading will be used");
    }
    return client;
}

QXNetworkClient::QXNetworkClient(std::shared_ptr<OperationQueue> queue,
                                 std::shared_ptr<QXFileManager> fileManager,
                                 std::weak_ptr<QXNetworkClientDelegate> delegate)
    : queue_(std::move(queue)),
      fileManager_(std::move(fileManager)),
      delegate_(std::move(delegate)),
      certPinner_(pinner()) {}

QXNetworkClient::~QXNetworkClient() = default;

std::shared_ptr<TRNCertificatePinner> QXNetworkClient::pinner() {
    return std::make_shared<TRNCertificatePinner>(TRNPinnedCertificates());
}

bool QXNetworkClient::NSURLSessionAvailable() { return QXURLSession::NSURLSessionShouldBeUsed(); }

// A background request needs a background session, and this system has none to give.
bool QXNetworkClient::supportsBackgroundRequests() const {
    if (QXApplicationIsExtension()) return false;
    if (!NSURLSessionAvailable()) return false;
    if (!QXURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
            kBackgroundSessionIdentifier))
        return false;
    return canUseBackgroundSession_;
}

void QXNetworkClient::onQueue(std::function<void(QXNetworkClient&)> work) {
    std::weak_ptr<QXNetworkClient> weak = weak_from_this();
    queue_->addOperation([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

std::shared_ptr<QXURLSession> QXNetworkClient::session() {
    if (session_) return session_;
    std::shared_ptr<QXURLSessionConfiguration> configuration;
    if (supportsBackgroundRequests())
        configuration = QXURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
            kBackgroundSessionIdentifier);
    if (!configuration) configuration = QXURLSessionConfiguration::defaultSessionConfiguration();
    if (configuration) {
        std::weak_ptr<OperationQueue> queue = queue_;
        session_ = QXURLSession::sessionWithConfiguration(
            configuration, std::make_shared<SessionDelegate>(weak_from_this()),
            [queue](std::function<void()> block) {
                if (auto q = queue.lock()) q->addOperation(std::move(block));
            });
    }
    if (!session_) Log::system("[Quellix:Crash:Client] Failed to initialize");
    return session_;
}

std::string QXNetworkClient::rootPath() const { return fileManager_->rootPath().string(); }

std::string QXNetworkClient::absolutePathForRelativeTaskPath(const std::string& description) const {
    return rootPath() + "/" + description;
}

std::optional<std::string> QXNetworkClient::relativeTaskPathForAbsolutePath(
    const std::string& path) const {
    const std::string root = rootPath();
    const std::string prefix = root + "/";
    // Only a leading root counts: a root that merely appears later in the path is part of a
    // name, and taking it out would point the task at another file.
    if (root.empty() || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
        QXLogWarn("Error: path '%s' is not at the root '%s'", path.c_str(), root.c_str());
        return std::nullopt;
    }
    return path.substr(prefix.size());
}

bool QXNetworkClient::taskArrayHasTaskMatchingDescription(
    const std::vector<std::string>& descriptions, const std::string& description) {
    for (const auto& d : descriptions)
        if (d == description) return true;
    return false;
}

void QXNetworkClient::checkForExistingTaskMatchingDescription(const std::string& description,
                                                              CheckCompletion completion) {
    onQueue([description, completion = std::move(completion)](QXNetworkClient& c) {
        std::vector<std::string> descriptions;
        for (const auto& [d, transfer] : c.transfers_) descriptions.push_back(d);
        for (const auto& waiting : c.waiting_) descriptions.push_back(waiting.description);
        completion(taskArrayHasTaskMatchingDescription(descriptions, description));
    });
}

void QXNetworkClient::startUploadRequest(const net::URLRequest& request,
                                         const std::string& filePath, bool immediately,
                                         std::shared_ptr<TRNItemClaim> claim) {
    if (immediately) {
        startImmediateUploadRequest(request, filePath, std::move(claim));
        return;
    }
    const auto description = relativeTaskPathForAbsolutePath(filePath);
    if (!description) return;  // a task without a description could never be tied to its file
    std::weak_ptr<QXNetworkClient> weak = weak_from_this();
    checkForExistingTaskMatchingDescription(
        *description, [weak, request, filePath, claim](bool exists) {
            auto self = weak.lock();
            if (!self) return;
            if (exists) {
                debugLog(
                    "[Quellix:Crash:Client] A task currently exists for this upload, skipping");
                return;
            }
            self->startNewUploadRequest(request, filePath, claim);
        });
}

void QXNetworkClient::startImmediateUploadRequest(const net::URLRequest& request,
                                                  const std::string& filePath,
                                                  std::shared_ptr<TRNItemClaim> claim) {
    if (supportsBackgroundRequests()) {
        onQueue([request, filePath, claim](QXNetworkClient& c) {
            c.startNewUploadRequest(request, filePath, claim);
        });
        return;
    }
    if (!isReadableFile(filePath)) {
        QXLogWarn("Error: file unreadable");
        return;
    }
    // Held until the package was deleted or kept, after the delegate's call.
    if (!claim && !claimForUpload(filePath, claim)) return;
    net::URLRequest copy = request;
    copy.bodyFile = filePath;
    const auto response = sendSynchronously(copy);
    // Judged as the other path judges a reply, content type included: a success one path
    // refuses must not delete the package on the other (a page of HTML that a portal answers
    // with), nor one it takes keep it there for ever.
    bool success = false;
    // A reply that failed after the service took the report comes back as its head alone.
    TRNNetworkResponseHandler::handleCompletedResponse(
        response, copy, std::nullopt,
        [&](bool retry, const std::optional<net::Error>& error) { success = !retry && !error; });
    if (!success) return;  // the package stays for a later launch
    reportFinished(filePath, std::nullopt);
}

// The caller's thread waits; the session's events run on a queue of the session's own, so
// the wait cannot hold up its own challenge even when the caller is the work queue.
std::optional<net::URLResponse> QXNetworkClient::sendSynchronously(const net::URLRequest& request) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<net::URLResponse> response;
        std::weak_ptr<QXURLSessionTask> task;  // not held: the task holds this
    };
    auto outcome = std::make_shared<Outcome>();
    auto configuration = QXURLSessionConfiguration::ephemeralSessionConfiguration();
    auto session = QXURLSession::sessionWithConfiguration(
        configuration, std::make_shared<PinningDelegate>(certPinner_),
        QXURLSession::newDefaultDelegateQueue());
    if (!session) return std::nullopt;
    auto task = session->dataTaskWithRequest(
        request, [outcome](const std::optional<std::string>&,
                           const std::optional<net::URLResponse>& response,
                           const std::optional<net::Error>& error) {
            std::lock_guard lock(outcome->mutex);
            // A reply cut off after its head is no reply the server stands by, unless the
            // server had taken the whole report when it answered: then only the reply failed.
            const auto task = outcome->task.lock();
            if (!error || (net::endsOnlyTheReply(*error) && task &&
                           serviceTookTheReport(*task, response)))
                outcome->response = response;
            outcome->finished = true;
            outcome->done.notify_all();
        });
    if (!task) return std::nullopt;
    {
        std::lock_guard lock(outcome->mutex);
        outcome->task = task;
    }
    // The request's timeout bounds the whole exchange, not only each silence: a server that
    // trickles its reply a byte at a time would otherwise hold the caller, the main thread
    // of a starting application, for as long as it likes.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, request.timeoutInterval)));
    task->resume();
    bool finished = false;
    bool leftUnread = false;
    while (!finished) {
        // The task says nothing of its head before its end; it is looked at while waiting,
        // and once the service took the report, the rest of the reply is not waited for.
        const auto look = std::min(deadline, std::chrono::steady_clock::now() +
                                                 std::chrono::milliseconds(50));
        {
            std::unique_lock lock(outcome->mutex);
            finished = outcome->done.wait_until(lock, look, [&] { return outcome->finished; });
        }
        if (finished || std::chrono::steady_clock::now() >= deadline) break;
        if (!leftUnread && serviceTookTheReport(*task, task->response())) {
            leftUnread = true;
            task->cancel();
        }
    }
    if (!finished) {
        session->invalidateAndCancel();
        Log::system("[Quellix:Crash:Client] The urgent upload did not finish within its " +
                    std::to_string(int(request.timeoutInterval)) +
                    " s; the report waits for a later launch");
        return std::nullopt;
    }
    session->finishTasksAndInvalidate();
    return outcome->response;
}

void QXNetworkClient::startNewUploadRequest(const net::URLRequest& request,
                                            const std::string& filePath,
                                            std::shared_ptr<TRNItemClaim> claim) {
    if (!isReadableFile(filePath)) {
        onQueue([filePath](QXNetworkClient& c) {
            c.reportFinished(filePath, missingFileError(filePath));
        });
        return;
    }
    const auto description = relativeTaskPathForAbsolutePath(filePath);
    if (!description) return;
    if (transfers_.size() >= kMaximumUploadsUnderWay && !transfers_.contains(*description)) {
        // Waiting unclaimed: should another run take the package meanwhile, its claim decides
        // who sends it when its turn comes, and the package still goes once.
        waiting_.push_back(Waiting{*description, request, filePath});
        return;
    }
    if (!claim && !claimForUpload(filePath, claim)) return;
    auto s = session();
    auto task = s ? s->uploadTaskWithRequest(request, filePath) : nullptr;
    if (!task) return;  // logged by session(); the file stays for a later launch
    transfers_[*description] = Transfer{s, task, request, std::move(claim)};
    task->resume();
}

std::shared_ptr<TRNItemClaim> QXNetworkClient::endTransfer(const std::string& description) {
    std::shared_ptr<TRNItemClaim> claim;
    auto it = transfers_.find(description);
    if (it == transfers_.end()) return claim;
    claim = std::move(it->second.claim);
    transfers_.erase(it);
    return claim;
}

void QXNetworkClient::attemptToReconnectBackgroundSessionWithCompletionBlock(
    std::function<void()> block) {
    if (!block) return;
    if (supportsBackgroundRequests()) {
        MainQueue::shared().async(std::move(block));
        return;
    }
    block();
}

void QXNetworkClient::setBackgroundCompletionHandler(std::function<void()> handler) {
    onQueue([handler = std::move(handler)](QXNetworkClient& c) {
        c.backgroundCompletionHandler_ = handler;
    });
}

void QXNetworkClient::URLSessionDidBecomeInvalidWithError(const std::optional<net::Error>& error) {
    debugLog("[Quellix:Crash:Client] session became invalid: " +
             (error ? error->description() : std::string("(null)")));
}

// Debug mode changes what the kit says, never whom it trusts.
void QXNetworkClient::URLSessionDidReceiveChallenge(const net::AuthenticationChallenge& challenge,
                                                    net::ChallengeCompletion completion) {
    certPinner_->handleChallenge(challenge, completion);
}

void QXNetworkClient::URLSessionDidFinishEventsForBackgroundURLSession() {
    auto handler = backgroundCompletionHandler_;
    if (!handler) {
        Log::system("[Quellix:Crash:Client] background callback is nil?");
        return;
    }
    std::weak_ptr<QXNetworkClient> weak = weak_from_this();
    MainQueue::shared().async([weak, handler] {
        handler();
        if (auto self = weak.lock())
            self->onQueue([](QXNetworkClient& c) { c.backgroundCompletionHandler_ = nullptr; });
    });
}

// Nothing of a reply but its head is read: once the service took the report, the rest of the
// reply is not waited for. One that never ends held the report for the idle timeout and then
// sent it again, up to eleven times a run; one still going when the program quit left it to
// be sent at the next launch.
void QXNetworkClient::URLSessionTaskDidReceiveResponse(QXURLSessionTask& task,
                                                       const net::URLResponse& response) {
    if (!serviceTookTheReport(task, response)) return;
    for (const auto& [d, transfer] : transfers_) {
        if (transfer.task.get() == &task) {
            task.cancel();
            return;
        }
    }
}

void QXNetworkClient::URLSessionTaskDidCompleteWithError(
    QXURLSessionTask& task, const std::optional<net::Error>& reported) {
    std::string description;
    net::URLRequest request;
    for (const auto& [d, transfer] : transfers_) {
        if (transfer.task.get() == &task) {
            description = d;
            request = transfer.request;
            break;
        }
    }
    if (description.empty()) return;  // not a task of this client
    const auto response = task.response();
    // Judged on its head alone, as if the reply had ended well: a reply that failed after
    // the service took the report (cut, timed out, too long, or left unread) says nothing
    // against the report.
    std::optional<net::Error> error = reported;
    if (error && net::endsOnlyTheReply(*error) && serviceTookTheReport(task, response)) {
        if (error->code != net::URLError::Cancelled)
            Log::system("[Quellix:Crash:Client] The service took " + description +
                        "; only its reply failed: " + error->description());
        error.reset();
    }
    bool retry = false;
    std::optional<net::Error> outcome;
    TRNNetworkResponseHandler::handleCompletedResponse(
        response, task.originalRequest(), error,
        [&](bool r, const std::optional<net::Error>& e) {
            retry = r;
            outcome = e;
        });
    if (retry) {
        restartTask(description, request, response, outcome);
        return;
    }
    {
        const auto claim = endTransfer(description);
        handleTaskDescriptionCompletedWithError(description, outcome);
    }
    startWaitingUploads();
}

void QXNetworkClient::startWaitingUploads() {
    while (!waiting_.empty() && transfers_.size() < kMaximumUploadsUnderWay) {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        startNewUploadRequest(next.request, next.filePath);
    }
}

void QXNetworkClient::runAfterRetryValueFromResponse(
    const std::optional<net::URLResponse>& response, std::function<void()> block) {
    // Never sooner than any other retry of the SDK: a Retry-After of 0, a date or garbage
    // (read as 0) would otherwise send the whole report again at once until the restarts run
    // out.
    const double delay =
        std::max(kMinimumRestartDelay, TRNNetworkResponseHandler::retryValueForResponse(response));
    // Timed like QXUtilityAddOperationAfterDelay, but a client gone meanwhile drops the block
    // instead of leaving it a queue that no longer exists.
    std::weak_ptr<OperationQueue> queue = queue_;
    GlobalQueue::shared().asyncAfter(delay, [queue, block = std::move(block)] {
        if (auto q = queue.lock()) q->addOperation(block);
    });
}

void QXNetworkClient::restartTask(const std::string& description, const net::URLRequest& request,
                                  const std::optional<net::URLResponse>& response,
                                  const std::optional<net::Error>& error) {
    if (++restarts_[description] > kMaximumRestartsPerFile) {
        {
            const auto claim = endTransfer(description);
            handleTaskDescriptionCompletedWithError(description, error);
        }
        startWaitingUploads();
        return;
    }
    // The entry stays, without a task, so that a request for the same file while the restart
    // waits starts nothing.
    transfers_[description].task.reset();
    std::weak_ptr<QXNetworkClient> weak = weak_from_this();
    runAfterRetryValueFromResponse(response, [weak, description, request] {
        auto self = weak.lock();
        if (!self) return;
        // The file stays claimed from one attempt to the next.
        auto claim = self->endTransfer(description);
        self->startNewUploadRequest(request, self->absolutePathForRelativeTaskPath(description),
                                    std::move(claim));
        self->startWaitingUploads();  // the restart may have started nothing (its file gone)
    });
}

void QXNetworkClient::handleTaskDescriptionCompletedWithError(
    const std::string& description, const std::optional<net::Error>& error) {
    reportFinished(absolutePathForRelativeTaskPath(description), error);
}

void QXNetworkClient::reportFinished(const std::string& path,
                                     const std::optional<net::Error>& error) {
    if (auto d = delegate()) d->networkClientDidFinishUploadWithPath(*this, path, error);
}

}  // namespace wv
