// From process start to the first painted main window (targets: under 400 ms with an empty
// profile, under 600 ms with 10,000 stored records and saved settings), each start timed in a
// child process on the offscreen platform; with the child's peak resident memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/ScratchFolder.h"
#include "engine/Model.h"
#include "platform/foundation/Log.h"
#include "storage/FS.h"
#include "storage/Utils.h"

// The spawned child gets this process's environment as it stands at each spawn, so profile changes
// made here before a spawn are visible to it.
extern char** environ;

namespace wv {
namespace {

// Also passed to the child as the text "10000", as the count of records it should find.
constexpr int kRecords = 10000;

std::filesystem::path freshFolder() {
    // Static, so one scratch root serves every call for the program's life and the counter keeps
    // climbing: folders 1, 2, 3 and so on, never reused.
    static const bench::ScratchFolder root("wv-app-start");
    static int counter = 0;
    auto folder = root.path() / std::to_string(++counter);
    std::filesystem::create_directories(folder);
    return folder;
}

// A learner's data folder after years of practice, with saved settings.
std::filesystem::path profileWithRecords() {
    // Seeded only on the first call; later runs reuse the same folder. The seeding happens before
    // the timing loop, so it is never timed.
    static const std::filesystem::path home = [] {
        const auto folder = freshFolder();
        bench::useAsProfile(folder);
        LogCapture quiet;
        {
            LessonStats stats(FS::appSupportURL() / "statistics.db", 4);
            auto& connection = stats.db().connection();
            connection.executeUpdate("BEGIN");
            // Records are 90 minutes apart: 10,000 × 90 min is 625 days, so the last lands about
            // 75 days before now.
            const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 700);
            for (int i = 0; i < kRecords; ++i) {
                // Only when i is a multiple of 3 (0, 3, 6 and so on) is the text "ta", which gives
                // 2 / 2 = 1 mistake. Otherwise it is empty and the mistake count is 0.
                const std::string typos = i % 3 ? "" : "ta";
                stats.db().insert({{"timestamp", toString(start + std::chrono::minutes(90 * i),
                                                          kStatsDateFormat)},
                                   {"time", 30.0 + i % 40},
                                   {"speed", int64_t(100 + i % 250)},
                                   {"mistakes", int64_t(typos.size() / 2)},
                                   {"mistakesChars", typos},
                                   {"langId", int64_t(0)},
                                   {"diffLvl", int64_t(i % 7)},
                                   {"diffAuto", int64_t(1)},
                                   {"accuracy", int64_t(92 + i % 9)},
                                   {"hasDelete", false},
                                   {"hasNumbers", int64_t(0)},
                                   {"hasCapitals", int64_t(0)},
                                   {"hasPunctuation", int64_t(0)},
                                   {"layoutIdx", int64_t(0)}},
                                  "sessions");
            }
            connection.executeUpdate("COMMIT");
        }
        // Saves a changed difficulty, so the child's start also has settings to read.
        Model model;
        model.loadConfig();
        model.langRoot().getLang(Language::en).setDifficulty(3);
        model.saveConfig();
        return folder;
    }();
    return home;
}

void startChild(benchmark::State& state, const std::filesystem::path& dataHome,
                const std::string& records, bool freshEachTime) {
    // The child program is expected in the same directory as this executable, found through the
    // Linux /proc link.
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "app_first_window")
            .string();
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // The child's output goes to /dev/null and stays out of the benchmark report.
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    double peakKilobytes = 0;
    for (auto _ : state) {
        if (freshEachTime) {
            state.PauseTiming();
            // Each iteration gets a new empty folder, made while timing is paused.
            bench::useAsProfile(freshFolder());
            state.ResumeTiming();
        } else {
            bench::useAsProfile(dataHome);
        }
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(records.c_str()),
                        nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start app_first_window");
            break;
        }
        int status = 0;
        rusage usage{};
        // Blocks until the child exits, so each timed span runs from spawn to exit. It also
        // collects the child's resource use.
        wait4(pid, &status, 0, &usage);
        // On Linux ru_maxrss is in kilobytes. Summing here and reporting with kAvgIterations gives
        // the mean; for example, 15 runs totalling 1,536,000 kB report 100 MB.
        peakKilobytes += double(usage.ru_maxrss);
        // Both a signal and a nonzero exit stop the benchmark.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("no window was painted, or records were lost");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&quiet);
    state.counters["peak_rss_MB"] =
        benchmark::Counter(peakKilobytes / 1024.0, benchmark::Counter::kAvgIterations);
}

// The empty path is never read, because every iteration makes its own fresh folder.
void BM_ColdStartEmptyProfile(benchmark::State& state) { startChild(state, {}, "0", true); }
BENCHMARK(BM_ColdStartEmptyProfile)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_ColdStartTenThousandRecords(benchmark::State& state) {
    startChild(state, profileWithRecords(), std::to_string(kRecords), false);
}
BENCHMARK(BM_ColdStartTenThousandRecords)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
}  // namespace wv

BENCHMARK_MAIN();
