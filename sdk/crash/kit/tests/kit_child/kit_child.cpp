// A program that starts the reporting SDK as the application does (the kit core with the
// crash kit), runs its main queue as the application's event loop would, and then either
// crashes the way it is told or waits until the crash kit has dealt with what earlier runs
// left, so the tests can follow reports from one launch to the next.
//   kit_child <mode> [--early] [--ask] [--keep-prepared] [--wipe-cache]
// Modes: none, null-write, ud2, abort, throw, overflow, thread-fault, trap, raise, kit-crash.
//   --early          crash before the main queue's first turn (the launch marker stays)
//   --ask            the delegate is asked about each earlier report and says send
//   --keep-prepared  (mode none) settled also with a package left waiting for its upload
//   --wipe-cache     empty the cache folder just before the crash, as a cache cleaner may
//   --replace=<what> just before the crash, put something else where the run's folder is:
//                    run-link or active-link (a link, to the folder "outside" beside the cache
//                    folder, in place of the run's folder or of the active folder holding it),
//                    run-file or run-fifo (a file or a named pipe in place of the run's folder),
//                    v3-link (the report tree's v3 folder moved to "outside/moved", a link to
//                    it left in its place); it then prints "outside before the crash:" and one
//                    "  <path> <size>" line per entry below "outside"
//   --close-descriptors  just before the crash, close every descriptor above stderr
//                    (close_range), as a program may before it starts a helper
//   --wait-for=<file>  just before the crash, print "waiting" and wait until <file> exists
//   --fork-sleeper   just before the crash, make a child by fork() that sleeps a minute and
//                    prints "sleeper <pid>"
// It prints "start took <n> ms" and "after start: ..." once the kit is started, and
// "settled: ..." before it exits 0;
// it exits 3 when the kit has not settled within a minute.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "sdk/core/Tarnel.h"
#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/kit/QXCrashReportingController.h"
#include "sdk/crash/kit/QXReport.h"
#include "sdk/crash/kit/Quellix.h"
#include "sdk/crash/kit/tests/TreeListing.h"
#include "sdk/crash/report/QXFileManager.h"

using namespace wv;

namespace {

// Kept out of line and apart, so every crash has a frame of its own to name.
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

__attribute__((noinline)) void throwUncaught() { throw std::runtime_error("kit child gives up"); }

// Without end on purpose: the stack overflows.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int recurse(int depth) {
    volatile char pad[256];
    pad[0] = char(depth);
    const int below = recurse(depth + 1);
    asm volatile("" ::: "memory");
    return below + pad[0];
}
#pragma GCC diagnostic pop

__attribute__((noinline)) void trap() {
    asm volatile("int3");
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void raiseSegv() {
    raise(SIGSEGV);
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void kitCrash() {
    Quellix::crash();
}

[[noreturn]] void crashNow(const std::string& mode) {
    std::fflush(stdout);
    if (mode == "null-write") writeThroughNull();
    if (mode == "ud2") executeUndefined();
    if (mode == "abort") callAbort();
    if (mode == "throw") throwUncaught();
    if (mode == "overflow") std::exit(recurse(0));
    if (mode == "trap") trap();
    if (mode == "raise") raiseSegv();
    if (mode == "kit-crash") kitCrash();
    if (mode == "thread-fault") {
        std::thread([] {
            pthread_setname_np(pthread_self(), "kit-faulter");
            writeThroughNull();
        }).join();
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    std::_Exit(2);
}

// Runs inside the crash handler: no allocation, no stdio, only write(2).
void sayCrashing(Quellix&) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    const char head[] = "crash callback on thread ";
    write(STDOUT_FILENO, head, sizeof head - 1);
    write(STDOUT_FILENO, name, strnlen(name, sizeof name));
    write(STDOUT_FILENO, "\n", 1);
}

struct Tree {
    size_t earlier = 0;  // folders of earlier runs in active
    size_t processing = 0;
    size_t prepared = 0;
    bool marker = false;
};

// The folder of a second copy of the program running beside this one: it is that copy's,
// not one this launch is to deal with. Asked of the process the folder names, as the kit's
// own look would also take a folder this launch is processing for another run's.
bool ofAnotherCopyStillRunning(const std::filesystem::path& folder) {
    std::ifstream mark(folder / QXFileManager::kRunMarkName);
    long pid = 0;
    return mark >> pid && pid > 0 && pid != getpid() && kill(pid_t(pid), 0) == 0;
}

Tree look(QXCrashReportingController& controller) {
    Tree tree;
    const auto& files = *controller.fileManager();
    const std::string own = Tarnel::sharedSDK().executionIdentifier();
    for (const auto& entry : files.activePathContents())
        if (entry.filename() != own && !ofAnotherCopyStillRunning(entry)) ++tree.earlier;
    tree.processing = files.processingPathContents().size();
    tree.prepared = files.preparedPathContents().size();
    tree.marker = controller.launchFailureMarkerPresent();
    return tree;
}

void print(const char* when, const Tree& tree) {
    std::printf("%s: earlier=%zu processing=%zu prepared=%zu marker=%d\n", when, tree.earlier,
                tree.processing, tree.prepared, tree.marker ? 1 : 0);
    std::fflush(stdout);
}

void replaceTheRunFolder(const std::string& what) {
    namespace fs = std::filesystem;
    auto controller = Quellix::sharedInstance()->crashReportingController();
    const fs::path active = controller->fileManager()->activePath();
    const fs::path run = active / Tarnel::sharedSDK().executionIdentifier();
    const fs::path outside = fs::path(std::getenv("XDG_CACHE_HOME")).parent_path() / "outside";
    // The start queues its last key-value writes (the start's time, the foreground state) on the
    // logging queue; let them land first, so that what is listed below is all that the run wrote
    // before its crash, and anything new is the crash's own.
    if (qxLoggingQueue != nullptr) qxLoggingQueue->drain();
    std::error_code ec;
    fs::create_directories(outside, ec);
    const fs::path replaced = what == "active-link" ? active
                              : what == "v3-link"   ? active.parent_path()
                                                    : run;
    if (what == "v3-link") {
        // As a user or a sync tool moves the tree elsewhere and links to it: the run's folders
        // stay whole behind the link, and the kit's open files with them.
        fs::rename(replaced, outside / "moved", ec);
        if (!ec) fs::create_directory_symlink(outside / "moved", replaced, ec);
    } else {
        // The kit's own threads may still be writing into the folder: a file made while it is
        // emptied leaves it not empty, and the removal is tried again.
        for (int tries = 0; tries < 100; ++tries) {
            ec.clear();
            fs::remove_all(replaced, ec);
            if (!ec) break;
        }
    }
    if (what == "run-link" || what == "active-link")
        fs::create_directory_symlink(outside, replaced, ec);
    if (what == "run-file") std::ofstream(replaced) << "not a folder\n";
    if (what == "run-fifo" && mkfifo(replaced.c_str(), 0600) != 0)
        ec.assign(errno, std::generic_category());
    if (ec)
        std::fprintf(stderr, "could not replace %s: %s\n", replaced.c_str(), ec.message().c_str());
    std::printf("outside before the crash:\n%s", test::treeListing(outside).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    bool early = false, ask = false, keepPrepared = false, wipeCache = false;
    bool closeDescriptors = false, forkSleeper = false;
    std::string replace, waitFor;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--early") early = true;
        if (option == "--ask") ask = true;
        if (option == "--keep-prepared") keepPrepared = true;
        if (option == "--wipe-cache") wipeCache = true;
        if (option.starts_with("--replace=")) replace = option.substr(10);
        if (option == "--close-descriptors") closeDescriptors = true;
        if (option.starts_with("--wait-for=")) waitFor = option.substr(11);
        if (option == "--fork-sleeper") forkSleeper = true;
    }
    const auto crash = [&] {
        if (wipeCache) {
            std::error_code ec;
            for (const auto& entry :
                 std::filesystem::directory_iterator(std::getenv("XDG_CACHE_HOME"), ec))
                std::filesystem::remove_all(entry.path(), ec);
        }
        if (!replace.empty()) replaceTheRunFolder(replace);
        if (closeDescriptors) syscall(SYS_close_range, 3u, ~0u, 0u);
        if (forkSleeper) {
            std::fflush(stdout);
            const pid_t sleeper = fork();
            if (sleeper == 0) {
                sleep(60);
                std::_Exit(0);
            }
            std::printf("sleeper %d\n", int(sleeper));
        }
        if (!waitFor.empty()) {
            std::printf("waiting\n");
            std::fflush(stdout);
            for (int i = 0; i < 6000 && !std::filesystem::exists(waitFor); ++i) usleep(10000);
        }
        crashNow(mode);
    };
    const bool crashing = mode != "none";

    auto delegate = std::make_shared<QuellixDelegate>();
    delegate->quellixDidDetectCrash = sayCrashing;
    if (ask) {
        delegate->quellixDidDetectReportForLastExecutionCompletionHandler =
            [](const std::shared_ptr<QXReport>& report, QuellixDelegate::CompletionHandler send) {
                std::printf("asked about %s\n", report->identifier().c_str());
                std::fflush(stdout);
                send(true);
            };
    }
    Quellix::sharedInstance()->setDelegate(delegate);
    const auto starting = std::chrono::steady_clock::now();
    Tarnel::with({&Quellix::kitClass()});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - starting);
    std::printf("start took %lld ms\n", static_cast<long long>(took.count()));

    auto controller = Quellix::sharedInstance()->crashReportingController();
    if (!controller) return 4;
    print("after start", look(*controller));
    if (crashing && early) crash();

    // The application's event loop, as far as the main queue goes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        MainQueue::shared().runDue();
        const Tree tree = look(*controller);
        if (crashing && !tree.marker) crash();
        const bool settled = !tree.marker && tree.earlier == 0 && tree.processing == 0 &&
                             (keepPrepared ? tree.prepared > 0 : tree.prepared == 0);
        if (!crashing && settled) break;
        if (std::chrono::steady_clock::now() > deadline) {
            print("gave up", tree);
            std::_Exit(3);
        }
        usleep(5000);
    }
    controller->operationQueue()->waitUntilAllOperationsAreFinished();
    print("settled", look(*controller));
    // The kit's queues and handlers live as long as the process: no teardown.
    std::_Exit(0);
}
