#include "sdk/crash/capture/QXHandler.h"

#include "sdk/crash/capture/QXProcessCapture.h"
#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXHost.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/images/QXBinaryImage.h"

namespace wv {
namespace {
void (*faultHook)() = nullptr;
}

void QXHandlerSetFaultHookForTesting(void (*hook)()) { faultHook = hook; }

void QXHandler(QXFile* file, pid_t crashedThread, const ucontext_t* userContext,
               bool resumeOtherThreads) {
    // The unwinder's trace and the other debug lines run to tens of kilobytes for an ordinary
    // crash, many times the record itself, and on a nearly full disk they took the room the
    // record needed. They stay out of the log for the whole record; its warnings and notes
    // do not.
    const bool quieted = QXIsValidPointer(qxWritableContext) &&
                         qxWritableContext->logMinimumLevel < QXSDKLogLevelInfo;
    const int32_t level = quieted ? qxWritableContext->logMinimumLevel : 0;
    if (quieted) qxWritableContext->logMinimumLevel = QXSDKLogLevelInfo;
    QXProcess process{};
    QXProcessInit(&process, crashedThread, userContext);
    if (!QXProcessSuspendAllOtherThreads(&process)) QXLogWarn("Not every thread could be parked\n");
    // Before any walk: it passes over a frame in an image the table lacks, and the record would
    // name no image for the frames it keeps there.
    if (const uint32_t added = QXBinaryImageSafeAddUnreportedImages())
        QXLogInfo("Added %u images the loader had not reported yet\n", added);
    QXProcessRecordAllThreads(&process, file);
    // The lines so far must reach the file before anything that may still go wrong.
    QXFileFlushLineStage(file);
    if (faultHook != nullptr) faultHook();
    QXProcessRecordRuntimeInfo(&process, file);
    QXProcessRecordDispatchQueueNames(&process, file);
    QXProcessRecordThreadNames(&process, file);
    QXProcessRecordStats(&process, file);
    QXHostWriteDiskUsage(file);
    QXFileFlushLineStage(file);
    if (resumeOtherThreads) QXProcessResumeAllOtherThreads(&process);
    QXProcessDestroy(&process);
    if (quieted) qxWritableContext->logMinimumLevel = level;
    if (QXIsValidPointer(qxContext) && QXIsValidPointer(qxContext->crashCallbackObject)) {
        QXLogWarn("Performing syncrhonous crash callback - hold onto your butts\n");
        static_cast<QXCrashCallback*>(qxContext->crashCallbackObject)
            ->deliverCrashDelegateCallback();
    }
}

void QXHandlerPotentiallySubmittableCrash() {
    if (!QXIsValidPointer(qxContext) || !QXIsValidPointer(qxContext->exceptionRecordedObject))
        return;
    static_cast<QXExceptionRecordedObserver*>(qxContext->exceptionRecordedObject)
        ->potentiallySubmittableCrashOccurred();
}

}  // namespace wv
