// A program that initialises a crash context under $XDG_CACHE_HOME/report, starts a serial
// queue and two named threads, and then crashes the way it is told, so the tests can watch
// the report it leaves and how it dies.
//   crash_child <mode>
// Modes: null-write, ud2, handler-fault-above, seccomp-trap, zero-stack-pointer,
// overflow-through-two, abort, throw, overflow, thread-fault, small-stack-fault,
// small-alternate-stack-fault, small-alternate-stack-overflow, small-alternate-stack-thread-fault,
// trap, raise, wait-for-kill, earlier-handler, ignored-handler, ignored-raise, terminate-chain,
// fault-in-recorder, second-crash, second-crash-slow-earlier,
// second-crash-on-a-small-alternate-stack, second-ignored-raise,
// second-crash-after-ignored, many-faults, blocked-park, platform-exception, check-handlers,
// deep-threads, self-pointing-frame, null-call, frame-loop, faults-while-starting,
// sent-while-recording, no-descriptors, fault-while-main-sleeps, fault-while-main-polls,
// earlier-handler-asks-a-thread, thread-at-its-stack-end, fork-child-fault, fork-child-throw,
// fork-child-platform-exception, fork-child-fault-then-own, clone-child-fault-then-own,
// term-pending-while-blocked, term-while-recording-blocked, reopened-descriptors,
// reopened-descriptors-sandboxed, reopened-descriptors-cleaned-first,
// reopened-descriptors-then-full, lowered-descriptor-limit, no-descriptors-sandboxed,
// null-over-descriptors, fault-in-constructor, fault-in-swapped-plugin,
// fault-in-swapped-plugin-lines-waiting, symbolicate (the next launch: processes the report an
// earlier run left in the folder and exits).
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/PlatformException.h"
#include "platform/plist/UserDefaults.h"
#include "sdk/crash/capture/QXCaptureInstallers.h"
#include "sdk/crash/capture/QXException.h"
#include "sdk/crash/capture/QXHandler.h"
#include "sdk/crash/capture/QXSignal.h"
#include "sdk/crash/capture/QXThreadList.h"
#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXContextInitialize.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/report/QXProcessReportOperation.h"

using namespace wv;

namespace {

std::atomic<int> ready{0};
std::atomic<bool> blockParkSignal{false};

void printTimestamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    printf("fault at %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    fflush(stdout);
}

// Kept out of line and apart, so every crash has frames of its own to compare.
// The compiler must not see the null: it would drop the store or turn it into a trap.
__attribute__((noinline)) void writeThroughNull() {
    volatile int* target = nullptr;
    asm volatile("" : "+r"(target));
    *target = 1;
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void executeUndefined() {
    asm volatile("ud2");
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void callAbort() {
    abort();
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void throwUncaught() { throw std::runtime_error("crash child gives up"); }

// Both recursions below are meant: one runs out of stack, the other parks at its bottom.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int recurse(int depth) {
    volatile char pad[256];
    pad[0] = char(depth);
    const int below = recurse(depth + 1);
    asm volatile("" ::: "memory");
    return below + pad[0];
}

int recurseThroughTheOther(int depth);

__attribute__((noinline)) int recurseThroughOne(int depth) {
    volatile char pad[64];
    pad[0] = char(depth);
    const int below = recurseThroughTheOther(depth + 1);
    asm volatile("" ::: "memory");
    return below + pad[0];
}

__attribute__((noinline)) int recurseThroughTheOther(int depth) {
    volatile char pad[64];
    pad[0] = char(depth);
    const int below = recurseThroughOne(depth + 1);
    asm volatile("" ::: "memory");
    return below + pad[0];
}

__attribute__((noinline)) void trap() {
    asm volatile("int3");
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void deepThenWait(int depth) {
    if (depth > 0) {
        deepThenWait(depth - 1);
        asm volatile("" ::: "memory");
        return;
    }
    ++ready;
    for (;;) pause();
}
#pragma GCC diagnostic pop

// The saved frame pointer of this frame is made to point at itself, as a stray write into the
// stack would leave it, before the fault below: every step up from here finds the same frame.
__attribute__((noinline)) void faultUnderASelfPointingFrame() {
    auto** saved = static_cast<void**>(__builtin_frame_address(0));
    *saved = saved;
    asm volatile("" ::: "memory");
    printTimestamp();
    writeThroughNull();
    asm volatile("" ::: "memory");
}

// The stack pointer is overwritten with 0 before a fault: the handler runs on the alternate
// stack, and the faulting instruction is all there is to record of this thread's frames.
__attribute__((noinline)) void faultWithoutAStackPointer() {
    asm volatile("xor %%esp, %%esp\n\tmovq $0, 0" ::: "memory");
}

// A sandbox filter that traps one harmless system call, then that call: the kernel raises
// SIGSYS and, unlike a fault, does not raise it again when the handler returns; the call gives
// back whatever the handler left.
__attribute__((noinline)) void callATrappedSystemCall() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getppid, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(10);
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) _exit(11);
    const long parent = syscall(SYS_getppid);
    printf("the trapped call returned %ld\n", parent);
    fflush(stdout);
    asm volatile("" ::: "memory");
}

// As a container's filter may: the system call `number` is refused (reading another process's
// memory, our own included; making an anonymous memory file).
void refuseSystemCall(long number) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __u32(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(10);
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) _exit(11);
}

// A call through a null function pointer: the thread stops at address 0, with the return
// address into this function on top of its stack.
__attribute__((noinline)) void callThroughNull() {
    void (*volatile function)() = nullptr;
    function();
    asm volatile("" ::: "memory");
}

// The caller's saved frame pointer is made to point back at this frame, as a stray write into
// the stack would leave it: the saved frame pointers loop through the two frames.
__attribute__((noinline)) void faultUnderAFrameLoop() {
    auto** saved = static_cast<void**>(__builtin_frame_address(0));
    auto** callers = static_cast<void**>(*saved);
    *callers = saved;
    asm volatile("" ::: "memory");
    writeThroughNull();
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void callIntoAFrameLoop() {
    faultUnderAFrameLoop();
    asm volatile("" ::: "memory");
}

// The program's own handler faults. It runs on an alternate stack the thread set up in the main
// thread's stack, which lies above every other thread's: the step out of the handler's signal
// frame goes down, into the stack the thread ran on.
__attribute__((noinline)) void faultInAHandler(int) {
    writeThroughNull();
    asm volatile("" ::: "memory");
}

void faultInAHandlerOnAStackAbove() {
    alignas(16) char alternate[64 * 1024];
    char* stackAbove = alternate;
    std::thread([stackAbove] {
        pthread_setname_np(pthread_self(), "child-faulter");
        stack_t stack{};
        stack.ss_sp = stackAbove;
        stack.ss_size = 64 * 1024;
        if (sigaltstack(&stack, nullptr) != 0) _exit(13);
        struct sigaction action {};
        action.sa_handler = faultInAHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_ONSTACK;
        // A signal a debugger passes on without stopping.
        if (sigaction(SIGURG, &action, nullptr) != 0) _exit(14);
        pthread_kill(pthread_self(), SIGURG);
    }).join();
    asm volatile("" ::: "memory");
}

// A thread the kit did not start, with as small a stack as a library may give its threads:
// it has no alternate signal stack, so the handler runs on what is left of these 16 KiB.
void faultOnASmallStack() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::max<size_t>(16 * 1024, PTHREAD_STACK_MIN));
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void*) -> void* {
            pthread_setname_np(pthread_self(), "child-faulter");
            writeThroughNull();
            return nullptr;
        },
        nullptr);
    pthread_attr_destroy(&attributes);
    if (created != 0) _exit(7);
    pthread_join(thread, nullptr);
}

// The program sets an alternate signal stack of its own after the kit started, as small as a
// library's may be, right above a page nothing may touch: the kit's handler, delivered there,
// must neither run out of it nor write past its end.
constexpr size_t kSmallAlternateStack = 4096;

void setASmallAlternateStack() {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t span = (kSmallAlternateStack + page - 1) / page * page;
    void* mapping =
        mmap(nullptr, page + span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED || mprotect(mapping, page, PROT_NONE) != 0) _exit(16);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page + span - kSmallAlternateStack;
    stack.ss_size = kSmallAlternateStack;
    if (sigaltstack(&stack, nullptr) != 0) _exit(17);
}

void faultOnASmallAlternateStack(bool overflow) {
    setASmallAlternateStack();
    if (overflow) recurse(0);
    writeThroughNull();
}

// A thread of the program's own, with no alternate signal stack, that waits less than 1 KiB
// above the end of its stack: too little for the frame the kernel pushes to deliver a signal.
char* edgeStackLow = nullptr;
std::atomic<pid_t> edgeThread{0};

// Until the thread at its stack's end is in its wait. Counted ready just before it, it may
// not be there yet on a busy machine: a thread between two calls shows its stack to nobody,
// and one the kit cannot see the stack of it parks like any other, which at the end of a stack
// ends the process before the record.
void waitUntilTheThreadAtItsStackEndWaits() {
    const std::string file = "/proc/self/task/" + std::to_string(edgeThread.load()) + "/syscall";
    for (;;) {
        char line[16] = {};
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) _exit(13);
        const ssize_t got = read(fd, line, sizeof line - 1);
        close(fd);
        // A system call's number first, as in its wait; "running" between calls.
        if (got > 0 && line[0] >= '0' && line[0] <= '9') return;
        usleep(1000);
    }
}

// Its wait is called through the address the loader put in place at the start: a first call
// through the usual stub would have the loader look the function up there and then, on the
// little stack that is left, and the loader's lookup saves every vector register first, far
// more than a kilobyte. Whether it was first depended on whether another thread had waited
// already, so on a busy machine the child now and then died of it before it was ready.
int (*volatile waitAtTheEnd)() = &pause;

// It stops at the end of the stack, which the compiler cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int descendToTheStackEnd(int depth) {
    volatile char pad[64];
    pad[0] = char(depth);
    if (static_cast<char*>(__builtin_frame_address(0)) - edgeStackLow < 1024) {
        ++ready;
        for (;;) waitAtTheEnd();
    }
    const int below = descendToTheStackEnd(depth + 1);
    asm volatile("" ::: "memory");
    return below + pad[0];
}
#pragma GCC diagnostic pop

void startAThreadAtItsStackEnd() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::max<size_t>(256 * 1024, PTHREAD_STACK_MIN));
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void*) -> void* {
            pthread_setname_np(pthread_self(), "child-at-edge");
            edgeThread = pid_t(syscall(SYS_gettid));
            pthread_attr_t self;
            void* low = nullptr;
            size_t size = 0;
            if (pthread_getattr_np(pthread_self(), &self) != 0) _exit(12);
            pthread_attr_getstack(&self, &low, &size);
            pthread_attr_destroy(&self);
            edgeStackLow = static_cast<char*>(low);
            descendToTheStackEnd(0);
            return nullptr;
        },
        nullptr);
    pthread_attr_destroy(&attributes);
    if (created != 0) _exit(7);
}

void namedThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
    if (blockParkSignal) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
    }
    ++ready;
    for (;;) pause();
}

void previousHandler(int signal) {
    const char line[] = "previous handler ran\n";
    write(STDOUT_FILENO, line, sizeof line - 1);
    _exit(40 + signal);
}

// The application's own handler, which needs another thread to finish its work before it ends
// the process: that thread must be running again by then.
std::atomic<bool> handlerAsked{false};
std::atomic<bool> threadAnswered{false};

void handlerThatAsksAThread(int signal) {
    handlerAsked = true;
    for (int i = 0; i < 2000 && !threadAnswered; ++i) usleep(1000);
    const char line[] = "the other thread answered\n";
    if (threadAnswered) write(STDOUT_FILENO, line, sizeof line - 1);
    _exit(threadAnswered ? 40 + signal : 1);
}

// A program that closed every descriptor past the standard ones after the kit started, as a
// daemon-style helper does, and then opened documents of its own, which took the freed
// numbers. Its own handler, in place before the kit, writes a line to each of them.
constexpr int kDocumentCount = 40;
int documents[kDocumentCount];

void handlerThatWritesToTheDocuments(int signal) {
    int wrote = 0;
    for (int document : documents)
        if (write(document, "handler line\n", 13) == 13) ++wrote;
    char line[] = "handler wrote to 00 documents\n";
    line[17] = char('0' + wrote / 10);
    line[18] = char('0' + wrote % 10);
    write(STDOUT_FILENO, line, sizeof line - 1);
    _exit(40 + signal);
}

// The number that leads to the report folder's file `name`, -1 when none does.
int descriptorOf(const std::string& report, const char* name) {
    const std::string wanted = report + "/" + name;
    for (int fd = STDERR_FILENO + 1; fd < 4096; ++fd) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)) == wanted) return fd;
    }
    return -1;
}

// The program's own handler, run after the record: says which of the numbers it had put its
// /dev/null on are closed by now, and ends the process.
constexpr int kNullDescriptorsEnd = 64;

void handlerThatListsClosedNulls(int signal) {
    char line[512] = "program's descriptors closed:";
    size_t used = strlen(line);
    bool any = false;
    for (int fd = STDERR_FILENO + 1; fd < kNullDescriptorsEnd; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) continue;
        any = true;
        used += size_t(snprintf(line + used, sizeof line - used, " %d", fd));
    }
    used += size_t(snprintf(line + used, sizeof line - used, "%s\n", any ? "" : " none"));
    write(STDOUT_FILENO, line, used);
    _exit(40 + signal);
}

// /dev/null on every number above the standard streams, as a program that closes what it
// inherited and keeps the numbers taken does. The kit's own descriptors among them are gone.
void nullOverDescriptors() {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(8);
    for (int fd = STDERR_FILENO + 1; fd < kNullDescriptorsEnd; ++fd)
        if (fd != null && dup2(null, fd) != fd) _exit(9);
}

// The kit has written to its log before, as it does when something at start goes wrong; a
// sandboxed program may also be refused reading its own memory through the kernel, which
// leaves the kit its pipe to read through. When the cache cleaner comes first, the records'
// files are gone once the program closed the kit's descriptors of them, and the file system
// gives their inode numbers to the next files it makes: the documents that take those numbers.
// A program that then used up every descriptor its limit allows leaves the kit none of its
// spares to let go.
enum class Reopening { Plain, Sandboxed, CleanedFirst, ThenFull };

// Takes every descriptor the limit allows, as a program that leaks them does; the limit is
// first brought down so that this takes no time (the hard one too when `hard`: then only the
// kit's spares leave the record room).
void useUpDescriptors(bool hard = false) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 64);
    if (hard) limit.rlim_max = limit.rlim_cur;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(8);
    while (dup(STDERR_FILENO) >= 0) {
    }
    if (errno != EMFILE) _exit(9);
}

void reopenDescriptorsAndFault(const std::string& report, Reopening how) {
    QXLogWarn("the program is about to close its descriptors\n");
    if (how == Reopening::Sandboxed) refuseSystemCall(SYS_process_vm_readv);
    const char* records[] = {"metadata.qxrecord", "binary_images.qxrecord", "sdk.log"};
    int numbers[3];
    for (int r = 0; r < 3; ++r)
        if ((numbers[r] = descriptorOf(report, records[r])) < 0 && how == Reopening::CleanedFirst)
            _exit(13);
    for (int fd = STDERR_FILENO + 1; fd < 4096; ++fd) close(fd);
    const std::string data = getenv("XDG_DATA_HOME");
    for (int i = 0; i < kDocumentCount; ++i) {
        const std::string path = data + "/document-" + std::to_string(i);
        const bool inTheRecordsPlace = how == Reopening::CleanedFirst && i < 3;
        if (inTheRecordsPlace) unlink((report + "/" + records[i]).c_str());
        documents[i] = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (inTheRecordsPlace && numbers[i] >= 0 && documents[i] != numbers[i]) {
            if (dup2(documents[i], numbers[i]) != numbers[i]) _exit(12);
            close(documents[i]);
            documents[i] = numbers[i];
        }
        if (documents[i] < 0 || write(documents[i], "USER DATA\n", 10) != 10) _exit(10);
    }
    if (how != Reopening::CleanedFirst) {
        // A cache cleaner took the run's records away meanwhile.
        unlink((report + "/metadata.qxrecord").c_str());
        unlink((report + "/binary_images.qxrecord").c_str());
    }
    if (how == Reopening::ThenFull) {
        useUpDescriptors();
    }
    writeThroughNull();
}

// Another thread faults while the main thread waits: the signal that parks the main thread
// cuts its wait short, and it must not get to the end of the program before the fault ends it.
// Both share one CPU, as on a busy machine, where the woken thread often runs first.
void faultWhileMainWaits(bool polls) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(std::max(sched_getcpu(), 0), &one);
    sched_setaffinity(0, sizeof one, &one);
    std::thread([] {
        pthread_setname_np(pthread_self(), "child-faulter");
        usleep(100000);
        writeThroughNull();
    }).detach();
    if (polls) {
        for (int i = 0; i < 500; ++i) usleep(10000);
    } else {
        sleep(5);
    }
    printf("the main thread woke and ends the program\n");
    fflush(stdout);
}

[[noreturn]] void earlierTerminateHandler() {
    const char line[] = "earlier terminate handler ran\n";
    write(STDOUT_FILENO, line, sizeof line - 1);
    _exit(23);
}

void faultInRecorder() { writeThroughNull(); }

// Another library's handler that takes its time before the fault ends the process: the kit's
// record is finished long before the process dies.
void slowEarlierHandler(int signal) {
    usleep(300000);
    ::signal(signal, SIG_DFL);
}

std::atomic<bool> secondFaulted{false};
std::atomic<bool> secondReturned{false};

// The second signal comes while the first is being recorded: the hook holds the recorder
// until the other thread has had its signal too.
void secondWhileRecording(void (*first)(), void (*second)()) {
    static std::atomic<bool> secondReady{false};
    QXHandlerSetFaultHookForTesting([] {
        // Generous, for a loaded machine: the wait ends as soon as the other thread faulted,
        // and then leaves it time to reach the handler.
        for (int i = 0; i < 2000 && !secondFaulted; ++i) usleep(1000);
        usleep(200000);
    });
    std::thread([second] {
        // Left running by the recorder, so it can fault while the record is written.
        sigset_t park;
        sigemptyset(&park);
        sigaddset(&park, QXThreadListParkSignal());
        pthread_sigmask(SIG_BLOCK, &park, nullptr);
        secondReady = true;
        while (!QXContextHasCrashed()) usleep(100);
        secondFaulted = true;
        second();
        secondReturned = true;
        for (;;) pause();
    }).detach();
    while (!secondReady) usleep(100);
    first();
}

// Every faulter is let go at once, so several reach the handler while the first records.
void faultTogether(int count) {
    static std::atomic<int> waiting{0};
    for (int i = 0; i < count; ++i) {
        std::thread([count] {
            pthread_setname_np(pthread_self(), "child-faulter");
            ++waiting;
            while (waiting < count) {
            }
            writeThroughNull();
        }).detach();
    }
    for (;;) pause();
}

// The recorder says which thread it is once the threads are written, then waits (up to two
// seconds, or until a signal interrupted the wait) so a signal can be sent to it mid-record.
void pauseWhileRecording() {
    char line[32] = "recording ";
    char digits[12];
    int n = 0;
    for (long tid = syscall(SYS_gettid); tid > 0 && n < 12; tid /= 10)
        digits[n++] = char('0' + tid % 10);
    size_t length = strlen(line);
    while (n > 0) line[length++] = digits[--n];
    line[length++] = '\n';
    write(STDOUT_FILENO, line, length);
    timespec wait{2, 0};
    nanosleep(&wait, nullptr);
}

// The signal handlers go in on a pool thread while the other start-up blocks still run, and the
// context counts as initialised only once all of them are done. The signal installer's block is
// held after its work, so the two faulters, started before the kit, meet handlers that are in
// place in a context that is not yet initialised, and fault together there.
void (*installSignals)() = nullptr;
std::atomic<bool> handlersInstalled{false};

void installSignalsAndHold() {
    installSignals();
    handlersInstalled = true;
    for (;;) pause();
}

void faultWhileStarting() {
    QXContextInstallers installers = QXCaptureInstallers();
    installSignals = installers.signals;
    installers.signals = installSignalsAndHold;
    QXContextSetInstallers(installers);
    // Two recorders at once may park each other for good: a hang ends the child, not the test.
    alarm(20);
    // Both faults reach the handler while a record is being written: neither faulter can be
    // parked, and the recorder is held until both have faulted.
    static std::atomic<int> waiting{0}, faulted{0};
    QXHandlerSetFaultHookForTesting([] {
        for (int i = 0; i < 2000 && faulted < 2; ++i) usleep(1000);
        usleep(200000);
    });
    for (int i = 0; i < 2; ++i) {
        std::thread([] {
            pthread_setname_np(pthread_self(), "child-faulter");
            while (!handlersInstalled) sched_yield();
            sigset_t park;
            sigemptyset(&park);
            sigaddset(&park, QXThreadListParkSignal());
            pthread_sigmask(SIG_BLOCK, &park, nullptr);
            ++waiting;
            while (waiting < 2) sched_yield();
            ++faulted;
            writeThroughNull();
        }).detach();
    }
}

// As an event handler hands an exception it caught to the application's reporter.
void reportATestPlatformException() {
    try {
        QXExceptionRaiseTestPlatformException();
    } catch (const PlatformException& e) {
        PlatformException::reportException(e);
    }
}

// A process of the program's own made by fork(), or by clone() sharing its memory, fails in
// its own way; the child is waited for at most ten seconds (then killed) and how it ended is
// printed. A child the kit held up would otherwise keep the test waiting on its output.
char cloneChildStack[256 * 1024] __attribute__((aligned(16)));

void waitAndTellHowTheChildEnded(pid_t child) {
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1000 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++i) usleep(10000);
    if (ended != child) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        printf("the child hung\n");
    } else if (WIFSIGNALED(status)) {
        printf("the child ended by signal %d\n", WTERMSIG(status));
    } else {
        printf("the child exited with %d\n", WEXITSTATUS(status));
    }
    fflush(stdout);
}

void crashInAChildProcess(void (*crash)(), bool sharesMemory) {
    static void (*inTheChild)() = nullptr;
    inTheChild = crash;
    pid_t child = -1;
    if (sharesMemory) {
        child = clone(
            [](void*) -> int {
                inTheChild();
                return 0;
            },
            cloneChildStack + sizeof cloneChildStack, CLONE_VM | SIGCHLD, nullptr);
    } else if ((child = fork()) == 0) {
        crash();
        _exit(0);
    }
    if (child < 0) _exit(15);
    waitAndTellHowTheChildEnded(child);
}

// A library opened with RTLD_DEEPBIND closes its plug-in and opens another, which the loader
// puts where the first was; the second faults. The program's own dlopen in between has the
// kit track the first. Prints both plug-ins' bases, which the tests need to be the same.
void faultInASwappedPlugin() {
    void* host = dlopen(WV_PLUGIN_HOST, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (host == nullptr) _exit(16);
    auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(host, "wvPluginHostOpen"));
    auto close = reinterpret_cast<void (*)()>(dlsym(host, "wvPluginHostClose"));
    auto run = reinterpret_cast<void (*)()>(dlsym(host, "wvPluginHostRun"));
    if (open == nullptr || close == nullptr || run == nullptr) _exit(16);
    const auto baseOf = [](void* plugin) {
        Dl_info info{};
        void* work = plugin != nullptr ? dlsym(plugin, "wvPluginWork") : nullptr;
        if (work == nullptr || dladdr(work, &info) == 0) _exit(17);
        return info.dli_fbase;
    };
    const void* first = baseOf(open(WV_PLUGIN_ONE));
    run();
    if (dlopen(nullptr, RTLD_NOW) == nullptr) _exit(18);
    close();
    const void* second = baseOf(open(WV_PLUGIN_TWO));
    printf("plugin one at %p, plugin two at %p\n", first, second);
    fflush(stdout);
    run();
}

// A report names its frames by the images of the run that wrote it: only the same program,
// at its next launch, has them loaded to look the addresses up in.
int symbolicateEarlierReport(const std::string& folder) {
    auto report = QXInternalReport::reportWithPath(folder);
    if (!report) return 5;
    QXProcessReportOperation::initWithReport(report, std::make_shared<QXSymbolResolver>())->start();
    return 0;
}

}  // namespace

// Exported, so the check can name it as it would name another library's handler.
extern "C" void wvForeignHandler(int) {}

// The wall clock the kit reads, in place of the C library's: the seconds since 1970 in
// WV_CRASH_CHILD_WALL_CLOCK when that is set (negative before 1970), as a machine whose clock
// was never set may have it; the system's clock otherwise.
extern "C" time_t time(time_t* out) noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t seconds = now.tv_sec;
    if (const char* wall = getenv("WV_CRASH_CHILD_WALL_CLOCK"))
        seconds = time_t(strtoll(wall, nullptr, 10));
    if (out != nullptr) *out = seconds;
    return seconds;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string mode = argv[1];
    const char* cache = getenv("XDG_CACHE_HOME");
    if (cache == nullptr) return 2;
    const std::string report = std::string(cache) + "/report";
    mkdir(report.c_str(), 0755);
    if (mode == "symbolicate") return symbolicateEarlierReport(report);

    if (mode == "earlier-handler") signal(SIGSEGV, previousHandler);
    if (mode == "earlier-handler-asks-a-thread") signal(SIGSEGV, handlerThatAsksAThread);
    if (mode == "second-crash-slow-earlier") signal(SIGSEGV, slowEarlierHandler);
    if (mode.rfind("reopened-descriptors", 0) == 0)
        signal(SIGSEGV, handlerThatWritesToTheDocuments);
    if (mode == "null-over-descriptors") signal(SIGSEGV, handlerThatListsClosedNulls);
    if (mode == "ignored-handler" || mode == "ignored-raise" || mode == "second-ignored-raise" ||
        mode == "second-crash-after-ignored")
        signal(SIGTRAP, SIG_IGN);
    if (mode == "blocked-park") blockParkSignal = true;
    if (mode == "term-pending-while-blocked" || mode == "term-while-recording-blocked") {
        // As a program that takes its stop requests through a signalfd: blocked in every
        // thread, from before the first one starts.
        sigset_t requests;
        sigemptyset(&requests);
        sigaddset(&requests, SIGTERM);
        sigaddset(&requests, SIGINT);
        pthread_sigmask(SIG_BLOCK, &requests, nullptr);
    }
    if (mode == "terminate-chain") std::set_terminate(earlierTerminateHandler);
    if (mode == "platform-exception" || mode == "fork-child-platform-exception") {
        // What the application does at start from its preferences.
        UserDefaults::standard().setObject("NSApplicationCrashOnExceptions", plist::Value(true));
        PlatformException::setCrashOnExceptions(true);
    }

    // Under a filter that refuses anonymous memory files from the start, as some sandboxes do.
    if (mode == "no-descriptors-sandboxed") refuseSystemCall(SYS_memfd_create);
    QXContextSetInstallers(QXCaptureInstallers());
    if (mode == "faults-while-starting") faultWhileStarting();
    QXContextInitData data{};
    data.apiKey = "child-key";
    data.reportDirectory = report.c_str();
    data.executionIdentifier = "session-1";
    data.installationIdentifier = "install-1";
    if (!QXContextInitialize(&data)) return 3;
    for (int i = 0; i < 5000 && !QXContextIsInitialized(); ++i) usleep(1000);
    if (!QXContextIsInitialized()) return 4;
    // As the kit's own start does: the loaded images reach the run's record on their own
    // queue, and a crash before that leaves a report nothing can be symbolicated from.
    if (qxBinaryImagesQueue != nullptr) qxBinaryImagesQueue->sync([] {});

    // Never joined: its block waits for ever, and every mode ends the process some other way.
    auto& queue = *new SerialQueue("com.wovanu.crash-child.queue");
    queue.async([] {
        ++ready;
        for (;;) pause();
    });
    std::thread([] { namedThread("child-worker-1"); }).detach();
    std::thread([] { namedThread("child-worker-2"); }).detach();
    int expected = 3;
    if (mode == "thread-at-its-stack-end") {
        startAThreadAtItsStackEnd();
        expected += 1;
    }
    if (mode == "deep-threads") {
        for (int i = 0; i < 16; ++i) std::thread([] { deepThenWait(32); }).detach();
        expected += 16;
    }
    while (ready < expected) usleep(1000);
    if (mode == "thread-at-its-stack-end") waitUntilTheThreadAtItsStackEndWaits();

    printf("ready %d\n", getpid());
    fflush(stdout);

    if (mode == "null-write" || mode == "earlier-handler") writeThroughNull();
    if (mode == "ud2") executeUndefined();
    if (mode == "seccomp-trap") callATrappedSystemCall();
    if (mode == "zero-stack-pointer") faultWithoutAStackPointer();
    if (mode == "thread-at-its-stack-end") writeThroughNull();
    if (mode == "abort") callAbort();
    if (mode == "throw" || mode == "terminate-chain") throwUncaught();
    if (mode == "overflow") return recurse(0);
    if (mode == "overflow-through-two") return recurseThroughOne(0);
    if (mode == "trap" || mode == "ignored-handler") trap();
    if (mode == "raise") raise(SIGSEGV);
    if (mode == "ignored-raise") raise(SIGTRAP);
    if (mode == "blocked-park") writeThroughNull();
    if (mode == "deep-threads") {
        printTimestamp();
        writeThroughNull();
    }
    if (mode == "self-pointing-frame") faultUnderASelfPointingFrame();
    if (mode == "null-call") callThroughNull();
    if (mode == "frame-loop") callIntoAFrameLoop();
    if (mode == "thread-fault") {
        std::thread([] {
            pthread_setname_np(pthread_self(), "child-faulter");
            writeThroughNull();
        }).join();
    }
    if (mode == "small-stack-fault") faultOnASmallStack();
    if (mode == "small-alternate-stack-fault") faultOnASmallAlternateStack(false);
    if (mode == "small-alternate-stack-overflow") faultOnASmallAlternateStack(true);
    if (mode == "small-alternate-stack-thread-fault") {
        std::thread([] {
            pthread_setname_np(pthread_self(), "child-faulter");
            faultOnASmallAlternateStack(false);
        }).join();
    }
    if (mode == "handler-fault-above") faultInAHandlerOnAStackAbove();
    if (mode == "fault-while-main-sleeps") faultWhileMainWaits(false);
    if (mode == "fault-while-main-polls") faultWhileMainWaits(true);
    if (mode == "earlier-handler-asks-a-thread") {
        std::thread([] {
            while (!handlerAsked) usleep(1000);
            threadAnswered = true;
        }).detach();
        writeThroughNull();
    }
    if (mode == "no-descriptors") {
        // Every descriptor the limit allows is taken, as by a program that leaks them.
        useUpDescriptors();
        writeThroughNull();
    }
    if (mode == "no-descriptors-sandboxed") {
        useUpDescriptors(true);
        writeThroughNull();
    }
    if (mode == "lowered-descriptor-limit") {
        // The soft limit brought down below the numbers already open, the kit's spares among
        // them, as a program does before it starts a child under a tight limit; the hard
        // limit leaves room.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 3;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(8);
        writeThroughNull();
    }
    if (mode == "null-over-descriptors") {
        nullOverDescriptors();
        writeThroughNull();
    }
    if (mode == "reopened-descriptors") reopenDescriptorsAndFault(report, Reopening::Plain);
    if (mode == "reopened-descriptors-sandboxed")
        reopenDescriptorsAndFault(report, Reopening::Sandboxed);
    if (mode == "reopened-descriptors-cleaned-first")
        reopenDescriptorsAndFault(report, Reopening::CleanedFirst);
    if (mode == "reopened-descriptors-then-full")
        reopenDescriptorsAndFault(report, Reopening::ThenFull);
    if (mode == "fault-in-constructor") dlopen(WV_FAULTING_CONSTRUCTOR, RTLD_NOW);
    if (mode == "fault-in-swapped-plugin") faultInASwappedPlugin();
    if (mode == "fault-in-swapped-plugin-lines-waiting") {
        // As when other work on the same cores keeps the binary-images queue from running
        // between the library's dlopen and the crash: none of the lines of the images loaded
        // and unloaded since reaches the record before the crash does.
        qxBinaryImagesQueue->async([] {
            for (;;) pause();
        });
        faultInASwappedPlugin();
    }
    if (mode == "sent-while-recording") {
        QXHandlerSetFaultHookForTesting(pauseWhileRecording);
        writeThroughNull();
    }
    if (mode == "term-pending-while-blocked") {
        kill(getpid(), SIGTERM);
        writeThroughNull();
    }
    if (mode == "term-while-recording-blocked") {
        // A service manager stops the program while the record is being written.
        QXHandlerSetFaultHookForTesting([] {
            kill(getpid(), SIGTERM);
            usleep(200000);
        });
        writeThroughNull();
    }
    if (mode == "fault-in-recorder") {
        QXHandlerSetFaultHookForTesting(faultInRecorder);
        writeThroughNull();
    }
    if (mode == "second-crash" || mode == "second-crash-slow-earlier")
        secondWhileRecording(writeThroughNull, executeUndefined);
    if (mode == "second-crash-on-a-small-alternate-stack") {
        secondWhileRecording(writeThroughNull, [] {
            setASmallAlternateStack();
            executeUndefined();
        });
    }
    if (mode == "second-ignored-raise") {
        // Both signals stay ignored as they would without the kit, so both threads go on.
        secondWhileRecording([] { raise(SIGTRAP); }, [] { raise(SIGTRAP); });
        for (int i = 0; i < 5000 && !secondReturned; ++i) usleep(1000);
        _exit(secondReturned ? 0 : 6);
    }
    if (mode == "second-crash-after-ignored") {
        // The recorded signal ends nothing, so only the fault on the other thread can.
        secondWhileRecording([] { raise(SIGTRAP); }, executeUndefined);
        for (;;) pause();
    }
    if (mode == "many-faults") faultTogether(8);
    if (mode == "platform-exception") {
        reportATestPlatformException();
        _exit(0);
    }
    if (mode == "check-handlers") {
        signal(SIGBUS, wvForeignHandler);
        QXSignalCheckHandlers();
        fflush(stderr);
        _exit(0);
    }
    if (mode == "fork-child-fault" || mode == "fork-child-fault-then-own") {
        crashInAChildProcess(writeThroughNull, false);
        if (mode == "fork-child-fault-then-own") writeThroughNull();
        _exit(0);
    }
    if (mode == "fork-child-throw") {
        crashInAChildProcess(throwUncaught, false);
        _exit(0);
    }
    if (mode == "fork-child-platform-exception") {
        crashInAChildProcess(reportATestPlatformException, false);
        _exit(0);
    }
    if (mode == "clone-child-fault-then-own") {
        crashInAChildProcess(writeThroughNull, true);
        writeThroughNull();
    }
    if (mode == "wait-for-kill") {
        for (;;) pause();
    }
    _exit(0);
}
