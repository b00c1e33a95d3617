#pragma once

// The signal path of the crash kit: a handler for the seven fatal signals that records
// "signal.qxrecord" and every thread, then lets the signal take its course under the actions
// that were there before the kit.
//
// The handler stays installed while it records, so a fault anywhere in the process is still
// seen: on the recording thread it means the recorder itself crashed (the previous actions are
// put back and the fault ends the process, the finished lines kept); a signal sent to it there
// (kill, tgkill, sigqueue: a code of 0 or below) is no fault of its own and is ignored, so the
// record is finished and the first crash ends the process. On another thread the fatal signal
// writes nothing and waits for the record, then for the recorder's signal to end the process;
// should that not come within about 2 seconds, its own signal ends it, with the default
// action. A sent signal that was ignored before the kit is let go once the record is whole.
// A signal that was sent (kill, raise, abort) or a trap would not come back by returning, so
// those are raised again once the previous actions are back; one the kernel raised for a
// fault or trap whose previous action was to ignore it goes out with the default action, as
// the kernel itself would have sent it. The handler unblocks only the seven and the park
// signal; every other signal the program had blocked stays blocked while it runs. Every other
// signal whose default action ends the process is held while the handler runs and while the
// other threads wait parked: a SIGTERM sent meanwhile waits, and the crash ends the process.
//
// The recording thread leaves the stack the signal came on at once for one the kit reserved at
// start, and so does (while a few are left) a thread that crashes while the record is written:
// an alternate stack the program set for a thread may hold little more than the kernel's frame.
//
// In a process the program made (fork, or clone sharing its memory) the handler records
// nothing and touches none of the kit's state: the signal takes its course under the action
// that was there before the kit.
//
// Crash-time contract for the handler and the Safe functions: async-signal-safe, no heap, no
// lock, no stdio.

#include <signal.h>

#include <cstdint>
#include <functional>

namespace wv {

inline constexpr int kQXSignalCount = 7;

// Removes a stale record, installs the handlers (keeping the previous actions) and the park
// handler the recorder uses to stop the other threads, keeps three spare descriptors, each on
// a file of its own, that the recorder closes first, so a crash with every descriptor taken is
// still recorded, and reserves the stack the recorder runs on.
void QXSignalInitialize();
// Unblocks the seven on the calling thread, and so for the threads it starts afterwards. A
// launcher that blocked them before it started the program left them blocked in every
// thread, and a fault with its signal blocked is not delivered: the kernel ends the process by
// the default action, unrecorded. Unblocking changes nothing else a program could rely on: a
// blocked fault signal never held a fault back, and abort() unblocks its own. Run on the
// thread that starts the kit (the host's) and by QXSignalInitialize on its own; threads the
// host made earlier keep their masks, as no thread can change another's.
void QXSignalLetThroughOnThisThread();
void QXSignalHandler(int signal, siginfo_t* info, void* userContext);
void QXSignalSafeRemoveHandlers(bool includeAbort);
bool QXSignalSafeInstallPreexistingHandlers();
void QXSignalEnumerateHandledSignals(const std::function<void(int index, int signal)>& block);
// Writes a line to standard error for each handled signal whose action is not ours.
void QXSignalCheckHandlers();

const char* QXSignalNameForSignal(int signal);
const char* QXSignalCodeNameForSignal(int signal);

}  // namespace wv
