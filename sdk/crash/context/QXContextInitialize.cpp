/*
 * Sets up the crash-time state at start-up. QXContextBaseInit starts the three serial queues,
 * creates the allocator, places the read-only context, the two crash stacks and the writable
 * context in it, and publishes their pointers. QXContextInitialize then fills in paths and flags,
 * and hands the slower work to blocks on the global queue under one dispatch group: host data, the
 * logging stores, the installers set beforehand through QXContextSetInstallers, and the metadata
 * record. The group's notify block raises the initialised mark and write-protects the protected
 * region, so every write to the read-only context has to happen before it.
 */
#include "sdk/crash/context/QXContextInitialize.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Log.h"
#include "sdk/core/TRNApplication.h"
#include "sdk/crash/context/QXAllocator.h"
#include "sdk/crash/context/QXApplication.h"
#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXFile.h"
#include "sdk/crash/context/QXHost.h"
#include "sdk/crash/context/QXProcess.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/context/QXUserLoggingStorage.h"
#include "sdk/crash/context/QXUtility.h"

namespace wv {
namespace {

// The allocator's own memory is zero already. Writing the zeros again made every page of both
// crash stacks resident for the whole run, half a megabyte that only a crash needs; only memory
// it had to take from the heap is cleared here.
void* zeroed(uint64_t size, int region) {
    void* p = QXAllocatorSafeAllocate(qxAllocator, size, region);
    // QXAllocatorOwns tells memory from the mapping apart from a heap fallback; a null result is
    // returned as it is, with nothing cleared.
    if (p != nullptr && !QXAllocatorOwns(qxAllocator, p)) memset(p, 0, size);
    return p;
}

// Init data whose strings it owns.
struct OwnedInitData {
    // Copies the whole struct, then points each of the six string fields at a std::string of its
    // own. A null field stays null (nullopt), so an absent value never turns into an empty string.
    explicit OwnedInitData(const QXContextInitData& from) : data(from) {
        const char** fields[] = {&data.apiKey,
                                 &data.customBundleID,
                                 &data.reportDirectory,
                                 &data.executionIdentifier,
                                 &data.installationIdentifier,
                                 &data.betaToken};
        for (size_t i = 0; i < std::size(fields); ++i) {
            strings[i] = *fields[i] ? std::optional<std::string>(*fields[i]) : std::nullopt;
            *fields[i] = strings[i] ? strings[i]->c_str() : nullptr;
        }
    }
    // Copying is deleted because a copy's `data` would point into the source's strings and dangle
    // once the source is gone; the blocks share one instance through a shared_ptr instead.
    OwnedInitData(const OwnedInitData&) = delete;
    OwnedInitData& operator=(const OwnedInitData&) = delete;
    const char* root() const { return data.reportDirectory; }

    QXContextInitData data;
    // One entry per element of `fields` in the constructor, in the same order; the two must change
    // together.
    std::optional<std::string> strings[6];
};

// Runs on a pool thread before protection: writes the five stores into the read-only context, with
// paths under `root`, and hands them their counters in the writable context, since those change
// after protection.
void initializeLoggingStorage(const char* root, const QXContextInitData& data) {
    auto path = [root](const char* name) { return QXContextAppendToRoot(root, name); };
    auto& logging = qxContext->logging;
    auto& counters = qxWritableContext->logging;
    // The fourth value is maxCustomExceptions, or 0 when error reporting is off.
    logging.errorStorage = {path("errors_a.qxrecord"),
                            path("errors_b.qxrecord"),
                            0,
                            data.errorReportingEnabled ? data.maxCustomExceptions : 0,
                            false,
                            &counters.errorsCount};
    logging.logStorage = {path("log_a.qxrecord"), path("log_b.qxrecord"), data.logBufferSize, 0,
                          true, nullptr};
    logging.customExceptionStorage = {path("custom_exception_a.qxrecord"),
                                      path("custom_exception_b.qxrecord"),
                                      0,
                                      data.maxCustomExceptions,
                                      false,
                                      &counters.customExceptionCount};
    logging.userKVStorage = {path("user_incremental_kv.qxrecord"),
                             path("user_compacted_kv.qxrecord"),
                             kQXUserLoggingMaxIncrementalEntries, data.maxCustomKeys};
    logging.internalKVStorage = {path("internal_incremental_kv.qxrecord"),
                                 path("internal_compacted_kv.qxrecord"),
                                 kQXUserLoggingMaxIncrementalEntries,
                                 kQXUserLoggingInternalMaxCompactedEntries};
    QXUserLoggingInitStorage();
}

// Set by QXContextSetInstallers before QXContextInitialize and read by the blocks on pool threads.
// Each member is checked before it is called, so an empty one is skipped.
QXContextInstallers installers{};

// sigaltstack applies to the calling thread only, so this must run on the starting thread. It
// writes to qxContext, so it must run before protection.
void installAlternateStack() {
    stack_t stack{};
    stack.ss_sp = qxContext->signalStack;
    stack.ss_size = kQXStackSize;
    stack_t previous{};
    if (stack.ss_sp == nullptr || sigaltstack(&stack, &previous) != 0) {
        QXLogWarn("Unable to setup stack %s\n", strerrordesc_np(errno));
        return;
    }
    // A previous stack is kept only when it was enabled; otherwise previousStack stays zeroed,
    // with ss_sp null.
    if (!(previous.ss_flags & SS_DISABLE)) qxContext->signal.previousStack = previous;
}

}  // namespace

void QXContextSetInstallers(const QXContextInstallers& given) { installers = given; }

const QXContextInstallers& QXContextGetInstallers() { return installers; }

// The copy from QXUtilityDuplicateString outlives the temporary std::string. For example, root
// "/r/run" with "sdk.log" gives "/r/run/sdk.log".
const char* QXContextAppendToRoot(const char* root, const char* name) {
    std::string path = (std::filesystem::path(root) / name).string();
    return QXUtilityDuplicateString(path.c_str());
}

bool QXContextBaseInit() {
    // With the process out of threads or address space a queue cannot start its thread: the
    // program then runs without crash reporting. No queue is published then, as the rest of the
    // kit takes a logging queue for a crash context that exists.
    std::unique_ptr<SerialQueue> logging, binaryImages, exception;
    try {
        logging = std::make_unique<SerialQueue>("com.balvik.quellix.mac.logging");
        binaryImages = std::make_unique<SerialQueue>("com.balvik.quellix.mac.binary-images");
        exception = std::make_unique<SerialQueue>("com.balvik.quellix.mac.exception");
    } catch (const std::system_error& error) {
        Log::system(std::string("[Quellix:Crash] Unable to start a thread: ") + error.what());
        return false;
    }
    // The pointers are published only after all three queues have started, so the globals are
    // either all set or all left null.
    qxLoggingQueue = logging.release();
    qxBinaryImagesQueue = binaryImages.release();
    qxExceptionQueue = exception.release();
    QXUtilityInitialize();
    qxAllocator = QXAllocatorCreate(kQXWritableBytes, kQXProtectedBytes);
    auto* context = static_cast<QXReadOnlyContext*>(
        zeroed(sizeof(QXReadOnlyContext), QXAllocationRegionProtected));
    void* machStack = zeroed(kQXStackSize, QXAllocationRegionWritable);
    void* signalStack = zeroed(kQXStackSize, QXAllocationRegionWritable);
    auto* writable = static_cast<QXWritableContext*>(
        zeroed(sizeof(QXWritableContext), QXAllocationRegionWritable));
    // Uses the same raw system call as QXContextRunsInAnotherProcess, so both sides of that
    // comparison come from one source.
    context->processIdentifier = int32_t(syscall(SYS_getpid));
    context->machStack = machStack;
    context->signalStack = signalStack;
    // Zeroed memory would read as descriptor 0, a real descriptor, so every "none" is written as
    // -1 explicitly.
    writable->logDescriptor = -1;
    writable->logMinimumLevel = QXSDKLogLevelDebug;
    writable->crashed = 0;
    writable->binaryImagesFile.descriptor = -1;
    writable->keptMetadata.descriptor = -1;
    writable->keptBinaryImages.descriptor = -1;
    context->initialized = 0;
    // The writable record goes out first, so that crash marking works as soon as handlers exist.
    // The context pointer is stored last with a full barrier, so a reader that sees it also sees
    // the fields set above.
    qxWritableContext = writable;
    __atomic_store_n(&qxContext, context, __ATOMIC_SEQ_CST);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    return true;
}

// Returns false only for null init data, a null root, or a failed base init. In the null-root case
// the base context already exists but is never marked initialised. A timed-out wait still returns
// true.
bool QXContextInitialize(const QXContextInitData* initData) {
    if (initData == nullptr) return false;
    if (!QXContextBaseInit()) return false;
    DispatchGroup group;
    GlobalQueue& global = GlobalQueue::shared();
    const char* root = initData->reportDirectory;
    if (root == nullptr) return false;

    qxContext->logPath = QXContextAppendToRoot(root, "sdk.log");
    // "/d/v3/active/run/" normalises with an empty filename, so its parent "/d/v3/active/run" is
    // the run folder; without the trailing slash the path itself is used. logFolders then holds
    // run, active and v3, in that order.
    const std::filesystem::path folder = std::filesystem::path(root).lexically_normal();
    const std::filesystem::path run = folder.has_filename() ? folder : folder.parent_path();
    qxContext->logFolders[0] = QXUtilityDuplicateString(run.c_str());
    qxContext->logFolders[1] = QXUtilityDuplicateString(run.parent_path().c_str());
    qxContext->logFolders[2] = QXUtilityDuplicateString(run.parent_path().parent_path().c_str());
    // Any log already at this path is removed. A failure is only reported and does not stop
    // initialisation.
    if (!QXUtilityUnlinkIfExists(qxContext->logPath)) {
        Log::system(std::string("[Quellix:Crash] Unable to write initialize SDK write paths ") +
                    strerror(errno));
    }
    // This flag decides below whether any handler or alternate stack is installed at all.
    qxContext->debuggerAttached = QXProcessDebuggerAttached();
    qxContext->exceptionRecordedObject = initData->exceptionRecordedObject;
    qxContext->crashCallbackObject = initData->crashCallbackObject;
    qxContext->firstInstall = initData->firstInstall;

    // The blocks may outlive this call (the wait below can time out), so they own copies of
    // every string they read; the caller's init data need not stay alive.
    auto owned = std::make_shared<OwnedInitData>(*initData);
    // The blocks run concurrently on the global queue, and no order among them is fixed. Each one
    // sets only its own fields.
    group.async(global, [] { QXHostInitialize(); });
    group.async(global, [owned] { initializeLoggingStorage(owned->root(), owned->data); });
    group.async(global, [owned] {
        qxContext->binaryImagesPath =
            QXContextAppendToRoot(owned->root(), "binary_images.qxrecord");
        if (installers.binaryImages) installers.binaryImages();
    });
    if (!qxContext->debuggerAttached) {
        // Both of these run on the calling thread rather than in a block, because the alternate
        // stack belongs to this thread.
        installAlternateStack();
        if (installers.signalsOnTheStartingThread) installers.signalsOnTheStartingThread();
        group.async(global, [owned] {
            qxContext->signal.path = QXContextAppendToRoot(owned->root(), "signal.qxrecord");
            if (installers.signals) installers.signals();
        });
        group.async(global, [owned] {
            qxContext->machException.path =
                QXContextAppendToRoot(owned->root(), "mach_exception.qxrecord");
            qxContext->machException.mask = owned->data.machExceptionMask;
            if (installers.machExceptions) installers.machExceptions(owned->data.machExceptionMask);
        });
        group.async(global, [owned] {
            qxContext->exception.path = QXContextAppendToRoot(owned->root(), "exception.qxrecord");
            if (installers.exceptions) installers.exceptions();
        });
    } else {
        QXLogWarn("Debugger present - not installing handlers\n");
    }
    group.async(global, [owned] { QXContextRecordMetadata(owned->root(), &owned->data); });

    // The notify block runs once every block above has finished, even after waitFor has timed out
    // and this function has returned. The mark is therefore raised and the region protected only
    // then.
    group.notify(global, [] {
        __atomic_store_n(&qxContext->initialized, uint8_t(1), __ATOMIC_RELEASE);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        if (!QXAllocatorProtect(qxAllocator)) QXLogWarn("Error: Memory protection failed\n");
    });
    // A timeout leaves the blocks running; only a warning is logged.
    if (!group.waitFor(kQXInitializationWait)) QXLogWarn("Error: Delayed initialization\n");
    return true;
}

// Writes the identity, host and application sections, plus the executable section when an
// installer supplies one. It then keeps a read-only descriptor of the finished file, so crash time
// can put it back if the folder is removed.
void QXContextRecordMetadata(const char* reportDirectory, const QXContextInitData* initData) {
    std::string path = (std::filesystem::path(reportDirectory) / "metadata.qxrecord").string();
    // A stale record at this path is removed first; a failure is only logged, and the open below
    // decides the outcome.
    if (!QXUtilityUnlinkIfExists(path.c_str())) {
        QXLogWarn("Unable to unlink existing metadata file %s\n", strerrordesc_np(errno));
    }
    QXFile file;
    if (!QXFileInitWithPath(&file, path.c_str(), false)) {
        QXLogWarn("Unable to open metadata file %s\n", path.c_str());
        QXLogWarn("Unable to record context metadata\n");
        return;
    }
    QXFileWriteSectionStart(&file, "identity");
    QXFileWriteHashStart(&file);
    QXFileWriteHashEntryString(&file, "generator", "Quellix Mac SDK/3.10.1");
    QXFileWriteHashEntryString(&file, "build_version", "129");
    QXFileWriteHashEntryString(&file, "display_version", "3.10.1");
    QXFileWriteHashEntryString(&file, "api_key", initData->apiKey);
    QXFileWriteHashEntryUint64(&file, "started_at", QXUtilitySince1970(time(nullptr)));
    QXFileWriteHashEntryString(&file, "session_id", initData->executionIdentifier);
    QXFileWriteHashEntryString(&file, "install_id", initData->installationIdentifier);
    QXFileWriteHashEntryString(&file, "beta_token", initData->betaToken);
    QXFileWriteHashEntryBoolean(&file, "absolute_log_timestamps", true);
    QXFileWriteHashEnd(&file);
    QXFileWriteSectionEnd(&file);

    if (!QXHostWriteMetadata(&file)) QXLogWarn("Unable to write out host metadata\n");

    QXFileWriteSectionStart(&file, "application");
    QXFileWriteHashStart(&file);
    QXFileWriteHashEntryNSString(&file, "bundle_id", TRNApplicationBundleIdentifier());
    QXFileWriteHashEntryString(&file, "custom_bundle_id", initData->customBundleID);
    QXFileWriteHashEntryNSString(&file, "build_version", TRNApplicationBuildVersion());
    QXFileWriteHashEntryNSString(&file, "display_version", TRNApplicationDisplayVersion());
    QXFileWriteHashEntryNSString(&file, "extension_id", QXApplicationExtensionPointIdentifier());
    QXFileWriteHashEnd(&file);
    QXFileWriteSectionEnd(&file);
    if (installers.recordExecutable && !installers.recordExecutable(&file))
        QXLogWarn("Unable to write out executable metadata\n");
    QXFileClose(&file);
    // The file is kept only after it is closed, so the kept descriptor leads to the complete
    // record. The check lets this run without a writable context.
    if (QXIsValidPointer(qxWritableContext))
        QXContextKeep(&qxWritableContext->keptMetadata, path.c_str());
}

}  // namespace wv
