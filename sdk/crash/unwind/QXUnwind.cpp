#include "sdk/crash/unwind/QXUnwind.h"

#include <cstring>

#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/context/QXUtility.h"
#include "sdk/crash/images/QXBinaryImage.h"
#include "sdk/crash/unwind/QXUnwindMemory.h"
#include "sdk/crash/unwind/QXUnwindStrategy.h"

namespace wv {
namespace {

bool QXUnwindWithCompactUnwindInfo(QXUnwindCursor* cursor, uint64_t pc) {
    QXBinaryImageNode image;
    if (!QXBinaryImageSafeFindImageForAddress(static_cast<uintptr_t>(pc), &image)) {
        QXLogWarn("Unable to find binary for %p\n", reinterpret_cast<void*>(pc));
        return false;
    }
    QXLogDebug("Binary image for %p at %p\n", reinterpret_cast<void*>(pc),
               reinterpret_cast<void*>(image.baseAddress));
    if (!QXBinaryImageHasCompactUnwindInfo(&image)) {
        QXLogInfo("Binary image at %p has no unwind info\n",
                  reinterpret_cast<void*>(image.baseAddress));
        return false;
    }
    const QXUnwindStrategy* strategy = QXUnwindStrategy::forImage(image);
    if (strategy == nullptr) {
        QXLogError("Unable to read unwind info\n");
        return false;
    }
    return strategy->step(image, cursor);
}

bool QXUnwindNextFrameUsingAllStrategies(QXUnwindCursor* cursor, uint64_t pc) {
    if (QXUnwindWithCompactUnwindInfo(cursor, pc)) return true;
    if (QXMachineContextGetFP(&cursor->context) == 0) {
        QXLogWarn("FP is zero, aborting unwind\n");
        QXMachineContextSetPC(&cursor->context, 0);
        return true;
    }
    if (!QXUnwindWithFramePointer(cursor, cursor->frameCount == 1)) {
        QXLogError("Unable to use frame pointer\n");
        return false;
    }
    return true;
}

// Saved frame pointers can loop through several frames (a stray write into the stack); a walk
// through such a loop finds each of its frames again and again, up to the frame cap. A frame is
// its PC, SP and FP: one remembered frame, replaced after 1, 2, 4, 8, ... further frames, is met
// again within a few rounds once the walk runs in a loop of any length, in constant room and
// without cutting a recursion short (its frames differ in SP).
bool cameBack(QXUnwindCursor* cursor, uint64_t pc, uint64_t sp) {
    const uint64_t fp = QXMachineContextGetFP(&cursor->context);
    if (cursor->frameCount != 0 && pc == cursor->markPC && sp == cursor->markSP &&
        fp == cursor->markFP) {
        return true;
    }
    if (cursor->markDistance == cursor->markSpan) {
        cursor->markPC = pc;
        cursor->markSP = sp;
        cursor->markFP = fp;
        cursor->markSpan = cursor->markSpan == 0 ? 1 : cursor->markSpan * 2;
        cursor->markDistance = 0;
    }
    cursor->markDistance += 1;
    return false;
}

// Counts a frame the cursor now stands on; a PC below 4096 ends the walk without a message
// (the outermost frame, or a frame-pointer chain that ran out). The starting frame is kept
// whatever its PC: a call through a null or wild function pointer stops there, and its caller's
// return address is still on top of the stack. It is kept whatever its SP too when its PC is
// an address: a stack pointer overwritten before the fault leaves nothing to walk, but the
// instruction that faulted is still known.
bool validateFrame(QXUnwindCursor* cursor) {
    uint64_t pc = QXMachineContextGetPC(&cursor->context);
    if (pc < kQXInvalidAddressLimit && cursor->frameCount != 0) return false;
    uint64_t sp = QXMachineContextGetSP(&cursor->context);
    if (sp < kQXInvalidAddressLimit && (cursor->frameCount != 0 || pc < kQXInvalidAddressLimit)) {
        QXLogWarn("Error: SP (%p) isn't a valid pointer\n", reinterpret_cast<void*>(sp));
        return false;
    }
    // A frame is its PC and SP: a step that found the same pair again (a saved frame pointer
    // that points at itself) would find it at every later step too, up to the frame cap.
    if (cursor->frameCount != 0 && pc == cursor->lastPC && sp == cursor->lastSP) {
        QXLogWarn("Error: step gave the same PC and SP again (%p, %p)\n",
                  reinterpret_cast<void*>(pc), reinterpret_cast<void*>(sp));
        return false;
    }
    if (cameBack(cursor, pc, sp)) {
        QXLogWarn("Error: the walk came back to a frame it had already stood on (%p, %p)\n",
                  reinterpret_cast<void*>(pc), reinterpret_cast<void*>(sp));
        return false;
    }
    // A caller stands further up the stack than its callee: its return address at least was
    // popped. A step that went down found no caller but a saved frame pointer overwritten to
    // lead below the frame, into the heap or at garbage, where a walk finds stale frames, loops
    // or chains up to the frame cap. Only the step out of a signal frame may go anywhere: the
    // interrupted code may have run on another stack than the handler.
    if (cursor->frameCount != 0 && !cursor->interrupted &&
        cursor->lastSP >= kQXInvalidAddressLimit && sp <= cursor->lastSP) {
        QXLogWarn("Error: step went down the stack (SP %p after %p)\n", reinterpret_cast<void*>(sp),
                  reinterpret_cast<void*>(cursor->lastSP));
        return false;
    }
    cursor->repeatCount =
        cursor->frameCount != 0 && pc == cursor->lastPC ? cursor->repeatCount + 1 : 0;
    cursor->frameCount += 1;
    cursor->lastPC = pc;
    cursor->lastSP = sp;
    return true;
}

}  // namespace

bool QXUnwindInit(QXUnwindCursor* cursor, QXMachineContext context) {
    if (cursor == nullptr) return false;
    memset(cursor, 0, sizeof(*cursor));
    cursor->context = context;
    return true;
}

bool QXUnwindNextFrame(QXUnwindCursor* cursor) {
    if (!QXIsValidPointer(cursor)) {
        QXLogWarn("Error: invalid inputs\n");
        return false;
    }
    QXUnwindMemoryScope memory(cursor);
    // The starting frame's PC or SP may be below 4096 (see validateFrame); the step from it
    // still needs its SP.
    const bool fromStart = cursor->frameCount <= 1;
    const bool startsAtAPC = cursor->frameCount == 0 &&
                             QXMachineContextGetPC(&cursor->context) >= kQXInvalidAddressLimit;
    if (!QXUnwindIsValid(cursor) && !startsAtAPC &&
        !(fromStart && QXMachineContextGetSP(&cursor->context) >= kQXInvalidAddressLimit)) {
        if (cursor->frameCount == 0) {
            QXLogWarn("Cancelling unwind for thread with invalid PC/SP\n");
        } else {
            QXLogWarn("Error: thread PC/SP invalid before unwind\n");
        }
        return false;
    }
    if (cursor->frameCount >= kQXUnwindMaximumFrames) {
        QXLogWarn("Exceeded maximum number of frames\n");
        QXLogError("Failed to advance to the next frame\n");
        return false;
    }
    uint64_t pc = QXMachineContextGetPC(&cursor->context);
    // A return address points after its call, possibly into the next function: the rules of
    // the call itself are found one byte back. The starting frame's PC is where the thread
    // stopped (a fault may be at a function's first byte) and is looked up as it is, and so is
    // the PC a signal frame gives back.
    const bool interrupted = cursor->interrupted != 0;
    cursor->interrupted = 0;
    if (cursor->frameCount >= 2 && !interrupted) {
        pc -= 1;
        QXMachineContextSetPC(&cursor->context, pc);
    }
    if (pc < kQXInvalidAddressLimit && !fromStart) {
        QXLogError("PC is invalid\n");
        QXLogError("Failed to advance to the next frame\n");
        return false;
    }
    if (cursor->frameCount != 0 && !QXUnwindNextFrameUsingAllStrategies(cursor, pc)) {
        QXLogError("Failed to advance to the next frame\n");
        return false;
    }
    return validateFrame(cursor);
}

uint64_t QXUnwindGetPC(const QXUnwindCursor* cursor) {
    return QXIsValidPointer(cursor) ? QXMachineContextGetPC(&cursor->context) : 0;
}

uint64_t QXUnwindGetSP(const QXUnwindCursor* cursor) {
    return QXIsValidPointer(cursor) ? QXMachineContextGetSP(&cursor->context) : 0;
}

uint32_t QXUnwindGetRepeatCount(const QXUnwindCursor* cursor) {
    return QXIsValidPointer(cursor) ? cursor->repeatCount : 0;
}

bool QXUnwindIsValid(const QXUnwindCursor* cursor) {
    return QXIsValidPointer(cursor) &&
           QXMachineContextGetPC(&cursor->context) >= kQXInvalidAddressLimit &&
           QXMachineContextGetSP(&cursor->context) >= kQXInvalidAddressLimit;
}

bool QXUnwindWithFramePointer(QXUnwindCursor* cursor, bool firstStep) {
    if (firstStep) {
        QXLogInfo("Attempting stack scan\n");
        if (QXUnwindStackScan(cursor)) {
            QXLogInfo("Stack scan successful\n");
            return true;
        }
    }
    return QXCompactUnwindBPFrame(cursor);
}

bool QXUnwindStackScan(QXUnwindCursor* cursor) {
    if (!QXIsValidPointer(cursor)) return false;
    uint64_t found = 0;
    uint64_t slot = 0;
    if (!QXUnwindFirstExecutableAddress(QXMachineContextGetSP(&cursor->context),
                                        QXMachineContextGetFP(&cursor->context), &found, &slot)) {
        return false;
    }
    // The word found is taken for the return address of the last call: the caller stands
    // where returning would leave it, past that word, or its own tables find their CFA short.
    return QXMachineContextSetPC(&cursor->context, found) &&
           QXMachineContextSetSP(&cursor->context, slot + 8);
}

bool QXUnwindFirstExecutableAddress(uint64_t start, uint64_t end, uint64_t* result,
                                    uint64_t* foundAt) {
    if (result == nullptr) return false;
    *result = 0;
    for (uint64_t slot = start;; slot += 8) {
        if (slot >= kQXInvalidAddressLimit) {
            uint64_t word;
            if (!QXUnwindReadMemory(slot, &word, sizeof(word))) {
                return false;
            }
            QXLogDebug("Checking address %p => %p\n", reinterpret_cast<void*>(slot),
                       reinterpret_cast<void*>(word));
            QXLogDebug("Checking for executable %p\n", reinterpret_cast<void*>(word));
            QXBinaryImageNode image;
            if (QXBinaryImageSafeFindImageForAddress(static_cast<uintptr_t>(word), &image)) {
                *result = word;
                if (foundAt != nullptr) *foundAt = slot;
                return true;
            }
        }
        if (slot + 8 >= end || slot + 8 < slot) return false;
    }
}

}  // namespace wv
