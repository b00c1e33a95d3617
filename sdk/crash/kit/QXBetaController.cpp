/*
 * Checks the service for a beta build offer and keeps the latest usable one. start() needs a beta
 * token and registers once for the settings-available notification. That notification or a
 * foreground event runs checkForUpdate, which moves to the serial queue, checks support and
 * suspension, and sends a GET request built from the delegate's endpoint and the app's details.
 * retrying_ marks a request in flight, so overlapping checks are dropped, and it is cleared on
 * both success and failure. A parsed reply suspends further checks for the settings' duration
 * through a main-queue timer, and an update with a non-empty url is stored as activeUpdate on the
 * main queue.
 */
#include "sdk/crash/kit/QXBetaController.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DocumentDepth.h"
#include "platform/foundation/Log.h"
#include "platform/net/Error.h"
#include "sdk/core/TRNApplication.h"
#include "sdk/core/TRNCertificatePinner.h"
#include "sdk/core/TRNHost.h"
#include "sdk/core/TRNNetworkClient.h"
#include "sdk/core/TRNURLBuilder.h"
#include "sdk/core/Tarnel.h"
#include "sdk/crash/context/QXApplication.h"

namespace wv {
namespace {

// Guards the process-wide token below, which is read by QXGetBetaToken and written here only by
// the testing setter.
std::mutex gTokenMutex;
// While this stays empty, betaToken() yields nullopt and start() refuses to run.
std::optional<std::string> gTokenForTesting;

void betaLog(const std::string& text) { Log::system("[Quellix:Beta] " + text); }

void debugLog(const std::string& text) {
    if (Tarnel::sharedSDK().debug()) betaLog(text);
}

// Keeps an absent value as nullopt instead of turning it into an empty string for appendValue.
std::optional<TRNURLBuilder::Value> queryValue(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return TRNURLBuilder::Value(*text);
}

}  // namespace

std::optional<std::string> QXGetBetaToken() {
    std::lock_guard lock(gTokenMutex);
    return gTokenForTesting;
}

void QXSetBetaTokenForTesting(std::optional<std::string> token) {
    std::lock_guard lock(gTokenMutex);
    gTokenForTesting = std::move(token);
}

// Extensions never get beta checks; otherwise only an install source equal to 3 qualifies.
bool QXBetaController::isBetaSupported() {
    if (QXApplicationIsExtension()) return false;
    return TRNApplicationInstallSource() == 3;
}

std::vector<net::Certificate> QXBetaController::pinnnedCertificates() {
    return TRNPinnedCertificates();
}

QXBetaController::QXBetaController(std::weak_ptr<QXBetaControllerDelegate> delegate)
    : delegate_(std::move(delegate)), queue_(std::make_unique<SerialQueue>(kQueueLabel)) {}

// The controller must be owned by a shared_ptr, because start and the checks use weak_from_this
// and shared_from_this. A client that fails to be made is only logged, and each later load stops
// at its null check.
std::shared_ptr<QXBetaController> QXBetaController::create(
    std::weak_ptr<QXBetaControllerDelegate> delegate) {
    std::shared_ptr<QXBetaController> controller(new QXBetaController(std::move(delegate)));
    controller->networkClient_ = TRNNetworkClient::createWithQueue(nullptr, pinnnedCertificates());
    if (!controller->networkClient_) debugLog("Failed to configure networking");
    return controller;
}

QXBetaController::~QXBetaController() {
    // The observer's block holds only a weak reference, so a notification that arrives during
    // teardown does nothing.
    if (observer_) NotificationCenter::defaultCenter().removeObserver(*observer_);
}

// The token is read once per controller and then cached. For example, if
// QXSetBetaTokenForTesting("t") runs after the first call returned nullopt, this controller keeps
// returning nullopt.
std::optional<std::string> QXBetaController::betaToken() {
    std::lock_guard lock(mutex_);
    if (!tokenRead_) {
        betaToken_ = QXGetBetaToken();
        tokenRead_ = true;
    }
    return betaToken_;
}

bool QXBetaController::start() {
    // The token is read before taking mutex_, because betaToken() locks the same non-recursive
    // mutex.
    if (!betaToken()) return false;
    std::lock_guard lock(mutex_);
    // A repeated start registers no second observer.
    if (!observer_) {
        std::weak_ptr<QXBetaController> weak = weak_from_this();
        observer_ = NotificationCenter::defaultCenter().addObserver(
            Tarnel::kSettingsAvailableNotification, nullptr, [weak](const Notification& n) {
                if (auto self = weak.lock()) self->tarnelSettingsDownloaded(n);
            });
    }
    return true;
}

void QXBetaController::tarnelSettingsDownloaded(const Notification&) { checkForUpdate(); }

void QXBetaController::applicationWillEnterForeground(const Notification&) { checkForUpdate(); }

void QXBetaController::applicationWillEnterForeground() { checkForUpdate(); }

void QXBetaController::checkForUpdate() {
    std::weak_ptr<QXBetaController> weak = weak_from_this();
    // The error is dropped here: a failed parse reaches didGetUpdate as a null update, which is
    // only logged.
    maybeGetUpdate([weak](std::shared_ptr<QXBetaUpdate> update, std::optional<Error>) {
        if (auto self = weak.lock()) self->didGetUpdate(std::move(update));
    });
}

// The queued task holds a strong reference, so the controller lives until the check has run.
void QXBetaController::maybeGetUpdate(UpdateCompletion completion) {
    auto self = shared_from_this();
    queue_->async([self, completion = std::move(completion)] {
        // This guard alone cannot stop a duplicate. Two checks queued back to back both pass it
        // before either request task sets retrying_, so the second guard in the request task drops
        // the later one.
        if (!self->shouldGetUpdates() || self->retrying_.load()) return;
        self->loadUpdateWithCompletionBlock(completion);
    });
}

void QXBetaController::loadUpdateWithCompletionBlock(UpdateCompletion completion) {
    debugLog("Loading beta update");
    const auto url = betaUpdateURL();
    // Nothing is marked in flight yet, so returning here leaves retrying_ untouched.
    if (!url) {
        // No endpoint, or one that makes no URL: nothing is sent and nothing is in flight.
        const Error error{net::kURLErrorDomain, net::URLError::BadURL,
                          {{Error::kLocalizedDescriptionKey,
                            std::string("no usable beta update-check URL")}}};
        debugLog("Failed to load update '" + error.description() + "'");
        return;
    }
    debugLog("Beta Update-Check url string: '" + *url + "'");
    auto request = betaUpdateRequest(*url);
    auto self = shared_from_this();
    queue_->async([self, request = std::move(request), completion = std::move(completion)] {
        // This runs after every check already queued ahead of it, so it catches the second of two
        // checks that both passed the first guard.
        if (self->retrying_.load()) return;
        if (!self->networkClient_) {
            debugLog("Failed to load update 'no network client'");
            return;
        }
        // The mark is set before the task starts and cleared only through the handler, on this
        // same queue.
        self->retrying_.store(true);
        self->networkClient_->startDataTaskWithRequest(
            request, kRetryLimit,
            [self, completion](const std::optional<std::string>& data,
                               const std::optional<net::URLResponse>&,
                               const std::optional<Error>& error) {
                self->handledCompletedBetaRequestWithData(data, error, completion);
            });
    });
}

// A reply counts as success only without an error and with a non-empty body; an empty body is
// treated as a failure.
void QXBetaController::handledCompletedBetaRequestWithData(const std::optional<std::string>& data,
                                                           const std::optional<Error>& error,
                                                           UpdateCompletion completion) {
    auto self = shared_from_this();
    if (!error && data && !data->empty()) {
        queue_->async([self, body = *data, completion = std::move(completion)] {
            debugLog("Beta update loaded");
            // Suspension is marked before retrying_ is cleared, so a check queued afterwards is
            // refused by shouldGetUpdates rather than sending again.
            self->temporarilySuspendChecks();
            self->retrying_.store(false);
            std::optional<Error> parseError;
            auto update = updateWithData(body, &parseError);
            if (completion) completion(std::move(update), std::move(parseError));
        });
        return;
    }
    const Error failure =
        error ? *error
              : Error{net::kURLErrorDomain, -1014,
                      {{Error::kLocalizedDescriptionKey, std::string("the reply had no body")}}};
    debugLog("Failed to load update '" + failure.description() + "'");
    // A failed check must not leave the mark behind: every later check of the process would
    // take it for one still in flight and never ask again.
    queue_->async([self] { self->retrying_.store(false); });
}

// Data that fails DocumentDepth::jsonWithin is not parsed at all and is handled like invalid JSON.
// With exceptions off, nlohmann's parse returns a discarded value on bad input, which the check
// below catches.
std::shared_ptr<QXBetaUpdate> QXBetaController::updateWithData(const std::string& data,
                                                               std::optional<Error>* error) {
    const auto json = DocumentDepth::jsonWithin(data)
                          ? nlohmann::json::parse(data, nullptr, false)
                          : nlohmann::json(nlohmann::json::value_t::discarded);
    if (json.is_discarded()) {
        const Error parseError{
            "NSCocoaErrorDomain", 3840,
            {{Error::kLocalizedDescriptionKey,
              std::string("The data couldn't be read because it isn't in the correct format.")}}};
        debugLog("Unable to deserialize beta update data: " + parseError.description());
        // The error out-parameter may be null; the log line is written either way.
        if (error) *error = parseError;
        return nullptr;
    }
    std::optional<Error> readError;
    auto update = QXBetaUpdate::betaUpdateWithDictionary(json, &readError);
    if (!update) {
        debugLog("Unable to read beta update data: " +
                 (readError ? readError->description() : std::string("(null)")));
        // readError may itself be empty, and then the caller gets a null update with no error.
        if (error) *error = readError;
    }
    return update;
}

void QXBetaController::temporarilySuspendChecks() {
    // An absent duration, which includes having no delegate, means checks are never suspended.
    const auto duration = betaUpdateSuspendDurationSecs();
    if (!duration) return;
    // Marked at once, on the caller's thread: a check asked for before the main queue gets to
    // the timer must already be refused.
    checksSuspended_.store(true);
    std::weak_ptr<QXBetaController> weak = weak_from_this();
    MainQueue::shared().async([weak, seconds = *duration] {
        auto self = weak.lock();
        if (!self) return;
        // The timer holds only a weak reference and is not repeating, so it fires at most once,
        // calling allowChecks.
        auto timer = Timer::scheduled(seconds, false, [weak](Timer&) {
            if (auto controller = weak.lock()) controller->allowChecks();
        });
        std::shared_ptr<Timer> previous;
        {
            std::lock_guard lock(self->mutex_);
            // Only the newest timer is kept. A suspension that starts while another is running
            // replaces the older timer, which is then invalidated outside the lock.
            previous = std::exchange(self->checkSuspensionTimer_, std::move(timer));
        }
        if (previous) previous->invalidate();
    });
}

// Clears the flag first, then drops and invalidates the stored timer, so a timer that has already
// fired leaves no stale entry behind.
void QXBetaController::allowChecks() {
    checksSuspended_.store(false);
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(mutex_);
        timer = std::move(checkSuspensionTimer_);
    }
    if (timer) timer->invalidate();
}

bool QXBetaController::shouldGetUpdates() {
    return isBetaSupported() && !checksSuspended_.load();
}

void QXBetaController::didGetUpdate(std::shared_ptr<QXBetaUpdate> update) {
    // A null update, or one with an empty url, is only logged and never stored.
    if (update && !update->url().empty()) {
        auto self = shared_from_this();
        MainQueue::shared().async([self, update] { self->showBetaAlertForUpdate(update); });
        return;
    }
    debugLog("Beta update url is invalid");
}

void QXBetaController::showBetaAlertForUpdate(std::shared_ptr<QXBetaUpdate> update) {
    // No prompt is shown: the offer is only kept.
    std::lock_guard lock(mutex_);
    activeUpdate_ = std::move(update);
}

std::shared_ptr<QXBetaUpdate> QXBetaController::activeUpdate() const {
    std::lock_guard lock(mutex_);
    return activeUpdate_;
}

// With an endpoint E, the path becomes E/spi/v2/platforms/mac/apps/<escaped bundle
// id>/beta_update_check, followed by the build_version, display_version, instance and source query
// values. An empty endpoint yields nullopt and no request.
std::optional<std::string> QXBetaController::betaUpdateURL() {
    const std::string endpoint = betaEndpoint();
    if (endpoint.empty()) return std::nullopt;
    auto builder = TRNURLBuilder::URLWithBase(endpoint);
    builder.appendComponent("/spi/v2/platforms/");
    builder.appendComponent("mac");
    builder.appendComponent("/apps/");
    // A missing bundle identifier leaves an empty path segment instead of stopping the build.
    builder.escapeAndAppendComponent(appBundleIdentifier().value_or(""));
    builder.appendComponent("/beta_update_check");
    builder.appendValue(queryValue(appBuildVersion()), "build_version");
    builder.appendValue(queryValue(appDisplayVersion()), "display_version");
    builder.appendValue(queryValue(appInstanceIdentifier()), "instance");
    builder.appendValue(TRNURLBuilder::Value(int64_t{appInstallationSource()}), "source");
    return builder.URL();
}

net::URLRequest QXBetaController::betaUpdateRequest(const std::string& url) {
    net::URLRequest request(url, kRequestTimeout);
    request.httpMethod = "GET";
    // Each check must reach the service, because a cached reply would repeat an old offer.
    request.cachePolicy = net::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData;
    // The API key and the beta token go to the configured service only: a redirect is its
    // answer, not an address to send them to.
    request.followsRedirects = false;
    const std::string locale = TRNHostLocaleIdentifier();
    request.headers.set("User-Agent", kUserAgent);
    request.headers.set("Accept", "application/json");
    request.headers.set("Accept-Charset", "utf-8");
    request.headers.set("Accept-Language", locale);
    request.headers.set("Content-Language", locale);
    request.headers.set("X-Quellix-Developer-Token", kDeveloperToken);
    request.headers.set("X-Quellix-API-Client-Id", kClientIdentifier);
    request.headers.set("X-Quellix-API-Client-Display-Version", kDisplayVersion);
    request.headers.set("X-Quellix-API-Client-Build-Version", kBuildVersion);
    // A missing API key or beta token is still sent, as an empty header value.
    request.headers.set("X-Quellix-API-Key", APIKey().value_or(""));
    request.headers.set("X-Quellix-Beta-Token", betaToken().value_or(""));
    return request;
}

// Without a live delegate, default settings are used.
QXSettings QXBetaController::settings() {
    if (auto delegate = delegate_.lock()) return delegate->settingsForBetaController(*this);
    return QXSettings();
}

std::optional<std::string> QXBetaController::appBundleIdentifier() {
    return TRNApplicationBundleIdentifier();
}
std::optional<std::string> QXBetaController::appBuildVersion() {
    return TRNApplicationBuildVersion();
}
std::optional<std::string> QXBetaController::appDisplayVersion() {
    return TRNApplicationDisplayVersion();
}
std::optional<std::string> QXBetaController::appInstanceIdentifier() {
    return Tarnel::sharedSDK().instanceIdentifier();
}
int QXBetaController::appInstallationSource() { return TRNApplicationInstallSource(); }

std::optional<std::string> QXBetaController::APIKey() {
    if (auto delegate = delegate_.lock()) return delegate->APIKeyForBetaController(*this);
    return std::nullopt;
}

std::string QXBetaController::betaEndpoint() { return settings().betaEndpoint(); }

std::optional<double> QXBetaController::betaUpdateSuspendDurationSecs() {
    // This is checked separately from settings(): with no delegate, no suspension is made, even
    // though settings() would still return defaults.
    if (delegate_.expired()) return std::nullopt;
    return settings().betaSuspendDuration();
}

}  // namespace wv
