// A fresh installation's first download of 100,000 lesson records, on the folder container
// and on a server (a throwaway PostgreSQL cluster this program starts and stops, reached over
// its unix socket). Each download runs in a process of its own (this program started again),
// so that what it measures is its own: the longest the main queue was held at once (a key
// pressed meanwhile waits that long; a frame is 16 ms) and how many of its turns took longer
// than two frames, the same in the main thread's own processor time (which other programs
// busy on the machine do not lengthen), the peak resident memory above the level just before
// the start, and the lines printed. The download is measured from the
// start of the cloud service to "WVCloud synchronization complete", which follows the last
// stored row and the push step. The records are put on the server once per store, in this
// process, 400 to a request.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "bench/CloudBenchSupport.h"
#include "cloud/CloudConstants.h"
#include "cloud/LessonRecord.h"
#include "cloud/WVCloud.h"
#include "engine/LessonStats.h"
#include "platform/cloudkit/Container.h"
#include "platform/cloudkit/ModifyRecordsOperation.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"

namespace wv {
namespace {

using namespace wv::bench;

constexpr int kRecords = 100000;
constexpr int kPerRequest = 400;
constexpr double kFrame = 1.0 / 60;

LessonInfo lesson(int i) {
    LessonInfo info;
    const int second = i % 60, minute = (i / 60) % 60, hour = (i / 3600) % 24;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-01-%02d %02d:%02d:%02d", 1 + i / 86400, hour, minute,
                  second);
    info.id = i + 1;
    info.localTime = stamp;
    info.time = 12.5;
    info.speedCPM = 200 + i % 50;
    info.mistypesCount = 1;
    info.mistypes = "ab";
    info.language = Language(i % 10);
    info.difficulty = 2;
    info.isDiffAuto = true;
    info.accuracy = 97;
    info.isNumbersOn = true;
    info.isPunctuationOn = true;
    info.layoutIdx = 0;
    return info;
}

// Puts kRecords lesson records into the account, as an installation that typed them would.
bool fill(Store store, const std::string& cloud) {
    ck::Container container(configuration(store, cloud, freshFolder("writer")));
    int saved = 0, answered = 0;
    const int requests = (kRecords + kPerRequest - 1) / kPerRequest;
    for (int first = 0; first < kRecords; first += kPerRequest) {
        std::vector<ck::Record> records;
        for (int i = first; i < std::min(kRecords, first + kPerRequest); ++i)
            records.push_back(lessonRecord(lesson(i), kLessonRecordType));
        auto op = std::make_shared<ck::ModifyRecordsOperation>(std::move(records),
                                                               std::vector<ck::RecordID>{});
        op->setModifyRecordsCompletionBlock([&](const auto& done, const auto&, const auto&) {
            if (done) saved += int(done->size());
            ++answered;
        });
        container.privateCloudDatabase().addOperation(op);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (answered < requests && std::chrono::steady_clock::now() < deadline) {
        MainQueue::shared().runDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return saved == kRecords;
}

// The calling thread's processor time.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A line of /proc/self/status ("VmRSS", "VmHWM") in kilobytes.
long statusKilobytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

// The download itself, in the child: prints
// "stall_ms peak_kB before_kB lines seconds stored slow_turns cpu_stall_ms slow_cpu_turns".
int downloadChild(Store store, const std::string& cloud, const std::filesystem::path& folder) {
    long lines = 0;
    bool complete = false;
    Log::setSink([&](LogChannel, std::string_view line) {
        ++lines;
        if (line == "WVCloud synchronization complete") complete = true;
    });
    auto stats = std::make_unique<LessonStats>(folder / "statistics.db", 4);
    auto defaults = std::make_unique<UserDefaults>("com.wovanu.typing", folder / "defaults.plist");
    auto container = std::make_unique<ck::Container>(configuration(store, cloud, folder));

    const long before = statusKilobytes("VmRSS");
    // Resets the peak to the present level (Linux 4.0 and later).
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto started = std::chrono::steady_clock::now();
    auto cloudService = std::make_unique<WVCloud>(*container, *defaults, *stats);
    stats->cloud = cloudService.get();
    double longest = 0, longestCpu = 0;
    long slowTurns = 0, slowCpuTurns = 0;
    const auto deadline = started + std::chrono::minutes(10);
    while (!complete && std::chrono::steady_clock::now() < deadline) {
        const auto turn = std::chrono::steady_clock::now();
        const double cpu = threadSeconds();
        MainQueue::shared().runDue();
        const double held =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - turn).count();
        const double worked = threadSeconds() - cpu;
        longest = std::max(longest, held);
        longestCpu = std::max(longestCpu, worked);
        if (held > 2 * kFrame) ++slowTurns;
        if (worked > 2 * kFrame) ++slowCpuTurns;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long peak = statusKilobytes("VmHWM");
    const uint64_t stored = stats->db().count("sessions");
    std::printf("%f %ld %ld %ld %f %llu %ld %f %ld\n", longest * 1000, peak, before, lines,
                seconds, static_cast<unsigned long long>(stored), slowTurns, longestCpu * 1000,
                slowCpuTurns);
    std::fflush(stdout);
    // What is still in flight ends with the process, as when the program quits.
    std::_Exit(complete ? 0 : 1);
}

struct ChildResult {
    double stallMs = 0;
    long peakKilobytes = 0;
    long beforeKilobytes = 0;
    long lines = 0;
    double seconds = 0;
    unsigned long long stored = 0;
    long slowTurns = 0;
    double cpuStallMs = 0;
    long slowCpuTurns = 0;
};

std::optional<ChildResult> runChild(Store store, const std::string& cloud) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    const auto folder = freshFolder("reader");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl("/proc/self/exe", "cloud_download_bench", "--download-child",
              store == Store::Folder ? "folder" : "server", cloud.c_str(), folder.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    ChildResult r;
    std::istringstream in(text);
    if (!(in >> r.stallMs >> r.peakKilobytes >> r.beforeKilobytes >> r.lines >> r.seconds >>
          r.stored >> r.slowTurns >> r.cpuStallMs >> r.slowCpuTurns))
        return std::nullopt;
    return r;
}

void BM_FirstDownloadOfHundredThousand(benchmark::State& state, Store store) {
    const std::string cloud =
        store == Store::Folder ? freshFolder("cloud").string() : cluster().freshDatabase();
    if (!fill(store, cloud)) {
        state.SkipWithError("the records never reached the server");
        return;
    }
    ChildResult worst;
    for (auto _ : state) {
        auto result = runChild(store, cloud);
        if (!result || result->stored != kRecords) {
            state.SkipWithError("the download did not complete");
            return;
        }
        state.SetIterationTime(result->seconds);
        worst.stallMs = std::max(worst.stallMs, result->stallMs);
        worst.peakKilobytes = std::max(worst.peakKilobytes, result->peakKilobytes);
        worst.beforeKilobytes = std::max(worst.beforeKilobytes, result->beforeKilobytes);
        worst.lines = std::max(worst.lines, result->lines);
        worst.slowTurns = std::max(worst.slowTurns, result->slowTurns);
        worst.cpuStallMs = std::max(worst.cpuStallMs, result->cpuStallMs);
        worst.slowCpuTurns = std::max(worst.slowCpuTurns, result->slowCpuTurns);
    }
    state.counters["longest_stall_ms"] = worst.stallMs;
    state.counters["peak_rss_MB"] = double(worst.peakKilobytes) / 1024.0;
    state.counters["rss_before_MB"] = double(worst.beforeKilobytes) / 1024.0;
    state.counters["grown_MB"] = double(worst.peakKilobytes - worst.beforeKilobytes) / 1024.0;
    state.counters["lines"] = double(worst.lines);
    state.counters["turns_over_two_frames"] = double(worst.slowTurns);
    state.counters["longest_turn_cpu_ms"] = worst.cpuStallMs;
    state.counters["cpu_turns_over_two_frames"] = double(worst.slowCpuTurns);
}
BENCHMARK_CAPTURE(BM_FirstDownloadOfHundredThousand, Folder, Store::Folder)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_FirstDownloadOfHundredThousand, Server, Store::Server)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseManualTime();

}  // namespace
}  // namespace wv

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--download-child") {
        const wv::bench::Store store = std::string(argv[2]) == "folder" ? wv::bench::Store::Folder
                                                                 : wv::bench::Store::Server;
        return wv::downloadChild(store, argv[3], argv[4]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
