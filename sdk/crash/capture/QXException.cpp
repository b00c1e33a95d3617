/*
 * Records language exceptions into the exception record file: uncaught C++ exceptions through the
 * terminate handler, and PlatformExceptions through the application's reporter. It also warns at
 * start-up when those hooks are not in place. QXExceptionInitialize must run first. It clears the
 * old file, installs the terminate handler with the earlier one saved in the context, and swaps in
 * the reporter when crash-on-exceptions is set. Every path ends in QXExceptionRecord: Platform and
 * C++ types get the exception line plus every thread through QXHandler, while other types append
 * only the line to the rotating custom-exception storage. The earlier handler or reporter is
 * called afterwards, so the process ends as it would have.
 */
#include "sdk/crash/capture/QXException.h"

#include <cxxabi.h>
#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <typeinfo>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Log.h"
#include "platform/plist/UserDefaults.h"
#include "sdk/crash/capture/QXHandler.h"
#include "sdk/crash/capture/QXThreadList.h"
#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/context/QXUserLoggingStorage.h"
#include "sdk/crash/context/QXUtility.h"

namespace wv {
namespace {

// Not in the read-only context: the reporter is swapped in when the application exists, which
// may be after that context was protected.
PlatformException::Reporter previousReporter = nullptr;

// Each C++ catch branch records a crash with no frames and with notify set; the stack comes from
// the threads QXHandler writes.
void recordNamed(const char* name, const char* reason) {
    QXExceptionRecord(QXExceptionTypeCpp, name, reason, nullptr, 0, true);
}

}  // namespace

// Gives the record's "type" string; any value outside the enum, such as 0 or 5, gives "unknown".
const char* QXExceptionTypeName(int type) {
    switch (type) {
        case QXExceptionTypePlatform:
            return "objective-c";
        case QXExceptionTypeCpp:
            return "c++";
        case QXExceptionTypeJavaScript:
            return "javascript";
        case QXExceptionTypeCustom:
            return "custom";
        default:
            return "unknown";
    }
}

// Returns the readable form when __cxa_demangle reports status 0, otherwise the input as given;
// null gives the empty string. The unique_ptr frees the buffer that __cxa_demangle allocates.
std::string QXExceptionDemangle(const char* mangled) {
    if (mangled == nullptr) return "";
    int status = 0;
    std::unique_ptr<char, decltype(&free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

// True only when the default exists, holds a bool and that bool is true; a string or number value
// counts as unset.
bool QXExceptionCrashOnExceptionsEnabled() {
    auto value = UserDefaults::standard().objectForKey("NSApplicationCrashOnExceptions");
    return value && value->is<bool>() && *value->get<bool>();
}

void QXExceptionInitialize() {
    // Without a context there is no path to reset and nowhere to keep the earlier handler, so
    // nothing is installed.
    if (!QXIsValidPointer(qxContext)) return;
    if (!QXUtilityUnlinkIfExists(qxContext->exception.path))
        QXLogWarn("Unable to reset the exception file %s\n", strerrordesc_np(errno));
    // The handler std::set_terminate replaces is kept so QXTerminateHandler can chain to it.
    qxContext->exception.previousTerminateHandler = std::set_terminate(QXTerminateHandler);
    if (QXExceptionCrashOnExceptionsEnabled()) {
        PlatformException::Reporter previous =
            PlatformException::setReporter(QXExceptionPlatformReportException);
        // On a second initialize the reporter handed back is this one; keeping it would make
        // QXExceptionPlatformReportException call itself, so only a different reporter is stored.
        if (previous != QXExceptionPlatformReportException) previousReporter = previous;
    }
    if (QXIsValidPointer(qxWritableContext)) qxWritableContext->logging.customExceptionCount = 0;
}

// Records unless this is a forked child, then always hands on to the earlier reporter or, with
// none kept, the default one.
void QXExceptionPlatformReportException(const PlatformException& exception) {
    // In a child the program made nothing is recorded (see QXTerminateHandler); the reporter
    // that was there before the kit still has its say.
    if (!QXContextRunsInAnotherProcess()) QXExceptionRecordPlatformException(exception);
    (previousReporter ? previousReporter : &PlatformException::defaultReporter)(exception);
}

void QXExceptionRecordPlatformException(const PlatformException& exception) {
    QXLogWarn("Recording an NSException\n");
    // Each return address the exception carries becomes one frame, in order; with none,
    // QXExceptionWrite writes no frames array.
    const auto& addresses = exception.callStackReturnAddresses();
    std::vector<QXStackFrame> frames;
    for (uintptr_t address : addresses)
        frames.push_back(QXStackFrame::stackFrameWithAddress(address));
    QXExceptionRecord(QXExceptionTypePlatform, exception.name().c_str(), exception.reason().c_str(),
                      frames.data(), uint32_t(frames.size()), true);
}

void QXCatchAndRecordActiveException() {
    // The type is read before rethrowing, so "no exception in flight" and an unreadable type both
    // return early instead of reaching std::current_exception.
    std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        QXLogWarn("no active exception\n");
        return;
    }
    if (!QXIsValidPointer(type)) {
        QXLogWarn("Error: invalid parameter\n");
        return;
    }
    QXLogWarn("Recording exception of type '%s'\n", type->name());
    // Demangled before the rethrow and used for std::exception subclasses and unknown types, e.g.
    // "std::runtime_error" rather than its mangled form.
    const std::string typeName = QXExceptionDemangle(type->name());
    try {
        // Rethrowing into this try lets the catch clauses pick by type; they are tried in order,
        // so a type matching several is handled by the first.
        std::rethrow_exception(std::current_exception());
    } catch (const PlatformException& e) {
        // Nothing else would record one that never passed the application's reporter, so
        // it is kept here with the frames it carries.
        QXExceptionRecordPlatformException(e);
    } catch (const char* text) {
        // A thrown literal is recorded with this fixed name and the literal's text as the reason.
        recordNamed("const char *", text);
    } catch (const std::string& text) {
        recordNamed("std::string", text.c_str());
    } catch (const std::exception& e) {
        recordNamed(typeName.c_str(), e.what());
    } catch (const std::exception* e) {
        // A thrown pointer is checked before what() is read; an unreadable one records an empty
        // reason.
        recordNamed(typeName.c_str(), QXIsValidPointer(e) ? e->what() : "");
    } catch (...) {
        recordNamed(typeName.c_str(), "");
    }
}

void QXTerminateHandler() {
    // A child the program made with fork() (or clone()) records nothing: the run's folder and
    // log are the program's, and the exception queue the record is written on has no thread in
    // it, so the record would wait for ever. The exception ends the child as it would without
    // the kit: through the earlier handler, or abort.
    if (QXContextRunsInAnotherProcess()) {
        // Chains only to a distinct earlier handler, installing it first so that a std::terminate
        // call inside it does not come back here; abort follows if it returns.
        const std::terminate_handler previous = qxContext->exception.previousTerminateHandler;
        if (previous != nullptr && previous != QXTerminateHandler) {
            std::set_terminate(previous);
            previous();
        }
        abort();
    }
    QXLogWarn("C++ terminate handler invoked\n");
    std::terminate_handler chained = nullptr;
    std::terminate_handler previous =
        QXIsValidPointer(qxContext) ? qxContext->exception.previousTerminateHandler : nullptr;
    // A saved handler equal to this one would chain into itself, so it is skipped and the process
    // aborts after recording.
    if (previous == QXTerminateHandler) {
        QXLogWarn("Error: original handler was set recursively\n");
    } else if (previous != nullptr) {
        QXLogWarn("restoring pre-existing handler\n");
        // set_terminate returns what it replaces; getting previous back means it was already
        // reinstalled, so this handler is running a second time and aborts instead of recording
        // again.
        if (std::set_terminate(previous) == previous) {
            QXLogWarn("handler has already been restored, aborting\n");
            abort();
        }
        chained = previous;
    }
    // Recording runs after the earlier handler is back in place, so a terminate raised while
    // recording reaches that handler rather than this one.
    QXCatchAndRecordActiveException();
    if (chained != nullptr) {
        QXLogWarn("invoking pre-existing handler\n");
        chained();
    }
    QXLogWarn("aborting\n");
    abort();
}

void QXExceptionWrite(QXFile* file, int type, const char* name, const char* reason,
                      const QXStackFrame* frames, uint32_t frameCount) {
    // Writes one "exception" section. Name and reason are hex-encoded. Each frame always gets pc,
    // offset and line, while symbol, library and file appear only when set.
    QXFileWriteSectionStart(file, "exception");
    QXFileWriteHashStart(file);
    QXFileWriteHashEntryString(file, "type", QXExceptionTypeName(type));
    QXFileWriteHashEntryHexEncodedString(file, "name", name);
    QXFileWriteHashEntryHexEncodedString(file, "reason", reason);
    QXFileWriteHashEntryUint64(file, "time", QXUtilitySince1970(time(nullptr)));
    // A null frames pointer or a count of 0 leaves out the "frames" key entirely.
    if (frames != nullptr && frameCount > 0) {
        QXFileWriteHashKey(file, "frames");
        QXFileWriteArrayStart(file);
        for (uint32_t i = 0; i < frameCount; ++i) {
            const QXStackFrame& f = frames[i];
            QXFileWriteHashStart(file);
            QXFileWriteHashEntryUint64(file, "pc", f.address);
            if (f.symbol) QXFileWriteHashEntryHexEncodedString(file, "symbol", f.symbol->c_str());
            QXFileWriteHashEntryUint64(file, "offset", f.offset);
            if (f.library) QXFileWriteHashEntryHexEncodedString(file, "library", f.library->c_str());
            if (f.fileName)
                QXFileWriteHashEntryHexEncodedString(file, "file", f.fileName->c_str());
            QXFileWriteHashEntryUint64(file, "line", f.lineNumber);
            QXFileWriteHashEnd(file);
        }
        QXFileWriteArrayEnd(file);
    }
    QXFileWriteHashEnd(file);
    QXFileWriteSectionEnd(file);
}

void QXExceptionRecord(int type, const char* name, const char* reason, const QXStackFrame* frames,
                       uint32_t frameCount, bool notify) {
    // Nothing is recorded before the context is initialized.
    if (!QXContextIsInitialized()) return;
    // Platform and C++ exceptions get the full crash record; JavaScript and custom ones are
    // non-fatal.
    const bool crash = type == QXExceptionTypePlatform || type == QXExceptionTypeCpp;
    QXLogWarn("Recording an exception structure (%d, %d)\n", int(notify), int(crash));
    if (crash) {
        // Taken before the queue hop: the record may be written on the queue's thread, and
        // QXHandler must mark the throwing thread as crashed.
        const pid_t thrower = QXThreadListCurrentTid();
        auto record = [&] {
            QXFile file;
            QXContextRestoreReportFolder(qxContext->exception.path);
            if (!QXFileInitWithPath(&file, qxContext->exception.path, false)) {
                QXLogWarn("Unable to open exception file\n");
                return;
            }
            QXExceptionWrite(&file, type, name, reason, frames, frameCount);
            // The exception line reaches the file before the thread walk, so it survives if the
            // rest of the record fails.
            QXFileFlushLineStage(&file);
            QXHandler(&file, thrower, nullptr);
            QXFileClose(&file);
            if (notify) QXHandlerPotentiallySubmittableCrash();
        };
        // With a queue, the thrower waits until the record is complete, which keeps the
        // by-reference captures valid; without one, it is written on the calling thread.
        if (qxExceptionQueue != nullptr)
            qxExceptionQueue->sync(record);
        else
            record();
    } else {
        // Non-fatal: only the exception line, rotated with the run's other custom exceptions.
        QXUserLoggingWriteAndCheckABFiles(
            &qxContext->logging.customExceptionStorage,
            &qxWritableContext->logging.currentCustomExceptionPath, [&](QXFile* file) {
                QXExceptionWrite(file, type, name, reason, frames, frameCount);
            });
    }
    QXLogWarn("Finished recording an exception structure\n");
}

void QXExceptionCheckHandlers() {
    // Only warnings are written here; no handler is changed.
    if (!QXExceptionCrashOnExceptionsEnabled()) {
        Log::system(
            "[Quellix:Crash] Warning: NSApplicationCrashOnExceptions is not set. This will "
            "result in poor top-level uncaught exception reporting.");
    }
    // With a debugger attached, only the crash-on-exceptions warning can appear.
    if (QXIsValidPointer(qxContext) && qxContext->debuggerAttached) return;
    std::terminate_handler current = std::get_terminate();
    if (current != QXTerminateHandler) {
        std::string symbol = "unknown", image = "unknown";
        // The handler's address is looked up for its symbol and image; either one stays "unknown"
        // when the lookup gives none.
        QXLookupSymbolInfo(reinterpret_cast<uintptr_t>(current), [&](const char* s, const char* i) {
            if (s) symbol = s;
            if (i) image = i;
        });
        Log::system("[Quellix:Crash] Warning: std::get_terminate is '" + symbol + "' in '" + image +
                    "'");
    }
    // Checked only when crash-on-exceptions is set, because QXExceptionInitialize swaps the
    // reporter in only then.
    if (QXExceptionCrashOnExceptionsEnabled() &&
        PlatformException::reporter() != QXExceptionPlatformReportException) {
        Log::system(
            "[Quellix:Crash] Warning: top-level NSApplication-reported exceptions cannot be "
            "intercepted");
    }
}

void QXExceptionRaiseTestPlatformException() {
    throw PlatformException("QuellixTestException",
                            "This is an Objective-C exception using for testing.");
}

// Throws a string literal, so the record's name is "const char *".
void QXExceptionRaiseTestCppException() { throw "Quellix C++ Test Exception"; }

}  // namespace wv
