#include "sdk/crash/capture/QXThreadList.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "sdk/crash/context/QXFile.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/context/QXUtility.h"

namespace wv {
namespace {

enum SlotState : uint32_t { kEmpty = 0, kRequested = 1, kParking = 2, kParked = 3 };

struct ParkSlot {
    pid_t tid;
    uint32_t state;
    QXMachineContext context;
};

ParkSlot slots[kQXMaxThreads];
uint32_t slotCount = 0;
// Bumped by every release; a parked thread waits while it still holds the value it saw
// before it claimed its slot, so no wake-up can be missed.
uint32_t releaseGeneration = 0;
int parkSignal = 0;
// What a thread's stack must have free below its SP for the park signal to be delivered there:
// the kernel's signal frame (its size depends on the CPU's register state), the red zone it
// skips and the park handler's own frames. Set at start-up, where the size can be asked for.
uint64_t parkRoom = 0;
// Where a thread's SP is read from while it waits in a system call.
alignas(8) char syscallLine[256];
bool parkInstalled = false;
// The directory entries, read by the one recorder: kept off a crashed thread's small stack.
alignas(8) char directoryEntries[4096];

long futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

void parkHandler(int, siginfo_t*, void* uc) {
    const int savedErrno = errno;
    const uint32_t generation = __atomic_load_n(&releaseGeneration, __ATOMIC_ACQUIRE);
    const pid_t self = QXThreadListCurrentTid();
    const uint32_t count = __atomic_load_n(&slotCount, __ATOMIC_ACQUIRE);
    for (uint32_t i = 0; i < count; ++i) {
        ParkSlot& slot = slots[i];
        if (__atomic_load_n(&slot.tid, __ATOMIC_ACQUIRE) != self) continue;
        uint32_t expected = kRequested;
        if (!__atomic_compare_exchange_n(&slot.state, &expected, kParking, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_ACQUIRE))
            break;
        QXMachineContextFromUContext(static_cast<const ucontext_t*>(uc), &slot.context);
        expected = kParking;
        __atomic_compare_exchange_n(&slot.state, &expected, kParked, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
        while (__atomic_load_n(&releaseGeneration, __ATOMIC_ACQUIRE) == generation)
            futex(&releaseGeneration, FUTEX_WAIT_PRIVATE, generation, nullptr);
        break;
    }
    errno = savedErrno;
}

// Opens "/proc/self/task/<thread>/<leaf>" for reading, without allocating: -1 when it cannot.
int openTaskFile(pid_t thread, const char* leaf) {
    char path[64] = "/proc/self/task/";
    char digits[21];
    const char* number = QXFileUInt64ToString(static_cast<uint64_t>(thread), 10, digits);
    const size_t leafSize = strlen(leaf) + 2;  // the slash and the terminator
    size_t n = strlen(path);
    for (const char* c = number; *c && n < sizeof path - leafSize; ++c) path[n++] = *c;
    path[n++] = '/';
    memcpy(path + n, leaf, leafSize - 1);
    return open(path, O_RDONLY | O_CLOEXEC);
}

const char* hexNumber(const char* p, uint64_t* value) {
    while (*p == ' ') ++p;
    if (p[0] != '0' || p[1] != 'x') return nullptr;
    p += 2;
    uint64_t v = 0;
    const char* start = p;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            v = v * 16 + uint64_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + uint64_t(c - 'a' + 10);
        else
            break;
    }
    *value = v;
    return p == start ? nullptr : p;
}

// A thread of the program's own has no alternate signal stack, and the kernel pushes the park
// signal's frame onto its stack. Where that does not fit (a thread waiting near the end of its
// stack) the kernel ends the whole process at once, in the middle of the record. A thread
// waiting in a system call tells its SP, and the stack below it must be mapped for the room
// the frame needs. A running thread tells nothing and is parked as ever; so is the main
// thread, whose stack the kernel grows on demand.
bool roomForTheParkSignal(pid_t pid, pid_t thread) {
    if (thread == pid || parkRoom == 0) return true;
    const int fd = openTaskFile(thread, "syscall");
    if (fd < 0) return true;
    const ssize_t got = read(fd, syscallLine, sizeof syscallLine - 1);
    close(fd);
    if (got <= 0) return true;
    syscallLine[got] = '\0';
    // "number arg1 ... arg6 sp pc" for a thread in a system call; "running", or "-1 sp pc"
    // for one stopped outside a call.
    const char* p = syscallLine;
    if (*p < '0' || *p > '9') return true;
    while (*p >= '0' && *p <= '9') ++p;
    uint64_t value = 0;
    for (int field = 0; field < 7; ++field) {
        p = hexNumber(p, &value);
        if (p == nullptr) return true;
    }
    const uint64_t sp = value;
    if (sp < parkRoom + kQXInvalidAddressLimit) return false;
    // Every page down to the lowest byte the frame takes; a guard page or a hole ends it.
    char byte;
    for (uint64_t address = sp - 1;; address -= 4096) {
        const uint64_t lowest = sp - parkRoom;
        if (address < lowest) address = lowest;
        if (!QXUtilityReadMemory(static_cast<uintptr_t>(address), &byte, 1)) return false;
        if (address == lowest) return true;
    }
}

int64_t nowNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool allAnswered() {
    const uint32_t count = __atomic_load_n(&slotCount, __ATOMIC_ACQUIRE);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t state = __atomic_load_n(&slots[i].state, __ATOMIC_ACQUIRE);
        if (state == kRequested || state == kParking) return false;
    }
    return true;
}

}  // namespace

bool QXThreadListInstallParkHandler(const sigset_t* held) {
    // The highest real-time signals are the ones least likely to be claimed by a library.
    parkSignal = SIGRTMAX - 1;
    // The kernel's own figure for its signal frame, where it gives one; 128 bytes of red zone;
    // a kilobyte for the handler.
    const uint64_t frame = std::max<uint64_t>(getauxval(AT_MINSIGSTKSZ), MINSIGSTKSZ);
    parkRoom = frame + 128 + 1024;
    struct sigaction action {};
    action.sa_sigaction = parkHandler;
    sigemptyset(&action.sa_mask);
    if (held != nullptr) action.sa_mask = *held;
    sigdelset(&action.sa_mask, parkSignal);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    if (sigaction(parkSignal, &action, nullptr) != 0) {
        QXLogWarn("Unable to install the thread park handler (%d)\n", errno);
        return false;
    }
    __atomic_store_n(&parkInstalled, true, __ATOMIC_RELEASE);
    return true;
}

bool QXThreadListParkHandlerInstalled() {
    return __atomic_load_n(&parkInstalled, __ATOMIC_ACQUIRE);
}

int QXThreadListParkSignal() { return parkSignal; }

pid_t QXThreadListCurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

uint32_t QXThreadListRead(pid_t* out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return 0;
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        QXLogWarn("Error: unable to list the task's threads (%d)\n", errno);
        return 0;
    }
    uint32_t count = 0;
    char* buffer = directoryEntries;
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buffer, sizeof directoryEntries);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            if (entry->d_reclen == 0) break;
            int64_t tid = 0;
            const char* c = entry->d_name;
            if (*c < '0' || *c > '9') continue;
            for (; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
            if (*c != '\0' || tid <= 0 || tid > INT32_MAX) continue;
            if (count < capacity) out[count++] = static_cast<pid_t>(tid);
        }
    }
    close(fd);
    return count;
}

bool QXThreadListPark(const pid_t* threads, uint32_t count, pid_t self) {
    if (!QXThreadListParkHandlerInstalled()) {
        // Without our handler the park signal's default action would kill the process.
        QXLogWarn("Error: threads cannot be parked without the park handler\n");
        return count <= 1;
    }
    const pid_t pid = getpid();
    uint32_t used = 0;
    for (uint32_t i = 0; i < count && used < kQXMaxThreads; ++i) {
        if (threads[i] == self) continue;
        slots[used].tid = threads[i];
        __atomic_store_n(&slots[used].state, kRequested, __ATOMIC_RELEASE);
        ++used;
    }
    __atomic_store_n(&slotCount, used, __ATOMIC_RELEASE);
    bool all = true;
    for (uint32_t i = 0; i < used; ++i) {
        if (!roomForTheParkSignal(pid, slots[i].tid)) {
            // Left running, and recorded without registers like one that would not park.
            QXLogWarn("Thread %d has no room on its stack for the park signal\n", slots[i].tid);
            __atomic_store_n(&slots[i].state, kEmpty, __ATOMIC_RELEASE);
            all = false;
            continue;
        }
        if (syscall(SYS_tgkill, pid, slots[i].tid, parkSignal) != 0) {
            __atomic_store_n(&slots[i].state, kEmpty, __ATOMIC_RELEASE);
            all = false;
        }
    }
    const int64_t deadline = nowNanoseconds() + kQXParkWaitNanoseconds;
    while (!allAnswered() && nowNanoseconds() < deadline) {
        timespec pause{0, 200'000};
        nanosleep(&pause, nullptr);
    }
    for (uint32_t i = 0; i < used; ++i) {
        if (__atomic_load_n(&slots[i].state, __ATOMIC_ACQUIRE) != kParked) {
            QXLogWarn("Thread %d did not park\n", slots[i].tid);
            all = false;
        }
    }
    return all;
}

bool QXThreadListParkedContext(pid_t thread, QXMachineContext* out) {
    if (out == nullptr) return false;
    const uint32_t count = __atomic_load_n(&slotCount, __ATOMIC_ACQUIRE);
    for (uint32_t i = 0; i < count; ++i) {
        if (slots[i].tid != thread) continue;
        if (__atomic_load_n(&slots[i].state, __ATOMIC_ACQUIRE) != kParked) return false;
        memcpy(out, &slots[i].context, sizeof *out);
        return true;
    }
    return false;
}

bool QXThreadListResume() {
    const uint32_t count = __atomic_load_n(&slotCount, __ATOMIC_ACQUIRE);
    // Slots first: a late handler then finds nothing to claim, and one that claimed its slot
    // already has read the old generation and sees it move below.
    for (uint32_t i = 0; i < count; ++i)
        __atomic_store_n(&slots[i].state, kEmpty, __ATOMIC_RELEASE);
    __atomic_add_fetch(&releaseGeneration, 1, __ATOMIC_ACQ_REL);
    futex(&releaseGeneration, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr);
    return true;
}

void QXThreadListName(pid_t thread, char* out, uint64_t size) {
    if (out == nullptr || size == 0) return;
    out[0] = '\0';
    const int fd = openTaskFile(thread, "comm");
    if (fd < 0) return;
    const ssize_t got = read(fd, out, size - 1);
    close(fd);
    if (got <= 0) {
        out[0] = '\0';
        return;
    }
    size_t end = static_cast<size_t>(got);
    while (end > 0 && (out[end - 1] == '\n' || out[end - 1] == '\0')) --end;
    out[end] = '\0';
}

}  // namespace wv
