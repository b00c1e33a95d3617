#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "CrashTestSupport.h"
#include "platform/foundation/EachTest.h"
#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXContextInitialize.h"
#include "sdk/crash/context/QXFileReadSections.h"

namespace wv {
namespace {

struct ChildResult {
    int status = -1;
    std::string output;
};

ChildResult run(const std::string& command) {
    ChildResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof(buffer), pipe)) result.output.append(buffer, n);
    result.status = pclose(pipe);
    return result;
}

std::string child(const test::TempFolder& folder, const char* action) {
    return "'" + std::string(WV_CONTEXT_CHILD) + "' '" + folder.path().string() + "' " + action;
}

TEST(QXContextInitialize, AbsentInitDataOrFolderIsRefused) {
    QXReadOnlyContext* before = qxContext;
    EXPECT_FALSE(QXContextInitialize(nullptr));
    EXPECT_EQ(qxContext, before);
    QXContextInitData data{};
    EXPECT_FALSE(QXContextInitialize(&data));
    // The records of the base initialisation exist, with nothing set up to log into.
    ASSERT_TRUE(QXIsValidPointer(qxContext));
    ASSERT_TRUE(QXIsValidPointer(qxWritableContext));
    EXPECT_EQ(qxWritableContext->logDescriptor, -1);
    EXPECT_EQ(qxWritableContext->logMinimumLevel, 1);
    EXPECT_FALSE(QXContextIsInitialized());
    EXPECT_FALSE(QXContextMarkAndCheckIfCrashed());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(qxContext->signalStack) % 16, 0u);
    EXPECT_NE(qxLoggingQueue, nullptr);
}

TEST(QXContextInitialize, AChildWritesMetadataAndLogAndRecreatesThemEachRun) {
    test::TempFolder folder;
    test::writeFile(folder / "metadata.qxrecord", "{\"stale\":{}}\n");
    test::writeFile(folder / "sdk.log", "old run\n");
    for (int runNumber = 0; runNumber < 2; ++runNumber) {
        ChildResult result = run(child(folder, "init"));
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output, "debugger=0 altstack=1\n");

        auto lines = QXFileReadSections(folder / "metadata.qxrecord", false);
        ASSERT_TRUE(lines);
        ASSERT_EQ(lines->size(), 3u);
        const auto& identity = (*lines)[0]["identity"];
        EXPECT_EQ(identity["generator"], "Quellix Mac SDK/3.10.1");
        EXPECT_EQ(identity["api_key"], "child-key");
        EXPECT_EQ(identity["session_id"], "session-1");
        EXPECT_EQ(identity["install_id"], "install-1");
        EXPECT_TRUE(identity["beta_token"].is_null());
        EXPECT_EQ(identity["absolute_log_timestamps"], true);
        EXPECT_TRUE((*lines)[1].contains("host"));
        EXPECT_TRUE((*lines)[2]["application"]["extension_id"].is_null());

        std::string log = test::readFile(folder / "sdk.log");
        EXPECT_EQ(log.find("old run"), std::string::npos);
        EXPECT_NE(log.find("INFO  [main:"), std::string::npos) << log;
        EXPECT_NE(log.find("] child init ready\n"), std::string::npos) << log;
    }
}

// Run by the test below in a process of its own, under a limit on address space that leaves
// room for small allocations and none for a thread's eight-megabyte stack.
TEST(QXContextInitialize, DISABLED_InitializeWithoutRoomForAThread) {
    test::TempFolder folder;
    const std::string root = folder.path().string();
    std::ifstream status("/proc/self/status");
    rlim_t mapped = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) mapped = std::stoull(line.substr(7)) * 1024;
    ASSERT_GT(mapped, 0u);
    const rlimit limit{mapped + (4 << 20), mapped + (4 << 20)};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    QXContextInitData data{};
    data.reportDirectory = root.c_str();
    const bool started = QXContextInitialize(&data);
    std::printf("started=%d queues=%d\n", started,
                qxLoggingQueue != nullptr || qxBinaryImagesQueue != nullptr ||
                    qxExceptionQueue != nullptr);
    std::fflush(stdout);
    _exit(0);
}

// Under a low `ulimit -v` (or a low limit on processes) the queues' threads cannot start. The
// kit then reports that it could not start, publishes no queue (the kit takes a logging queue
// for a crash context), and the program goes on without crash reporting instead of ending in
// an exception nobody catches. (The C library's cache of stacks of ended threads, which would
// start a thread without new address space, is turned off for the run.)
TEST(QXContextInitialize, AQueueThreadThatCannotStartLeavesTheKitOffInsteadOfEndingTheProgram) {
    const auto run = test::runThisProgramAgain(
        "QXContextInitialize.DISABLED_InitializeWithoutRoomForAThread",
        "GLIBC_TUNABLES=glibc.pthread.stack_cache_size=0");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("started=0 queues=0\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[Quellix:Crash] Unable to start a thread: "), std::string::npos)
        << run.output;
}

TEST(QXContextInitialize, AfterProtectionTheReadOnlyContextFaultsAndTheWritableOneWorks) {
    test::TempFolder folder;
    ChildResult faulting = run(child(folder, "write-protected"));
    EXPECT_TRUE(WIFEXITED(faulting.status) && WEXITSTATUS(faulting.status) == 128 + SIGSEGV ||
                WIFSIGNALED(faulting.status) && WTERMSIG(faulting.status) == SIGSEGV)
        << faulting.status << " " << faulting.output;
    ChildResult writing = run(child(folder, "write-writable"));
    EXPECT_EQ(writing.status, 0) << writing.output;
}

// Whether any page of [p, p + size) is resident.
bool anyPageResident(const void* p, size_t size) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = uintptr_t(p) & ~(page - 1);
    std::vector<unsigned char> pages((uintptr_t(p) + size - from + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(from), pages.size() * page, pages.data()) != 0) return true;
    return std::any_of(pages.begin(), pages.end(), [](unsigned char bit) { return bit & 1; });
}

TEST(QXContextInitialize, TheCrashStacksAreZeroAndTakeNoMemoryUntilACrashUsesThem) {
    QXContextBaseInit();
    ASSERT_NE(qxContext, nullptr);
    for (const void* stack : {qxContext->machStack, qxContext->signalStack}) {
        ASSERT_NE(stack, nullptr);
        EXPECT_FALSE(anyPageResident(stack, kQXStackSize));
        const auto* bytes = static_cast<const unsigned char*>(stack);
        EXPECT_TRUE(std::all_of(bytes, bytes + kQXStackSize, [](unsigned char b) { return b == 0; }));
    }
    EXPECT_EQ(qxWritableContext->crashed, 0);
    EXPECT_EQ(qxWritableContext->binaryImages[kQXBinaryImageNodeCount - 1].baseAddress, 0u);
}

TEST(QXContextInitialize, UnderADebuggerNoHandlerIsInstalled) {
    test::TempFolder folder;
    ChildResult result =
        run(std::string(WV_GDB) + " -nx -batch -ex run --args " + child(folder, "init"));
    ASSERT_NE(result.output.find("debugger="), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("debugger=1 altstack=0"), std::string::npos) << result.output;
    std::string log = test::readFile(folder / "sdk.log");
    EXPECT_NE(log.find("WARN  [QXContextInitialize:"), std::string::npos) << log;
    EXPECT_NE(log.find("Debugger present - not installing handlers\n"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(folder / "metadata.qxrecord"));
}

// The program may close any descriptor and open its own files in the freed numbers. When a
// record is kept anew (the image record is rewritten as the run goes on), what now stands in
// the earlier record's number is the program's and stays open; and that number no longer
// counts as the record's.
TEST(QXContextKeep, ANumberTheProgramReopenedIsNeitherClosedNorTakenForTheRecord) {
    test::TempFolder folder;
    for (const char* name : {"record", "rewritten", "document"})
        ASSERT_TRUE(std::ofstream(folder / name) << name);
    QXKeptFile slot{-1, {}, nullptr};
    EXPECT_EQ(QXContextKeptDescriptor(slot), -1);
    QXContextKeep(&slot, (folder / "record").c_str());
    const int number = slot.descriptor;
    ASSERT_GE(number, 0);
    EXPECT_EQ(QXContextKeptDescriptor(slot), number);

    const int document = open((folder / "document").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(document, 0);
    ASSERT_EQ(dup2(document, number), number);  // closes the kit's descriptor on the way
    close(document);
    EXPECT_EQ(QXContextKeptDescriptor(slot), -1);

    QXContextKeep(&slot, (folder / "rewritten").c_str());
    EXPECT_NE(fcntl(number, F_GETFD), -1) << "the program's document was closed";
    ASSERT_NE(slot.descriptor, number);
    EXPECT_EQ(QXContextKeptDescriptor(slot), slot.descriptor);
    char first[9] = {};
    EXPECT_EQ(pread(QXContextKeptDescriptor(slot), first, 8, 0), 8);
    EXPECT_STREQ(first, "rewritte");
    close(number);
    close(slot.descriptor);
    QXFileUnpin(slot.pin);
}

}  // namespace
}  // namespace wv
