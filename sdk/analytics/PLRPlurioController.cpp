#include "sdk/analytics/PLRPlurioController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/dispatch/BlockOperation.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/analytics/PLRActivity.h"
#include "sdk/analytics/PLRActivityOperation.h"
#include "sdk/analytics/PLRCleanupFilesOperation.h"
#include "sdk/analytics/PLRCompressLogOperation.h"
#include "sdk/analytics/PLRCrashEvent.h"
#include "sdk/analytics/PLRCrashMetadata.h"
#include "sdk/analytics/PLREventFilter.h"
#include "sdk/analytics/PLRFileUtils.h"
#include "sdk/analytics/PLRLifecycleEvent.h"
#include "sdk/analytics/PLRLogger.h"
#include "sdk/analytics/PLRMetadata.h"
#include "sdk/analytics/PLRNetworkRetryHandler.h"
#include "sdk/analytics/PLROrvelleAnalyticsBridge.h"
#include "sdk/analytics/PLRPackageLogOperation.h"
#include "sdk/analytics/PLRPredefinedEvent.h"
#include "sdk/analytics/PLRRotateCrashMetadataOperation.h"
#include "sdk/analytics/PLRTimer.h"
#include "sdk/analytics/PLRUploadOperation.h"
#include "sdk/analytics/PLRUploader.h"
#include "sdk/analytics/PLRWriteEventOperation.h"
#include "sdk/core/TRNApplication.h"
#include "sdk/core/TRNHashing.h"
#include "sdk/core/TRNNetworkResponseHandler.h"
#include "sdk/core/TRNPrivateFiles.h"
#include "sdk/core/Tarnel.h"

namespace wv {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kRecordOptions =
    PLRActivity::kSuddenTerminationDisabled | PLRActivity::kAutomaticTerminationDisabled;
constexpr uint64_t kRotateOptions = kRecordOptions | PLRActivity::kBackground;
// Work queued on the way to an upload: the program may not end between the moment a body is
// bound to go and the start of its transfer (which holds off the end itself), or a transfer
// started as the process ends reaches the service while its body stays for the next start.
constexpr uint64_t kQueuedWorkOptions = PLRActivity::kSuddenTerminationDisabled;
constexpr const char* kExecutionMetadataPrefix = "crash_metadata-";

// The queue whose work runs on this thread, as far as the controller's own work tells.
thread_local const OperationQueue* tCurrentQueue = nullptr;

class CurrentQueueMark {
  public:
    explicit CurrentQueueMark(const OperationQueue* queue) : previous_(tCurrentQueue) {
        tCurrentQueue = queue;
    }
    ~CurrentQueueMark() { tCurrentQueue = previous_; }

  private:
    const OperationQueue* previous_;
};

// Ends a declared piece of work once it ran, whichever way it returned. Work that never runs
// (cancelled with the rest of the queue) ends its declaration as its operation goes.
class EndOfWork {
  public:
    explicit EndOfWork(const std::shared_ptr<PLRActivity>& activity) : activity_(activity) {}
    ~EndOfWork() {
        if (activity_) activity_->end();
    }
    EndOfWork(const EndOfWork&) = delete;
    EndOfWork& operator=(const EndOfWork&) = delete;

  private:
    const std::shared_ptr<PLRActivity>& activity_;
};

void plurioLog(const std::string& text) { PLRLogger::sharedLogger().log(text); }
bool debugging() { return PLRLogger::sharedLogger().debugMode(); }

std::string errorText(const std::optional<net::Error>& error) {
    return error ? error->description() : std::string("(null)");
}

void checkExtension(const fs::path& url, const char* expected) {
    const std::string extension = PLRFileUtils::pathExtension(url);
    if (extension != expected) {
        plurioLog("Error: attempted to submit file with invalid extension " + logText(extension) +
                  ", should be " + expected);
    }
}

}  // namespace

std::shared_ptr<PLRPlurioController> PLRPlurioController::create(
    Tarnel& sdk, const std::optional<std::string>& betaToken) {
    return create(sdk, betaToken, rootDirectory());
}

std::shared_ptr<PLRPlurioController> PLRPlurioController::create(
    Tarnel& sdk, const std::optional<std::string>& betaToken, fs::path rootDirectory) {
    std::shared_ptr<PLRPlurioController> controller(
        new PLRPlurioController(sdk, betaToken, std::move(rootDirectory)));
    controller->start();
    return controller;
}

PLRPlurioController::PLRPlurioController(Tarnel& sdk, std::optional<std::string> betaToken,
                                         fs::path rootDirectory)
    : sdk_(sdk), betaToken_(std::move(betaToken)), rootDirectory_(std::move(rootDirectory)) {}

PLRPlurioController::~PLRPlurioController() {
    for (auto token : observers_) NotificationCenter::defaultCenter().removeObserver(token);
}

void PLRPlurioController::start() {
    eventQueue_ = std::make_shared<OperationQueue>(kEventQueueName, 1);
    // Held until every start step has queued its work, so the set-up's own clean-up comes after
    // the launch events and the settings, whichever thread runs first.
    eventQueue_->setSuspended(true);
    onEventQueue([](PLRPlurioController& c) { c.setUp(); });

    std::weak_ptr<PLRPlurioController> weak = weak_from_this();
    auto& center = NotificationCenter::defaultCenter();
    for (const char* name : {"NSApplicationWillTerminateNotification",
                             "NSApplicationWillResignActiveNotification",
                             "NSApplicationDidBecomeActiveNotification"}) {
        observers_.push_back(center.addObserver(name, nullptr, [weak](const Notification& n) {
            if (auto c = weak.lock()) c->applicationLifecycleEvent(n);
        }));
    }
    observers_.push_back(center.addObserver(
        Tarnel::kSettingsAvailableNotification, nullptr, [weak](const Notification& n) {
            if (auto c = weak.lock()) c->tarnelSettingsDidBecomeAvailable(n);
        }));

    if (sdk_.isFirstInstall()) enqueueEvent(PLRLifecycleEvent::installEvent());
    enqueueEvent(PLRLifecycleEvent::appLaunchedEvent());
    initializeSettingsIfNeededWithTarnelSettings(sdk_.settings());
    // This platform has no advertising identifier: the SDK core learns that there is none.
    sdk_.setAdvertisingToken(std::nullopt);
    eventQueue_->setSuspended(false);
}

void PLRPlurioController::setUp() {
    rootEventDirectory_ = eventDirectoryForRootDirectory(rootDirectory_);
    // Without the folder every event of the run is lost; the one line says why, since the
    // writes themselves fail quietly. The folders from the kit's own down (`analytics`, `v2`,
    // `events`) are the kit's: whatever stands in their place gives way to them.
    std::error_code ec;
    if (!TRNPrivateFiles::createDirectoriesWithin(PLRFileUtils::kitFolderAbove(rootEventDirectory_),
                                                  rootEventDirectory_, ec)) {
        Log::system("[Plurio] Unable to create the events folder '" + logPath(rootEventDirectory_) +
                    "': " + ec.message() + "; the events of this run are not kept");
    } else if (::access(rootEventDirectory_.c_str(), W_OK | X_OK) != 0) {
        Log::system("[Plurio] Unable to write in the events folder '" +
                    logPath(rootEventDirectory_) + "': " + std::strerror(errno) +
                    "; the events of this run are not kept");
    }
    currentLogURL_ = generateNewLogPath();
    settings_ = std::make_shared<PLRSettings>();
    metadata_ = std::make_shared<PLRMetadata>(sdk_, betaToken_);
    PLRRotateCrashMetadataOperation rotate(crashMetadataPathForRootDirectory(rootDirectory_),
                                           metadata_);
    rotate.main();
    previousExecutionMetadata_ = rotate.crashMetadata();
    keepExecutionMetadata(rotate.currentMetadataDictionary());
    eventFilter_ = std::make_shared<PLREventFilter>();
    networkRetryHandler_ = std::make_shared<PLRNetworkRetryHandler>();
    uploader_ = PLRUploader::create(eventQueue_, weak_from_this());
    bridge_ = std::make_unique<PLROrvelleAnalyticsBridge>();

    // Sorted here, before any event of this run is written, so that it sees only what earlier
    // runs left; the resumed files are queued behind the start's events and settings, so their
    // uploads go when cached settings allow. The bound on what waits is the service's, as the
    // settings the SDK kept say: this run's own settings come later, if at all, and without
    // them every start kept the default hundred.
    if (const auto cached = sdk_.settings()) {
        startSettings_ = std::make_shared<const PLRSettings>(*cached);
        startSettingsDictionary_ = cached;
    }
    PLRCleanupFilesOperation cleanup(rootEventDirectory_, maxPendingSendFiles());
    cleanup.setSuccessBlock([this](const PLRCleanupFilesOperation::Paths& logs,
                                   const PLRCleanupFilesOperation::Paths& compressed,
                                   const PLRCleanupFilesOperation::Paths& bodies) {
        onEventQueue([logs, compressed, bodies](PLRPlurioController& c) {
            c.resumeLeftoverFiles(logs, compressed, bodies);
        });
    });
    cleanup.main();
}

void PLRPlurioController::resumeLeftoverFiles(const PLRCleanupFilesOperation::Paths& logs,
                                              const PLRCleanupFilesOperation::Paths& compressed,
                                              const PLRCleanupFilesOperation::Paths& bodies) {
    for (const auto& log : logs) eventQueue_->addOperations(operationsForUncompressedLog(log), false);
    for (const auto& gz : compressed)
        eventQueue_->addOperations(operationsForCompressedLog(gz), false);
    std::vector<fs::path> waiting(bodies.begin(), bodies.end());
    std::weak_ptr<PLRPlurioController> weak = weak_from_this();
    uploader_->attemptToReconnectBackgroundSessionWithCompletionBlock([weak, waiting] {
        if (auto c = weak.lock()) {
            CurrentQueueMark mark(c->eventQueue_.get());
            c->uploadMultipartFiles(waiting);
        }
    });
}

const fs::path& PLRPlurioController::rootDirectory() {
    static const fs::path root = Folders::cacheHome() / "com.quellix.data" /
                                 TRNEscapedBundleIdentifier(TRNApplicationBundleIdentifier().value_or("")) /
                                 "analytics" / "v2";
    return root;
}

fs::path PLRPlurioController::eventDirectoryForRootDirectory(const fs::path& root) {
    return root / "events";
}

fs::path PLRPlurioController::crashMetadataPathForRootDirectory(const fs::path& root) {
    return root / "crash_metadata";
}

std::optional<fs::path> PLRPlurioController::executionMetadataPathForRootDirectory(
    const fs::path& root, const std::string& executionIdentifier) {
    // The identifier comes from a report on disk: it must not reach outside the folder.
    if (executionIdentifier.empty() || executionIdentifier.size() > 64) return std::nullopt;
    for (const unsigned char c : executionIdentifier)
        if (!std::isalnum(c) && c != '-') return std::nullopt;
    return root / (std::string(kExecutionMetadataPrefix) + executionIdentifier);
}

// The shared crash metadata file holds whichever run started last: with two copies of the
// program on one profile that is not always the run that crashed. So each run also keeps its
// own copy, found by the execution identifier the crash kit hands over with the crash. A run
// that ends normally takes its copy away; one that crashes leaves it to the run that tells the
// crash; the bound sees to those whose crash is never told (reporting off, a kill).
void PLRPlurioController::keepExecutionMetadata(const nlohmann::ordered_json& dictionary) {
    const auto own =
        executionMetadataPathForRootDirectory(rootDirectory_, sdk_.executionIdentifier());
    if (!own) return;
    PLRCrashMetadata::writeSerializedDictionary(dictionary, *own);
    std::vector<std::pair<fs::file_time_type, fs::path>> kept;
    std::error_code ec;
    for (fs::directory_iterator it(rootDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name.rfind(kExecutionMetadataPrefix, 0) != 0 || it->path() == *own ||
            !executionMetadataPathForRootDirectory(
                rootDirectory_, name.substr(std::strlen(kExecutionMetadataPrefix))) ||
            it->symlink_status(typeError).type() != fs::file_type::regular)
            continue;
        std::error_code timeError;
        const auto time = fs::last_write_time(it->path(), timeError);
        kept.emplace_back(timeError ? fs::file_time_type::min() : time, it->path());
    }
    // Written once, at its run's start: the oldest are the runs least likely still to be told.
    if (kept.size() < kMaximumExecutionMetadataFiles) return;
    std::sort(kept.begin(), kept.end());
    const size_t excess = kept.size() - (kMaximumExecutionMetadataFiles - 1);
    for (size_t i = 0; i < excess; ++i) fs::remove(kept[i].second, ec);
}

void PLRPlurioController::forgetExecutionMetadata() {
    const auto own =
        executionMetadataPathForRootDirectory(rootDirectory_, sdk_.executionIdentifier());
    std::error_code ec;
    if (own) fs::remove(*own, ec);
}

std::optional<std::string> PLRPlurioController::boundaryFromURL(const fs::path& url) {
    if (PLRFileUtils::pathExtension(url) != kPackagedExtension) return std::nullopt;
    return PLRFileUtils::baseName(url);
}

fs::path PLRPlurioController::generateNewLogPath() const {
    return rootEventDirectory_ / (TRNGenerateUUIDString() + "." + kLogExtension);
}

fs::path PLRPlurioController::multipartMimeURLWithBoundary(const std::string& boundary) const {
    return rootEventDirectory_ / (boundary + "." + kPackagedExtension);
}

// --- Events, on the caller's thread.

void PLRPlurioController::logEvent(std::shared_ptr<PLREvent> event) {
    if (!event) return;
    if (debugging()) plurioLog("Logging Plurio event: " + event->description());
    enqueueEvent(std::move(event));
}

void PLRPlurioController::enqueueEvent(std::shared_ptr<PLREvent> event) {
    if (event) hand({std::move(event), nullptr, std::nullopt}, "io.plurio.RecordEvent");
}

void PLRPlurioController::logCrashEvent(std::shared_ptr<PLRCrashEvent> event,
                                        std::optional<std::string> crashedRun) {
    if (event)
        hand({nullptr, std::move(event), std::move(crashedRun)}, "io.plurio.RecordCrashEvent");
}

// Events wait in the inbox, in the order handed in, for one drain on the queue: a caller adds
// at most one operation however fast it logs, so its cost stays flat while the queue is busy.
// The activity declared with the first waiting event lasts until the drain that takes it.
void PLRPlurioController::hand(InboxItem item, const char* activityName) {
    bool schedule = false;
    {
        std::lock_guard lock(inboxMutex_);
        inbox_.push_back(std::move(item));
        if (!drainScheduled_) drainScheduled_ = schedule = true;
    }
    if (schedule) scheduleDrain(PLRActivity::beginActivity(activityName, kRecordOptions));
}

void PLRPlurioController::scheduleDrain(std::shared_ptr<PLRActivity> activity) {
    onEventQueue([activity = std::move(activity)](PLRPlurioController& c) {
        c.drainInbox();
        if (activity) activity->end();
    });
}

void PLRPlurioController::drainInbox() {
    std::deque<InboxItem> batch;
    {
        std::lock_guard lock(inboxMutex_);
        batch.swap(inbox_);
    }
    for (const auto& item : batch) {
        if (item.crash)
            recordCrashEvent(item.crash, item.crashedRun);
        else
            recordEvent(item.event);
    }
    // What came meanwhile waits behind the work already queued (rotations, settings).
    bool again = false;
    {
        std::lock_guard lock(inboxMutex_);
        again = drainScheduled_ = !inbox_.empty();
    }
    if (again) scheduleDrain(PLRActivity::beginActivity("io.plurio.RecordEvent", kRecordOptions));
}

void PLRPlurioController::applicationLifecycleEvent(const Notification& notification) {
    enqueueEvent(PLRLifecycleEvent::eventWithNotification(notification));
    // A run that quits has no crash to tell: its own copy of its metadata is done with. The
    // program ends once no declared work is left, so the removal is declared until it ran:
    // left behind, the copy would head a crash this run never had.
    if (notification.name == "NSApplicationWillTerminateNotification") {
        auto activity = PLRActivity::beginActivity("io.plurio.ForgetMetadata", kRecordOptions);
        onEventQueue([activity](PLRPlurioController& c) {
            c.forgetExecutionMetadata();
            activity->end();
        });
    }
}

void PLRPlurioController::tarnelSettingsDidBecomeAvailable(const Notification&) {
    initializeSettingsIfNeededWithTarnelSettings(sdk_.settings());
}

void PLRPlurioController::initializeSettingsIfNeededWithTarnelSettings(
    TRNSettings::Dictionary settings) {
    onEventQueue([settings = std::move(settings)](PLRPlurioController& c) {
        c.applySettings(settings);
    });
}

// --- Work on the event queue.

// Declared from the moment it is queued until it ran: work on the queue queues the next step
// (the settings a pass over the waiting bodies, the pass their uploads) before it ends, so
// from settings or leftovers handed in to the transfers they start the program is never
// free to end while a body is about to go.
std::shared_ptr<Operation> PLRPlurioController::onEventQueue(
    std::function<void(PLRPlurioController&)> work) {
    auto self = shared_from_this();
    auto activity = PLRActivity::beginActivity("io.plurio.QueuedWork", kQueuedWorkOptions);
    auto op = BlockOperation::make([self, work = std::move(work), activity] {
        const EndOfWork end(activity);
        CurrentQueueMark mark(self->eventQueue_.get());
        work(*self);
    });
    eventQueue_->addOperation(op);
    return op;
}

void PLRPlurioController::checkQueue(const char* label) const {
    if (tCurrentQueue == eventQueue_.get()) return;
    plurioLog(std::string("queuing bug in ") + label + ": " + eventQueue_->name() +
              " != " + (tCurrentQueue ? tCurrentQueue->name() : std::string("(null)")));
}

void PLRPlurioController::applySettings(const TRNSettings::Dictionary& settings) {
    if (!settings || settings_->valid()) return;
    // The cached settings the start read are not read again, nor their held values said twice.
    if (startSettings_ && *startSettingsDictionary_ == *settings)
        settings_ = startSettings_;
    else
        settings_ = std::make_shared<PLRSettings>(*settings);
    startSettings_.reset();
    startSettingsDictionary_.reset();
    if (settings_->shouldCollectAnalytics()) {
        const auto analytics = settings->find("analytics");
        plurioLog("Plurio enabled with settings: " +
                  (analytics != settings->end() ? analytics->dump() : std::string("(null)")));
        plurioLog("Logging events to " + rootEventDirectory_.string());
        setupFlushTimer();
        uploader_->setDefaultUploadTimeout(settings_->defaultUploadTimeout());
        uploader_->setLowPowerUploadTimeout(settings_->lowPowerUploadTimeout());
        uploadAllMultipartFiles();
        return;
    }
    plurioLog("Plurio is disabled. Cleaning up.");
    // Events and rotations queued before the settings came would put files back after the
    // clean-up; with collection off they are moot.
    eventQueue_->cancelAllOperations();
    {
        // A cancelled drain never runs: the next event must schedule its own (and is dropped).
        std::lock_guard lock(inboxMutex_);
        inbox_.clear();
        drainScheduled_ = false;
    }
    removeAllLogs();
}

bool PLRPlurioController::shouldLogEvent() const {
    if (!settings_) return false;
    if (!settings_->valid()) return true;
    return settings_->shouldCollectAnalytics();
}

bool PLRPlurioController::shouldSubmitLogAtURL(const fs::path& log) const {
    return int64_t(PLRFileUtils::fileSizeAtURL(log)) > settings_->maximumPayloadSize();
}

void PLRPlurioController::recordEvent(const std::shared_ptr<PLREvent>& event) {
    if (!shouldLogEvent()) return;
    if (PLREventFilter::shouldDiscardEvent(event.get(), metadata_->betaToken(),
                                           metadata_->installationId(),
                                           settings_->samplingRate())) {
        plurioLog("Application is enabled for sampling, skipping " + event->description());
        return;
    }
    logEventToOrvelle(*event);
    // The size before this event decides; the event still goes to the log being closed.
    const bool rotate = shouldSubmitLogAtURL(currentLogURL_) || event->triggersFlush();
    write(event, *metadata_);
    if (rotate) rotateAndSubmitCurrentLog();
}

void PLRPlurioController::recordCrashEvent(const std::shared_ptr<PLRCrashEvent>& event,
                                           const std::optional<std::string>& crashedRun) {
    plurioLog("Attempting to log " + event->name());
    const auto runFile = crashedRun
                             ? executionMetadataPathForRootDirectory(rootDirectory_, *crashedRun)
                             : std::nullopt;
    std::optional<PLRCrashMetadata> ownRecord;
    if (runFile) {
        if (auto read = PLRCrashMetadata::readSerializedDictionaryFromURL(*runFile))
            ownRecord.emplace(std::move(*read));
    }
    // Without the run's own copy (a report of a version that kept none, a copy gone), the
    // record of the run that started before this one stands for it.
    const PLRMetadataSerializable* heading = metadata_.get();
    if (ownRecord)
        heading = &*ownRecord;
    else if (previousExecutionMetadata_)
        heading = previousExecutionMetadata_.get();
    if (shouldLogEvent()) writeCrashEvent(event, *heading);
    // The crash kit tells a run's crash once: its copy is done with whatever became of the
    // event, and goes only once the event is on disk.
    std::error_code ec;
    if (runFile) fs::remove(*runFile, ec);
}

void PLRPlurioController::writeCrashEvent(const std::shared_ptr<PLRCrashEvent>& event,
                                          const PLRMetadataSerializable& crashedRun) {
    if (PLREventFilter::shouldDiscardEvent(event.get(), metadata_->betaToken(),
                                           metadata_->installationId(),
                                           settings_->samplingRate())) {
        plurioLog("Application is enabled for sampling, skipping " + event->description());
        return;
    }
    // The crash event travels alone, headed by the crashed run's metadata: whatever the current
    // log holds, or was handed to hold, goes first.
    if (currentLogHasWrite_ || ::access(currentLogURL_.c_str(), R_OK) == 0)
        rotateAndSubmitCurrentLog();
    write(event, crashedRun);
    rotateAndSubmitCurrentLog();
}

// Written here, on the queue, before anything this event starts: the rotation it may trigger
// is queued behind and finds the line on disk.
void PLRPlurioController::write(const std::shared_ptr<PLREvent>& event,
                                const PLRMetadataSerializable& metadata) {
    PLRWriteEventOperation operation(event, metadata, currentLogURL_);
    // Held before the first line, so that no other run's clean-up finds the log unmarked, and
    // again after the write should it have made the log anew (its folder was removed).
    holdCurrentLog();
    operation.main();
    holdCurrentLog();
    currentLogHasWrite_ = true;
}

void PLRPlurioController::holdCurrentLog() {
    if (currentLogHold_ && *currentLogHold_ &&
        TRNQueueFile::isAt(currentLogHold_->get(), currentLogURL_))
        return;
    currentLogHold_ =
        std::make_shared<TRNQueueFile::Descriptor>(PLRFileUtils::holdLog(currentLogURL_));
}

void PLRPlurioController::logEventToOrvelle(const PLREvent& event) {
    if (!settings_->shouldForwardToOrvelleAnalytics()) return;
    if (auto* predefined = dynamic_cast<const PLRPredefinedEvent*>(&event)) {
        if (predefined->predefinedEventName() == "purchase" &&
            !settings_->shouldIncludePurchaseEventsInForwardedOrvelleEvents())
            return;
    }
    bridge_->logEvent(event);
}

void PLRPlurioController::setupFlushTimer() {
    checkQueue("-[PLRPlurioController setupFlushTimer]");
    const double interval = settings_->flushInterval();
    if (interval <= 0) {
        flushTimer_.reset();
        return;
    }
    std::weak_ptr<PLRPlurioController> weak = weak_from_this();
    flushTimer_ = std::make_unique<PLRTimer>(interval, eventQueue_, kFlushTimerIdentifier, [weak] {
        if (auto c = weak.lock()) {
            CurrentQueueMark mark(c->eventQueue_.get());
            c->flushTimerFired();
        }
    });
}

void PLRPlurioController::flushTimerFired() {
    checkQueue("-[PLRPlurioController flushTimerFired]");
    if (settings_->flushInterval() <= 0) {
        flushTimer_.reset();
        return;
    }
    if (shouldSubmitLogAtURL(currentLogURL_)) rotateAndSubmitCurrentLog();
}

void PLRPlurioController::rotateAndSubmitCurrentLog() {
    auto activity = PLRActivityOperation::operationByStartingActivityName(
        "io.plurio.RotateAndSubmit", kRotateOptions);
    const fs::path old = currentLogURL_;
    currentLogURL_ = generateNewLogPath();
    currentLogHasWrite_ = false;
    auto operations = operationsForUncompressedLog(old);
    // The log stays marked until its compression claims it: a lock is per open file, so the
    // compression, which leaves a log held by anyone else alone, would leave this one too.
    // Another run that takes the log in between is the one that compresses it.
    auto release = BlockOperation::make([hold = std::move(currentLogHold_)]() mutable {
        hold.reset();
    });
    operations.front()->addDependency(release);
    operations.insert(operations.begin(), release);
    for (const auto& op : operations) activity->addDependency(op);
    operations.push_back(activity);
    eventQueue_->addOperations(operations, false);
}

// Each stage removes its own input only once its output is complete, so a failed stage
// leaves the file where the next start's clean-up resumes it.
std::vector<std::shared_ptr<Operation>> PLRPlurioController::operationsForUncompressedLog(
    const fs::path& log) {
    checkExtension(log, kLogExtension);
    const fs::path compressed = PLRCompressLogOperation::compressedURLForUncompressedURL(log);
    const std::string boundary = PLRPackageLogOperation::boundaryForCompressedURL(compressed);
    const fs::path packaged = multipartMimeURLWithBoundary(boundary);
    auto compress = std::make_shared<PLRCompressLogOperation>(log, compressed);
    auto package = std::make_shared<PLRPackageLogOperation>(compressed, packaged, boundary);
    package->addDependency(compress);
    auto trim = trimOperationKeepingBody(packaged);
    trim->addDependency(package);
    auto upload = uploadOperationForFileAtURL(packaged, boundary);
    upload->addDependency(trim);
    return {compress, package, trim, upload};
}

std::vector<std::shared_ptr<Operation>> PLRPlurioController::operationsForCompressedLog(
    const fs::path& compressed) {
    checkExtension(compressed, kCompressedExtension);
    const std::string boundary = PLRPackageLogOperation::boundaryForCompressedURL(compressed);
    auto package = std::make_shared<PLRPackageLogOperation>(
        compressed, multipartMimeURLWithBoundary(boundary), boundary);
    auto trim = trimOperationKeepingBody(package->packagedLogURL());
    trim->addDependency(package);
    auto upload = uploadOperationForFileAtURL(package->packagedLogURL(), boundary);
    upload->addDependency(trim);
    return {package, trim, upload};
}

// The start's clean-up bounds only what earlier runs left: without a cut after each package, a
// long run with no service to take its bodies (none set, or down) fills the folder until the
// next start. The cut is the start's, oldest first, so a body another run or an upload of this
// one holds stays; the body just made stays too, though a coarse file clock may date it no
// later than the one before.
std::shared_ptr<Operation> PLRPlurioController::trimOperationKeepingBody(const fs::path& body) {
    std::weak_ptr<PLRPlurioController> weak = weak_from_this();
    return BlockOperation::make([weak, body] {
        auto c = weak.lock();
        if (!c) return;
        std::vector<fs::path> others;
        bool made = false;
        for (const auto& file :
             PLRFileUtils::filesWithExtension(kPackagedExtension, c->rootEventDirectory_)) {
            std::error_code ec;
            if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
            if (file == body)
                made = true;
            else
                others.push_back(file);
        }
        PLRCleanupFilesOperation::URLsByRemovingOldFiles(std::move(others),
                                                         c->maxPendingSendFiles() - (made ? 1 : 0));
    });
}

int64_t PLRPlurioController::maxPendingSendFiles() const {
    return (startSettings_ ? startSettings_ : settings_)->maxPendingSendFiles();
}

// Decided when the upload runs, on the queue, not when it is made: a rotation queued just
// before the run's first settings makes its body after the pass that sends what waits, and
// that body must still go in this run. Without settings, or without an endpoint to send to,
// the body waits on disk for the settings of this run (whose pass sends it) or a later start.
// The upload is declared from the moment it is queued (behind a rotation's stages, or a pass
// over what waits) until it handed the body to the uploader, which declares it from there.
std::shared_ptr<Operation> PLRPlurioController::uploadOperationForFileAtURL(
    const fs::path& body, const std::string& boundary) {
    std::weak_ptr<PLRPlurioController> weak = weak_from_this();
    auto activity = PLRActivity::beginActivity("io.plurio.QueuedUpload", kQueuedWorkOptions);
    return BlockOperation::make([weak, body, boundary, activity] {
        const EndOfWork end(activity);
        auto c = weak.lock();
        if (!c) return;
        const auto url = c->settings_->plurioURL();
        if (!c->settings_->valid() || !url) return;
        PLRUploadOperation upload(c->uploader_, *url, c->metadata_->APIKey().value_or(""), body,
                                  boundary);
        upload.main();
    });
}

void PLRPlurioController::uploadAllMultipartFiles() {
    const auto files = PLRFileUtils::filesWithExtension(kPackagedExtension, rootEventDirectory_);
    uploadMultipartFiles(std::vector<fs::path>(files.begin(), files.end()));
}

void PLRPlurioController::uploadMultipartFiles(const std::vector<fs::path>& files) {
    for (const auto& file : files) {
        const auto boundary = boundaryFromURL(file);
        if (!boundary) continue;
        eventQueue_->addOperation(uploadOperationForFileAtURL(file, *boundary));
    }
}

void PLRPlurioController::removeAllLogs() {
    if (!PLRFileUtils::folderStandsInPlace(rootEventDirectory_)) return;
    for (const auto& file : PLRFileUtils::allFilesInDirectory(rootEventDirectory_)) {
        std::error_code ec;
        fs::remove(file, ec);
    }
}

// --- Waiting for the queue, from another thread.

bool PLRPlurioController::waitUntilEventQueueIdle(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    struct Signal {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    // Work on the queue adds further work (an event's write, a rotation's stages), so one
    // marker is not enough: go round until the queue holds nothing.
    while (eventQueue_->operationCount() > 0) {
        auto signal = std::make_shared<Signal>();
        auto marker = std::make_shared<BlockOperation>(nullptr);
        // On completion, which also comes to a marker cancelled with the rest of the queue.
        marker->setCompletionBlock([signal] {
            std::lock_guard lock(signal->mutex);
            signal->done = true;
            signal->cv.notify_all();
        });
        eventQueue_->addOperation(marker);
        std::unique_lock lock(signal->mutex);
        if (!signal->cv.wait_until(lock, deadline, [&] { return signal->done; })) return false;
    }
    return true;
}

// --- Uploader delegate, on the event queue.

bool PLRPlurioController::shouldRemoveBodyAfterUploadError(const std::optional<net::Error>& error) {
    if (!error) return true;
    if (error->domain != kTRNNetworkErrorDomain) return false;
    if (error->code == PLRUploader::kMissingInput || error->code == PLRUploader::kUnreadableFile)
        return true;
    const auto type = error->userInfo.find("type");
    if (type == error->userInfo.end()) return false;
    const auto* value = std::any_cast<int64_t>(&type->second);
    if (!value) return false;
    if (*value == int64_t(TRNResponseType::Rejected)) return true;
    if (*value != int64_t(TRNResponseType::Failure)) return false;
    // A failure ends the body only when the answer was about it: taken (2xx) or refused (4xx).
    // A redirect, which is not followed, or a status outside those, says neither: the events
    // never reached a service that took them, and they wait for a later start as after a
    // server's trouble.
    const auto status = error->userInfo.find("status_code");
    const auto* code =
        status == error->userInfo.end() ? nullptr : std::any_cast<int64_t>(&status->second);
    return !code || (*code >= 200 && *code < 300) || (*code >= 400 && *code < 500);
}

std::string PLRPlurioController::uploaderFilePathForUniqueName(PLRUploader&,
                                                               const std::string& uniqueName) {
    return (rootEventDirectory_ / (uniqueName + "." + kPackagedExtension)).string();
}

void PLRPlurioController::uploaderDidFinishUploadWithUniqueName(
    PLRUploader& uploader, const std::string& uniqueName, const std::optional<net::Error>& error) {
    if (error) plurioLog("Failed to upload '" + uniqueName + "': " + errorText(error));
    plurioLog("Finished transmission of '" + uniqueName + "'.");
    if (!shouldRemoveBodyAfterUploadError(error)) {
        plurioLog("Keeping '" + uniqueName + "' for a later start.");
        return;
    }
    std::error_code ec;
    fs::remove(uploaderFilePathForUniqueName(uploader, uniqueName), ec);
}

void PLRPlurioController::uploaderCompletedRequest(PLRUploader&, const net::URLRequest& request,
                                                   const std::optional<net::URLResponse>& response,
                                                   const std::string& uniqueName,
                                                   const std::optional<net::Error>& error,
                                                   RetryDecision decision) {
    networkRetryHandler_->handleCompletedRequest(
        request, response, uniqueName, error,
        [uniqueName, error, decision = std::move(decision)](
            bool retry, const std::optional<net::Error>& handlerError) {
            if (error) plurioLog("Error transmitting '" + uniqueName + "': " + errorText(error));
            if (retry) plurioLog("Scheduling retry for '" + uniqueName + "'.");
            decision(retry, handlerError);
        });
}

void PLRPlurioController::uploaderSessionDidReceiveChallenge(
    PLRUploader&, QXURLSession& session, const net::AuthenticationChallenge& challenge,
    net::ChallengeCompletion completion) {
    networkRetryHandler_->handleChallenge(challenge, &session, completion);
}

}  // namespace wv
