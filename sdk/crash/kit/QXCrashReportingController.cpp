#include "sdk/crash/kit/QXCrashReportingController.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <functional>
#include <system_error>
#include <tuple>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/AlertPresenter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/core/TRNApplication.h"
#include "sdk/core/TRNItemClaim.h"
#include "sdk/core/TRNPrivateFiles.h"
#include "sdk/core/Tarnel.h"
#include "sdk/crash/capture/QXCaptureInstallers.h"
#include "sdk/crash/capture/QXException.h"
#include "sdk/crash/capture/QXMachException.h"
#include "sdk/crash/capture/QXSignal.h"
#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/kit/QXUserLogging.h"
#include "sdk/crash/report/QXFileManager.h"
#include "sdk/crash/report/QXInternalReport.h"
#include "sdk/crash/report/QXOVCAnalytics.h"

namespace wv {
namespace {

void systemLog(const std::string& text) { Log::system(text); }

// The real process around the controller, for every seam a caller left empty.
QXCrashReportingController::Environment completed(QXCrashReportingController::Environment e) {
    if (!e.initializeCrashContext)
        e.initializeCrashContext = [](const QXContextInitData& data) {
            QXContextSetInstallers(QXCaptureInstallers());
            return QXContextInitialize(&data);
        };
    if (!e.executionIdentifier)
        e.executionIdentifier = [] { return Tarnel::sharedSDK().executionIdentifier(); };
    if (!e.bundleIdentifier) e.bundleIdentifier = [] { return TRNApplicationBundleIdentifier(); };
    if (!e.isExtension) e.isExtension = [] { return QXApplicationIsExtension(); };
    if (!e.debug) e.debug = [] { return Tarnel::sharedSDK().debug(); };
    if (!e.recordInternalKeyValue)
        e.recordInternalKeyValue = [](const std::string& key, const std::string& value) {
            QXUserLoggingRecordInternalKeyValue(key, value);
        };
    if (!e.writeInternalKeyValueAsync)
        e.writeInternalKeyValueAsync = [](const std::string& key, const std::string& value) {
            // No logging queue means no crash context: there is no report to write into.
            if (SerialQueue* queue = qxLoggingQueue)
                queue->async([key, value] { QXUserLoggingWriteInternalKeyValue(key, value); });
        };
    if (!e.checkHandlers)
        e.checkHandlers = [] {
            QXExceptionCheckHandlers();
            QXSignalCheckHandlers();
        };
    if (!e.recordLogMessage)
        e.recordLogMessage = [](const std::string& line) { QXUserLoggingRecordLogMessage(line); };
    return e;
}

bool isMissingFileError(const net::Error& error) {
    return error.domain == QXNetworkClient::kErrorDomain &&
           error.code == QXNetworkClient::kMissingFileErrorCode;
}

// A folder with nothing in it but the file that named its run's process: what a run that
// ended before it wrote anything leaves.
bool isEmptyFolder(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return false;
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != QXFileManager::kRunMarkName) return false;
    return !ec;
}

// Removes the empty folders of earlier runs, with one line for them all. A folder only goes
// while it is empty and no run marks it as its own (a second copy of the program that made it
// since it was listed); one another copy removed meanwhile is not counted.
void removeEmptyFolders(const std::vector<std::filesystem::path>& folders,
                        const std::function<bool(const std::filesystem::path&)>& stillGoing) {
    size_t removed = 0, failed = 0;
    int firstError = 0;
    for (const auto& folder : folders) {
        if (stillGoing(folder)) continue;
        ::unlink((folder / QXFileManager::kRunMarkName).c_str());
        if (::rmdir(folder.c_str()) == 0) {
            ++removed;
        } else if (errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST) {
            if (failed++ == 0) firstError = errno;
        }
    }
    auto counted = [](size_t n) {
        return std::to_string(n) + " empty report folder" + (n == 1 ? "" : "s");
    };
    if (removed) systemLog("[Quellix:Crash] Removed " + counted(removed) + " left by earlier runs");
    if (failed)
        systemLog("[Quellix:Crash] Unable to remove " + counted(failed) +
                  " left by earlier runs: " + std::strerror(firstError));
}

}  // namespace

std::string QXShortestDecimalText(double value) {
    char buffer[512];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc()) return std::to_string(value);
    return std::string(buffer, result.ptr);
}

std::shared_ptr<QXCrashReportingController> QXCrashReportingController::create(
    std::shared_ptr<QXFileManager> fileManager,
    std::weak_ptr<QXCrashReportingControllerDelegate> delegate, Environment environment) {
    std::shared_ptr<QXCrashReportingController> controller(new QXCrashReportingController(
        std::move(fileManager), std::move(delegate), completed(std::move(environment))));
    // The client's delegate is this controller, known only once it is shared.
    controller->networkClient_ = controller->clientWithOperationQueue(controller->operationQueue_);
    return controller;
}

QXCrashReportingController::QXCrashReportingController(
    std::shared_ptr<QXFileManager> fileManager,
    std::weak_ptr<QXCrashReportingControllerDelegate> delegate, Environment environment)
    : fileManager_(std::move(fileManager)),
      operationQueue_(std::make_shared<OperationQueue>(kWorkQueueName, 1)),
      delegate_(std::move(delegate)),
      environment_(std::move(environment)) {}

QXCrashReportingController::~QXCrashReportingController() {
    auto& center = NotificationCenter::defaultCenter();
    for (auto token : stateObservers_) center.removeObserver(token);
    std::lock_guard lock(mutex_);
    if (settingsObserver_) center.removeObserver(*settingsObserver_);
}

std::shared_ptr<QXNetworkClient> QXCrashReportingController::clientWithOperationQueue(
    std::shared_ptr<OperationQueue> queue) {
    return QXNetworkClient::create(std::move(queue), fileManager_,
                                   std::weak_ptr<QXNetworkClientDelegate>(shared_from_this()));
}

std::shared_ptr<QXReportsController> QXCrashReportingController::reportsController() {
    std::lock_guard lock(mutex_);
    if (!reportsController_)
        reportsController_ = std::make_shared<QXReportsController>(
            operationQueue_, std::weak_ptr<QXReportsControllerDelegate>(shared_from_this()),
            networkClient_, fileManager_);
    return reportsController_;
}

bool QXCrashReportingController::debug() const { return environment_.debug(); }

void QXCrashReportingController::onWorkQueue(std::function<void(QXCrashReportingController&)> work) {
    std::weak_ptr<QXCrashReportingController> weak = weak_from_this();
    operationQueue_->addOperation([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// ---------------------------------------------------------------------------------------
// Start

bool QXCrashReportingController::startWithProfilingMark(
    QXProfileMark mark, const std::optional<std::string>& betaToken) {
    if (!checkPreconditions()) return false;
    if (!settings().crashReportingEnabled()) {
        systemLog("[Quellix:Crash] Reporting is disabled");
        fileManager_->removeContentsOfAllPaths();
        return false;
    }
    if (!prepareForNewLaunch()) return false;
    const bool lastLaunchFailed = checkForAndCreateLaunchMarker();
    // Taken before this run's folder exists: these are the folders of earlier runs. The
    // leftovers of processing and prepared are taken now too: a report the delegate decides
    // on at once moves through processing and prepared on the work queue while this start
    // goes on, and must not be taken for a leftover and handled a second time.
    auto earlierReports = fileManager_->activePathContents();
    std::erase_if(earlierReports, [this](const std::filesystem::path& folder) {
        if (!fileManager_->isFolderOfARunStillGoing(folder)) return false;
        systemLog("[Quellix:Crash] Leaving the folder of a run still going: " + logPath(folder));
        return true;
    });
    const auto processingLeftovers = fileManager_->processingPathContents();
    const auto preparedLeftovers = fileManager_->preparedPathContents();
    // Read before any upload can take a package away (see reportsOfWholePackages).
    const auto packagedAtLaunch =
        processingLeftovers.empty()
            ? nullptr
            : reportsController()->reportsOfWholePackages(preparedLeftovers);
    auto report = setupCurrentReport();
    if (!report) systemLog("[Quellix:Crash] Unable to setup a new report");
    if (!startCrashReporterWithAPIKey(APIKey(), betaToken, mark, report)) {
        systemLog("[Quellix:Crash] Unable to start crash reporter");
        report.reset();
    }
    // Only the run that died is the last launch: the reports of the runs before it are no more
    // urgent for its death, and each urgent one may hold the start for its whole time.
    processExistingReportPaths(earlierReports, lastLaunchFailed
                                                   ? folderOfTheLastEarlierRun(earlierReports)
                                                   : std::nullopt);
    handleExistingFilesInProcessing(processingLeftovers, packagedAtLaunch);
    handleExistingFilesInPrepared(preparedLeftovers);
    if (report) writeElapsedMillis(kKitStartTimeKey, mark);
    return report != nullptr;
}

void QXCrashReportingController::writeElapsedMillis(const char* key, QXProfileMark mark) {
    environment_.writeInternalKeyValueAsync(key,
                                            QXShortestDecimalText(QXProfilingEndInMillis(mark)));
}

bool QXCrashReportingController::checkPreconditions() {
    const auto identifier = bundleIdentifier();
    if (!identifier || TRNEscapedBundleIdentifier(*identifier).empty()) {
        systemLog("[Quellix] An application must have a valid bundle idenifier in its Info.plist");
        return false;
    }
    return true;
}

bool QXCrashReportingController::prepareForNewLaunch() {
    // The tree orders the legacy removal against its own preparation, so the removal may
    // wait on the work queue without taking this run's folders.
    auto fileManager = fileManager_;
    operationQueue_->addOperation([fileManager] { fileManager->removeLegacyDirectories(); });
    return fileManager_->prepareForNewLaunch();
}

std::shared_ptr<QXInternalReport> QXCrashReportingController::setupCurrentReport() {
    createLaunchFailureMarker();
    const std::string identifier = environment_.executionIdentifier();
    const auto path = fileManager_->setupNewPathForExecutionIdentifier(identifier);
    return QXInternalReport::initWithPathExecutionIdentifier(path, identifier);
}

bool QXCrashReportingController::startCrashReporterWithAPIKey(
    const std::optional<std::string>& APIKey, const std::optional<std::string>& betaToken,
    QXProfileMark mark, const std::shared_ptr<QXInternalReport>& report) {
    if (!report) return false;
    const QXSettings current = settings();
    const auto installationIdentifier = installIdentifier();
    const std::string reportDirectory = report->path().string();
    const std::string executionIdentifier = report->identifier();
    const auto d = delegate();

    QXContextInitData data{};
    data.apiKey = APIKey ? APIKey->c_str() : nullptr;
    // Nothing submits while the process is crashing: every report goes out at a later launch.
    data.exceptionRecordedObject = nullptr;
    data.firstInstall = firstInstall() ? 1 : 0;
    if (d && d->shouldInstallCrashCallback()) {
        crashCallbackDelegate_ = d;
        data.crashCallbackObject = static_cast<void*>(static_cast<QXCrashCallback*>(this));
    }
    data.customBundleID = nullptr;
    data.reportDirectory = reportDirectory.c_str();
    data.executionIdentifier = executionIdentifier.c_str();
    data.installationIdentifier =
        installationIdentifier ? installationIdentifier->c_str() : nullptr;
    data.betaToken = betaToken ? betaToken->c_str() : nullptr;
    data.machExceptionMask = machExceptionMask();
    // Each pair comes from one setting: read once, so that an unusable value is said once.
    data.errorReportingEnabled = current.errorReportingEnabled() ? 1 : 0;
    data.customExceptionsEnabled = data.errorReportingEnabled;
    data.maxCustomExceptions = current.maxCustomExceptions();
    data.logBufferSize = current.logBufferSize();
    data.errorLogBufferSize = data.logBufferSize;
    data.maxCustomKeys = current.maxCustomKeys();

    if (!installCrashReportingHandlers(data)) return false;
    if (current.orvelleQuellixEnabled()) registerAnalyticsEventListener();
    {
        std::weak_ptr<QXCrashReportingController> weak = weak_from_this();
        std::lock_guard lock(mutex_);
        settingsObserver_ = NotificationCenter::defaultCenter().addObserver(
            Tarnel::kSettingsAvailableNotification, nullptr, [weak](const Notification& n) {
                if (auto self = weak.lock()) self->tarnelSettingsDownloaded(n);
            });
    }
    crashReportingSetupCompleted(mark);
    return true;
}

bool QXCrashReportingController::installCrashReportingHandlers(const QXContextInitData& data) {
    if (!environment_.initializeCrashContext(data)) return false;
    setupStateNotifications();
    return true;
}

uint32_t QXCrashReportingController::machExceptionMask() {
    struct Mapping {
        int signal;
        uint32_t bits;
    };
    // In the order the delegate is asked.
    static constexpr Mapping kSignals[] = {
        {SIGABRT, kQXMachMaskCrash},      {SIGBUS, kQXMachMaskBadAccess},
        {SIGFPE, kQXMachMaskArithmetic},  {SIGILL, kQXMachMaskBadInstruction},
        {SIGSEGV, kQXMachMaskBadAccess},  {SIGSYS, kQXMachMaskCrash},
        {SIGTRAP, kQXMachMaskBreakpoint},
    };
    uint32_t mask = 0;
    const auto d = delegate();
    if (!d) return mask;
    for (const Mapping& m : kSignals)
        if (d->reportingControllerEnsureDeliveryOfUnixSignal(*this, m.signal)) mask |= m.bits;
    return mask;
}

void QXCrashReportingController::crashReportingSetupCompleted(QXProfileMark mark) {
    std::weak_ptr<QXCrashReportingController> weak = weak_from_this();
    MainQueue::shared().asyncAfter(kPostStartCheckDelay, [weak] {
        if (auto self = weak.lock()) {
            self->environment_.checkHandlers();
            self->checkForUserPromptSetting();
        }
    });
    // The marker stays until the main queue first turns: a marker found at the next start
    // means this run ended before it got that far.
    MainQueue::shared().async([weak, mark] {
        if (auto self = weak.lock()) {
            self->removeLaunchFailureMarker();
            self->writeElapsedMillis(kFirstRunLoopTimeKey, mark);
        }
    });
}

void QXCrashReportingController::checkForUserPromptSetting() {
    if (settings().userPromptEnabled() && !delegateNeedsToBeInformedOfReports())
        systemLog(
            "[Quellix:Crash] WARNING: the user prompt feature is enabled. As of Quellix 3.0.0, "
            "implementing a user prompt is the application's responsibility. See Quellix.h's "
            "notes about -quellixDidDetectReportForLastExecution:completionHandler:");
}

// ---------------------------------------------------------------------------------------
// The delegate's answers

bool QXCrashReportingController::firstInstall() {
    const auto d = delegate();
    return d && d->isFirstInstallForCrashReportingController(*this);
}

std::optional<std::string> QXCrashReportingController::installIdentifier() {
    if (const auto d = delegate()) return d->installIDForCrashReportingController(*this);
    return std::nullopt;
}

std::optional<std::string> QXCrashReportingController::APIKey() {
    if (const auto d = delegate()) return d->APIKeyForCrashReportingController(*this);
    return std::nullopt;
}

QXSettings QXCrashReportingController::settings() {
    {
        std::lock_guard lock(mutex_);
        if (settings_) return *settings_;
    }
    const auto d = delegate();
    QXSettings fetched = d ? d->settingsForCrashReportingController(*this) : QXSettings();
    std::lock_guard lock(mutex_);
    if (!settings_) settings_ = std::move(fetched);
    return *settings_;
}

std::optional<std::string> QXCrashReportingController::bundleIdentifier() {
    return environment_.bundleIdentifier();
}

bool QXCrashReportingController::packagingEnabled() { return settings().shouldPackageReports(); }

bool QXCrashReportingController::delegateNeedsToBeInformedOfReports() {
    const auto d = delegate();
    return d && d->reportingControllerMustInformDelegateOfReports(*this);
}

bool QXCrashReportingController::needsToPrompt() {
    const QXPromptChoice choice = promptChoice_.load();
    if (choice == QXPromptChoiceSend || choice == QXPromptChoiceAlwaysSend) return false;
    return settings().userPromptEnabled();
}

bool QXCrashReportingController::canProcessUrgentReports() {
    return settings().canProcessUrgentReports() && !needsToPrompt() &&
           !delegateNeedsToBeInformedOfReports();
}

// ---------------------------------------------------------------------------------------
// Reports of earlier runs

std::optional<std::filesystem::path> QXCrashReportingController::folderOfTheLastEarlierRun(
    const std::vector<std::filesystem::path>& folders) {
    std::optional<std::pair<QXInternalReport::Date, std::filesystem::path>> last;
    for (const auto& folder : folders) {
        // A link in a folder's place is no run's, and is never read through.
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) continue;
        // Read without an identifier: a folder whose metadata names none is no candidate, and
        // is told about once, when it is taken up.
        const auto started = QXInternalReport(folder, std::string()).dateCreated();
        // Runs started within the same second (or copies of one folder) tie: the greater
        // name wins, so that one folder at most is urgent.
        if (started && (!last || std::tie(*started, folder) > std::tie(last->first, last->second)))
            last.emplace(*started, folder);
    }
    if (!last) return std::nullopt;
    return last->second;
}

void QXCrashReportingController::processExistingReportPaths(
    const std::vector<std::filesystem::path>& paths,
    const std::optional<std::filesystem::path>& urgentFolder) {
    // An empty folder holds no report to read or send. A program killed at every start leaves
    // thousands of them, and a line each would bury the user's log: they go together, on the
    // work queue as every folder of an earlier run does, with one line for them all.
    std::vector<std::filesystem::path> empty;
    for (const auto& path : paths) {
        if (isEmptyFolder(path)) {
            empty.push_back(path);
        } else if (path == urgentFolder) {
            // First, so that it goes while the start waits, not after six others.
            std::lock_guard lock(backlogMutex_);
            backlog_.emplace_front(path, true);
        } else {
            std::lock_guard lock(backlogMutex_);
            backlog_.emplace_back(path, false);
        }
    }
    takeUpEarlierReports();
    if (empty.empty()) return;
    onWorkQueue([empty](QXCrashReportingController& self) {
        removeEmptyFolders(empty, [&self](const std::filesystem::path& folder) {
            return self.fileManager_->isFolderOfARunStillGoing(folder);
        });
    });
}

namespace {

// One place of the earlier runs' folders under way; its end hands the place on.
class EarlierReportTurn {
  public:
    EarlierReportTurn(std::weak_ptr<QXCrashReportingController> controller,
                      std::function<void(QXCrashReportingController&)> end)
        : controller_(std::move(controller)), end_(std::move(end)) {}
    EarlierReportTurn(const EarlierReportTurn&) = delete;
    EarlierReportTurn& operator=(const EarlierReportTurn&) = delete;
    ~EarlierReportTurn() {
        if (auto c = controller_.lock()) end_(*c);
    }

  private:
    std::weak_ptr<QXCrashReportingController> controller_;
    std::function<void(QXCrashReportingController&)> end_;
};

}  // namespace

void QXCrashReportingController::takeUpEarlierReports() {
    for (;;) {
        std::pair<std::filesystem::path, bool> next;
        {
            std::lock_guard lock(backlogMutex_);
            if (backlog_.empty() ||
                earlierReportsUnderWay_ >= QXNetworkClient::kMaximumUploadsUnderWay)
                return;
            next = std::move(backlog_.front());
            backlog_.pop_front();
            ++earlierReportsUnderWay_;
        }
        auto turn = std::make_shared<EarlierReportTurn>(
            weak_from_this(),
            [](QXCrashReportingController& self) { self.endTurnOfEarlierReport(); });
        processExistingActiveReportPath(next.first, next.second, std::move(turn));
    }
}

void QXCrashReportingController::endTurnOfEarlierReport() {
    {
        std::lock_guard lock(backlogMutex_);
        --earlierReportsUnderWay_;
        if (backlog_.empty()) return;
    }
    // Whoever let the claim go may be in the middle of anything (the main queue's alert, an
    // upload's hand-over): the next folder is taken up on the work queue, as the others are.
    onWorkQueue([](QXCrashReportingController& self) { self.takeUpEarlierReports(); });
}

void QXCrashReportingController::processExistingActiveReportPath(const std::filesystem::path& path,
                                                                 bool urgent) {
    processExistingActiveReportPath(path, urgent, nullptr);
}

void QXCrashReportingController::processExistingActiveReportPath(const std::filesystem::path& path,
                                                                 bool urgent,
                                                                 std::shared_ptr<void> turn) {
    // A second copy of the program started alongside this one lists the same earlier folders:
    // one run takes each, from before the crash is handed to the analytics kit until the
    // report is decided on, or both copies counted the crash and offered or sent the report.
    TRNItemClaim::Outcome outcome;
    auto claim = TRNItemClaim::claim(path, &outcome);
    if (outcome == TRNItemClaim::Outcome::Held) {
        systemLog("[Quellix:Crash] Leaving the report at " + logPath(path) +
                  " to the run that holds it");
        return;
    }
    if (turn) {
        // The claim carries the turn: wherever the report goes, its place is free when the
        // last holder lets the claim go, and the folder's file is closed before the next
        // folder's opens. A folder no lock could be had on still takes its place.
        using Hold = std::pair<std::shared_ptr<void>, std::shared_ptr<TRNItemClaim>>;
        auto hold = std::make_shared<Hold>(std::move(turn), std::move(claim));
        claim = std::shared_ptr<TRNItemClaim>(hold, hold->second.get());
    }
    bool named = false;
    const auto report = openEarlierReport(path, &named);
    if (!report) return;
    if (!report->needsToBeSubmitted()) {
        // A run that ended without anything worth sending leaves nothing behind.
        onWorkQueue(
            [report, claim](QXCrashReportingController& self) { self.removeReport(report); });
        return;
    }
    const auto d = delegate();
    if (d) d->reportingControllerInternalDidDetectReportForLastExecution(*this, report);
    if (urgent && canProcessUrgentReports()) {
        // The last launch died before its main queue turned: it may die again soon, so the
        // report goes now, on this thread.
        reportsController()->prepareAndSubmitReport(report, true, true, std::move(claim));
        return;
    }
    if (!d) return;  // nobody to decide: the report waits for a later start
    std::weak_ptr<QXCrashReportingController> weak = weak_from_this();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // The first answer takes the claim along: an application that keeps the handler once it
    // answered must not keep the folder's file open (and its place among the earlier runs'
    // folders) with it.
    auto held = std::make_shared<std::shared_ptr<TRNItemClaim>>(std::move(claim));
    d->reportingControllerDidDetectReportForLastExecution(
        *this, report, [weak, report, answered, held](bool submit) {
            if (answered->exchange(true)) {
                systemLog("[Quellix:Crash] The report '" + report->identifier() +
                          "' was already decided on; a second answer is ignored");
                return;
            }
            auto claim = std::move(*held);
            if (auto self = weak.lock())
                self->handleDelegateCompletionForReport(report, submit, std::move(claim));
        });
}

// A folder whose metadata cannot be read still holds whatever the run recorded: it is judged
// by its files and known by its name, so that it is either sent or removed, and never kept for
// ever because nobody could open it.
std::shared_ptr<QXInternalReport> QXCrashReportingController::openEarlierReport(
    const std::filesystem::path& path, bool* named) {
    std::optional<std::string> refused;
    auto report = QXInternalReport::initWithPath(path, &refused);
    *named = !report && !refused;
    if (*named) report = std::make_shared<QXInternalReport>(path, path.filename().string());
    std::string why;
    if (!report) {
        // The identifier goes into the log and out as the report's id: a long one with line
        // breaks and terminal escapes forged lines of the log.
        why = "its identifier '" + logText(*refused, 64) + "' is none the kit makes";
    } else if (!QXInternalReport::isIdentifierOfTheKit(report->identifier())) {
        why = "its name is none the kit makes";
    } else {
        std::lock_guard lock(identifiersMutex_);
        const auto [first, isNew] =
            earlierIdentifiers_.emplace(report->identifier(), path.filename().string());
        if (!isNew && first->second != path.filename().string())
            why = "it holds the report '" + report->identifier() + "' again";
    }
    if (why.empty()) return report;
    fileManager_->removeItemAtPath(path);
    systemLog("[Quellix:Crash] Set aside the report folder '" +
              logText(path.filename().string(), 64) + "': " + why);
    return nullptr;
}

void QXCrashReportingController::handleDelegateCompletionForReport(
    const std::shared_ptr<QXInternalReport>& report, bool submit,
    std::shared_ptr<TRNItemClaim> claim) {
    // The application may answer on any thread; the decision is always taken on the work
    // queue.
    onWorkQueue([report, submit, claim](QXCrashReportingController& self) {
        if (!submit) {
            if (self.debug()) systemLog("[Quellix:Crash] Removing report at request of delegate");
            self.removeReport(report);
        } else if (self.needsToPrompt()) {
            self.displayPermissionAlertForReport(report, claim);
        } else {
            self.submitReport(report, claim);
        }
    });
}

void QXCrashReportingController::submitReport(const std::shared_ptr<QXInternalReport>& report,
                                              std::shared_ptr<TRNItemClaim> claim) {
    reportsController()->prepareAndSubmitReport(report, false, true, std::move(claim));
}

void QXCrashReportingController::removeReport(const std::shared_ptr<QXInternalReport>& report) {
    if (report) fileManager_->removeItemAtPath(report->path());
}

void QXCrashReportingController::handleContentsInOtherReportingDirectories() {
    handleExistingFilesInProcessing();
    handleExistingFilesInPrepared();
}

void QXCrashReportingController::handleExistingFilesInProcessing() {
    const auto entries = fileManager_->processingPathContents();
    if (entries.empty()) return;
    handleExistingFilesInProcessing(
        entries, reportsController()->reportsOfWholePackages(fileManager_->preparedPathContents()));
}

void QXCrashReportingController::handleExistingFilesInPrepared() {
    handleExistingFilesInPrepared(fileManager_->preparedPathContents());
}

void QXCrashReportingController::handleExistingFilesInProcessing(
    const std::vector<std::filesystem::path>& entries,
    std::shared_ptr<const std::set<std::string>> packagedAtLaunch) {
    if (entries.empty()) return;
    handleProcessingLeftovers(std::make_shared<const std::vector<std::filesystem::path>>(entries),
                              0, std::move(packagedAtLaunch));
}

void QXCrashReportingController::handleProcessingLeftovers(
    std::shared_ptr<const std::vector<std::filesystem::path>> entries, size_t next,
    std::shared_ptr<const std::set<std::string>> packagedAtLaunch) {
    // One at a time, each on the work queue behind the upload the one before handed on with
    // its package's claim: made all in one go, every package's claim (an open file) waited
    // there until the last was made.
    onWorkQueue([entries, next, packagedAtLaunch](QXCrashReportingController& self) {
        const auto& entry = entries->at(next);
        bool named = false;
        const auto report = self.openEarlierReport(entry, &named);
        if (!report) {
            // Set aside already.
        } else if (named && !report->needsToBeSubmitted()) {
            self.removeReport(report);
        } else {
            // Processed already: it only needs packaging and its upload.
            self.reportsController()->prepareAndSubmitReport(report, false, false, nullptr,
                                                             packagedAtLaunch);
        }
        if (next + 1 < entries->size())
            self.handleProcessingLeftovers(entries, next + 1, packagedAtLaunch);
    });
}

void QXCrashReportingController::handleExistingFilesInPrepared(
    const std::vector<std::filesystem::path>& entries) {
    if (entries.empty()) return;
    std::weak_ptr<QXCrashReportingController> weak = weak_from_this();
    networkClient_->attemptToReconnectBackgroundSessionWithCompletionBlock([weak, entries] {
        if (auto self = weak.lock())
            self->onWorkQueue([entries](QXCrashReportingController& controller) {
                controller.uploadPreexistingFiles(entries);
            });
    });
}

void QXCrashReportingController::uploadPreexistingFiles(
    const std::vector<std::filesystem::path>& paths) {
    for (const auto& path : paths) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec))
            reportsController()->uploadPackagedReportAtPath(path, false);
    }
}

void QXCrashReportingController::retryUploadForReportAtPath(const std::filesystem::path& path) {
    std::weak_ptr<QXCrashReportingController> weak = weak_from_this();
    MainQueue::shared().asyncAfter(kRetryDelay, [weak, path] {
        if (auto self = weak.lock())
            self->onWorkQueue([path](QXCrashReportingController& controller) {
                if (controller.debug())
                    systemLog("[Quellix:Crash] re-attempting report submission");
                controller.reportsController()->uploadPackagedReportAtPath(path, false);
            });
    });
}

// ---------------------------------------------------------------------------------------
// The submission prompt

void QXCrashReportingController::displayPermissionAlertForReport(
    const std::shared_ptr<QXInternalReport>& report, std::shared_ptr<TRNItemClaim> claim) {
    if (environment_.isExtension()) {
        // An extension has no way to show an alert of its own: the report is sent.
        onWorkQueue([report, claim](QXCrashReportingController& self) {
            self.submitReport(report, claim);
        });
        return;
    }
    const QXSettings current = settings();
    std::string title = current.interactivePromptTitle();
    std::string message = current.interactivePromptMessage();
    std::string cancel = current.interactivePromptCancelTitle();
    std::string send = current.interactivePromptSendTitle();
    // An empty text (the service may send one) asks for no always-send button.
    std::optional<std::string> alwaysSend = current.interactivePromptAlwaysSendTitle();
    if (alwaysSend->empty()) alwaysSend.reset();
    if (debug()) systemLog("[Quellix:Crash] Displaying permission alert");
    std::weak_ptr<QXCrashReportingController> weak = weak_from_this();
    MainQueue::shared().async([=] {
        if (auto self = weak.lock())
            self->setupAndDisplayAlert(title, message, cancel, send, alwaysSend, report, claim);
    });
}

void QXCrashReportingController::setupAndDisplayAlert(
    const std::string& title, const std::string& message, const std::string& cancel,
    const std::string& send, const std::optional<std::string>& alwaysSend,
    const std::shared_ptr<QXInternalReport>& report, std::shared_ptr<TRNItemClaim> claim) {
    switch (promptChoice_.load()) {
        case QXPromptChoiceSend:
        case QXPromptChoiceAlwaysSend:
            handlePromptCompleteForReport(report, true, false, std::move(claim));
            return;
        case QXPromptChoiceDoNotSend:
            handlePromptCompleteForReport(report, false, false, std::move(claim));
            return;
        case QXPromptChoiceNotAsked:
            break;
    }
    const auto presenter = registeredAlertPresenter();
    if (!presenter) {
        systemLog("[Quellix:Crash] No alert can be shown; the report '" + report->identifier() +
                  "' waits for the next start");
        return;
    }
    Alert alert;
    alert.messageText = title;
    alert.informativeText = message;
    alert.buttons.push_back(send);
    if (alwaysSend) alert.buttons.push_back(*alwaysSend);
    alert.buttons.push_back(cancel);
    const long response = presenter->runModal(alert);
    const long cancelResponse = alwaysSend ? kAlertThirdButtonReturn : kAlertSecondButtonReturn;
    if (response < kAlertFirstButtonReturn || response > cancelResponse) {
        // No button of this alert: nobody answered, so nothing is decided for the user.
        systemLog("[Quellix:Crash] The alert gave no answer (" + std::to_string(response) +
                  "); the report '" + report->identifier() + "' waits for the next start");
        return;
    }
    const bool submit = response != cancelResponse;
    handlePromptCompleteForReport(
        report, submit, alwaysSend && response == kAlertSecondButtonReturn, std::move(claim));
}

void QXCrashReportingController::handlePromptCompleteForReport(
    const std::shared_ptr<QXInternalReport>& report, bool shouldSubmit, bool shouldMarkAlwaysSubmit,
    std::shared_ptr<TRNItemClaim> claim) {
    // The answer holds at once: an alert for the next report of this run, already waiting on
    // the main queue, must not ask again.
    if (!shouldSubmit)
        promptChoice_.store(QXPromptChoiceDoNotSend);
    else if (promptChoice_.load() != QXPromptChoiceAlwaysSend)
        promptChoice_.store(shouldMarkAlwaysSubmit ? QXPromptChoiceAlwaysSend : QXPromptChoiceSend);
    onWorkQueue([report, shouldSubmit, claim](QXCrashReportingController& self) {
        if (!shouldSubmit) {
            if (self.debug()) systemLog("[Quellix:Crash] Removing report at request of user");
            self.removeReport(report);
            return;
        }
        self.submitReport(report, claim);
    });
}

// ---------------------------------------------------------------------------------------
// The launch marker

std::filesystem::path QXCrashReportingController::launchFailureMarkerPath() const {
    return fileManager_->structurePath() / kLaunchMarkerName;
}

bool QXCrashReportingController::createLaunchFailureMarker() {
    // Made anew, never opened through what stands at its name: a pipe there would hold the
    // start in the open for good, and a link would have the file it names emptied.
    const int fd = TRNPrivateFiles::createAnew(launchFailureMarkerPath());
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool QXCrashReportingController::launchFailureMarkerPresent() const {
    // Whatever stands at the name counts, a link too, whether or not it leads anywhere.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(launchFailureMarkerPath(), ec));
}

bool QXCrashReportingController::removeLaunchFailureMarker() {
    // Another copy of the program started at the same moment shares the marker and may have
    // removed it first: gone is what the removal is for.
    if (!launchFailureMarkerPresent()) return true;
    return fileManager_->removeItemAtPath(launchFailureMarkerPath());
}

bool QXCrashReportingController::checkForAndCreateLaunchMarker() {
    if (launchFailureMarkerPresent()) {
        if (debug())
            systemLog(
                "[Quellix:Crash] Last launch failed: this may indicate a crash shortly after app "
                "launch.");
        return true;
    }
    createLaunchFailureMarker();
    return false;
}

// ---------------------------------------------------------------------------------------
// Notifications and the analytics event listener

void QXCrashReportingController::registerAnalyticsEventListener() {
    if (registeredAnalyticsEventListener_.exchange(true)) return;
    auto record = environment_.recordLogMessage;
    QXOVCAnalytics::registerAnalyticsEventListener([record](const ORVAEvent& event) {
        const auto dictionary = QXORVAEventToDictionary(event);
        if (!dictionary) return;
        std::string json;
        try {
            json = dictionary->dump();
        } catch (const nlohmann::json::exception&) {
            QXLogWarn("Unable to convert event to json");
            return;
        }
        record("$A$:" + json);
    });
}

void QXCrashReportingController::setupStateNotifications() {
    captureInitialNotificationStates();
    std::weak_ptr<QXCrashReportingController> weak = weak_from_this();
    auto& center = NotificationCenter::defaultCenter();
    stateObservers_.push_back(center.addObserver(
        kWillBecomeActiveNotification, nullptr, [weak](const Notification& n) {
            if (auto self = weak.lock()) self->willBecomeActive(n);
        }));
    stateObservers_.push_back(center.addObserver(
        kDidResignActiveNotification, nullptr, [weak](const Notification& n) {
            if (auto self = weak.lock()) self->didBecomeInactive(n);
        }));
}

void QXCrashReportingController::captureInitialNotificationStates() {
    environment_.writeInternalKeyValueAsync(kInBackgroundKey, "0");
}

void QXCrashReportingController::willBecomeActive(const Notification&) {
    environment_.recordInternalKeyValue(kInBackgroundKey, "0");
}

void QXCrashReportingController::didBecomeInactive(const Notification&) {
    environment_.recordInternalKeyValue(kInBackgroundKey, "1");
}

void QXCrashReportingController::tarnelSettingsDownloaded(const Notification&) {
    const auto d = delegate();
    if (d && d->settingsForCrashReportingController(*this).orvelleQuellixEnabled())
        registerAnalyticsEventListener();
    std::lock_guard lock(mutex_);
    if (settingsObserver_) {
        NotificationCenter::defaultCenter().removeObserver(*settingsObserver_);
        settingsObserver_.reset();
    }
}

// ---------------------------------------------------------------------------------------
// The crash handler, the upload client and the reports controller

void QXCrashReportingController::deliverCrashDelegateCallback() {
    // Inside the crash handler: the delegate is only called, nothing else is touched.
    if (crashCallbackDelegate_) crashCallbackDelegate_->detectedCrash();
}

bool QXCrashReportingController::networkClientCanUseBackgroundSessions(QXNetworkClient&) {
    const auto d = delegate();
    return d && d->reportingControllerCanUseBackgroundSessions(*this);
}

void QXCrashReportingController::networkClientDidFinishUploadWithPath(
    QXNetworkClient&, const std::string& path, const std::optional<net::Error>& error) {
    reportsController()->reportUploadAtPathCompletedWithError(path, error);
}

void QXCrashReportingController::reportsControllerDidCompletePackageSubmission(
    QXReportsController&, const std::filesystem::path& path,
    const std::optional<net::Error>& error) {
    if (!error) {
        if (debug()) systemLog("[Quellix:Crash] report submission successful");
        return;
    }
    const std::string description = error->description();
    if (debug()) systemLog("[Quellix:Crash] report submission failed with error " + description);
    QXLogWarn("Error: failed to submit report '%s'", description.c_str());
    if (isMissingFileError(*error)) {
        // The package is gone: another try could only fail the same way.
        systemLog("[Quellix:Crash] The package " + logPath(path) +
                  " no longer exists; not retried");
        return;
    }
    retryUploadForReportAtPath(path);
}

QXSettings QXCrashReportingController::settingsForReportsController(QXReportsController&) {
    return settings();
}

std::optional<std::string> QXCrashReportingController::APIKeyForReportsController(
    QXReportsController&) {
    return APIKey();
}

std::optional<std::string> QXCrashReportingController::bundleIdentifierForReportsController(
    QXReportsController&) {
    return bundleIdentifier();
}

}  // namespace wv
