/*
 * Runs each upload of a packaged body through a URL session. startUploadRequest queues the work,
 * and startNewUploadRequest checks the file. Once kMaximumUploadsUnderWay transfers run, it parks
 * the body in waiting_; otherwise it claims the body and starts a task recorded in transfers_
 * under its unique name. Session callbacks reach the uploader through SessionDelegate's weak
 * pointer, and the session is given a dispatcher that adds its blocks to the same operation queue
 * that onQueue uses. On completion the delegate decides: a retry restarts the same request with
 * the claim kept; otherwise the transfer ends, the delegate hears the outcome, and waiting uploads
 * fill the freed places. Thermal changes and new timeouts drop the cached session, so the next
 * transfer builds one with current settings.
 */
#include "sdk/analytics/PLRUploader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/foundation/LogText.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/net/Error.h"
#include "sdk/analytics/PLRApplication.h"
#include "sdk/analytics/PLRLogger.h"
#include "sdk/core/TRNNetworkResponseHandler.h"

namespace wv {
namespace {

constexpr const char* kUploaderLabel = "PLRUploader";

void logWithLabel(const std::string& text) {
    PLRLogger::sharedLogger().logWithLabel(kUploaderLabel, text);
}

}  // namespace

// The session holds its delegate strongly; this keeps the uploader out of that cycle.
class PLRUploader::SessionDelegate final : public QXURLSessionDelegate {
  public:
    explicit SessionDelegate(std::weak_ptr<PLRUploader> uploader)
        : uploader_(std::move(uploader)) {}
    void URLSessionDidBecomeInvalidWithError(QXURLSession& s,
                                             const std::optional<net::Error>& e) override {
        if (auto u = uploader_.lock()) u->URLSessionDidBecomeInvalidWithError(s, e);
    }
    void URLSessionDidReceiveChallenge(QXURLSession& s, const net::AuthenticationChallenge& c,
                                       net::ChallengeCompletion completion) override {
        if (auto u = uploader_.lock()) {
            u->URLSessionDidReceiveChallenge(s, c, std::move(completion));
        } else {
            // With the uploader gone, the challenge is cancelled rather than left unanswered.
            completion(net::ChallengeDisposition::CancelAuthenticationChallenge, nullptr);
        }
    }
    void URLSessionDataTaskDidReceiveResponse(QXURLSession&, QXURLSessionTask& t,
                                              const net::URLResponse& r,
                                              std::function<void(int)> completion) override {
        // Answers the session first, whether or not the uploader still exists, so the task is
        // never left waiting on this reply.
        completion(1);
        if (auto u = uploader_.lock()) u->URLSessionTaskDidReceiveResponse(t, r);
    }
    void URLSessionTaskDidCompleteWithError(QXURLSession& s, QXURLSessionTask& t,
                                            const std::optional<net::Error>& e) override {
        if (auto u = uploader_.lock()) u->URLSessionTaskDidCompleteWithError(s, t, e);
    }

  private:
    std::weak_ptr<PLRUploader> uploader_;
};

std::shared_ptr<PLRUploader> PLRUploader::create(std::shared_ptr<OperationQueue> queue,
                                                 std::weak_ptr<PLRUploaderDelegate> delegate) {
    // Held in a shared_ptr from the start: onQueue and session() take weak_from_this, which needs
    // an object owned by a shared_ptr.
    std::shared_ptr<PLRUploader> uploader(new PLRUploader(std::move(queue), std::move(delegate)));
    // The thermal observer is registered only where notifications are supported; it captures the
    // uploader weakly so the notification centre does not keep it alive.
    if (supportsThermalNotifications()) {
        std::weak_ptr<PLRUploader> weak = uploader;
        uploader->thermalObserver_ = NotificationCenter::defaultCenter().addObserver(
            ProcessInfo::kThermalStateDidChangeNotification, nullptr, [weak](const Notification&) {
                if (auto u = weak.lock()) u->powerStageChanged();
            });
    }
    return uploader;
}

PLRUploader::PLRUploader(std::shared_ptr<OperationQueue> queue,
                         std::weak_ptr<PLRUploaderDelegate> delegate)
    : queue_(std::move(queue)), delegate_(std::move(delegate)) {}

PLRUploader::~PLRUploader() {
    // Removes the observer registered in create, if there was one.
    if (thermalObserver_) NotificationCenter::defaultCenter().removeObserver(thermalObserver_);
}

// Declared from the moment it is queued until it ran: a transfer about to start, a body about
// to be removed after its outcome, or the next in line about to take the place of one that
// ended must not let the program end in between, since what the transfer hands over may
// reach the service while its body stays for the next start.
void PLRUploader::onQueue(std::function<void(PLRUploader&)> work) {
    // Weak, so queued work does not keep the uploader alive; work whose uploader is gone by then
    // is skipped.
    std::weak_ptr<PLRUploader> weak = weak_from_this();
    auto activity = PLRActivity::beginActivity("io.plurio.UploaderWork",
                                               PLRActivity::kSuddenTerminationDisabled);
    queue_->addOperation([weak, work = std::move(work), activity] {
        if (auto self = weak.lock()) work(*self);
        // The activity ends whether or not the work ran, so no queued step leaves sudden
        // termination disabled.
        activity->end();
    });
}

void PLRUploader::powerStageChanged() {
    // Dropping the cached session makes the next transfer build one for the current thermal state;
    // transfers under way keep the session stored in their Transfer.
    onQueue([](PLRUploader& u) { u.session_.reset(); });
}

void PLRUploader::setDefaultUploadTimeout(double seconds) {
    onQueue([seconds](PLRUploader& u) {
        // Stored atomically because session() reads it with load; the reset makes the new timeout
        // apply from the next transfer on.
        u.defaultUploadTimeout_.store(seconds);
        u.session_.reset();
    });
}

void PLRUploader::setLowPowerUploadTimeout(double seconds) {
    onQueue([seconds](PLRUploader& u) {
        u.lowPowerUploadTimeout_.store(seconds);
        u.session_.reset();
    });
}

bool PLRUploader::lowPowerMode() const {
    // Any thermal state other than Nominal counts as low power; without thermal notifications it
    // is never low power.
    return supportsThermalNotifications() &&
           ProcessInfo::shared().thermalState() != ProcessInfo::ThermalState::Nominal;
}

bool PLRUploader::supportsBackgroundRequests() const {
    // Extensions never use background requests, whatever shouldUseBackgroundRequests says.
    if (PLRApplication::hostApplication().isExtension()) return false;
    return shouldUseBackgroundRequests();
}

std::shared_ptr<QXURLSessionConfiguration> PLRUploader::createBackgroundSessionConfiguration()
    const {
    return QXURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
        kBackgroundSessionIdentifier);
}

std::shared_ptr<QXURLSession> PLRUploader::session() {
    if (session_) return session_;
    std::shared_ptr<QXURLSessionConfiguration> configuration;
    if (supportsBackgroundRequests()) configuration = createBackgroundSessionConfiguration();
    // Falls back to the default configuration when background requests are off or no background
    // configuration was made.
    if (!configuration) configuration = QXURLSessionConfiguration::defaultSessionConfiguration();
    const bool lowPower = lowPowerMode();
    // In low power, cellular access is refused and the low-power timeout bounds the whole
    // transfer; with PLRSettings' defaults that is 3600 rather than 21600 seconds.
    configuration->allowsCellularAccess = !lowPower;
    configuration->timeoutIntervalForResource =
        lowPower ? lowPowerUploadTimeout_.load() : defaultUploadTimeout_.load();
    std::weak_ptr<OperationQueue> queue = queue_;
    // The session delegate holds the uploader weakly and the dispatcher holds the queue weakly, so
    // the session keeps neither alive.
    session_ = QXURLSession::sessionWithConfiguration(
        configuration, std::make_shared<SessionDelegate>(weak_from_this()),
        [queue](std::function<void()> block) {
            if (auto q = queue.lock()) q->addOperation(std::move(block));
        });
    return session_;
}

void PLRUploader::startUploadRequest(const net::URLRequest& request, const std::string& filePath,
                                     const std::string& uniqueName) {
    onQueue([request, filePath, uniqueName](PLRUploader& u) {
        // A name already under way or waiting is not queued a second time in this run.
        if (u.checkForExistingTaskMatchingDescription(uniqueName)) {
            PLRLogger::sharedLogger().log("A task currently exists for '" + logText(uniqueName) +
                                          "', skipping");
            return;
        }
        u.startNewUploadRequest(request, filePath, uniqueName);
    });
}

bool PLRUploader::checkForExistingTaskMatchingDescription(const std::string& uniqueName) const {
    return transfers_.count(uniqueName) > 0 ||
           std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const Waiting& w) { return w.uniqueName == uniqueName; });
}

void PLRUploader::startNewUploadRequest(const net::URLRequest& request, const std::string& filePath,
                                        const std::string& uniqueName,
                                        std::shared_ptr<TRNItemClaim> claim) {
    // Missing input is reported to the delegate as a finished upload with an error, from a later
    // queue step.
    if (request.url.empty() || filePath.empty() || uniqueName.empty()) {
        reportFailureToStart(kMissingInput, filePath, uniqueName);
        return;
    }
    struct stat st {};
    // Only a regular file the process can read is sent; a missing path, a directory or an
    // unreadable file fails to start.
    if (::stat(filePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(filePath.c_str(), R_OK) != 0) {
        reportFailureToStart(kUnreadableFile, filePath, uniqueName);
        return;
    }
    // A claimed body (a restart) never waits, nor does a name already in transfers_; any other
    // upload waits once the limit is reached.
    if (!claim && transfers_.size() >= kMaximumUploadsUnderWay && !transfers_.count(uniqueName)) {
        // Unclaimed while it waits: should another run take the body meanwhile, its claim
        // decides who sends it when its turn comes, and the body still goes once.
        waiting_.push_back(Waiting{request, filePath, uniqueName});
        return;
    }
    // When another run holds the claim, that run sends the body; this one returns without telling
    // the delegate.
    if (!claim) {
        TRNItemClaim::Outcome outcome;
        claim = TRNItemClaim::claim(filePath, &outcome);
        if (outcome == TRNItemClaim::Outcome::Held) {
            PLRLogger::sharedLogger().log("Another run is uploading '" + logText(uniqueName) +
                                          "', skipping");
            return;
        }
    }
    auto s = session();
    // No session or no task is reported as missing input.
    auto task = s ? s->uploadTaskWithRequest(request, filePath) : nullptr;
    if (!task) {
        reportFailureToStart(kMissingInput, filePath, uniqueName);
        return;
    }
    // The record keeps the session, task and request, plus an activity that blocks sudden
    // termination and the claim, until endTransfer hands both back.
    transfers_[uniqueName] = Transfer{
        s, task, request,
        PLRActivity::beginActivity("io.plurio.Upload", PLRActivity::kSuddenTerminationDisabled),
        std::move(claim)};
    task->resume();
}

void PLRUploader::reportFailureToStart(int64_t code, const std::string& filePath,
                                       const std::string& uniqueName) {
    auto error = errorWithCode(code, errorUserInfoWithFilePath(filePath, uniqueName));
    // Queued rather than called directly, so the delegate hears of the failure after the current
    // step, in the same order as a finished transfer.
    onQueue([uniqueName, error](PLRUploader& u) {
        u.handleTaskDescriptionCompletedWithError(uniqueName, error);
    });
}

void PLRUploader::handleTaskDescriptionCompletedWithError(const std::string& uniqueName,
                                                          const std::optional<net::Error>& error) {
    // Without a delegate, the outcome is dropped.
    if (auto d = delegate()) d->uploaderDidFinishUploadWithUniqueName(*this, uniqueName, error);
}

void PLRUploader::attemptToReconnectBackgroundSessionWithCompletionBlock(
    std::function<void()> block) {
    // The block runs once all work queued before it has run; no session is touched here.
    onQueue([block = std::move(block)](PLRUploader&) {
        if (block) block();
    });
}

net::Error PLRUploader::errorWithCode(int64_t code, std::map<std::string, std::any> userInfo) {
    net::Error error;
    error.domain = kTRNNetworkErrorDomain;
    error.code = code;
    error.userInfo = std::move(userInfo);
    return error;
}

std::map<std::string, std::any> PLRUploader::errorUserInfoWithFilePath(
    const std::string& path, const std::string& uniqueName) {
    // Empty values are stored as "(null)" so both keys are always present.
    return {{kFilePathKey, path.empty() ? std::string("(null)") : path},
            {kUniqueNameKey, uniqueName.empty() ? std::string("(null)") : uniqueName}};
}

void PLRUploader::URLSessionDidBecomeInvalidWithError(QXURLSession&,
                                                      const std::optional<net::Error>& error) {
    logWithLabel("Error: session has become invalid " +
                 (error ? error->description() : std::string("(null)")));
}

void PLRUploader::URLSessionDidReceiveChallenge(QXURLSession& session,
                                                const net::AuthenticationChallenge& challenge,
                                                net::ChallengeCompletion completion) {
    auto d = delegate();
    // Only a delegate that declares it handles challenges receives them; otherwise the session's
    // default handling applies.
    if (d && d->handlesChallenges()) {
        d->uploaderSessionDidReceiveChallenge(*this, session, challenge, std::move(completion));
        return;
    }
    completion(net::ChallengeDisposition::PerformDefaultHandling, nullptr);
}

bool PLRUploader::serviceTookTheBody(const QXURLSessionTask& task,
                                     const std::optional<net::URLResponse>& response) {
    // Taken means an HTTP status from 200 through 299 with the whole body sent before the reply
    // began; a 204 after the full body counts, while a 204 mid-body or a 301 does not.
    return response && response->isHTTP && response->statusCode >= 200 &&
           response->statusCode < 300 && task.sentWholeBodyBeforeResponse();
}

// Nothing of a reply but its head is read: once the service took the body, the rest of the
// reply is not waited for. One that never ends held the body for the idle timeout and then
// sent it again, up to eleven times a run; one dripping until the program quit left it to be
// sent at the next start.
void PLRUploader::URLSessionTaskDidReceiveResponse(QXURLSessionTask& task,
                                                   const net::URLResponse& response) {
    if (!serviceTookTheBody(task, response)) return;
    // Only a task recorded in transfers_ is cancelled; its completion then arrives with an error
    // that the completion step can clear.
    for (const auto& [name, transfer] : transfers_) {
        if (transfer.task.get() == &task) {
            task.cancel();
            return;
        }
    }
}

void PLRUploader::URLSessionTaskDidCompleteWithError(QXURLSession&, QXURLSessionTask& task,
                                                     const std::optional<net::Error>& reported) {
    std::string uniqueName;
    net::URLRequest request = task.originalRequest();
    for (const auto& [name, transfer] : transfers_) {
        if (transfer.task.get() == &task) {
            uniqueName = name;
            request = transfer.request;
            break;
        }
    }
    if (uniqueName.empty()) return;  // not one of ours: nothing to report it to
    std::optional<net::Error> error = reported;
    // An error that ends only the reply, after the service took the body, is not a failure: the
    // delegate sees success and the body is not sent again.
    if (error && net::endsOnlyTheReply(*error) && serviceTookTheBody(task, task.response())) {
        if (error->code != net::URLError::Cancelled)
            logWithLabel("The service took '" + logText(uniqueName) +
                         "'; only its reply failed: " + error->description());
        error.reset();
    }
    auto d = delegate();
    // With no delegate to decide, the transfer ends here, releasing its activity and claim, and
    // waiting uploads take its place.
    if (!d) {
        transfers_.erase(uniqueName);
        startWaitingUploads();
        return;
    }
    std::weak_ptr<PLRUploader> weak = weak_from_this();
    // The delegate may answer later through the callback; both branches go back through onQueue
    // before touching transfers_.
    d->uploaderCompletedRequest(
        *this, request, task.response(), uniqueName, error,
        [weak, uniqueName, request](bool retry, const std::optional<net::Error>& outcome) {
            auto self = weak.lock();
            if (!self) return;
            if (retry) {
                PLRLogger::sharedLogger().log("Retrying task with name " + logText(uniqueName));
                self->restartTask(uniqueName, request);
                return;
            }
            self->onQueue([uniqueName, outcome](PLRUploader& u) {
                {
                    // Held until the delegate deleted or kept the body.
                    const auto held = u.endTransfer(uniqueName);
                    u.handleTaskDescriptionCompletedWithError(uniqueName, outcome);
                }
                // Runs after the held activity and claim are released, so freed places go to
                // waiting uploads.
                u.startWaitingUploads();
            });
        });
}

// Hands back the activity and claim so the caller controls how long they last; an unknown name
// gives an empty Held.
PLRUploader::Held PLRUploader::endTransfer(const std::string& uniqueName) {
    const auto found = transfers_.find(uniqueName);
    if (found == transfers_.end()) return {};
    Held held{std::move(found->second.activity), std::move(found->second.claim)};
    transfers_.erase(found);
    return held;
}

// The request goes again as it was made, its packaged timestamp included, and the body stays
// claimed from one attempt to the next.
void PLRUploader::restartTask(const std::string& uniqueName, const net::URLRequest& request) {
    onQueue([uniqueName, request](PLRUploader& u) {
        // Ends the old record but keeps its claim for the new attempt, so no other run can take
        // the body in between.
        auto held = u.endTransfer(uniqueName);
        auto d = u.delegate();
        // The path is asked of the delegate again; without a delegate it is empty, and the restart
        // reports missing input.
        const std::string path = d ? d->uploaderFilePathForUniqueName(u, uniqueName) : "";
        if (!u.checkForExistingTaskMatchingDescription(uniqueName))
            u.startNewUploadRequest(request, path, uniqueName, std::move(held.claim));
        u.startWaitingUploads();  // the restart may have started nothing (its body gone)
    });
}

void PLRUploader::startWaitingUploads() {
    // Starts waiting uploads in order while places remain; a start that fails or is skipped adds
    // no transfer, so the loop moves on to the next.
    while (!waiting_.empty() && transfers_.size() < kMaximumUploadsUnderWay) {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        startNewUploadRequest(next.request, next.filePath, next.uniqueName);
    }
}

}  // namespace wv
