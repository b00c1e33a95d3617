#include "sdk/crash/capture/QXSignal.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sdk/crash/capture/QXHandler.h"
#include "sdk/crash/capture/QXThreadList.h"
#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXFile.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/context/QXUtility.h"

// Calls body(argument) with the stack pointer at top, and comes back to the caller's stack.
// The frame pointer keeps the way back, so a debugger walks from the body into the handler.
extern "C" void wvQXRunOnStack(void (*body)(void*), void* argument, void* top);

#if defined(__x86_64__)
asm(R"(
    .text
    .p2align 4
    .globl wvQXRunOnStack
    .hidden wvQXRunOnStack
    .type wvQXRunOnStack, @function
wvQXRunOnStack:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    movq %rdx, %rsp
    movq %rdi, %rax
    movq %rsi, %rdi
    callq *%rax
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    retq
    .cfi_endproc
    .size wvQXRunOnStack, .-wvQXRunOnStack
)");
#elif defined(__aarch64__)
asm(R"(
    .text
    .p2align 2
    .globl wvQXRunOnStack
    .hidden wvQXRunOnStack
    .type wvQXRunOnStack, %function
wvQXRunOnStack:
    .cfi_startproc
    stp x29, x30, [sp, #-16]!
    .cfi_def_cfa_offset 16
    .cfi_offset x29, -16
    .cfi_offset x30, -8
    mov x29, sp
    .cfi_def_cfa_register x29
    mov x3, x0
    mov x0, x1
    mov sp, x2
    blr x3
    mov sp, x29
    .cfi_def_cfa sp, 16
    ldp x29, x30, [sp], #16
    .cfi_def_cfa_offset 0
    .cfi_restore x29
    .cfi_restore x30
    ret
    .cfi_endproc
    .size wvQXRunOnStack, .-wvQXRunOnStack
)");
#else
// Elsewhere the recorder stays on the stack the signal was delivered on.
extern "C" void wvQXRunOnStack(void (*body)(void*), void* argument, void*) { body(argument); }
#endif

namespace wv {
namespace {

constexpr int kHandledSignals[kQXSignalCount] = {SIGABRT, SIGBUS, SIGFPE, SIGILL,
                                                 SIGSEGV, SIGSYS, SIGTRAP};

// The signals whose default action ends the process, but for the kit's own: held for as long as
// a thread runs the crash handler or waits parked in the record. A stop request, an interrupt
// or a timer's signal that the program neither handles nor blocks would otherwise end the
// process halfway through the record, cut; held, it stays pending and the crash ends the
// process. The seven stay let through, for a fault of the recorder's, and the park signal, or
// no thread could be stopped (taken out once its handler is in). Set at start-up.
sigset_t heldWhileRecording;

void setHeldWhileRecording() {
    sigemptyset(&heldWhileRecording);
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        switch (signal) {
            case SIGKILL:
            case SIGSTOP:  // cannot be held
            case SIGCHLD:
            case SIGCONT:
            case SIGURG:
            case SIGWINCH:  // ignored unless handled
            case SIGTSTP:
            case SIGTTIN:
            case SIGTTOU:  // stop the process, which goes on where it stood
                continue;
            default:
                // The C library's own signals between the classic and the real-time ones are
                // never blocked.
                if (signal > SIGSYS && signal < SIGRTMIN) continue;
                sigaddset(&heldWhileRecording, signal);
        }
    }
    for (int handled : kHandledSignals) sigdelset(&heldWhileRecording, handled);
}

bool isDefault(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

void installHandlers() {
    for (int i = 0; i < kQXSignalCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = QXSignalHandler;
        action.sa_mask = heldWhileRecording;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        struct sigaction previous {};
        if (sigaction(kHandledSignals[i], &action, &previous) != 0) {
            QXLogWarn("Unable to install handler for %d (%s)\n", kHandledSignals[i],
                      strerrordesc_np(errno));
            continue;
        }
        memset(&qxContext->signal.previous[i], 0, sizeof(struct sigaction));
        if (!isDefault(previous)) qxContext->signal.previous[i] = previous;
    }
}

void writeSignalLine(QXFile* file, int signal, const siginfo_t* info, int savedErrno) {
    QXFileWriteSectionStart(file, "signal");
    QXFileWriteHashStart(file);
    if (info != nullptr) {
        QXFileWriteHashEntryUint64(file, "number", uint64_t(int64_t(info->si_signo)));
        QXFileWriteHashEntryUint64(file, "code", uint64_t(int64_t(info->si_code)));
        // A signal another process or thread sent (a code of 0 or below) has no fault
        // address: the same bytes hold the sender's process and user ids.
        const uint64_t address = info->si_code > 0 ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
        QXFileWriteHashEntryUint64(file, "address", address);
        QXFileWriteHashEntryString(file, "name", QXSignalNameForSignal(info->si_signo));
        QXFileWriteHashEntryString(file, "code_name", QXSignalCodeNameForSignal(info->si_signo));
    }
    (void)signal;
    QXFileWriteHashEntryUint64(file, "errno", uint64_t(int64_t(savedErrno)));
    QXFileWriteHashEntryUint64(file, "time", QXUtilitySince1970(time(nullptr)));
    QXFileWriteHashEnd(file);
    QXFileWriteSectionEnd(file);
}

// The record file with its line stage. Only the thread that marked the crash records, and the
// handler may run on the crashed thread's own stack, which can be a small one: kept off it.
QXFile signalFile;

// Descriptors held from start-up for the recorder alone: a program that leaked every
// descriptor the limit allows could otherwise open neither the record nor the list of its
// threads. Three, as up to three are open at once: the SDK log (often opened only by its
// first line, at the crash), the record, and one for the thread list, the names and the
// statistics, read one after another. Kept across contexts, so a second initialisation opens
// none. Only the one recorder lets them go.
QXKeptFile spareDescriptors[3] = {{-1, {}, nullptr}, {-1, {}, nullptr}, {-1, {}, nullptr}};

// A spare is known at the crash by the file it leads to, so it leads to one no program holds:
// on /dev/null, which every program may open, the kit took the program's own /dev/null in a
// spare's number for its spare and closed it. Each anonymous memory file is a file of its
// own, and takes no room; a filter that refuses making one leaves the read end of a pipe,
// which is one too.
int openSpare() {
    const int fd = memfd_create("crash-spare", MFD_CLOEXEC);
    if (fd >= 0) return fd;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    close(ends[1]);
    return ends[0];
}

void keepSpareDescriptors() {
    for (QXKeptFile& spare : spareDescriptors) {
        if (spare.descriptor >= 0) continue;
        int fd = openSpare();
        // Never in the place of a closed standard stream: the crash would close it under
        // whatever the program later opened there.
        if (fd >= 0 && fd <= STDERR_FILENO) {
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(fd);
            fd = moved;
        }
        QXFileIdentity identity{};
        if (fd >= 0 && !QXFileIdentityOf(fd, &identity)) {
            close(fd);
            fd = -1;
        }
        spare = {fd, identity, nullptr};
    }
}

// open() takes the lowest free number and fails once that is at or above the soft limit, so
// what the spares let go helps only below it. A program may have brought its soft limit down
// since the kit started, under the spares' numbers, or taken a spare's number over with a file
// of its own. So the limit is raised, as far as the hard limit allows, until as many numbers
// as the spares were are free below it, wherever they are: a program that then used up every
// descriptor still leaves its record.
void makeRoomForTheRecord() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    // The kernel's own ceiling on descriptor numbers as it comes, when the hard limit has none.
    const rlim_t ceiling = limit.rlim_max == RLIM_INFINITY ? rlim_t(1) << 20 : limit.rlim_max;
    const rlim_t wanted = sizeof spareDescriptors / sizeof spareDescriptors[0];
    rlim_t found = 0, needed = ceiling;
    for (rlim_t fd = 0; fd < ceiling && found < wanted; ++fd) {
        if (fcntl(int(fd), F_GETFD) >= 0 || errno != EBADF) continue;
        if (++found == wanted) needed = fd + 1;
    }
    if (needed <= limit.rlim_cur) return;
    limit.rlim_cur = needed;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        QXLogWarn("Unable to raise the descriptor limit (%s)\n", strerrordesc_np(errno));
}

// A program may have closed a spare and opened a file of its own in its number since: that
// one is the program's, and its own handler, called after the record, may still write to it.
void releaseSpareDescriptors() {
    for (QXKeptFile& spare : spareDescriptors) {
        const int fd = QXContextKeptDescriptor(spare);
        if (fd >= 0) close(fd);
        spare.descriptor = -1;
    }
    makeRoomForTheRecord();
}

// The stack the recorder works on, reserved at start. The kernel delivers a crash on whatever
// alternate stack the crashed thread has: the kit's own, or one the program set since, which
// may be a few kilobytes, far too few for the record, with the program's memory right below
// it. So the recording thread's first act is to move here, before anything deep runs. A page
// below it that nothing may touch keeps even a recorder that ran out of it from writing over
// anything else. Only the one recorder of the process runs on it. Kept across contexts.
char* recordStack = nullptr;  // its lowest byte
size_t recordStackSize = kQXStackSize;

// A thread that crashes while the record is written only waits, but even that (a line of the
// log, the park signal's frame on top) is more than a small alternate stack holds, and running
// out of it there ends the process in the middle of the record. Such a thread moves to one of
// these, each used once; one that comes when all are taken waits where it is.
constexpr uint32_t kWaitStackCount = 8;
char* waitStacks = nullptr;  // the lowest byte of the first
size_t waitStackSize = 32 * 1024;
size_t waitStackStride = 0;
uint32_t waitStacksTaken = 0;

// `count` stacks of at least `*size` bytes (rounded up to whole pages), each right above a page
// nothing may touch; the lowest byte of the first, null when they cannot be had.
char* reserveStacks(size_t* size, uint32_t count, size_t* stride) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    const size_t guard = pageSize > 0 ? size_t(pageSize) : 4096;
    *size = (*size + guard - 1) / guard * guard;
    *stride = guard + *size;
    void* mapping =
        mmap(nullptr, *stride * count, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        QXLogWarn("Unable to reserve the crash handler's stacks (%s)\n", strerrordesc_np(errno));
        return nullptr;
    }
    auto* base = static_cast<char*>(mapping);
    for (uint32_t i = 0; i < count; ++i) {
        if (mprotect(base + i * *stride, guard, PROT_NONE) != 0) {
            QXLogWarn("Unable to guard the crash handler's stacks (%s)\n", strerrordesc_np(errno));
            munmap(mapping, *stride * count);
            return nullptr;
        }
    }
    return base + guard;
}

void reserveHandlerStacks() {
    size_t stride = 0;
    if (recordStack == nullptr) recordStack = reserveStacks(&recordStackSize, 1, &stride);
    if (waitStacks == nullptr)
        waitStacks = reserveStacks(&waitStackSize, kWaitStackCount, &waitStackStride);
}

bool wasIgnored(int signal);

// Whether the signal ends the process once the handler returns: there was no earlier handler,
// or one that ignored a signal the kernel raised (see raiseAgainIfNeeded). An earlier handler
// of the application's own runs next instead, and may need the other threads.
bool endsTheProcess(int signal, const siginfo_t* info) {
    for (int i = 0; i < kQXSignalCount; ++i) {
        if (kHandledSignals[i] != signal) continue;
        const bool kernel = info != nullptr && info->si_code > 0;
        return isDefault(qxContext->signal.previous[i]) || (kernel && wasIgnored(signal));
    }
    return false;
}

void recordSignal(int signal, const siginfo_t* info, const ucontext_t* userContext,
                  int savedErrno) {
    QXFile& file = signalFile;
    releaseSpareDescriptors();
    QXContextRestoreReportFolder(qxContext->signal.path);
    if (!QXFileInitWithPath(&file, qxContext->signal.path, false)) {
        QXLogWarn("Unable to open signal file\n");
        return;
    }
    writeSignalLine(&file, signal, info, savedErrno);
    QXFileFlushLineStage(&file);
    QXHandler(&file, QXThreadListCurrentTid(), userContext, !endsTheProcess(signal, info));
    QXFileClose(&file);
}

bool wasIgnored(int signal) {
    for (int i = 0; i < kQXSignalCount; ++i) {
        if (kHandledSignals[i] != signal) continue;
        const struct sigaction& previous = qxContext->signal.previous[i];
        return !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN;
    }
    return false;
}

// Only when the recorder did not end the process: this thread dies by its own signal, so the
// parent and the core dump still see a crash and not an exit.
[[noreturn]] void endByOwnSignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    if (sigaction(signal, &action, nullptr) != 0)
        QXLogWarn("Unable to set default handler for %d (%s)\n", signal, strerrordesc_np(errno));
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
    syscall(SYS_tgkill, getpid(), QXThreadListCurrentTid(), signal);
    _exit(1);  // not reached: the default action of every handled signal ends the process
}

// Another thread crashed first and is recording: its report wins, ours is not written. Once
// the record is whole the recorder still puts the previous actions back and only then dies of
// its signal; ending the process here at once would turn that crash into a plain exit. A
// sent signal that was ignored before the kit is let go, as it would have been without it.
void waitForTheRecordAndEnd(int signal, const siginfo_t* info) {
    QXLogWarn("Error: aborting signal handler because crash has already occurred\n");
    for (int i = 0;
         i < 2000 && !__atomic_load_n(&qxWritableContext->recordFinished, __ATOMIC_ACQUIRE); ++i) {
        timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
    const bool kernel = info != nullptr && info->si_code > 0;
    if (!kernel && wasIgnored(signal)) return;
    // The whole span: a park or another signal arriving must not cut it short.
    timespec left{2, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    endByOwnSignal(signal);
}

// Sent signals, traps and a sandbox filter's SIGSYS do not come back when the handler returns:
// the trapped system call only gives back what the handler left, and the process would go on
// with the kit's handlers gone. The kernel delivers the faults and traps it raises itself (a
// positive code) even through an ignored action, with the default one: such a signal whose
// earlier action was to ignore it is raised again with the default action, or the process
// would go on past an int3 it would have died of.
void raiseAgainIfNeeded(int signal, const siginfo_t* info) {
    const bool kernel = info != nullptr && info->si_code > 0;
    if (kernel && QXIsValidPointer(qxContext) && wasIgnored(signal)) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        if (sigaction(signal, &action, nullptr) != 0)
            QXLogWarn("Unable to set default handler for %d (%s)\n", signal,
                      strerrordesc_np(errno));
        syscall(SYS_tgkill, getpid(), QXThreadListCurrentTid(), signal);
        return;
    }
    if (signal == SIGTRAP || signal == SIGSYS || !kernel)
        syscall(SYS_tgkill, getpid(), QXThreadListCurrentTid(), signal);
}

// In a process the program made (see QXContextRunsInAnotherProcess) the signal takes its course
// as it would have without the kit: under the action that was there before it, in this
// process's own table, with nothing written and the program's records untouched. Only this
// signal's action changes: a child made by clone() may share the table with the program.
__attribute__((noinline)) void passOnInAnotherProcess(int signal, const siginfo_t* info) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    const bool kernel = info != nullptr && info->si_code > 0;
    for (int i = 0; i < kQXSignalCount; ++i) {
        if (kHandledSignals[i] != signal) continue;
        const struct sigaction& previous = qxContext->signal.previous[i];
        // The kernel forces its own faults and traps through an ignored action.
        if (!isDefault(previous) && !(kernel && wasIgnored(signal))) action = previous;
    }
    sigaction(signal, &action, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
    // A fault comes back when the handler returns; what was sent or trapped does not.
    if (signal == SIGTRAP || signal == SIGSYS || !kernel)
        syscall(SYS_tgkill, pid_t(syscall(SYS_getpid)), QXThreadListCurrentTid(), signal);
}

void holdPastTheReturn(ucontext_t* context) {
    for (int held = 1; held <= SIGRTMAX; ++held)
        if (sigismember(&heldWhileRecording, held) == 1) sigaddset(&context->uc_sigmask, held);
}

struct Delivery {
    int signal;
    siginfo_t* info;
    void* userContext;
    int savedErrno;
    bool hasContext;
    bool records;  // this thread marked the crash first and writes the record
    char* stack;   // the kit's stack it moves to, null to stay where it is
    size_t stackSize;
};

// Kept out of the handler's own frame, which sits on whatever stack the signal came on.
__attribute__((noinline)) void handleSignal(Delivery& delivery) {
    const int signal = delivery.signal;
    errno = 0;
    QXLogWarn("Signal: %d\n", signal);
    // Only the kit's own signals are let through: a fault of the recorder's must still reach
    // this handler, and a thread waiting here must still park. What else the program keeps
    // blocked stays blocked: a SIGTERM it takes through a signalfd, let through here, ended the
    // process before the record or in its middle. The handler's own mask holds the rest of
    // those that would end the process (see heldWhileRecording).
    sigset_t kits;
    sigemptyset(&kits);
    for (int handled : kHandledSignals) sigaddset(&kits, handled);
    if (QXThreadListParkSignal() > 0) sigaddset(&kits, QXThreadListParkSignal());
    if (sigprocmask(SIG_UNBLOCK, &kits, nullptr) != 0)
        QXLogWarn("Unable to unmask signals - we risk infinite recursion here\n");
    siginfo_t* info = QXIsValidPointer(delivery.info) ? delivery.info : nullptr;
    auto* context = QXIsValidPointer(delivery.userContext)
                        ? static_cast<ucontext_t*>(delivery.userContext)
                        : nullptr;

    if (delivery.hasContext) {
        const pid_t self = QXThreadListCurrentTid();
        if (!delivery.records) {
            const pid_t recorder =
                __atomic_load_n(&qxWritableContext->recordingThread, __ATOMIC_ACQUIRE);
            if (recorder != self) {
                waitForTheRecordAndEnd(signal, info);
                return;
            }
            // The recorder runs with the kit's signals let through, so a kill of the process or a
            // signal aimed at its thread by another process lands here too. That is no fault of
            // the recorder: it is let go, the record is finished, and the first crash's signal
            // ends the process. One the process sends itself (the recorder's own abort) is.
            if (info != nullptr && info->si_code <= 0 && info->si_pid != getpid()) {
                QXLogWarn("Signal %d sent while recording; ignored\n", signal);
                return;
            }
            // The recorder itself faulted: what it wrote so far stays, and the fault now ends
            // the process as it would have without the kit.
            QXLogWarn("Error: crash while recording; restoring the previous handlers\n");
            QXSignalSafeInstallPreexistingHandlers();
            raiseAgainIfNeeded(signal, info);
            return;
        }
        recordSignal(signal, info, context, delivery.savedErrno);
        __atomic_store_n(&qxWritableContext->recordFinished, 1, __ATOMIC_RELEASE);
        syscall(SYS_futex, &qxWritableContext->recordFinished, FUTEX_WAKE_PRIVATE, INT32_MAX,
                nullptr, nullptr, 0);
        // A fault ends the process when it comes back after the return, but the return first
        // puts back the mask the crash came with: a stop request held meanwhile would be let
        // through before the fault and end the process in the crash's place. So it stays held.
        if (context != nullptr && endsTheProcess(signal, info)) holdPastTheReturn(context);
    }
    QXSignalSafeInstallPreexistingHandlers();
    raiseAgainIfNeeded(signal, info);
}

// A signal that reaches the thread while it works on the kit's stack (a fault of its own, one
// sent to it, the park signal) is delivered there too, below the handler's frames: on the stack
// the crash came on it would land on the crash's own frame, which the handler still reads and
// returns through. Returning from the crash's handler puts the thread's own alternate stack
// back.
void handleOnAKitStack(void* argument) {
    auto& delivery = *static_cast<Delivery*>(argument);
    stack_t own{};
    own.ss_sp = delivery.stack;
    own.ss_size = delivery.stackSize;
    if (sigaltstack(&own, nullptr) != 0)
        QXLogWarn("Unable to move the alternate stack (%s)\n", strerrordesc_np(errno));
    handleSignal(delivery);
}

}  // namespace

const char* QXSignalNameForSignal(int signal) {
    switch (signal) {
        case SIGILL:
            return "SIGILL";
        case SIGTRAP:
            return "SIGTRAP";
        case SIGABRT:
            return "SIGABRT";
        case SIGFPE:
            return "SIGFPE";
        case SIGBUS:
            return "SIGBUS";
        case SIGSEGV:
            return "SIGSEGV";
        case SIGSYS:
            return "SIGSYS";
        default:
            return "UNKNOWN";
    }
}

const char* QXSignalCodeNameForSignal(int signal) { return signal == SIGABRT ? "ABORT" : nullptr; }

void QXSignalLetThroughOnThisThread() {
    sigset_t kits;
    sigemptyset(&kits);
    for (int handled : kHandledSignals) sigaddset(&kits, handled);
    if (pthread_sigmask(SIG_UNBLOCK, &kits, nullptr) != 0)
        QXLogWarn("Unable to unblock the crash signals\n");
}

void QXSignalInitialize() {
    if (!QXIsValidPointer(qxContext)) return;
    QXSignalLetThroughOnThisThread();
    if (!QXUtilityUnlinkIfExists(qxContext->signal.path))
        QXLogWarn("Unable to reset the signal log file %s\n", strerrordesc_np(errno));
    setHeldWhileRecording();
    QXThreadListInstallParkHandler(&heldWhileRecording);
    sigdelset(&heldWhileRecording, QXThreadListParkSignal());
    keepSpareDescriptors();
    reserveHandlerStacks();
    installHandlers();
}

void QXSignalHandler(int signal, siginfo_t* info, void* userContext) {
    const int savedErrno = errno;
    // Before the first line of the log, which is the program's too.
    if (QXContextRunsInAnotherProcess()) {
        passOnInAnotherProcess(signal, QXIsValidPointer(info) ? info : nullptr);
        errno = savedErrno;
        return;
    }
    // Nothing deep runs before the recorder is on its own stack: the stack it was delivered on
    // may have room for little more than the kernel's frame.
    Delivery delivery{signal, info, userContext, savedErrno, false, false, nullptr, 0};
    delivery.hasContext = QXIsValidPointer(qxContext) && QXIsValidPointer(qxWritableContext);
    if (delivery.hasContext) {
        const pid_t self = QXThreadListCurrentTid();
        if (!QXContextMarkAndCheckIfCrashed()) {
            delivery.records = true;
            __atomic_store_n(&qxWritableContext->recordingThread, self, __ATOMIC_RELEASE);
            delivery.stack = recordStack;
            delivery.stackSize = recordStackSize;
        } else if (__atomic_load_n(&qxWritableContext->recordingThread, __ATOMIC_ACQUIRE) != self) {
            // The recorder's own later signals stay on the record stack they came on.
            const uint32_t taken = __atomic_fetch_add(&waitStacksTaken, 1, __ATOMIC_ACQ_REL);
            if (waitStacks != nullptr && taken < kWaitStackCount) {
                delivery.stack = waitStacks + taken * waitStackStride;
                delivery.stackSize = waitStackSize;
            }
        }
    }
    if (delivery.stack != nullptr)
        wvQXRunOnStack(handleOnAKitStack, &delivery, delivery.stack + delivery.stackSize);
    else
        handleSignal(delivery);
    errno = savedErrno;
}

void QXSignalSafeRemoveHandlers(bool includeAbort) {
    for (int i = 0; i < kQXSignalCount; ++i) {
        if (kHandledSignals[i] == SIGABRT && !includeAbort) continue;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        if (sigaction(kHandledSignals[i], &action, nullptr) != 0)
            QXLogWarn("Unable to set default handler for %d (%s)\n", i, strerrordesc_np(errno));
    }
}

bool QXSignalSafeInstallPreexistingHandlers() {
    QXSignalSafeRemoveHandlers(true);
    if (!QXIsValidPointer(qxContext)) return false;
    bool success = true;
    for (int i = 0; i < kQXSignalCount; ++i) {
        const struct sigaction& previous = qxContext->signal.previous[i];
        if (isDefault(previous)) continue;
        if (sigaction(kHandledSignals[i], &previous, nullptr) != 0) {
            QXLogWarn("Unable to install handler for %d (%s)\n", i, strerrordesc_np(errno));
            success = false;
        }
    }
    // After the actions: putting back the old stack fails with EPERM while we still run on
    // ours, and that must not keep the previous actions away.
    // The saved stack was the main thread's; alternate stacks are per thread.
    const stack_t& stack = qxContext->signal.previousStack;
    if (stack.ss_sp != nullptr && QXThreadListCurrentTid() == getpid() &&
        sigaltstack(&stack, nullptr) != 0)
        QXLogWarn("Unable to setup stack %s\n", strerrordesc_np(errno));
    return success;
}

void QXSignalEnumerateHandledSignals(const std::function<void(int, int)>& block) {
    for (int i = 0; i < kQXSignalCount; ++i) block(i, kHandledSignals[i]);
}

void QXSignalCheckHandlers() {
    if (QXIsValidPointer(qxContext) && qxContext->debuggerAttached) return;
    for (int signal : kHandledSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) {
            fputs("Unable to read signal handler\n", stderr);
            continue;
        }
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == QXSignalHandler) continue;
        const auto address = (current.sa_flags & SA_SIGINFO)
                                 ? reinterpret_cast<uintptr_t>(current.sa_sigaction)
                                 : reinterpret_cast<uintptr_t>(current.sa_handler);
        std::string symbol = "(null)";
        QXLookupSymbolInfo(address, [&](const char* name, const char*) {
            if (name != nullptr) symbol = name;
        });
        fprintf(stderr,
                "[Quellix] The signal %s has a non-Quellix handler (%s).  This will interfere "
                "with reporting.\n",
                QXSignalNameForSignal(signal), symbol.c_str());
    }
}

}  // namespace wv
