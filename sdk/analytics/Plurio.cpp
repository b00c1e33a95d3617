/*
 * Serves as the kit's process-wide front door. sharedInstance hands out one never-destroyed
 * instance, unless a ScopedSharedInstance has put another in its place. The first start makes the
 * controller, and does so only once. Each log call builds its event on the caller's thread and
 * passes it to that controller. Until a start has happened there is no controller, so events
 * logged before it are dropped without a word. kitClass publishes static entry points to the SDK,
 * and those reach whichever instance sharedInstance returns when they are called.
 */
#include "sdk/analytics/Plurio.h"

#include "sdk/analytics/PLRCrashEvent.h"
#include "sdk/analytics/PLRCustomEvent.h"
#include "sdk/analytics/PLRLogger.h"
#include "sdk/analytics/PLRPlurioController.h"
#include "sdk/analytics/PLRPredefinedEvent.h"
#include "sdk/core/TRNPlurioOperations.h"
#include "sdk/core/Tarnel.h"

namespace wv {
namespace {

// Null means sharedInstance falls back to its own instance; only ScopedSharedInstance sets or
// clears this.
std::atomic<Plurio*> gInstanceOverride{nullptr};

}  // namespace

Plurio& Plurio::sharedInstance() {
    // While an override is in place, every static log method, start and wait reaches the override
    // instead of the shared instance.
    if (Plurio* instance = gInstanceOverride.load(std::memory_order_acquire)) return *instance;
    // Made once and never destroyed: the kit's queue may still be at work while the process
    // ends.
    static Plurio* shared = new Plurio(Tarnel::sharedSDK(), std::nullopt);
    return *shared;
}

// With no root directory, the controller is later created at its default location. Nothing is
// started here; the controller is made only by startInstanceWithBetaToken.
Plurio::Plurio(Tarnel& sdk, std::optional<std::filesystem::path> rootDirectory)
    : sdk_(sdk), rootDirectory_(std::move(rootDirectory)) {}

// An instance that was never started has no controller and skips the wait. The shared instance is
// never deleted, so this runs only for instances made elsewhere. It gives up after 30 seconds.
Plurio::~Plurio() {
    // Work still queued holds the controller; let it end here rather than on the queue's own
    // thread.
    if (auto controller = plurioController())
        controller->waitUntilEventQueueIdle(std::chrono::seconds(30));
}

// exchange installs this instance and remembers the one it replaced. Nested scopes restore
// correctly only if they end in the reverse order of their start.
Plurio::ScopedSharedInstance::ScopedSharedInstance(Plurio& instance)
    : previous_(gInstanceOverride.exchange(&instance)) {}

// Puts back the previous override, which may be null, returning sharedInstance to its own
// instance.
Plurio::ScopedSharedInstance::~ScopedSharedInstance() { gInstanceOverride.store(previous_); }

const TRNKitClass& Plurio::kitClass() {
    // Built once by a static initializer. The lambdas capture nothing and call the static
    // functions, so they follow any override that is in place at call time.
    static const TRNKitClass kit = [] {
        TRNKitClass k;
        k.name = TRNPlurioOperations::kClassName;
        k.declaresTRNKit = true;
        k.bundleIdentifier = [] { return std::string(kBundleIdentifier); };
        k.kitDisplayVersion = [] { return std::string(kKitDisplayVersion); };
        k.kitBuildVersion = [] { return std::string(kKitBuildVersion); };
        k.initializeIfNeeded = [] { Plurio::initializeIfNeeded(); };
        auto operations = std::make_shared<TRNPlurioOperations>();
        operations->startWithBetaToken = [](const std::optional<std::string>& token) {
            Plurio::startWithBetaToken(token);
        };
        operations->logPreviousSessionCrashedOnDate =
            [](plist::Date date, const std::optional<std::string>& executionIdentifier) {
                Plurio::logPreviousSessionCrashedOnDate(date, executionIdentifier);
            };
        operations->logCustomEventWithName =
            [](const std::string& name, const std::optional<plist::Dictionary>& attributes) {
                Plurio::logCustomEventWithName(name, attributes);
            };
        // Stored as const, so the registered operations cannot be changed once handed to the SDK.
        k.operations = std::shared_ptr<const TRNPlurioOperations>(std::move(operations));
        return k;
    }();
    return kit;
}

void Plurio::registerKitClass() { TRNRegisterKitClass(kitClass()); }

void Plurio::startWithBetaToken(const std::optional<std::string>& betaToken) {
    sharedInstance().startInstanceWithBetaToken(betaToken);
}

void Plurio::startInstanceWithBetaToken(const std::optional<std::string>& betaToken) {
    // Only the first call does anything; a later call's beta token is ignored. If the body throws,
    // call_once leaves it undone, so a later call tries again.
    std::call_once(startOnce_, [&] {
        configureLogging();
        PLRLogger::sharedLogger().log("Initialized");
        // The root directory given at construction, when there is one, decides where the
        // controller keeps its files.
        controller_ = rootDirectory_ ? PLRPlurioController::create(sdk_, betaToken, *rootDirectory_)
                                     : PLRPlurioController::create(sdk_, betaToken);
        // Published only after controller_ is assigned. This release pairs with the acquire in
        // plurioController, so a reader that sees true also sees the controller.
        started_.store(true, std::memory_order_release);
    });
}

void Plurio::configureLogging() { PLRLogger::sharedLogger().setDebugMode(sdk_.debug()); }

void Plurio::initializeIfNeeded() {
    // With the crash kit linked, it starts this kit with its own beta token.
    const TRNKitClass* crashKit = TRNKitClassNamed("Quellix");
    if (crashKit && crashKit->declaresTRNKit) {
        if (crashKit->initializeIfNeeded) crashKit->initializeIfNeeded();
        return;
    }
    startWithBetaToken(std::nullopt);
}

std::shared_ptr<PLRPlurioController> Plurio::plurioController() const {
    // controller_ is written once, before started_ turns true, and never again.
    return started_.load(std::memory_order_acquire) ? controller_ : nullptr;
}

// True means the call was refused, after a message naming the selector has been logged. Callers
// then return without building or logging the event.
bool Plurio::refusedInOrvelleMode(std::string_view selector) const {
    if (!sdk_.orvelleMode()) return false;
    printMethodUnavailableWithSelector(selector);
    return true;
}

// Silently drops the event when the kit has not been started.
void Plurio::logEvent(std::shared_ptr<PLREvent> event) const {
    if (auto controller = plurioController()) controller->logEvent(std::move(event));
}

void Plurio::printMethodUnavailableWithSelector(std::string_view selector) {
    PLRLogger::sharedLogger().log(std::string(selector) +
                                  " is not supported when using Quellix through Orvelle.");
}

// Each log method: the Orvelle check, the event built here on the caller's thread, then the
// controller's queue.
#define PLR_LOG_PREDEFINED(selector, factory_call)              \
    Plurio& plurio = sharedInstance();                          \
    if (plurio.refusedInOrvelleMode(selector)) return;          \
    plurio.logEvent(PLRPredefinedEvent::factory_call)

// For example, in Orvelle mode this prints that the selector is unsupported and returns. Otherwise
// the factory builds the event, and logEvent drops it if no controller exists yet.
void Plurio::logSignUpWithMethod(Arg method, Arg success, Attributes customAttributes) {
    PLR_LOG_PREDEFINED("logSignUpWithMethod:success:customAttributes:",
                       signUpEventWithMethod(std::move(method), std::move(success),
                                             std::move(customAttributes)));
}

void Plurio::logLoginWithMethod(Arg method, Arg success, Attributes customAttributes) {
    PLR_LOG_PREDEFINED("logLoginWithMethod:success:customAttributes:",
                       loginEventWithMethod(std::move(method), std::move(success),
                                            std::move(customAttributes)));
}

void Plurio::logShareWithMethod(Arg method, Arg contentName, Arg contentType, Arg contentId,
                                Attributes customAttributes) {
    PLR_LOG_PREDEFINED(
        "logShareWithMethod:contentName:contentType:contentId:customAttributes:",
        shareEventWithMethod(std::move(method), std::move(contentName), std::move(contentType),
                             std::move(contentId), std::move(customAttributes)));
}

void Plurio::logInviteWithMethod(Arg method, Attributes customAttributes) {
    PLR_LOG_PREDEFINED("logInviteWithMethod:customAttributes:",
                       inviteEventWithMethod(std::move(method), std::move(customAttributes)));
}

void Plurio::logPurchaseWithPrice(Price price, Arg currency, Arg success, Arg itemName,
                                  Arg itemType, Arg itemId, Attributes customAttributes) {
    PLR_LOG_PREDEFINED(
        "logPurchaseWithPrice:currency:success:itemName:itemType:itemId:customAttributes:",
        purchaseEventWithPrice(std::move(price), std::move(currency), std::move(success),
                               std::move(itemName), std::move(itemType), std::move(itemId),
                               std::move(customAttributes)));
}

void Plurio::logLevelStart(Arg levelName, Attributes customAttributes) {
    PLR_LOG_PREDEFINED("logLevelStart:customAttributes:",
                       levelStartEventWithLevelName(std::move(levelName),
                                                    std::move(customAttributes)));
}

void Plurio::logLevelEnd(Arg levelName, Arg score, Arg success, Attributes customAttributes) {
    PLR_LOG_PREDEFINED("logLevelEnd:score:success:customAttributes:",
                       levelEndEventWithLevelName(std::move(levelName), std::move(score),
                                                  std::move(success),
                                                  std::move(customAttributes)));
}

void Plurio::logAddToCartWithPrice(Price price, Arg currency, Arg itemName, Arg itemType,
                                   Arg itemId, Attributes customAttributes) {
    PLR_LOG_PREDEFINED(
        "logAddToCartWithPrice:currency:itemName:itemType:itemId:customAttributes:",
        addToCartEventWithPrice(std::move(price), std::move(currency), std::move(itemName),
                                std::move(itemType), std::move(itemId),
                                std::move(customAttributes)));
}

void Plurio::logStartCheckoutWithPrice(Price totalPrice, Arg currency, Arg itemCount,
                                       Attributes customAttributes) {
    PLR_LOG_PREDEFINED("logStartCheckoutWithPrice:currency:itemCount:customAttributes:",
                       startCheckoutEventWithPrice(std::move(totalPrice), std::move(currency),
                                                   std::move(itemCount),
                                                   std::move(customAttributes)));
}

void Plurio::logRating(Arg rating, Arg contentName, Arg contentType, Arg contentId,
                       Attributes customAttributes) {
    PLR_LOG_PREDEFINED("logRating:contentName:contentType:contentId:customAttributes:",
                       ratingEventWithRating(std::move(rating), std::move(contentName),
                                             std::move(contentType), std::move(contentId),
                                             std::move(customAttributes)));
}

void Plurio::logContentViewWithName(Arg contentName, Arg contentType, Arg contentId,
                                    Attributes customAttributes) {
    PLR_LOG_PREDEFINED("logContentViewWithName:contentType:contentId:customAttributes:",
                       contentViewEventWithName(std::move(contentName), std::move(contentType),
                                                std::move(contentId),
                                                std::move(customAttributes)));
}

void Plurio::logSearchWithQuery(Arg query, Attributes customAttributes) {
    PLR_LOG_PREDEFINED("logSearchWithQuery:customAttributes:",
                       searchEventWithQuery(std::move(query), std::move(customAttributes)));
}

#undef PLR_LOG_PREDEFINED

void Plurio::logCustomEventWithName(std::optional<std::string> eventName,
                                    Attributes customAttributes) {
    // Resolves the instance once, so the refusal check and the logging both use the same instance
    // even if an override changes in between.
    Plurio& plurio = sharedInstance();
    if (plurio.refusedInOrvelleMode("logCustomEventWithName:customAttributes:")) return;
    // The name is passed on as given, an absent one included; this method does not check it.
    plurio.logEvent(
        std::make_shared<PLRCustomEvent>(std::move(eventName), std::move(customAttributes)));
}

void Plurio::logPreviousSessionCrashedOnDate(std::optional<plist::Date> date,
                                             std::optional<std::string> executionIdentifier) {
    // Without a date, nothing is recorded.
    if (!date) return;
    // State 0 is written as "unknown": this platform does not know whether the crashed run was
    // in front.
    auto event = std::make_shared<PLRCrashEvent>(*date, 0);
    // Unlike the public log methods, this path has no Orvelle check. It goes through logCrashEvent
    // with the execution identifier rather than through logEvent.
    if (auto controller = sharedInstance().plurioController())
        controller->logCrashEvent(std::move(event), std::move(executionIdentifier));
}

bool Plurio::waitForPendingEvents(std::chrono::milliseconds timeout) {
    auto controller = sharedInstance().plurioController();
    // True when the kit never started, since nothing can be pending then. Otherwise it is whether
    // the event queue went idle within the timeout.
    return !controller || controller->waitUntilEventQueueIdle(timeout);
}

}  // namespace wv
