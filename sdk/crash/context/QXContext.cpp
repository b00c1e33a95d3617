#include "sdk/crash/context/QXContext.h"

namespace wv {

QXReadOnlyContext* qxContext = nullptr;
QXWritableContext* qxWritableContext = nullptr;
QXAllocator* qxAllocator = nullptr;
SerialQueue* qxLoggingQueue = nullptr;
SerialQueue* qxBinaryImagesQueue = nullptr;
SerialQueue* qxExceptionQueue = nullptr;

bool QXContextIsInitialized() {
    // The mark is set on a pool thread once every part is in place and read from any thread and
    // from the signal handler: atomic loads, which are plain reads on this machine, make that
    // hand-over well defined rather than resting on the fences around it.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    QXReadOnlyContext* context = __atomic_load_n(&qxContext, __ATOMIC_ACQUIRE);
    return QXIsValidPointer(context) &&
           __atomic_load_n(&context->initialized, __ATOMIC_ACQUIRE) != 0;
}

bool QXContextMarkAndCheckIfCrashed() {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (!QXContextIsInitialized() || !QXIsValidPointer(qxWritableContext)) return false;
    bool wasSet = __atomic_test_and_set(&qxWritableContext->crashed, __ATOMIC_SEQ_CST);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    return wasSet;
}

bool QXContextHasCrashed() {
    if (!QXContextIsInitialized() || !QXIsValidPointer(qxWritableContext)) return false;
    return __atomic_load_n(&qxWritableContext->crashed, __ATOMIC_SEQ_CST) != 0;
}

}  // namespace wv
