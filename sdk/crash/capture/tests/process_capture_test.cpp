#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sdk/crash/capture/QXProcessCapture.h"
#include "sdk/crash/capture/QXThreadList.h"
#include "sdk/crash/context/QXFile.h"
#include "sdk/crash/context/tests/CrashTestSupport.h"
#include "sdk/crash/images/testing/QXTestImageTable.h"
#include "sdk/crash/unwind/tests/FakeElfImage.h"

namespace wv {
namespace {

nlohmann::json writtenThread(const std::filesystem::path& folder, const QXMachineContext& context) {
    const std::string path = (folder / "thread.qxrecord").string();
    QXFile file;
    EXPECT_TRUE(QXFileInitWithPath(&file, path.c_str(), false));
    QXFileWriteSectionStart(&file, "thread");
    QXFileWriteHashStart(&file);
    QXProcessRecordThreadStack(&file, context);
    QXFileWriteHashEnd(&file);
    QXFileWriteSectionEnd(&file);
    QXFileClose(&file);
    return nlohmann::json::parse(test::readFile(path))["thread"];
}

nlohmann::json writtenThread(const test::ScopedLogContext& log, const QXMachineContext& context) {
    return writtenThread(log.folder().path(), context);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A frame-pointer chain made by hand: 100 frames returning to the same address (a recursion),
// then one returning elsewhere whose saved frame pointer ends the chain.
TEST(ProcessCapture, ARecursionKeepsTenCopiesThenTheFramesBelowAndNamesTheRepeatedPC) {
    test::ScopedLogContext log;
    constexpr uint64_t kStart = 0x401000, kRecursing = 0x402345, kBelow = 0x403456;
    struct Frame {
        uint64_t savedFP;
        uint64_t returnAddress;
    };
    static Frame frames[101];
    for (int i = 0; i < 100; ++i)
        frames[i] = {reinterpret_cast<uint64_t>(&frames[i + 1]), kRecursing};
    frames[100] = {0, kBelow};
    QXMachineContext context{};
    context.rip = kStart;
    context.rbp = reinterpret_cast<uint64_t>(&frames[0]);
    context.rsp = reinterpret_cast<uint64_t>(&frames[0]);
    nlohmann::json thread = writtenThread(log, context);

    std::vector<uint64_t> expected{kStart};
    for (int i = 0; i < 10; ++i) expected.push_back(kRecursing);
    expected.push_back(kBelow);
    EXPECT_EQ(thread["stacktrace"].get<std::vector<uint64_t>>(), expected);
    EXPECT_EQ(thread["repeated_pc"], kRecursing);
    EXPECT_EQ(thread["repeat_count"], 99u);
    EXPECT_EQ(thread["registers"]["rip"], kStart);
    EXPECT_EQ(thread["registers"].size(), 21u);
    const std::string sdkLog = log.log();
    EXPECT_EQ(count(sdkLog, "Possible infinite recursion - suppressing logging"), 1u);
    EXPECT_EQ(log.writable().logMinimumLevel, 1);  // given back after the walk
}

// Functions that call each other in a cycle until the stack runs out: a cycle of two or three
// return addresses repeats as one does, and is kept the same way, ten rounds of it, then the
// frames below; the first address of the cycle is the one named as repeated.
TEST(ProcessCapture, ARecursionThroughAShortCycleOfFunctionsIsKeptForTenRounds) {
    test::ScopedLogContext log;
    constexpr uint64_t kStart = 0x401000, kBelow = 0x403456;
    struct Frame {
        uint64_t savedFP;
        uint64_t returnAddress;
    };
    const std::vector<std::vector<uint64_t>> cycles = {
        {0x402345, 0x402567}, {0x402345, 0x402567, 0x402789}, {0x402345, 0x402345, 0x402567}};
    for (const auto& cycle : cycles) {
        SCOPED_TRACE(cycle.size());
        const size_t rounds = 100;
        static Frame frames[3 * 100 + 1];
        const size_t n = cycle.size() * rounds;
        for (size_t i = 0; i < n; ++i)
            frames[i] = {reinterpret_cast<uint64_t>(&frames[i + 1]), cycle[i % cycle.size()]};
        frames[n] = {0, kBelow};
        QXMachineContext context{};
        context.rip = kStart;
        context.rbp = reinterpret_cast<uint64_t>(&frames[0]);
        context.rsp = context.rbp;
        test::TempFolder folder;
        nlohmann::json thread = writtenThread(folder.path(), context);

        std::vector<uint64_t> expected{kStart};
        for (size_t i = 0; i < 10 * cycle.size(); ++i) expected.push_back(cycle[i % cycle.size()]);
        expected.push_back(kBelow);
        EXPECT_EQ(thread["stacktrace"].get<std::vector<uint64_t>>(), expected);
        EXPECT_EQ(thread["repeated_pc"], cycle[0]);
        EXPECT_EQ(thread["repeat_count"], rounds - 1);
        EXPECT_EQ(log.writable().logMinimumLevel, 1);
    }
}

// The same recursion through a function the call-frame tables describe: each step up runs
// their instructions, whose trace lines are written only for the frames the record keeps.
TEST(ProcessCapture, ARecursionKeepsTheTraceOfTheTablesOutOfTheLogWhileSuppressed) {
    test::TempFolder folder;
    test::FakeElfImage image({// Recursing: its CFA is 16 above SP.
                              test::FakeFunction{0x100, 0x10, {0x0e, 0x10}},
                              // The outermost frame: its return address is undefined.
                              test::FakeFunction{0x120, 0x10, {0x07, 0x10}}});
    test::QXTestImageTable table((folder / "sdk.log").string());
    table.clear();
    table.add(image.node());
    // Each frame is 16 bytes: a word of its own, then the return address.
    static uint64_t stack[2 * 101];
    for (int i = 0; i < 100; ++i) stack[2 * i + 1] = image.at(0x10a);
    stack[2 * 100 + 1] = image.at(0x126);
    QXMachineContext context{};
    context.rip = image.at(0x104);
    context.rsp = reinterpret_cast<uint64_t>(&stack[0]);
    nlohmann::json thread = writtenThread(folder.path(), context);

    std::vector<uint64_t> expected{image.at(0x104)};
    for (int i = 0; i < 10; ++i) expected.push_back(image.at(0x10a));
    expected.push_back(image.at(0x126));
    EXPECT_EQ(thread["stacktrace"].get<std::vector<uint64_t>>(), expected);
    EXPECT_EQ(thread["repeat_count"], 99u);
    // One run of the recursing function's instructions per frame kept, up to the one that
    // began the suppression; none for the 90 left out.
    const std::string sdkLog = test::readFile(folder / "sdk.log");
    EXPECT_EQ(count(sdkLog, "DW_CFA_def_cfa_offset 16"), 11u) << sdkLog.substr(0, 4000);
    EXPECT_EQ(count(sdkLog, "Possible infinite recursion - suppressing logging"), 1u);
}

TEST(ProcessCapture, AStackWithoutRecursionHasNoRepeatedPC) {
    test::ScopedLogContext log;
    struct Frame {
        uint64_t savedFP;
        uint64_t returnAddress;
    };
    static Frame frames[3];
    frames[0] = {reinterpret_cast<uint64_t>(&frames[1]), 0x500010};
    frames[1] = {reinterpret_cast<uint64_t>(&frames[2]), 0x500010};  // twice is no recursion
    frames[2] = {0, 0x600020};
    QXMachineContext context{};
    context.rip = 0x500000;
    context.rbp = reinterpret_cast<uint64_t>(&frames[0]);
    context.rsp = context.rbp;
    nlohmann::json thread = writtenThread(log, context);
    EXPECT_EQ(thread["stacktrace"].get<std::vector<uint64_t>>(),
              (std::vector<uint64_t>{0x500000, 0x500010, 0x500010, 0x600020}));
    EXPECT_FALSE(thread.contains("repeated_pc"));
    EXPECT_FALSE(thread.contains("repeat_count"));
}

TEST(ProcessCapture, ZeroedRegistersGiveAnEmptyStack) {
    test::ScopedLogContext log;
    nlohmann::json thread = writtenThread(log, QXMachineContext{});
    EXPECT_TRUE(thread["stacktrace"].empty());
    EXPECT_EQ(thread["registers"]["rsp"], 0u);
}

TEST(ProcessCapture, MemoryUsageComesFromMeminfoInBytes) {
    const char* text =
        "MemTotal:       32000000 kB\nMemFree:         1000 kB\nActive:          2000 kB\n"
        "Inactive:        3000 kB\nUnevictable:       40 kB\n";
    uint64_t active = 0, inactive = 0, wired = 0, freeMemory = 0;
    ASSERT_TRUE(QXProcessParseMemoryUsage(text, &active, &inactive, &wired, &freeMemory));
    EXPECT_EQ(active, 2000u * 1024);
    EXPECT_EQ(inactive, 3000u * 1024);
    EXPECT_EQ(wired, 40u * 1024);
    EXPECT_EQ(freeMemory, 1000u * 1024);
    // "Active(anon):" and the like must not be taken for "Active:".
    const char* partial = "Active(anon):  5 kB\nInactive(file): 6 kB\nMemFree: 1 kB\n";
    EXPECT_FALSE(QXProcessParseMemoryUsage(partial, &active, &inactive, &wired, &freeMemory));
    EXPECT_FALSE(QXProcessParseMemoryUsage("", &active, &inactive, &wired, &freeMemory));
}

TEST(ProcessCapture, StatsLineHasEveryKeyAndFreeMemTwice) {
    test::ScopedLogContext log;
    const std::string path = (log.folder() / "stats.qxrecord").string();
    QXFile file;
    ASSERT_TRUE(QXFileInitWithPath(&file, path.c_str(), false));
    QXProcess process{};
    ASSERT_TRUE(QXProcessRecordStats(&process, &file));
    QXFileClose(&file);
    auto stats = nlohmann::json::parse(test::readFile(path))["process_stats"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : stats.items()) keys.push_back(key);
    EXPECT_EQ(keys.size(), 9u);
    EXPECT_EQ(stats["freeMem"], stats["free_mem"]);
    EXPECT_GT(stats["resident"].get<uint64_t>(), 0u);
    EXPECT_GE(stats["virtual"].get<uint64_t>(), stats["resident"].get<uint64_t>());
    EXPECT_GT(stats["active"].get<uint64_t>(), 0u);
}

// With no descriptor left to list the task's threads, the crashed thread is still recorded,
// alone, with its registers and frames, rather than a record without any thread.
TEST(ProcessCapture, WithoutADescriptorToListTheThreadsTheCrashedOneIsRecordedAlone) {
    test::ScopedLogContext log;
    const pid_t self = QXThreadListCurrentTid();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    taken.reserve(256);
    for (int fd; (fd = dup(STDERR_FILENO)) >= 0;) taken.push_back(fd);
    const int exhausted = errno;
    QXProcess process{};
    const bool listed = QXProcessInit(&process, self, nullptr);
    for (int fd : taken) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(exhausted, EMFILE);

    EXPECT_FALSE(listed);
    ASSERT_EQ(process.threadCount, 1u);
    EXPECT_EQ(process.threads[0], self);
    const std::string path = (log.folder() / "signal.qxrecord").string();
    QXFile file;
    ASSERT_TRUE(QXFileInitWithPath(&file, path.c_str(), false));
    QXProcessRecordAllThreads(&process, &file);
    QXFileClose(&file);
    const auto threads = nlohmann::json::parse(test::readFile(path))["threads"];
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0]["crashed"], true);
    EXPECT_FALSE(threads[0]["stacktrace"].empty());
    EXPECT_NE(threads[0]["registers"]["rip"], 0u);
}

// A process with more threads than the record holds keeps the first ones the task lists; the
// crashed thread, wherever it stands in that list, must be one of them, or the record has
// frames of every thread but the one that crashed.
TEST(ProcessCapture, TheCrashedThreadIsKeptWhenThereAreMoreThreadsThanTheRecordHolds) {
    test::ScopedLogContext log;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pthread_t> waiting;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::max<size_t>(64 * 1024, PTHREAD_STACK_MIN));
    for (uint32_t i = 0; i < kQXMaxThreads + 76; ++i) {
        pthread_t thread;
        const int created = pthread_create(
            &thread, &attributes,
            [](void* fd) -> void* {
                char byte;
                while (read(*static_cast<int*>(fd), &byte, 1) < 0 && errno == EINTR) {
                }
                return nullptr;
            },
            &gate[0]);
        if (created != 0) break;
        waiting.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
    std::vector<pid_t> all(2 * kQXMaxThreads);
    const uint32_t listed = QXThreadListRead(all.data(), uint32_t(all.size()));
    QXProcess process{};
    bool initialised = false;
    if (listed > kQXMaxThreads) {
        // The last thread the task lists, past what the record holds.
        const pid_t crashed = all[listed - 1];
        initialised = QXProcessInit(&process, crashed, nullptr);
        EXPECT_EQ(process.threadCount, kQXMaxThreads);
        pid_t* end = process.threads + process.threadCount;
        EXPECT_NE(std::find(process.threads, end, crashed), end);
        // The others are still threads of the task, each once.
        std::vector<pid_t> kept(process.threads, end);
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end());
        // The list of a process whose crashed thread is among the first stays as it was.
        QXProcess first{};
        QXProcessInit(&first, all[0], nullptr);
        EXPECT_TRUE(std::equal(all.begin(), all.begin() + kQXMaxThreads, first.threads));
    }
    close(gate[1]);
    for (pthread_t thread : waiting) pthread_join(thread, nullptr);
    close(gate[0]);
    ASSERT_GT(listed, kQXMaxThreads) << "only " << waiting.size() << " threads started";
    EXPECT_TRUE(initialised);
}

std::atomic<uint64_t> spins{0};

// Threads whose stacks are each hundreds of thousands of frames deep (a recursion through
// more functions than a cycle the walk leaves out) wrote a record larger than the next launch
// reads, so the report went out without any of its frames. The record's frames have one budget
// for all threads; the crashed thread's are never the ones cut, wherever it stands in the list.
struct DeepThreadsCase {
    const char* label;
    std::vector<uint32_t> depths;  // the frames each thread's stack holds
    uint32_t crashed;              // its index
    std::vector<uint32_t> kept;    // the frames the record keeps of each
};

void PrintTo(const DeepThreadsCase& c, std::ostream* os) { *os << c.label; }

class DeepThreads : public testing::TestWithParam<DeepThreadsCase> {};

constexpr uint32_t kDeepest = 700000;
constexpr uint64_t kDeepStart = 0x401000, kDeepBelow = 0x403456;
const uint64_t kDeepCycle[] = {0x402001, 0x402002, 0x402003, 0x402004, 0x402005};

TEST_P(DeepThreads, TheRecordKeepsItsFrameBudgetAndTheCrashedThreadWhole) {
    const DeepThreadsCase& c = GetParam();
    test::ScopedLogContext log;
    struct Frame {
        uint64_t savedFP;
        uint64_t returnAddress;
    };
    // One chain for all threads, each entering it as deep as its stack is: the walk gives the
    // starting PC, one frame per link and the last link's return address.
    static std::vector<Frame> chain(kDeepest);
    for (uint32_t i = 0; i + 1 < kDeepest; ++i)
        chain[i] = {reinterpret_cast<uint64_t>(&chain[i + 1]), kDeepCycle[i % 5]};
    chain[kDeepest - 1] = {0, kDeepBelow};
    std::vector<QXMachineContext> contexts(c.depths.size());
    std::vector<pid_t> tids(c.depths.size());
    for (size_t i = 0; i < c.depths.size(); ++i) {
        ASSERT_GE(c.depths[i], 2u);
        contexts[i] = QXMachineContext{};
        contexts[i].rip = kDeepStart + i;
        contexts[i].rbp = reinterpret_cast<uint64_t>(&chain[kDeepest - (c.depths[i] - 1)]);
        contexts[i].rsp = contexts[i].rbp;
        tids[i] = pid_t(7000 + i);
    }
    QXProcess process{};
    process.task = getpid();
    process.crashedThread = tids[c.crashed];
    process.threads = tids.data();
    process.threadCount = uint32_t(tids.size());
    const std::string path = (log.folder() / "signal.qxrecord").string();
    QXFile file;
    ASSERT_TRUE(QXFileInitWithPath(&file, path.c_str(), false));
    EXPECT_TRUE(QXProcessRecordThreadsWithContexts(&process, &file, contexts.data()));
    QXFileClose(&file);

    const auto threads = nlohmann::json::parse(test::readFile(path))["threads"];
    ASSERT_EQ(threads.size(), c.depths.size());
    std::vector<uint32_t> kept;
    uint64_t total = 0;
    for (size_t i = 0; i < threads.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& stack = threads[i]["stacktrace"];
        kept.push_back(uint32_t(stack.size()));
        total += stack.size();
        EXPECT_EQ(threads[i].contains("crashed"), i == c.crashed);
        EXPECT_FALSE(threads[i].contains("repeated_pc"));
        // Cut or not, a stack keeps its first frames.
        if (!stack.empty()) EXPECT_EQ(stack[0], kDeepStart + i);
        if (stack.size() > 1) EXPECT_EQ(stack[1], kDeepCycle[(kDeepest - c.depths[i] + 1) % 5]);
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_LE(total, kQXRecordMaximumFrames);
    // The crashed thread is whole down to its last frame, unless the walk's own cap cut it.
    const auto& crashed = threads[c.crashed]["stacktrace"];
    if (c.depths[c.crashed] <= kQXUnwindMaximumFrames) EXPECT_EQ(crashed.back(), kDeepBelow);
}

INSTANTIATE_TEST_SUITE_P(
    ProcessCapture, DeepThreads,
    testing::Values(DeepThreadsCase{"crashed thread amid deep ones",
                                    {300000, 300000, 300000, 300000},
                                    2,
                                    {300000, 200000, 300000, 0}},
                    DeepThreadsCase{"crashed thread first",
                                    {300000, 300000, 300000, 300000},
                                    0,
                                    {300000, 300000, 200000, 0}},
                    DeepThreadsCase{"crashed thread at the walk's cap last",
                                    {300000, 300000, kDeepest},
                                    2,
                                    {200000, 0, 600000}},
                    DeepThreadsCase{
                        "one deep thread keeps the walk's cap", {kDeepest, 5}, 1, {600000, 5}},
                    DeepThreadsCase{"shallow threads are untouched", {40, 3, 12}, 1, {40, 3, 12}}),
    [](const testing::TestParamInfo<DeepThreadsCase>& info) {
        std::string name = info.param.label;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return name;
    });

TEST(ThreadList, ListsParksAndResumesAThreadAndReadsItsName) {
    test::ScopedLogContext log;
    ASSERT_TRUE(QXThreadListInstallParkHandler());
    std::atomic<pid_t> tid{0};
    std::atomic<bool> stop{false};
    std::thread spinner([&] {
        pthread_setname_np(pthread_self(), "spinner");
        tid = QXThreadListCurrentTid();
        while (!stop) spins.fetch_add(1, std::memory_order_relaxed);
    });
    while (tid == 0) std::this_thread::yield();

    pid_t threads[kQXMaxThreads];
    const uint32_t n = QXThreadListRead(threads, kQXMaxThreads);
    EXPECT_NE(std::find(threads, threads + n, tid.load()), threads + n);
    EXPECT_NE(std::find(threads, threads + n, QXThreadListCurrentTid()), threads + n);
    char name[64];
    QXThreadListName(tid, name, sizeof name);
    EXPECT_STREQ(name, "spinner");

    ASSERT_TRUE(QXThreadListPark(threads, n, QXThreadListCurrentTid()));
    const uint64_t parkedAt = spins.load();
    usleep(20000);
    EXPECT_EQ(spins.load(), parkedAt);  // it really stands still
    QXMachineContext context{};
    ASSERT_TRUE(QXThreadListParkedContext(tid, &context));
    EXPECT_NE(context.rip, 0u);
    EXPECT_NE(context.rsp, 0u);
    EXPECT_FALSE(QXThreadListParkedContext(QXThreadListCurrentTid(), &context));

    QXThreadListResume();
    while (spins.load() == parkedAt) std::this_thread::yield();
    stop = true;
    spinner.join();
}

TEST(ThreadList, AThreadThatBlocksTheSignalIsGivenUpAfterTheWait) {
    test::ScopedLogContext log;
    ASSERT_TRUE(QXThreadListInstallParkHandler());
    std::atomic<pid_t> tid{0};
    std::atomic<bool> stop{false};
    std::thread blocker([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        tid = QXThreadListCurrentTid();
        while (!stop) usleep(1000);
    });
    while (tid == 0) std::this_thread::yield();
    const pid_t list[] = {tid.load()};
    EXPECT_FALSE(QXThreadListPark(list, 1, QXThreadListCurrentTid()));
    QXMachineContext context{};
    EXPECT_FALSE(QXThreadListParkedContext(tid, &context));
    QXThreadListResume();
    stop = true;
    blocker.join();
    EXPECT_NE(log.log().find("did not park"), std::string::npos);
}

TEST(ThreadList, NamesOfThreadsThatDoNotExistAreEmpty) {
    char name[64] = "junk";
    QXThreadListName(-1, name, sizeof name);
    EXPECT_STREQ(name, "");
    QXThreadListName(999999999, name, sizeof name);
    EXPECT_STREQ(name, "");
}

}  // namespace
}  // namespace wv
