/*
 * Runs the crash kit as a single process-wide Quellix object that registers itself with the Tarnel
 * kit core and starts crash reporting once. runStart builds a beta controller when supported, then
 * a crash reporting controller, handing each a weak reference to this object. It then waits for
 * the crash context and the image record before the analytics kit starts. The public setters
 * forward to the user logging functions, the Plurio operations or the kit core. The delegate
 * methods answer the crash reporting controller from the application's QuellixDelegate or the
 * core. delegate_, betaController_ and crashReportingController_ are guarded by mutex_, while
 * crashDelegate_ is read without it.
 */
#include "sdk/crash/kit/Quellix.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/core/TRNHashing.h"
#include "sdk/core/TRNHost.h"
#include "sdk/core/TRNPlurioOperations.h"
#include "sdk/core/Tarnel.h"
#include "sdk/crash/capture/QXException.h"
#include "sdk/crash/context/QXApplication.h"
#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXContextInitialize.h"
#include "sdk/crash/kit/QXBetaController.h"
#include "sdk/crash/kit/QXCrashReportingController.h"
#include "sdk/crash/kit/QXReport.h"
#include "sdk/crash/kit/QXWebView.h"
#include "sdk/crash/report/QXFileManager.h"

namespace wv {

namespace {

Tarnel& core() { return Tarnel::sharedSDK(); }

// Called from the crash handler too, so it must not allocate: the names are constants.
bool implementsReportQuestion(const QuellixDelegate* delegate) {
    // A null delegate never counts. Otherwise either the completion-handler callback or the legacy
    // methods make the kit ask the application about each report.
    return delegate && (delegate->quellixDidDetectReportForLastExecutionCompletionHandler ||
                        delegate->implementsLegacyMethods());
}

}  // namespace

std::string QuellixDelegateDescription(const QuellixDelegate& delegate) {
    char text[64];
    // Only the address is printed, so the description reads none of the delegate's members; 64
    // bytes fits the prefix and any pointer.
    std::snprintf(text, sizeof text, "<QuellixDelegate: %p>", static_cast<const void*>(&delegate));
    return text;
}

// ---- The class ----

std::shared_ptr<Quellix> Quellix::sharedInstance() {
    // Never destroyed: the kit's queues and the crash handler may use it until the process
    // ends.
    static auto* shared = new std::shared_ptr<Quellix>(std::make_shared<Quellix>(Passkey{}));
    return *shared;
}

// init creates nothing: it returns the same shared instance as sharedInstance().
std::shared_ptr<Quellix> Quellix::init() { return sharedInstance(); }

Quellix::Quellix(Passkey) {}

Quellix::~Quellix() = default;

const TRNKitClass& Quellix::kitClass() {
    // The function-local static runs this lambda once, even with concurrent callers, so the class
    // is registered with the core exactly once; k is static too, so the reference handed back
    // stays valid.
    static const TRNKitClass& kit = [] () -> const TRNKitClass& {
        static TRNKitClass k;
        k.name = kClassName;
        k.declaresTRNKit = true;
        k.bundleIdentifier = [] { return bundleIdentifier(); };
        k.kitDisplayVersion = [] { return kitDisplayVersion(); };
        k.kitBuildVersion = [] { return kitBuildVersion(); };
        k.initializeIfNeeded = [] { initializeIfNeeded(); };
        TRNRegisterKitClass(k);
        return k;
    }();
    return kit;
}

// Calling load only forces the registration above; it starts nothing.
void Quellix::load() { kitClass(); }

void Quellix::initializeIfNeeded() { sharedInstance()->start(); }

std::shared_ptr<Quellix> Quellix::startWithAPIKey(const std::string& APIKey) {
    return startWithAPIKey(APIKey, nullptr);
}

std::shared_ptr<Quellix> Quellix::startWithAPIKey(const std::string& APIKey,
                                                  std::shared_ptr<QuellixDelegate> delegate) {
    auto kit = sharedInstance();
    // A null delegate leaves any earlier one in place rather than clearing it.
    if (delegate) kit->setDelegate(std::move(delegate));
    // The kit core here has no start of its own by API key, so the installation mode decides:
    // a start through Orvelle (mode 2) has started the kits already.
    Tarnel& sdk = core();
    // The mode is read before being set to 1, so even the warning path below leaves the core in
    // mode 1. For example, previous 2 means warn and return with no API key set.
    const uint64_t previous = sdk.installationMode();
    sdk.setInstallationMode(1);
    if (previous == 2) {
        Log::system(
            "[Quellix] Warning, calling startWithAPIKey:... after [ORVApp configure] or "
            "OrvelleApp.configure() is not supported");
        return kit;
    }
    sdk.setAPIKey(APIKey);
    // The core receives this kit's class, whose initializeIfNeeded hook leads to start().
    Tarnel::with({TRNKitInstance{&kitClass()}});
    return kit;
}

// The delay argument is ignored; the start happens at once.
std::shared_ptr<Quellix> Quellix::startWithAPIKeyAfterDelay(const std::string& APIKey, double) {
    Log::system("[Quellix] Warning, startWithAPIKey:afterDelay: is deprecated.");
    return startWithAPIKey(APIKey);
}

std::shared_ptr<Quellix> Quellix::startWithAPIKeyAfterDelay(
    const std::string& APIKey, std::shared_ptr<QuellixDelegate> delegate, double) {
    Log::system("[Quellix] Warning, startWithAPIKey:delegate:afterDelay: is deprecated.");
    return startWithAPIKey(APIKey, std::move(delegate));
}

// ---- Start ----

void Quellix::start() {
    // startOnce_ lets runStart run at most once, whether the start comes from startWithAPIKey or
    // the core's hook.
    startOnce_.call([this] { runStart(); });
}

void Quellix::runStart() {
    // The profiling mark is taken first, so the controller's start is timed from the very
    // beginning of the kit's own start.
    const QXProfileMark mark = QXProfilingStart();
    Log::system(std::string("[Quellix] Version ") + kKitDisplayVersion + " (" + kKitBuildVersion +
                ")");
    if (core().debug()) {
        Log::system("[Quellix] Running on " + TRNHostModel().value_or("(null)") + ", " +
                    TRNHostOSDisplayVersion() + " (" + TRNHostOSBuildVersion().value_or("(null)") +
                    ")");
    }
    std::weak_ptr<Quellix> weak = weak_from_this();
    // The delegate warnings are posted to the main queue so they do not hold up the start. The
    // weak reference skips them if the instance is gone.
    MainQueue::shared().async([weak] {
        if (auto self = weak.lock()) self->checkDelegateWarnings();
    });

    auto fileManager = std::make_shared<QXFileManager>();
    std::shared_ptr<QXBetaController> beta;
    if (QXBetaController::isBetaSupported()) {
        beta = QXBetaController::create(weak);
        {
            // The beta controller is published before its own start, and it stays stored even if
            // that start fails.
            std::lock_guard lock(mutex_);
            betaController_ = beta;
        }
        if (!beta->start()) Log::system("[Quellix] Beta could not be initialized");
    }
    // Without beta support the token is empty, and both the crash controller and the analytics kit
    // get nullopt.
    const std::optional<std::string> token = beta ? beta->betaToken() : std::nullopt;

    auto controller = QXCrashReportingController::create(fileManager, weak);
    {
        std::lock_guard lock(mutex_);
        // The controller is stored before its start, so isQuellixStarted() is true from here on,
        // whether or not the start below succeeds.
        crashReportingController_ = controller;
    }
    if (!controller->startWithProfilingMark(mark, token)) {
        Log::system("[Quellix] Crash reporting could not be initialized");
    } else {
        waitForCrashContext();
    }

    // The analytics kit starts whatever became of crash reporting.
    if (auto plurio = TRNPlurioOperationsIfLinked(); plurio && plurio->startWithBetaToken) {
        plurio->startWithBetaToken(token);
    }
}

// A crash right after the start must leave a whole report, and the start is where a crash
// of a failed launch is most likely. The crash context counts as initialised only once a last
// block on the global pool has run, which may come after the initialisation call returned;
// until then the crash paths record neither images nor exceptions. And the loaded images are
// written to the run's image record on their own queue: a report without that record cannot
// be symbolicated at the next launch.
void Quellix::waitForCrashContext() {
    // For example, a wait of 0.5 seconds with the 100-microsecond sleep below gives at most about
    // 5000 polls.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(kQXInitializationWait);
    while (!QXContextIsInitialized() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (QXContextIsInitialized() && qxBinaryImagesQueue != nullptr) {
        // An empty synchronous block returns only after every earlier block on the image queue has
        // run. This is what makes the image record complete.
        qxBinaryImagesQueue->sync([] {});
    }
}

void Quellix::checkDelegateWarnings() {
    auto current = delegate();
    if (!current) return;
    if (current->implementsLegacyMethods()) {
        Log::system("[Quellix] The Quellix delegate '" + QuellixDelegateDescription(*current) +
                    "' implements deprecated methods.  Please see Quellix.h for details.");
    }
    // The warning appears only when the delegate answers yes while running inside an extension.
    if (current->quellixCanUseBackgroundSessions &&
        current->quellixCanUseBackgroundSessions(*this) && QXApplicationIsExtension()) {
        Log::system(
            "[Quellix] Background sessions are not supported in extensions. Please see "
            "Quellix.h for details.");
    }
}

bool Quellix::isQuellixStarted() const {
    std::lock_guard lock(mutex_);
    return crashReportingController_ != nullptr;
}

std::shared_ptr<QXBetaController> Quellix::betaController() const {
    std::lock_guard lock(mutex_);
    return betaController_;
}

std::shared_ptr<QXCrashReportingController> Quellix::crashReportingController() const {
    std::lock_guard lock(mutex_);
    return crashReportingController_;
}

std::optional<std::string> Quellix::betaToken() const {
    auto beta = betaController();
    return beta ? beta->betaToken() : std::nullopt;
}

// ---- Identity and switches ----

std::optional<std::string> Quellix::APIKey() const { return core().APIKey(); }

std::string Quellix::installID() const {
    // An earlier identifier from the historic defaults wins over the one the core holds.
    if (auto historic = getHistoricInstallID()) return *historic;
    return core().installID();
}

bool Quellix::isFirstInstall() const { return core().isFirstInstall(); }

std::optional<std::string> Quellix::getHistoricInstallID() const {
    auto defaults = attemptToLoadMacHistoricDefaults();
    if (!defaults) return std::nullopt;
    const plist::Value* value = defaults->find(kHistoricInstallIDKey);
    const std::string* id = value ? value->get<std::string>() : nullptr;
    if (!id) return std::nullopt;
    // Only a string value in UUID form is used; any other kind of value under the key is ignored
    // without a message.
    if (TRNIsUUIDString(*id)) return *id;
    // It goes into every report, out in its upload and into the log: a huge one, or one with a
    // line break or terminal escapes in it, is none the kit core ever wrote under that key.
    Log::system("[Quellix] The historic installation identifier '" + logText(*id) +
                "' is no UUID; it is not used");
    return std::nullopt;
}

std::optional<plist::Dictionary> Quellix::attemptToLoadMacHistoricDefaults() const {
    const auto path = Folders::dataHome() / kHistoricDefaultsFolder / kHistoricDefaultsFile;
    std::error_code ec;
    // A missing path, a directory, or a file-system error reported through ec all mean there are
    // no historic defaults.
    if (!std::filesystem::exists(path, ec) || std::filesystem::is_directory(path, ec)) {
        return std::nullopt;
    }
    auto value = plist::readFile(path);
    const plist::Dictionary* dictionary = value ? value->get<plist::Dictionary>() : nullptr;
    // A plist whose root is not a dictionary is treated as absent.
    if (!dictionary) return std::nullopt;
    return *dictionary;
}

void Quellix::setDebugMode(bool debugMode) {
    // The setting takes effect even after start; the warning only notes that the start already ran
    // with the old value.
    core().setDebug(debugMode);
    if (isQuellixStarted()) {
        Log::system("[Quellix] Warning, consider enabling debug mode before starting Quellix");
    }
}

bool Quellix::debugMode() const { return core().debug(); }

void Quellix::setDelegate(std::shared_ptr<QuellixDelegate> delegate) {
    {
        std::lock_guard lock(mutex_);
        // The delegate is stored even after start; only the callbacks that already happened are
        // missed.
        delegate_ = std::move(delegate);
    }
    if (isQuellixStarted()) {
        Log::system(
            "[Quellix] Warning, setting delegate after start. Make sure to set the Quellix "
            "delegate before calling startWithAPIKey:.., or +[Tarnel with...] to avoid missing "
            "some delegate callbacks.");
    }
}

std::shared_ptr<QuellixDelegate> Quellix::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

// The trap ends the process at once, so the installed crash handler records a real crash.
void Quellix::crash() { __builtin_trap(); }

void Quellix::throwException() { QXExceptionRaiseTestPlatformException(); }

// ---- User logging ----

void Quellix::setUserIdentifier(const std::optional<std::string>& identifier) {
    // The user identity fields go to the internal key-value storage rather than the user one. A
    // nullopt argument is recorded with no description.
    QXUserLoggingRecordInternalKeyValue(kQXUserIdentifierKey, identifier);
}

void Quellix::setUserName(const std::optional<std::string>& name) {
    QXUserLoggingRecordInternalKeyValue(kQXUserNameKey, name);
}

void Quellix::setUserEmail(const std::optional<std::string>& email) {
    QXUserLoggingRecordInternalKeyValue(kQXUserEmailKey, email);
}

void Quellix::setDevelopmentPlatformName(const std::optional<std::string>& name) {
    QXUserLoggingRecordInternalKeyValue(kQXDevelopmentPlatformNameKey, name);
}

void Quellix::setDevelopmentPlatformVersion(const std::optional<std::string>& version) {
    QXUserLoggingRecordInternalKeyValue(kQXDevelopmentPlatformVersionKey, version);
}

std::optional<std::string> Quellix::developmentPlatformName() const {
    // These values are only written into the logging storage, so they cannot be read back here.
    Log::system("[Quellix] developmentPlatformName is write-only");
    return std::nullopt;
}

std::optional<std::string> Quellix::developmentPlatformVersion() const {
    Log::system("[Quellix] developmentPlatformVersion is write-only");
    return std::nullopt;
}

void Quellix::setObjectValue(const std::any& value, const std::optional<std::string>& key) {
    QXUserLoggingRecordUserKeyValue(key, value);
}

// The value is wrapped in std::any and described by QXUserLoggingDescription. Booleans become "1"
// or "0", and floats keep 7 significant digits.
void Quellix::setIntValue(int32_t value, const std::optional<std::string>& key) {
    setObjectValue(value, key);
}

void Quellix::setBoolValue(bool value, const std::optional<std::string>& key) {
    setObjectValue(value, key);
}

void Quellix::setFloatValue(float value, const std::optional<std::string>& key) {
    setObjectValue(value, key);
}

void Quellix::recordError(const Error& error) { recordError(error, std::nullopt); }

void Quellix::recordError(const Error& error, const std::optional<QXUserInfo>& additionalUserInfo) {
    QXUserLoggingRecordError(&error, additionalUserInfo);
}

void Quellix::recordCustomExceptionName(const std::string& name, const std::string& reason,
                                        const std::vector<QXStackFrame>& frameArray) {
    const std::vector<QXStackFrame> frames = frameArray;
    QXExceptionRecord(QXExceptionTypeCustom, name.c_str(), reason.c_str(), frames.data(),
                      uint32_t(frames.size()), false);
}

// ---- Web views ----

void Quellix::monitorErrorsForWKWebViewConfiguration(webkit::WebViewConfiguration& configuration) {
    // The message handler is added only when the configuration has a content controller, but the
    // error script is installed either way.
    if (auto controller = configuration.userContentController()) {
        // shared_from_this needs the object to be owned by a shared_ptr, which sharedInstance
        // guarantees. Messages under this name arrive in
        // userContentControllerDidReceiveScriptMessage.
        controller->addScriptMessageHandler(shared_from_this(), kQXWebViewMessageHandlerName);
    }
    if (!QXWebViewInstallErrorScript(configuration)) {
        Log::system("[Quellix] Unable to monitor " + configuration.description());
    }
}

void Quellix::userContentControllerDidReceiveScriptMessage(webkit::UserContentController&,
                                                           const webkit::ScriptMessage& message) {
    if (!QXWebViewRecordScriptMessage(message)) {
        Log::system("[Quellix] Unable to record exception from WKWebView");
    }
}

// ---- Analytics events ----

void Quellix::logEvent(const std::string& name) { logEvent(name, std::nullopt); }

void Quellix::logEvent(const std::string& name,
                       const std::optional<plist::Dictionary>& attributes) {
    // Without a linked analytics kit that has this hook, the event is dropped.
    if (auto plurio = TRNPlurioOperationsIfLinked(); plurio && plurio->logCustomEventWithName) {
        plurio->logCustomEventWithName(name, attributes);
    }
}

// ---- The crash reporting controller's questions ----

bool Quellix::shouldInstallCrashCallback() {
    auto current = delegate();
    // Without a delegate, or without the crash callback, the handler is told not to call
    // detectedCrash at all.
    if (!current || !current->quellixDidDetectCrash) return false;
    // Captured before the handlers exist, and never replaced: the crash handler reads it
    // without a lock.
    if (!crashDelegate_) crashDelegate_ = current;
    return true;
}

void Quellix::detectedCrash() {
    // A raw pointer read through the delegate captured at install time: this takes no lock, and
    // later setDelegate calls do not change it.
    const QuellixDelegate* target = crashDelegate_.get();
    if (target && target->quellixDidDetectCrash) target->quellixDidDetectCrash(*this);
}

bool Quellix::reportingControllerCanUseBackgroundSessions(QXCrashReportingController&) {
    auto current = delegate();
    if (current && current->quellixCanUseBackgroundSessions) {
        return current->quellixCanUseBackgroundSessions(*this);
    }
    // When the delegate does not answer, background sessions are used everywhere except in
    // extensions.
    return !QXApplicationIsExtension();
}

bool Quellix::reportingControllerMustInformDelegateOfReports(QXCrashReportingController&) {
    auto current = delegate();
    return implementsReportQuestion(current.get());
}

void Quellix::reportingControllerDidDetectReportForLastExecution(
    QXCrashReportingController&, const std::shared_ptr<QXInternalReport>& report,
    SubmitHandler completionHandler) {
    auto current = delegate();
    std::shared_ptr<QXReport> publicReport;
    // The plain notice is posted to the main queue and never decides whether the report is sent.
    if (current && current->quellixDidDetectReportForLastExecution) {
        publicReport = QXReport::initWithInternalReport(report, true);
        MainQueue::shared().async([current, publicReport] {
            current->quellixDidDetectReportForLastExecution(publicReport);
        });
    }
    // With no report question from the delegate, the report is submitted at once; the legacy
    // notices below are then not posted either.
    if (!implementsReportQuestion(current.get())) {
        completionHandler(true);
        return;
    }
    if (!publicReport) publicReport = QXReport::initWithInternalReport(report, false);
    // A delegate with only legacy methods gets no say: the report is submitted here, and the
    // legacy methods are still told on the main queue below.
    if (current->quellixDidDetectReportForLastExecutionCompletionHandler) {
        current->quellixDidDetectReportForLastExecutionCompletionHandler(publicReport,
                                                                         completionHandler);
    } else {
        completionHandler(true);
    }
    std::weak_ptr<Quellix> weak = weak_from_this();
    // The legacy notices run on the main queue after the submit decision has been handed off. The
    // weak reference drops them if the kit is gone.
    MainQueue::shared().async([weak, current, publicReport] {
        auto self = weak.lock();
        if (!self) return;
        if (current->quellixDidDetectCrashDuringPreviousExecutionReport) {
            current->quellixDidDetectCrashDuringPreviousExecutionReport(*self, publicReport);
        }
        if (current->quellixDidDetectCrashDuringPreviousExecution) {
            current->quellixDidDetectCrashDuringPreviousExecution(*self);
        }
    });
}

void Quellix::reportingControllerInternalDidDetectReportForLastExecution(
    QXCrashReportingController&, const std::shared_ptr<QXInternalReport>& report) {
    auto publicReport = QXReport::initWithInternalReport(report, false);
    // Reports that are not crashes tell the analytics kit nothing.
    if (!publicReport->isCrash()) return;
    // A crash without a creation date has nothing to tell the analytics kit.
    const auto date = publicReport->dateCreated();
    if (!date) return;
    // The report names its run: the analytics kit heads the crash with that run's metadata,
    // not with that of whichever copy of the program started last.
    MainQueue::shared().async([date = *date, run = report->identifier()] {
        auto plurio = TRNPlurioOperationsIfLinked();
        if (plurio && plurio->logPreviousSessionCrashedOnDate) {
            plurio->logPreviousSessionCrashedOnDate(date, run);
        }
    });
}

bool Quellix::reportingControllerEnsureDeliveryOfUnixSignal(QXCrashReportingController&,
                                                            int signal) {
    // With no delegate answer, the result is false, like the interface's default, and every signal
    // is left to the Mach exception path.
    auto current = delegate();
    if (current && current->quellixEnsureDeliveryOfUnixSignal) {
        return current->quellixEnsureDeliveryOfUnixSignal(*this, signal);
    }
    return false;
}

std::optional<std::string> Quellix::APIKeyForCrashReportingController(QXCrashReportingController&) {
    return APIKey();
}

std::optional<std::string> Quellix::installIDForCrashReportingController(
    QXCrashReportingController&) {
    return installID();
}

bool Quellix::isFirstInstallForCrashReportingController(QXCrashReportingController&) {
    return isFirstInstall();
}

QXSettings Quellix::settingsForCrashReportingController(QXCrashReportingController&) {
    // Each call wraps the core's current settings in a new object, so changes in the core show up
    // at the next call.
    return QXSettings(core().settings());
}

QXSettings Quellix::settingsForBetaController(QXBetaController&) {
    // The beta controller gets its settings the same way as the crash reporting controller, from
    // the same core settings.
    return QXSettings(core().settings());
}

std::optional<std::string> Quellix::APIKeyForBetaController(QXBetaController&) { return APIKey(); }

}  // namespace wv
