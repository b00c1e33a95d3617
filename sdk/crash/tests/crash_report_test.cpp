// The crash child dies in every way the kit knows; each death must leave exactly one whole
// report and end the process the way it would have ended without the kit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sdk/crash/tests/CrashChild.h"

namespace wv::test {
namespace {

struct CrashCase {
    const char* mode;
    int signal;
    const char* crashedName;  // the kernel name of the thread that crashed
};

const CrashCase kCrashCases[] = {
    {"null-write", SIGSEGV, "wv_crash_child"},
    {"ud2", SIGILL, "wv_crash_child"},
    {"abort", SIGABRT, "wv_crash_child"},
    {"throw", SIGABRT, "wv_crash_child"},
    {"overflow", SIGSEGV, "wv_crash_child"},
    {"thread-fault", SIGSEGV, "child-faulter"},
    // A thread with no alternate signal stack and little stack of its own.
    {"small-stack-fault", SIGSEGV, "child-faulter"},
    // An alternate signal stack of 4 KiB the program set after the kit started, above a page
    // nothing may touch: the handler must neither run out of it nor write past it.
    {"small-alternate-stack-fault", SIGSEGV, "wv_crash_child"},
    {"small-alternate-stack-overflow", SIGSEGV, "wv_crash_child"},
    {"small-alternate-stack-thread-fault", SIGSEGV, "child-faulter"},
    // Sent signals and traps would let the process live on if the handler only returned.
    {"trap", SIGTRAP, "wv_crash_child"},
    {"raise", SIGSEGV, "wv_crash_child"},
    {"seccomp-trap", SIGSYS, "wv_crash_child"},
    // Nothing to walk from, but the faulting instruction is still a frame.
    {"zero-stack-pointer", SIGSEGV, "wv_crash_child"},
};

// The index of the record's one crashed thread, which must bear the kernel name `name`;
// nothing, with a failure, when the record's threads and names differ in number or it marks
// no thread or more than one crashed.
std::optional<size_t> theCrashedThread(std::map<std::string, nlohmann::json>& record,
                                       const std::string& name) {
    const auto& threads = record["threads"];
    const auto& names = record["thread_names"];
    if (threads.size() != names.size()) {
        ADD_FAILURE() << threads.size() << " threads, " << names.size() << " names";
        return std::nullopt;
    }
    std::vector<size_t> crashed;
    for (size_t i = 0; i < threads.size(); ++i)
        if (threads[i].contains("crashed")) crashed.push_back(i);
    EXPECT_EQ(crashed.size(), 1u) << "threads marked crashed";
    if (crashed.size() != 1) return std::nullopt;
    EXPECT_EQ(names[crashed[0]], name);
    return crashed[0];
}

class CrashModes : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashModes, OneWholeReportAndTheOriginalDeath) {
    const CrashCase& c = GetParam();
    CrashChildFolder folder;
    ChildResult result = runChild(folder, c.mode);
    ASSERT_TRUE(WIFSIGNALED(result.status)) << "status " << result.status << "\n" << result.errors;
    EXPECT_EQ(WTERMSIG(result.status), c.signal);

    auto signal = sectionsOf(folder.report() / "signal.qxrecord");
    ASSERT_TRUE(signal.count("signal")) << slurp(folder.report() / "sdk.log");
    EXPECT_EQ(signal["signal"]["number"], uint64_t(c.signal));
    EXPECT_FALSE(std::filesystem::exists(folder.report() / "mach_exception.qxrecord"));
    EXPECT_EQ(std::filesystem::exists(folder.report() / "exception.qxrecord"),
              std::string(c.mode) == "throw");

    ASSERT_TRUE(signal.count("threads"));
    ASSERT_TRUE(signal.count("thread_names"));
    ASSERT_TRUE(signal.count("dispatch_queue_names"));
    const auto& threads = signal["threads"];
    const auto& names = signal["thread_names"];
    const auto& labels = signal["dispatch_queue_names"];
    ASSERT_EQ(threads.size(), labels.size());
    const auto crashed = theCrashedThread(signal, c.crashedName);
    ASSERT_TRUE(crashed);
    EXPECT_FALSE(threads[*crashed]["stacktrace"].empty());
    EXPECT_EQ(threads[*crashed]["stacktrace"][0], threads[*crashed]["registers"]["rip"]);
    for (const char* name : {"child-worker-1", "child-worker-2"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_NE(std::find(labels.begin(), labels.end(), "com.wovanu.crash-child.queue"),
              labels.end());
    // Parked threads gave their registers: none of them is left zeroed.
    for (const auto& thread : threads) EXPECT_NE(thread["registers"]["rip"], 0u);
    EXPECT_TRUE(signal.count("runtime"));
    EXPECT_TRUE(signal.count("process_stats"));
    EXPECT_TRUE(signal.count("storage"));
}

INSTANTIATE_TEST_SUITE_P(Crash, CrashModes, ::testing::ValuesIn(kCrashCases), [](const auto& info) {
    std::string name = info.param.mode;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

TEST(CrashReport, SignalLineNamesTheSignalAndAbortsCodeName) {
    CrashChildFolder folder;
    runChild(folder, "abort");
    auto signal = sectionsOf(folder.report() / "signal.qxrecord")["signal"];
    EXPECT_EQ(signal["name"], "SIGABRT");
    EXPECT_EQ(signal["code_name"], "ABORT");
    EXPECT_TRUE(signal.contains("errno"));
    EXPECT_TRUE(signal.contains("time"));
    // A sent signal has a code of 0 or below, written sign-extended, and no fault address.
    EXPECT_GE(signal["code"].get<uint64_t>(), uint64_t(1) << 63);
    EXPECT_EQ(signal["address"], 0u);

    CrashChildFolder segv;
    runChild(segv, "null-write");
    auto fault = sectionsOf(segv.report() / "signal.qxrecord")["signal"];
    EXPECT_EQ(fault["name"], "SIGSEGV");
    EXPECT_TRUE(fault["code_name"].is_null());
    EXPECT_EQ(fault["address"], 0u);

    // A fault the kernel raised keeps its address: for an illegal instruction, its own.
    CrashChildFolder ill;
    runChild(ill, "ud2");
    auto illegal = sectionsOf(ill.report() / "signal.qxrecord");
    uint64_t rip = 0;
    for (const auto& thread : illegal["threads"])
        if (thread.contains("crashed")) rip = thread["registers"]["rip"].get<uint64_t>();
    EXPECT_NE(rip, 0u);
    EXPECT_EQ(illegal["signal"]["address"], rip);
}

// A machine whose clock stands before 1970 (one without a clock battery may start so) has its
// times written as 0, as the analytics events have them: never wrapped round to a time billions
// of years on, which the service takes as it comes. A later clock is written as it is.
TEST(CrashReport, EveryRecordWritesAClockBefore1970AsZero) {
    const struct {
        const char* clock;
        uint64_t written;
    } clocks[] = {{"-7200", 0}, {"-1", 0}, {"1700000000", 1700000000}};
    const struct {
        const char* mode;
        const char* record;
        const char* section;
        const char* field;
    } writers[] = {{"null-write", "metadata.qxrecord", "identity", "started_at"},
                   {"null-write", "signal.qxrecord", "signal", "time"},
                   {"throw", "exception.qxrecord", "exception", "time"}};
    for (const auto& clock : clocks) {
        for (const auto& writer : writers) {
            SCOPED_TRACE(std::string(clock.clock) + " " + writer.record + " " + writer.field);
            CrashChildFolder folder;
            setenv("WV_CRASH_CHILD_WALL_CLOCK", clock.clock, 1);
            runChild(folder, writer.mode);
            unsetenv("WV_CRASH_CHILD_WALL_CLOCK");
            auto sections = sectionsOf(folder.report() / writer.record);
            ASSERT_TRUE(sections.count(writer.section)) << slurp(folder.report() / "sdk.log");
            EXPECT_EQ(sections[writer.section][writer.field], clock.written);
        }
    }
}

TEST(CrashReport, TheThrowAddsTheExceptionRecord) {
    CrashChildFolder folder;
    runChild(folder, "throw");
    auto exception = sectionsOf(folder.report() / "exception.qxrecord");
    ASSERT_TRUE(exception.count("exception"));
    EXPECT_EQ(exception["exception"]["type"], "c++");
    EXPECT_EQ(QXFileHexDecodeString(exception["exception"]["name"].get<std::string>()),
              "std::runtime_error");
    EXPECT_EQ(QXFileHexDecodeString(exception["exception"]["reason"].get<std::string>()),
              "crash child gives up");
    ASSERT_TRUE(exception.count("threads"));
    // The thread that threw is the crashed one; the exception queue recorded it.
    const auto& threads = exception["threads"];
    const auto& names = exception["thread_names"];
    const auto& labels = exception["dispatch_queue_names"];
    int crashed = 0;
    for (size_t i = 0; i < threads.size(); ++i) {
        if (threads[i].contains("crashed")) {
            ++crashed;
            EXPECT_EQ(names[i], "wv_crash_child");
        }
    }
    EXPECT_EQ(crashed, 1);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "com.balvik.quellix.mac.exception"),
              labels.end());
}

// The application's own earlier handler gets the signal after the whole record, and may need
// the other threads: they run again before it is called.
TEST(CrashReport, AnEarlierHandlerRunsAfterTheRecordWithTheOtherThreadsRunning) {
    const struct {
        const char* mode;
        const char* said;  // what the child's handler prints once it has done its part
    } cases[] = {
        {"earlier-handler", "previous handler ran"},
        {"earlier-handler-asks-a-thread", "the other thread answered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        CrashChildFolder folder;
        ChildResult result = runChild(folder, c.mode);
        ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
        EXPECT_EQ(WEXITSTATUS(result.status), 40 + SIGSEGV);
        EXPECT_NE(result.output.find(c.said), std::string::npos);
        auto signal = sectionsOf(folder.report() / "signal.qxrecord");
        EXPECT_TRUE(signal.count("threads"));
        EXPECT_TRUE(signal.count("process_stats"));
    }
}

// A thread faults while the main thread waits, as a program's main thread mostly does. The
// signal that parks the main thread for the record cuts its wait short; let go before the
// crashed thread dies, it would reach the end of the program first and the process would
// exit with status 0, reported as a crash that never ended anything.
TEST(CrashReport, AFaultWhileTheMainThreadWaitsEndsTheProcessByTheFault) {
    for (const char* mode : {"fault-while-main-sleeps", "fault-while-main-polls"}) {
        SCOPED_TRACE(mode);
        CrashChildFolder folder;
        ChildResult result = runChild(folder, mode);
        ASSERT_TRUE(WIFSIGNALED(result.status))
            << "exit status " << WEXITSTATUS(result.status) << "\n"
            << result.output;
        EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
        EXPECT_EQ(result.output.find("the main thread woke"), std::string::npos);
        auto signal = sectionsOf(folder.report() / "signal.qxrecord");
        ASSERT_TRUE(signal.count("threads")) << slurp(folder.report() / "sdk.log");
        EXPECT_TRUE(theCrashedThread(signal, "child-faulter"));
        EXPECT_TRUE(signal.count("process_stats"));
        EXPECT_TRUE(signal.count("storage"));
    }
}


// SIGTRAP was ignored before the kit. The kernel forces its own trap through an ignored
// action, so an int3 still ends the process by SIGTRAP; a SIGTRAP sent by the program stays
// ignored and the program goes on to its normal end. Both are recorded.
TEST(CrashReport, AnIgnoredSignalEndsTheProcessOnlyWhenTheKernelSentIt) {
    struct Case {
        const char* mode;
        bool dies;
    };
    for (const Case& c : {Case{"ignored-handler", true}, Case{"ignored-raise", false}}) {
        CrashChildFolder folder;
        ChildResult result = runChild(folder, c.mode);
        if (c.dies) {
            ASSERT_TRUE(WIFSIGNALED(result.status)) << c.mode << " " << result.status;
            EXPECT_EQ(WTERMSIG(result.status), SIGTRAP) << c.mode;
        } else {
            ASSERT_TRUE(WIFEXITED(result.status)) << c.mode << " " << result.status;
            EXPECT_EQ(WEXITSTATUS(result.status), 0) << c.mode;
        }
        auto signal = sectionsOf(folder.report() / "signal.qxrecord");
        ASSERT_TRUE(signal.count("signal")) << c.mode;
        EXPECT_EQ(signal["signal"]["number"], uint64_t(SIGTRAP)) << c.mode;
    }
}

// A launcher blocked the fault signals before it started the program, and threads take the
// mask along. A fault whose signal is blocked is not delivered: the kernel ended the process
// by the default action and no record was written. The thread that starts the kit, and the
// threads it starts afterwards, now let them through.
TEST(CrashReport, AFaultWithItsSignalBlockedByTheLauncherIsStillRecorded) {
    struct Case {
        const char* mode;
        int signal;
    };
    const std::vector<int> blocked{SIGSEGV, SIGILL, SIGBUS, SIGFPE, SIGTRAP};
    for (const Case& c : {Case{"null-write", SIGSEGV}, Case{"ud2", SIGILL},
                          Case{"thread-fault", SIGSEGV}, Case{"trap", SIGTRAP}}) {
        SCOPED_TRACE(c.mode);
        CrashChildFolder folder;
        const ChildResult result = runInFolder(
            folder, {WV_CRASH_CHILD, c.mode}, [](pid_t, const std::string&) {}, "", blocked);
        EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == c.signal)
            << result.status << "\n" << result.errors;
        auto signal = sectionsOf(folder.report() / "signal.qxrecord");
        EXPECT_TRUE(signal.count("signal")) << slurp(folder.report() / "sdk.log");
        if (signal.count("signal")) EXPECT_EQ(signal["signal"]["number"], uint64_t(c.signal));
    }
}

TEST(CrashReport, ASelfPointingFrameEndsTheWalkThereWithASmallLog) {
    CrashChildFolder folder;
    ChildResult result = runChild(folder, "self-pointing-frame");
    ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
    EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
    auto signal = sectionsOf(folder.report() / "signal.qxrecord");
    ASSERT_TRUE(signal.count("threads"));
    const nlohmann::json* crashed = nullptr;
    for (const auto& thread : signal["threads"])
        if (thread.contains("crashed")) crashed = &thread;
    ASSERT_NE(crashed, nullptr);
    // The fault, the function whose frame points at itself, and its caller: the frame the
    // loop begins at is reported once, and the walk ends there.
    const auto stack = (*crashed)["stacktrace"].get<std::vector<uint64_t>>();
    ASSERT_EQ(stack.size(), 3u) << (*crashed).dump();
    EXPECT_EQ(stack[0], (*crashed)["registers"]["rip"]);
    EXPECT_NE(stack[1], stack[2]);
    EXPECT_FALSE(crashed->contains("repeated_pc"));
    EXPECT_LT(std::filesystem::file_size(folder.report() / "sdk.log"), 256u * 1024);
}

// A call through a null pointer stops at 0 with its caller's return address at SP; a loop of
// saved frame pointers would give the same frames again and again.
struct BrokenStackCase {
    const char* mode;
    bool startsAtZero;
};

void expectTheCrashedStackInBrief(const BrokenStackCase& c) {
    CrashChildFolder folder;
    ChildResult result = runChild(folder, c.mode);
    ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
    EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
    auto signal = sectionsOf(folder.report() / "signal.qxrecord");
    ASSERT_TRUE(signal.count("threads"));
    const nlohmann::json* crashed = nullptr;
    for (const auto& thread : signal["threads"])
        if (thread.contains("crashed")) crashed = &thread;
    ASSERT_NE(crashed, nullptr);
    const auto stack = (*crashed)["stacktrace"].get<std::vector<uint64_t>>();
    // The fault, the functions of the child, main and what started it; never thousands.
    ASSERT_GE(stack.size(), 3u) << (*crashed).dump();
    EXPECT_LE(stack.size(), 16u);
    EXPECT_EQ(stack[0], (*crashed)["registers"]["rip"]);
    if (c.startsAtZero) EXPECT_EQ(stack[0], 0u);
    EXPECT_NE(stack[1], 0u);
    EXPECT_LT(std::filesystem::file_size(folder.report() / "sdk.log"), 256u * 1024);
}

TEST(CrashReport, ABrokenStartOrALoopOfFramesLeavesTheCrashedThreadsStackInBrief) {
    for (const BrokenStackCase c :
         {BrokenStackCase{"null-call", true}, BrokenStackCase{"frame-loop", false}}) {
        SCOPED_TRACE(c.mode);
        expectTheCrashedStackInBrief(c);
    }
}

// Two functions calling each other until the stack runs out: ten rounds of the two are kept,
// as ten frames of one recursing function are, not the hundreds of thousands on the stack.
TEST(CrashReport, AnOverflowThroughTwoFunctionsIsKeptInBrief) {
    CrashChildFolder folder;
    ChildResult result = runChild(folder, "overflow-through-two");
    ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
    EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
    auto signal = sectionsOf(folder.report() / "signal.qxrecord");
    const nlohmann::json* crashed = nullptr;
    for (const auto& thread : signal["threads"])
        if (thread.contains("crashed")) crashed = &thread;
    ASSERT_NE(crashed, nullptr);
    const auto stack = (*crashed)["stacktrace"].get<std::vector<uint64_t>>();
    EXPECT_GE(stack.size(), 21u);
    EXPECT_LE(stack.size(), 32u) << stack.size();
    ASSERT_TRUE(crashed->contains("repeated_pc"));
    EXPECT_NE(std::find(stack.begin(), stack.end(), (*crashed)["repeated_pc"].get<uint64_t>()),
              stack.end());
    EXPECT_GT((*crashed)["repeat_count"].get<uint64_t>(), 100u);
    EXPECT_LT(std::filesystem::file_size(folder.report() / "signal.qxrecord"), 64u * 1024);
}

// The unwinder traces every call-frame instruction and register rule it runs: for an
// ordinary crash that came to tens of kilobytes, many times the record, and on a nearly full
// disk it took the room the record needed. The record's own writing leaves it out.
TEST(CrashReport, AnOrdinaryCrashKeepsTheUnwindersTraceOutOfTheLog) {
    CrashChildFolder folder;
    ChildResult result = runChild(folder, "null-write");
    ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
    EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
    const std::string sdkLog = slurp(folder.report() / "sdk.log");
    for (const char* trace : {"DW_CFA_", "Getting register"})
        EXPECT_EQ(sdkLog.find(trace), std::string::npos) << trace << "\n" << sdkLog.substr(0, 2000);
    EXPECT_LT(sdkLog.size(), 16u * 1024);
    EXPECT_NE(sdkLog.find("Signal: 11"), std::string::npos) << "the warnings are still there";
    auto signal = sectionsOf(folder.report() / "signal.qxrecord");
    ASSERT_TRUE(signal.count("threads"));
    bool crashedHasFrames = false;
    for (const auto& thread : signal["threads"])
        if (thread.contains("crashed")) crashedHasFrames = thread["stacktrace"].size() > 2;
    EXPECT_TRUE(crashedHasFrames);
    EXPECT_TRUE(signal.count("process_stats"));
}

TEST(CrashReport, KillFromOutsideEndsTheProcessAfterTheRecord) {
    CrashChildFolder folder;
    ChildResult result = runInFolder(folder, {WV_CRASH_CHILD, "wait-for-kill"},
                                     [](pid_t pid, const std::string&) { kill(pid, SIGSEGV); });
    ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
    EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
    auto signal = sectionsOf(folder.report() / "signal.qxrecord");
    EXPECT_EQ(signal["signal"]["code"], 0u);  // SI_USER
    // Not the sender's process and user ids, which the kernel keeps in the address's place.
    EXPECT_EQ(signal["signal"]["address"], 0u);
    EXPECT_TRUE(signal.count("threads"));
}

TEST(CrashReport, AFaultInsideTheRecorderKeepsTheLinesWrittenAndDiesByTheFault) {
    CrashChildFolder folder;
    ChildResult result = runChild(folder, "fault-in-recorder");
    ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
    EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
    auto signal = sectionsOf(folder.report() / "signal.qxrecord");
    EXPECT_TRUE(signal.count("signal"));
    EXPECT_TRUE(signal.count("threads"));
    EXPECT_FALSE(signal.count("process_stats"));  // the hook faulted before it
}

// A signal sent to the process or aimed at the recorder's thread while it records must not cut
// the record short. One of the kit's own (the recorder lets them through, for its own faults)
// is let go; one whose default action ends the process, which the program neither handles nor
// blocks (a service manager's SIGTERM, a terminal's SIGINT or SIGHUP, a real-time signal),
// waits. The record is finished and the first crash ends the process.
struct SentCase {
    const char* name;
    int signal;
    bool toTheRecorder;  // tgkill to its thread, or kill to the process
};

void expectTheRecordFinishedDespite(const SentCase& c) {
    CrashChildFolder folder;
    ChildResult result = runInFolder(
        folder, {WV_CRASH_CHILD, "sent-while-recording"},
        [&c](pid_t pid, const std::string& text) {
            const pid_t recorder = pid_t(std::stol(text.substr(text.find("recording ") + 10)));
            if (c.toTheRecorder)
                syscall(SYS_tgkill, pid, recorder, c.signal);
            else
                kill(pid, c.signal);
        },
        "recording ");
    ASSERT_TRUE(WIFSIGNALED(result.status)) << "exit status " << WEXITSTATUS(result.status);
    EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
    const std::string sdkLog = slurp(folder.report() / "sdk.log");
    EXPECT_EQ(sdkLog.find("crash while recording"), std::string::npos);
    auto signal = sectionsOf(folder.report() / "signal.qxrecord");
    EXPECT_EQ(signal["signal"]["number"], uint64_t(SIGSEGV));
    ASSERT_TRUE(signal.count("threads")) << sdkLog;
    const auto& threads = signal["threads"];
    EXPECT_EQ(threads.size(), signal["thread_names"].size());
    int crashed = 0;
    for (const auto& thread : threads) {
        if (!thread.contains("crashed")) continue;
        ++crashed;
        EXPECT_FALSE(thread["stacktrace"].empty());
    }
    EXPECT_EQ(crashed, 1);
    // The lines after the pause are there: the record was finished.
    EXPECT_TRUE(signal.count("process_stats"));
    EXPECT_TRUE(signal.count("storage"));
}

TEST(CrashReport, ASignalSentToTheRecorderNeitherCutsTheRecordNorEndsTheProcess) {
    for (const SentCase& c : {SentCase{"abort to the process", SIGABRT, false},
                              SentCase{"abort to the recorder", SIGABRT, true},
                              SentCase{"segv to the recorder", SIGSEGV, true},
                              SentCase{"stop request to the process", SIGTERM, false},
                              SentCase{"interrupt to the process", SIGINT, false},
                              SentCase{"hangup to the recorder", SIGHUP, true},
                              SentCase{"real-time signal to the process", SIGRTMIN, false}}) {
        SCOPED_TRACE(c.name);
        expectTheRecordFinishedDespite(c);
    }
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A fatal signal on another thread while the first is recorded waits for the record and then
// leaves the end to the first one: the parent, the shell and the core dump see the crash, never
// a plain exit, even when an earlier handler takes its time. When the recorded signal ends
// nothing, the other thread's fault ends the process by its own signal; a signal that stays
// ignored without the kit still ends nothing. The waiting thread raced the recorder to the
// end, so the plain case runs a few times.
TEST(CrashReport, ASecondCrashOnAnotherThreadNeverSpoilsTheFirstReport) {
    struct Case {
        const char* mode;
        int runs;
        int signal;              // of the first thread, the one recorded
        int death;               // 0: the process exits with status 0
        const char* secondLine;  // the second thread's signal in the kit's log
        size_t lines;            // how often that line is there
    };
    for (const Case& c :
         {Case{"second-crash", 3, SIGSEGV, SIGSEGV, "Signal: 4\n", 1},
          Case{"second-crash-slow-earlier", 1, SIGSEGV, SIGSEGV, "Signal: 4\n", 1},
          // The waiting thread's alternate stack is one of 4 KiB the program set.
          Case{"second-crash-on-a-small-alternate-stack", 3, SIGSEGV, SIGSEGV, "Signal: 4\n", 1},
          Case{"second-crash-after-ignored", 1, SIGTRAP, SIGILL, "Signal: 4\n", 1},
          Case{"second-ignored-raise", 1, SIGTRAP, 0, "Signal: 5\n", 2}}) {
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(std::string(c.mode) + " run " + std::to_string(run));
            CrashChildFolder folder;
            ChildResult result = runChild(folder, c.mode);
            if (c.death != 0) {
                ASSERT_TRUE(WIFSIGNALED(result.status))
                    << "exit status " << WEXITSTATUS(result.status);
                EXPECT_EQ(WTERMSIG(result.status), c.death);
            } else {
                ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
                EXPECT_EQ(WEXITSTATUS(result.status), 0);
            }
            auto signal = sectionsOf(folder.report() / "signal.qxrecord");
            EXPECT_EQ(signal["signal"]["number"], uint64_t(c.signal));
            EXPECT_TRUE(signal.count("threads"));
            EXPECT_TRUE(signal.count("storage"));
            // The second signal came while the record was being written (the hook waited).
            EXPECT_EQ(countOf(slurp(folder.report() / "sdk.log"), c.secondLine), c.lines);
        }
    }
}

// A process the program makes with fork(), or with clone() sharing its memory, is not the one
// the kit started in: its crash, a fault or an uncaught exception, ends it as it would without
// the kit and leaves the run's folder alone. Written there, the next launch would report a
// crash of a program that exited normally, or the child's one thread in place of the program's
// own later crash; marked in the shared memory, it would leave that later crash unrecorded.
TEST(CrashReport, ACrashInAChildProcessLeavesTheProgramsRecordAlone) {
    struct Case {
        const char* mode;
        int childSignal;
        int death;  // of the program; 0: it exits with status 0 and nothing is recorded
    };
    const Case cases[] = {
        {"fork-child-fault", SIGSEGV, 0},
        // Ends by SIGABRT, as an uncaught exception does without the kit, rather than waiting
        // for ever on a queue whose thread the child never had.
        {"fork-child-throw", SIGABRT, 0},
        {"fork-child-platform-exception", SIGABRT, 0},
        {"fork-child-fault-then-own", SIGSEGV, SIGSEGV},
        {"clone-child-fault-then-own", SIGSEGV, SIGSEGV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        CrashChildFolder folder;
        ChildResult result = runChild(folder, c.mode);
        const std::string ended = "the child ended by signal " + std::to_string(c.childSignal);
        EXPECT_NE(result.output.find(ended + "\n"), std::string::npos) << result.output;
        const std::string sdkLog = slurp(folder.report() / "sdk.log");
        // The child wrote no line of its own into the program's log.
        EXPECT_EQ(countOf(sdkLog, "Signal: "), c.death != 0 ? 1u : 0u) << sdkLog;
        for (const char* line : {"terminate handler", "Recording an"})
            EXPECT_EQ(sdkLog.find(line), std::string::npos) << sdkLog;
        EXPECT_FALSE(std::filesystem::exists(folder.report() / "exception.qxrecord"));
        if (c.death == 0) {
            ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
            EXPECT_EQ(WEXITSTATUS(result.status), 0);
            EXPECT_FALSE(std::filesystem::exists(folder.report() / "signal.qxrecord"));
            continue;
        }
        ASSERT_TRUE(WIFSIGNALED(result.status)) << "exit status " << WEXITSTATUS(result.status);
        EXPECT_EQ(WTERMSIG(result.status), c.death);
        const std::string text = slurp(folder.report() / "signal.qxrecord");
        EXPECT_EQ(countOf(text, "{\"signal\":"), 1u) << text.substr(0, 400);
        EXPECT_EQ(countOf(text, "{\"threads\":"), 1u);
        auto signal = sectionsOf(folder.report() / "signal.qxrecord");
        ASSERT_TRUE(signal.count("threads")) << sdkLog;
        EXPECT_TRUE(theCrashedThread(signal, "wv_crash_child"));
        const auto& names = signal["thread_names"];
        for (const char* name : {"child-worker-1", "child-worker-2"})
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        EXPECT_TRUE(signal.count("process_stats"));
    }
}

// A program that takes SIGTERM through a signalfd keeps it blocked in every thread. A stop
// request pending at the crash, or sent while the record is written, must stay with the
// program's signalfd: let through by the recorder, it ended the process at once, before the
// record or in its middle, and not by the crash.
TEST(CrashReport, AStopRequestTheProgramKeepsBlockedWaitsForTheWholeRecord) {
    for (const char* mode : {"term-pending-while-blocked", "term-while-recording-blocked"}) {
        SCOPED_TRACE(mode);
        CrashChildFolder folder;
        ChildResult result = runChild(folder, mode);
        ASSERT_TRUE(WIFSIGNALED(result.status)) << "exit status " << WEXITSTATUS(result.status);
        EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
        auto signal = sectionsOf(folder.report() / "signal.qxrecord");
        EXPECT_EQ(signal["signal"]["number"], uint64_t(SIGSEGV));
        ASSERT_TRUE(signal.count("threads")) << slurp(folder.report() / "sdk.log");
        EXPECT_TRUE(theCrashedThread(signal, "wv_crash_child"));
        EXPECT_TRUE(signal.count("process_stats"));
        EXPECT_TRUE(signal.count("storage"));
    }
}

// Eight threads fault at once: one records, the others wait, and the process dies by the
// fault with a single crashed thread in the one report.
TEST(CrashReport, ThreadsFaultingTogetherLeaveOneReportAndDieByTheFault) {
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        CrashChildFolder folder;
        ChildResult result = runChild(folder, "many-faults");
        ASSERT_TRUE(WIFSIGNALED(result.status)) << "exit status " << WEXITSTATUS(result.status);
        EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
        auto signal = sectionsOf(folder.report() / "signal.qxrecord");
        ASSERT_TRUE(signal.count("threads")) << slurp(folder.report() / "sdk.log");
        EXPECT_EQ(signal["signal"]["number"], uint64_t(SIGSEGV));
        EXPECT_TRUE(theCrashedThread(signal, "child-faulter"));
    }
}

// The handlers are in place before the context counts as initialised. Two threads that fault
// in that gap must not both record: the file would hold two records, or their lines woven
// into each other, and the next launch would send it without its frames.
TEST(CrashReport, ThreadsFaultingTogetherWhileTheKitStartsLeaveOneWholeRecord) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        CrashChildFolder folder;
        ChildResult result = runChild(folder, "faults-while-starting");
        ASSERT_TRUE(WIFSIGNALED(result.status)) << "exit status " << WEXITSTATUS(result.status);
        EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
        const std::string text = slurp(folder.report() / "signal.qxrecord");
        ASSERT_FALSE(text.empty()) << slurp(folder.report() / "sdk.log");
        EXPECT_EQ(text.back(), '\n');
        std::istringstream lines(text);
        size_t signalLines = 0, threadLines = 0;
        for (std::string line; std::getline(lines, line);) {
            const auto object = nlohmann::json::parse(line, nullptr, false);
            EXPECT_TRUE(object.is_object()) << line.substr(0, 200);
            if (object.is_object() && object.contains("signal")) ++signalLines;
            if (object.is_object() && object.contains("threads")) ++threadLines;
        }
        EXPECT_EQ(signalLines, 1u);
        EXPECT_EQ(threadLines, 1u);
        auto signal = sectionsOf(folder.report() / "signal.qxrecord");
        ASSERT_TRUE(signal.count("threads"));
        const auto crashed = theCrashedThread(signal, "child-faulter");
        ASSERT_TRUE(crashed);
        EXPECT_FALSE(signal["threads"][*crashed]["stacktrace"].empty());
        EXPECT_TRUE(signal.count("process_stats"));
    }
}

// A program that has used up its descriptors still leaves its record: the crashed thread with
// its frames, and the others, as the next launch needs them to send the report. So does one
// that brought its soft limit down below the numbers the kit's spares have, where every number
// the spares free is above the limit; and one in a sandbox that refuses the files the spares are
// usually kept on, whose hard limit leaves the record only the spares.
TEST(CrashReport, ACrashWithEveryDescriptorTakenIsStillRecordedWithItsThreads) {
    for (const char* mode :
         {"no-descriptors", "lowered-descriptor-limit", "no-descriptors-sandboxed"}) {
        SCOPED_TRACE(mode);
        CrashChildFolder folder;
        ChildResult result = runChild(folder, mode);
        ASSERT_TRUE(WIFSIGNALED(result.status)) << "exit status " << WEXITSTATUS(result.status);
        EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
        auto signal = sectionsOf(folder.report() / "signal.qxrecord");
        ASSERT_TRUE(signal.count("signal")) << slurp(folder.report() / "sdk.log");
        EXPECT_EQ(signal["signal"]["number"], uint64_t(SIGSEGV));
        ASSERT_TRUE(signal.count("threads")) << slurp(folder.report() / "sdk.log");
        const auto& threads = signal["threads"];
        const auto& names = signal["thread_names"];
        const auto crashed = theCrashedThread(signal, "wv_crash_child");
        ASSERT_TRUE(crashed);
        ASSERT_GE(threads[*crashed]["stacktrace"].size(), 2u);
        EXPECT_EQ(threads[*crashed]["stacktrace"][0], threads[*crashed]["registers"]["rip"]);
        for (const char* name : {"child-worker-1", "child-worker-2"})
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        EXPECT_TRUE(signal.count("process_stats"));
    }
}

// The program's own /dev/null on every number, the kit's spares' among them: the kit lets go
// only of what it holds, so the program's handler, run after the record, still finds all of
// them open, and the record is whole all the same.
TEST(CrashReport, TheProgramsNullDescriptorsStayOpenThroughTheRecord) {
    CrashChildFolder folder;
    ChildResult result = runChild(folder, "null-over-descriptors");
    ASSERT_TRUE(WIFEXITED(result.status)) << result.status << "\n" << result.errors;
    EXPECT_EQ(WEXITSTATUS(result.status), 40 + SIGSEGV);
    EXPECT_NE(result.output.find("program's descriptors closed: none\n"), std::string::npos)
        << result.output;
    auto signal = sectionsOf(folder.report() / "signal.qxrecord");
    ASSERT_TRUE(signal.count("threads")) << slurp(folder.report() / "sdk.log");
    const auto crashed = theCrashedThread(signal, "wv_crash_child");
    ASSERT_TRUE(crashed);
    EXPECT_GE(signal["threads"][*crashed]["stacktrace"].size(), 2u);
    const auto& names = signal["thread_names"];
    for (const char* name : {"child-worker-1", "child-worker-2"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

// The program closed the kit's descriptors and its own documents took their numbers; a cache
// cleaner had taken the run's records away. The kit kept those numbers from its start: the
// records it puts back must not be copies of the documents (the next launch uploads them), the
// documents must still be open and untouched when the program's own handler writes to them,
// and neither its log lines nor, in a sandbox that refuses reading memory through the kernel,
// the memory it reads through its pipe may go into them. A cleaner that came first left the
// documents the records' inode numbers as well. A program that then used up its descriptors
// still has its crash recorded.
TEST(CrashReport, DocumentsAtTheKitsFormerDescriptorsAreNeitherCopiedNorClosed) {
    const struct {
        const char* mode;
        bool logKept;  // the log's earlier lines are still there
    } cases[] = {{"reopened-descriptors", true},
                 {"reopened-descriptors-sandboxed", true},
                 {"reopened-descriptors-cleaned-first", false},
                 {"reopened-descriptors-then-full", true}};
    for (const auto& c : cases) {
        const std::string mode = c.mode;
        SCOPED_TRACE(mode);
        CrashChildFolder folder;
        ChildResult result = runChild(folder, mode);
        ASSERT_TRUE(WIFEXITED(result.status)) << result.status << "\n" << result.errors;
        EXPECT_EQ(WEXITSTATUS(result.status), 40 + SIGSEGV);
        EXPECT_NE(result.output.find("handler wrote to 40 documents"), std::string::npos)
            << result.output;
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(slurp(folder.data() / ("document-" + std::to_string(i))),
                      "USER DATA\nhandler line\n")
                << i;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.cache()))
            if (entry.is_regular_file())
                EXPECT_EQ(slurp(entry.path()).find("USER DATA"), std::string::npos)
                    << entry.path().filename();
        auto signal = sectionsOf(folder.report() / "signal.qxrecord");
        ASSERT_TRUE(signal.count("threads")) << slurp(folder.report() / "sdk.log");
        const auto crashed = theCrashedThread(signal, "wv_crash_child");
        ASSERT_TRUE(crashed);
        // Down through main: the walk read the stack all the same.
        EXPECT_GE(signal["threads"][*crashed]["stacktrace"].size(), 4u);
        EXPECT_EQ(slurp(folder.report() / "sdk.log").find("about to close its descriptors") !=
                      std::string::npos,
                  c.logKept);
    }
}

TEST(CrashReport, AThreadThatBlocksTheParkSignalGetsZeroedRegistersAndTheListGoesOn) {
    CrashChildFolder folder;
    runChild(folder, "blocked-park");
    auto signal = sectionsOf(folder.report() / "signal.qxrecord");
    const auto& threads = signal["threads"];
    const auto& names = signal["thread_names"];
    ASSERT_EQ(threads.size(), names.size());
    int zeroed = 0;
    for (size_t i = 0; i < threads.size(); ++i) {
        if (names[i] != "child-worker-1" && names[i] != "child-worker-2") continue;
        EXPECT_EQ(threads[i]["registers"]["rip"], 0u);
        EXPECT_TRUE(threads[i]["stacktrace"].empty());
        ++zeroed;
    }
    EXPECT_EQ(zeroed, 2);
    // The threads after them were still recorded.
    EXPECT_TRUE(signal.count("process_stats"));
}

// A thread of the program's own, without an alternate signal stack, waits too near the end of
// its stack for the kernel to push the park signal's frame there: the kernel would end the
// whole process in the middle of the record, before its line of threads. It is left running
// and recorded without registers, and the record is whole.
TEST(CrashReport, AThreadWithNoRoomForTheParkSignalIsLeftOutAndTheRecordIsWhole) {
    CrashChildFolder folder;
    ChildResult result = runChild(folder, "thread-at-its-stack-end");
    ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
    EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
    auto signal = sectionsOf(folder.report() / "signal.qxrecord");
    ASSERT_TRUE(signal.count("threads")) << slurp(folder.report() / "signal.qxrecord");
    const auto& threads = signal["threads"];
    const auto& names = signal["thread_names"];
    ASSERT_EQ(threads.size(), names.size());
    const auto edge = std::find(names.begin(), names.end(), "child-at-edge");
    ASSERT_NE(edge, names.end());
    const auto& thread = threads[size_t(edge - names.begin())];
    EXPECT_EQ(thread["registers"]["rip"], 0u);
    EXPECT_TRUE(thread["stacktrace"].empty());
    // The others parked as ever.
    for (size_t i = 0; i < threads.size(); ++i)
        if (names[i] == "child-worker-1" || names[i] == "child-worker-2")
            EXPECT_NE(threads[i]["registers"]["rip"], 0u) << names[i];
    EXPECT_TRUE(signal.count("process_stats"));
}

TEST(CrashReport, TheCheckNamesAForeignHandler) {
    CrashChildFolder folder;
    ChildResult result = runChild(folder, "check-handlers");
    EXPECT_NE(result.errors.find("[Quellix] The signal SIGBUS has a non-Quellix handler"),
              std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find("(wvForeignHandler)"), std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find("SIGSEGV has a non-Quellix"), std::string::npos);
}

TEST(CrashReport, TheTerminateHandlerRecordsThenChainsToTheEarlierOne) {
    CrashChildFolder folder;
    ChildResult result = runChild(folder, "terminate-chain");
    ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
    EXPECT_EQ(WEXITSTATUS(result.status), 23);
    auto exception = sectionsOf(folder.report() / "exception.qxrecord");
    ASSERT_TRUE(exception.count("exception"));
    EXPECT_TRUE(exception.count("threads"));
    EXPECT_NE(slurp(folder.report() / "sdk.log").find("invoking pre-existing handler"),
              std::string::npos);
}

TEST(CrashReport, APlatformExceptionFromAnEventHandlerIsRecordedWithItsFrames) {
    CrashChildFolder folder;
    ChildResult result = runChild(folder, "platform-exception");
    ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status << result.errors;
    EXPECT_EQ(WTERMSIG(result.status), SIGABRT);
    auto exception = sectionsOf(folder.report() / "exception.qxrecord");
    ASSERT_TRUE(exception.count("exception"));
    EXPECT_EQ(exception["exception"]["type"], "objective-c");
    EXPECT_EQ(QXFileHexDecodeString(exception["exception"]["name"].get<std::string>()),
              "QuellixTestException");
    ASSERT_TRUE(exception["exception"].contains("frames"));
    EXPECT_GE(exception["exception"]["frames"].size(), 2u);
    for (const auto& frame : exception["exception"]["frames"]) EXPECT_NE(frame["pc"], 0u);
}

}  // namespace
}  // namespace wv::test
