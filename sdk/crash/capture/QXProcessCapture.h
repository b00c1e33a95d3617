#pragma once

// What the process looked like when it crashed: every thread with its registers and walked
// stack, the runtime line, the queue labels and kernel names of the threads, and memory and
// processor statistics, appended to an open record file after the crash cause line.
//
// Threads are named by their kernel thread id. Crash-time contract (everything here):
// async-signal-safe, no heap, no lock, no stdio; foreign memory only through the safe reads.
// One recorder at a time: the thread list, the unwind cursor and the /proc text buffer are
// static, so that the recording needs little of the stack it runs on (the crashed thread's
// own, when that thread has no alternate signal stack).

#include <sys/types.h>
#include <ucontext.h>

#include <cstdint>

#include "sdk/crash/context/QXFile.h"
#include "sdk/crash/context/QXMachineContext.h"
#include "sdk/crash/unwind/QXUnwind.h"

namespace wv {

// The frames one record keeps across all of its threads. The next launch reads neither the
// record nor its symbolicated companion when it is over 64 MiB (67,108,864 bytes). A frame
// takes at most 21 bytes of the record (an address of up to 20 digits and a comma), and 60
// of the companion when it is not named ({"symbol":null,"raw_symbol":null,"offset":0,
// "library":null} and a comma), as every frame past an address's first 1000 places in a
// thread is. 800,000 frames: at most 16.8 MB of record (the registers of 1024 threads add
// under 1 MB) and 48 MB of companion, which leaves 19 MB for the names of the frames that
// get them. The crashed thread keeps its frames up to the walk's own cap; the others take
// what is left in their order, and a stack cut for it ends as one the walk's cap cut does.
inline constexpr uint32_t kQXRecordMaximumFrames = 800000;
static_assert(kQXRecordMaximumFrames > kQXUnwindMaximumFrames,
              "a single deep thread keeps the walk's cap");

struct QXProcess {
    pid_t task;
    pid_t handlerThread;
    pid_t crashedThread;
    pid_t* threads;
    uint32_t threadCount;
    // The signal handler's ucontext_t, 0 when the crash came some other way.
    uint64_t signalContext;
};

// False when /proc/self/task cannot be listed; the list then holds the crashed thread alone
// (none when it is not known). The list lives in one static buffer: there is one recorder at
// a time.
bool QXProcessInit(QXProcess* process, pid_t crashedThread, const ucontext_t* signalContext);
bool QXProcessSuspendAllOtherThreads(QXProcess* process);
bool QXProcessResumeAllOtherThreads(QXProcess* process);
// The crashed thread's registers come from the signal context, the handler thread's are made
// up at this call, every other thread's are those it stored when it parked.
bool QXProcessGetThreadState(const QXProcess* process, pid_t thread, QXMachineContext* out);

// Every listed thread with its registers and stack, within kQXRecordMaximumFrames.
bool QXProcessRecordAllThreads(const QXProcess* process, QXFile* file);
// The same over registers given for each listed thread (tests); a zeroed one counts as a
// thread that did not park.
bool QXProcessRecordThreadsWithContexts(const QXProcess* process, QXFile* file,
                                        const QXMachineContext* contexts);
bool QXProcessRecordRuntimeInfo(const QXProcess* process, QXFile* file);
bool QXProcessRecordDispatchQueueNames(const QXProcess* process, QXFile* file);
bool QXProcessRecordThreadNames(const QXProcess* process, QXFile* file);
bool QXProcessRecordStats(const QXProcess* process, QXFile* file);

// Bytes from /proc/meminfo: Active, Inactive, Unevictable (the memory that cannot be paged
// out, as close as Linux comes to "wired") and MemFree.
bool QXProcessGetMemoryUsage(uint64_t* active, uint64_t* inactive, uint64_t* wired,
                             uint64_t* freeMemory);
// The same over any meminfo text (tests).
bool QXProcessParseMemoryUsage(const char* text, uint64_t* active, uint64_t* inactive,
                               uint64_t* wired, uint64_t* freeMemory);
// Virtual and resident bytes from /proc/self/statm, user and system time in microseconds.
bool QXProcessGetInfo(pid_t task, uint64_t* virtualBytes, uint64_t* residentBytes,
                      uint64_t* userMicroseconds, uint64_t* systemMicroseconds);
// Releases nothing (the list is static) and says so with false.
bool QXProcessDestroy(QXProcess* process);

// Writes `registers`, `stacktrace` and, for a recursing stack, `repeated_pc` and
// `repeat_count`, for one thread starting from its registers (exposed for tests), with at
// most `limit` frames; returns how many it wrote.
uint32_t QXProcessRecordThreadStack(QXFile* file, const QXMachineContext& context,
                                    uint32_t limit = kQXUnwindMaximumFrames);

}  // namespace wv
