/*
 * Tests the storage helpers: how the app support folder is placed under XDG_DATA_HOME and what
 * happens when it can't be made, how copyFile keeps to its overwrite flag, how both copy paths
 * remove what copies by ended processes left behind, and the stats date formatter, toString and
 * joinedCharacters. Tests that change XDG_DATA_HOME put the saved value back at their end, because
 * later tests build their paths from appSupportURL. The abandoned-copy test forks real child
 * processes, so a leftover's process id names either a live or an ended process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "storage/DB.h"
#include "storage/FS.h"
#include "storage/Utils.h"

namespace wv {
namespace {

// Reads the whole file as bytes; a missing file gives an empty string because the stream fails at
// once.
std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FS, AppSupportFolderIsCreatedWithItsParentsAndStaysQuiet) {
    // Expects XDG_DATA_HOME to be set when the test starts; the value is kept so it can be
    // restored at the end.
    const std::string saved = getenv("XDG_DATA_HOME");
    // Two folder levels that don't exist yet, so the call has to create the parent folders too.
    const auto base = std::filesystem::path(saved) / "deep" / "er";
    setenv("XDG_DATA_HOME", base.c_str(), 1);
    LogCapture log;
    const auto url = FS::appSupportURL();
    EXPECT_EQ(url, base / "com.wovanu.typing");
    EXPECT_TRUE(std::filesystem::is_directory(url));
    // A second call gives the same path, and the log check below covers both calls.
    EXPECT_EQ(FS::appSupportURL(), url);
    EXPECT_TRUE(log.lines().empty());
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(FS, AnUncreatableFolderPrintsBlaAndStillGivesThePath) {
    const std::string saved = getenv("XDG_DATA_HOME");
    const auto blocker = std::filesystem::path(saved) / "file-not-folder";
    // A plain file where a folder is expected makes creating anything beneath it fail.
    std::ofstream(blocker) << "x";
    setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    LogCapture log;
    EXPECT_EQ(FS::appSupportURL(), blocker / "com.wovanu.typing");
    // The failure writes exactly one log line.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"BLA"});
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(FS, CopyFileFollowsTheOverwriteFlag) {
    const auto dir = FS::appSupportURL();
    const auto source = dir / "statistics.db", target = dir / "statisticsCopy.db";
    std::ofstream(source) << "new";
    std::ofstream(target) << "old";
    // Without overwrite, an existing target keeps its content and the call reports false.
    EXPECT_FALSE(FS::copyFile(source, target, false));
    EXPECT_EQ(readAll(target), "old");
    EXPECT_TRUE(FS::copyFile(source, target, true));
    EXPECT_EQ(readAll(target), "new");
    std::filesystem::remove(target);
    EXPECT_TRUE(FS::copyFile(source, target, false));
    EXPECT_EQ(readAll(target), "new");
    // A missing source fails and leaves no target behind.
    EXPECT_FALSE(FS::copyFile(dir / "missing.db", dir / "other.db", true));
    EXPECT_FALSE(std::filesystem::exists(dir / "other.db"));
    // No file whose name holds ".copy-" is left, so neither finished nor failed copies leave a
    // half-written file.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename().string().find(".copy-"), std::string::npos);
    }
}

// A process that runs until it is ended, standing for another copy of the program.
struct RunningProcess {
    // The child blocks in pause until a signal ends it; _exit keeps the child from running the
    // parent's exit handlers.
    RunningProcess() : pid(::fork()) {
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    // SIGKILL ends the child and waitpid reaps it, so no zombie outlives the test.
    ~RunningProcess() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    const pid_t pid;
};

// The number of a process that has ended.
pid_t endedProcess() {
    // The child exits at once and is reaped before the pid is returned, so that pid names no
    // running process.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// One way of copying a database file, so the abandoned-copy test runs against each; the name
// labels the test instance and its folder.
struct Copier {
    const char* name;
    std::function<bool(const std::filesystem::path& source, const std::filesystem::path& target)>
        copy;
};

// Lets gtest print a Copier by its name in test names and failure messages.
void PrintTo(const Copier& copier, std::ostream* os) { *os << copier.name; }

class AbandonedCopy : public ::testing::TestWithParam<Copier> {};

// A copy cut short by a kill leaves its half-written file (and the database's journal) beside
// the target; the next copy removes them, but not those of a copy whose process still runs,
// nor another target's.
TEST_P(AbandonedCopy, IsRemovedByTheNextCopyUnlessItsProcessRuns) {
    // Each parameter gets its own subfolder so the two runs' leftovers don't mix.
    const auto dir = FS::appSupportURL() / GetParam().name;
    std::filesystem::create_directories(dir);
    const auto source = dir / "statistics.db", target = dir / "statisticsCopy.db";
    { DB(source).createTable("sessions", "id integer primary key"); }
    const RunningProcess running;
    const pid_t ended = endedProcess();
    // The in-progress name copyInProgress gives this target for a process id, plus an optional
    // suffix such as the journal's.
    auto inProgress = [&](pid_t pid, const char* suffix = "") {
        return FS::copyInProgress(target, pid).string() + suffix;
    };
    // Both the half file and the journal of the ended process are expected to be removed.
    const std::vector<std::string> gone = {inProgress(ended), inProgress(ended, "-journal")};
    // Only exact names for this target and an ended pid may go: the running process's files,
    // another target's leftover, a name with extra text and the bare ".copy-" name without a pid
    // all have to stay.
    const std::vector<std::string> kept = {inProgress(running.pid),
                                           inProgress(running.pid, "-journal"),
                                           FS::copyInProgress(dir / "other.db", ended).string(),
                                           inProgress(ended) + "x", target.string() + ".copy-"};
    for (const auto& file : gone) std::ofstream(file) << "half";
    for (const auto& file : kept) std::ofstream(file) << "half";

    // ASSERT stops the test here if the copy fails, so the existence checks only run after a
    // successful copy.
    ASSERT_TRUE(GetParam().copy(source, target));
    EXPECT_TRUE(std::filesystem::exists(target));
    for (const auto& file : gone) EXPECT_FALSE(std::filesystem::exists(file)) << file;
    for (const auto& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

// Runs the test once through DB::copyTo on an open database and once through FS::copyFile with
// overwrite, each named after its Copier.
INSTANTIATE_TEST_SUITE_P(Copiers, AbandonedCopy,
                         ::testing::Values(Copier{"ThroughTheOpenFile",
                                                  [](const auto& source, const auto& target) {
                                                      return DB(source).copyTo(target);
                                                  }},
                                           Copier{"FileByFile",
                                                  [](const auto& source, const auto& target) {
                                                      return FS::copyFile(source, target, true);
                                                  }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dates, StatsTimestampRoundTripsInTheZoneItWasWrittenIn) {
    const Date when = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14 22:13:20 UTC
    const std::string text = makeStatsDateFormatter().string(when);
    // 19 characters is the length of the yyyy-MM-dd HH:mm:ss form, and parsing the text gives back
    // the same instant.
    EXPECT_EQ(text.size(), 19u);
    EXPECT_EQ(makeStatsDateFormatter().date(text), when);
}

TEST(Dates, StatsFormatterRefusesMalformedText) {
    const auto f = makeStatsDateFormatter();
    // date gives a value that tests as true only for the exact form; other separators, missing
    // parts, trailing text and out-of-range fields all give an empty result.
    EXPECT_TRUE(f.date("2017-11-30 23:59:59"));
    for (const char* bad : {"2017/11/30 23:59:59", "30.11.2017", "", "2017-11-30",
                            "2017-11-30 23:59:59 trailing", "2017-13-40 25:61:61"}) {
        EXPECT_FALSE(f.date(bad)) << bad;
    }
}

TEST(Dates, ToStringDefaultFormatAndTheZeroMinuteRule) {
    DateFormatter parse;
    parse.setFormat("yyyy-MM-dd HH:mm:ss");
    const Date when = *parse.date("2024-03-05 14:07:09");
    // An empty format falls back to a default that starts with the four-digit year and a comma and
    // puts the day, a comma and the HH:mm:ss time together.
    const std::string text = toString(when, "");
    EXPECT_EQ(text.rfind("2024,", 0), 0u) << text;
    EXPECT_NE(text.find("05, 14:07:09"), std::string::npos) << text;
    // With format m'm', a zero minute gives an empty string while minute 3 gives "3m".
    EXPECT_EQ(toString(*parse.date("2024-03-05 14:00:09"), "m'm'"), "");
    EXPECT_EQ(toString(*parse.date("2024-03-05 14:03:09"), "m'm'"), "3m");
}

TEST(Utils, JoinedCharactersSeparatesUserPerceivedCharacters) {
    struct Case {
        const char* text;
        const char* separator;
        const char* joined;
    } cases[] = {
        {"abc", ", ", "a, b, c"},
        {"", " ", ""},
        {"x", " ", "x"},
        {"фыва", " ", "ф ы в а"},
        {"e\xCC\x81z", "-", "e\xCC\x81-z"},
    };
    // Letters are grouped as user-perceived characters, not bytes: each Cyrillic letter stays
    // whole, and in the escaped case the bytes after e stay with it, so the separator comes only
    // before z.
    for (const auto& c : cases) EXPECT_EQ(joinedCharacters(c.text, c.separator), c.joined) << c.text;
}

}  // namespace
}  // namespace wv
