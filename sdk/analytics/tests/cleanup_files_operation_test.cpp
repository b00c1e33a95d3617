#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "EventFilesFixtures.h"
#include "KitLog.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/analytics/PLRCleanupFilesOperation.h"
#include "sdk/analytics/PLRFileUtils.h"
#include "sdk/analytics/PLRPackageLogOperation.h"
#include "sdk/core/TRNItemClaim.h"
#include "sdk/core/testing/UploadTesting.h"

// Another copy of the program on the same folder may finish with a file (compress a log and
// remove it) between the cleanup's listing and its look at the file. The look goes through
// lstat, which this test program provides: the file named here goes, as by that other run,
// just before it is looked at.
namespace {
std::string goneBeforeTheLook;
}

extern "C" int lstat(const char* __restrict path, struct stat* __restrict buffer) noexcept {
    using Real = int (*)(const char*, struct stat*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "lstat"));
    if (!goneBeforeTheLook.empty() && goneBeforeTheLook == path) {
        goneBeforeTheLook.clear();
        ::unlink(path);
    }
    return real(path, buffer);
}

namespace wv {
namespace {

using testing::freshFolder;
using testing::names;
using testing::readFile;
using testing::shell;
using testing::writeFile;
using Paths = PLRCleanupFilesOperation::Paths;

struct Outcome {
    Paths logs, compressed, bodies;
    bool called = false;
};

Outcome cleanUp(const std::filesystem::path& dir, int64_t maximum = 100) {
    Outcome out;
    PLRCleanupFilesOperation op(dir, maximum);
    op.setSuccessBlock([&](const Paths& l, const Paths& c, const Paths& b) {
        out.logs = l;
        out.compressed = c;
        out.bodies = b;
        out.called = true;
    });
    op.main();
    return out;
}

// A compressed log as the kit makes it.
std::string writeGzip(const std::filesystem::path& at) {
    shell("printf '1\\tmetadata\\t2\\t{}\\n' | gzip -c > '" + at.string() + "'");
    return readFile(at);
}

// Creation dates the test sets: seconds since 1970 by file name; a name not listed has none.
class FakeDates {
  public:
    explicit FakeDates(std::map<std::string, int> dates) {
        PLRFileUtils::setCreatedDateSourceForTesting(
            [dates](const std::filesystem::path& p) -> std::optional<PLRFileUtils::Date> {
                auto it = dates.find(p.filename().string());
                if (it == dates.end()) return std::nullopt;
                return PLRFileUtils::Date(std::chrono::seconds(it->second));
            });
    }
    ~FakeDates() { PLRFileUtils::setCreatedDateSourceForTesting(nullptr); }
};

TEST(CleanupFilesOperation, SortsEntriesByStageAndRemovesWhatBelongsToNone) {
    const auto dir = freshFolder();
    writeFile(dir / "A.log", "1\tmetadata\t2\t{}\n");
    writeGzip(dir / "A.gz");  // superseded by A.log
    writeGzip(dir / "B.gz");
    writeFile(dir / "C.multipartmime", "body");
    writeFile(dir / "notes.txt", "x");
    writeFile(dir / "noextension", "x");
    writeFile(dir / "D.gz.partial", "half");
    writeFile(dir / std::string("\xff\xfe.tmp"), "x");
    std::filesystem::create_directory(dir / "E.log");
    writeFile(dir / "E.log" / "inner", "x");
    std::filesystem::create_symlink(dir / "B.gz", dir / "F.gz");

    LogCapture log;
    const Outcome out = cleanUp(dir);
    ASSERT_TRUE(out.called);
    EXPECT_EQ(out.logs, Paths{dir / "A.log"});
    EXPECT_EQ(out.compressed, Paths{dir / "B.gz"});
    EXPECT_EQ(out.bodies, Paths{dir / "C.multipartmime"});
    EXPECT_EQ(names(dir), "A.log B.gz C.multipartmime");
    // What stood under a stage's name is said once; files of no stage's name are no events.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "[Plurio] Set aside 'E.log' in place of an event log: no regular file",
                  "[Plurio] Set aside 'F.gz' in place of a compressed event log: no regular file"}));
}

// The names of what is set aside go into the log: one with a line break and terminal escapes
// forged lines of it and cleared the terminal. Each stands escaped in the one line about it.
TEST(CleanupFilesOperation, TheNamesOfWhatIsSetAsideAreEscapedInTheLog) {
    const std::string forged = "x\n[Plurio] forged\r\x1b[2J";
    const auto dir = freshFolder();
    std::filesystem::create_directory(dir / (forged + "-folder.log"));
    writeFile(dir / (forged + "-foreign.log"), "no event log\n");
    writeFile(dir / (forged + "-foreign.gz"), "no gzip");
    LogCapture log;
    const Outcome out = cleanUp(dir);
    ASSERT_TRUE(out.called);
    EXPECT_EQ(names(dir), "");
    const std::string name = logText(forged);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "[Plurio] Set aside '" + name +
                      "-folder.log' in place of an event log: no regular file",
                  "[Plurio] Set aside '" + name +
                      "-foreign.log' in place of an event log: no event log of the kit's",
                  "[Plurio] Set aside '" + name +
                      "-foreign.gz' in place of a compressed event log: no event log of the "
                      "kit's"}));
}

TEST(CleanupFilesOperation, ACompressedLogWhoseBodyExistsIsRemoved) {
    const auto dir = freshFolder();
    writeGzip(dir / "G.gz");
    const auto boundary = PLRPackageLogOperation::boundaryForCompressedURL(dir / "G.gz");
    writeFile(dir / (boundary + ".multipartmime"), "body");
    const Outcome out = cleanUp(dir);
    EXPECT_TRUE(out.compressed.empty());
    EXPECT_EQ(out.bodies, Paths{dir / (boundary + ".multipartmime")});
    EXPECT_FALSE(std::filesystem::exists(dir / "G.gz"));
}

// A rotation cut short leaves the log beside what it was being compressed to. The log holds
// every event and is compressed again; the compressed log goes. One that is whole only repeats
// the log, and goes without a word; one that is not is set aside, said once in the line every
// set-aside file gets, whatever the debug mode.
TEST(CleanupFilesOperation, ADamagedCompressedLogBesideItsLogIsSetAsideWithOneLine) {
    const std::string log = "1\tmetadata\t2\t{}\n2\tcustom\t2\t{}\n";
    const std::string whole = wv::test::gzip(log);
    struct Case {
        const char* name;
        std::string gz;
        const char* problem;  // none: no line
    };
    const std::vector<Case> cases = {
        {"whole", whole, nullptr},
        {"cut", whole.substr(0, whole.size() - 6), "no whole gzip file"},
        {"empty", "", "empty"},
        {"no gzip", "plain text", "no gzip file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = freshFolder(c.name);
        writeFile(dir / "R.log", log);
        writeFile(dir / "R.gz", c.gz);
        LogCapture lines;
        const Outcome out = cleanUp(dir);
        EXPECT_EQ(out.logs, Paths{dir / "R.log"});
        EXPECT_TRUE(out.compressed.empty());
        EXPECT_EQ(readFile(dir / "R.log"), log);
        EXPECT_EQ(names(dir), "R.log");
        std::vector<std::string> expected;
        if (c.problem)
            expected.push_back(
                std::string("[Plurio] Set aside 'R.gz' in place of a compressed event log: ") +
                c.problem);
        EXPECT_EQ(lines.lines(), expected);
    }
}

// A crash can cut the last line of a log; later stages must only ever see whole lines.
TEST(CleanupFilesOperation, ALeftoverLogIsCutBackToItsLastLineFeed) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> after;  // none: removed
    };
    const std::string whole = "1\tmetadata\t2\t{}\n2\tcustom\t2\t{}\n";
    const std::vector<Case> cases = {
        {"whole", whole, whole},
        {"cut event", whole + "3\tcus", whole},
        {"cut metadata", "1\tmeta", std::nullopt},
        {"empty", "", std::nullopt},
        {"long tail", "1\tmetadata\t2\t{}\n" + std::string(10000, 'y'), "1\tmetadata\t2\t{}\n"},
    };
    for (const auto& c : cases) {
        const auto dir = freshFolder(c.name);
        writeFile(dir / "H.log", c.content);
        const Outcome out = cleanUp(dir);
        if (c.after) {
            EXPECT_EQ(out.logs, Paths{dir / "H.log"}) << c.name;
            EXPECT_EQ(readFile(dir / "H.log"), *c.after) << c.name;
        } else {
            EXPECT_TRUE(out.logs.empty()) << c.name;
            EXPECT_FALSE(std::filesystem::exists(dir / "H.log")) << c.name;
        }
    }
}

// The clean-up looks at a log without following a link before it cuts it back, but a link
// may be put in its place in between: the cut never reaches the file a link names, here a file
// outside with a tail a cut would take away.
TEST(CleanupFilesOperation, CuttingALogBackNeverFollowsALinkInItsPlace) {
    const auto dir = freshFolder();
    const auto outside = freshFolder("outside");
    const std::string victim = "1\tmetadata\t2\t{}\nno newline tail";
    writeFile(outside / "victim.txt", victim);
    std::filesystem::create_symlink(outside / "victim.txt", dir / "J.log");
    PLRCleanupFilesOperation::trimLogToLastLine(dir / "J.log");
    EXPECT_EQ(readFile(outside / "victim.txt"), victim) << "cut outside the kit's folder";
}

// What lies in the folder under the name of a log or a compressed log is taken for one only
// when it opens as every event log the kit writes, with the metadata line of a run; anything
// else (a file another program left, a gzip file of something else) is removed with one line
// and never packaged. A log of the kit's keeps all its lines, even one that a failed write
// left broken, but not a cut last line.
TEST(CleanupFilesOperation, LeftoversThatAreNoEventLogOfTheKitsAreSetAside) {
    const std::string metadata = "1700000000000\tmetadata\t20\t{\"start_time\":17000}\n";
    const std::string event = "1700000000001\tcustom\t10\t{\"n\":\"\u00e9\"}\n";
    struct Case {
        const char* name;  // the file's name, which tells its stage
        std::string content;
        bool gzip;
        std::optional<std::string> kept;  // what stays of it; none: set aside
    };
    const std::vector<Case> cases = {
        {"TEXT.log", "a log of another program\nits second line\n", false, std::nullopt},
        {"BINARY.log", std::string("\x1f\x8b\x08\0\0\n\xff\xfe", 8), false, std::nullopt},
        {"EVENT FIRST.log", event + metadata, false, std::nullopt},
        {"WRONG LENGTH.log", "1700000000000\tmetadata\t18\t{\"start_time\":17000}\n" + event, false,
         std::nullopt},
        {"NO NUMBER.log", "now\tmetadata\t20\t{\"start_time\":17000}\n", false, std::nullopt},
        {"NO OBJECT.log", "1700000000000\tmetadata\t2\t[]\n", false, std::nullopt},
        {"LONG LINE.log", std::string(3 << 20, 'x') + "\n", false, std::nullopt},
        {"KIT.log", metadata + event + event, false, metadata + event + event},
        {"KIT CUT.log", metadata + event + "1700000000002\tcus", false, metadata + event},
        {"KIT BROKEN LINE.log", metadata + "17000\tcust" + event + event, false,
         metadata + "17000\tcust" + event + event},
        {"ARCHIVE.gz", "a log of another program\n", true, std::nullopt},
        {"EVENTS.gz", event + metadata, true, std::nullopt},
        {"EMPTY.gz", "", true, std::nullopt},
        {"KIT COMPRESSED.gz", metadata + event, true, metadata + event},
    };
    const auto dir = freshFolder();
    for (const auto& c : cases) {
        if (!c.gzip) {
            writeFile(dir / c.name, c.content);
        } else {
            writeFile(dir / "plain", c.content);
            shell("gzip -c < '" + (dir / "plain").string() + "' > '" + (dir / c.name).string() +
                  "'");
            std::filesystem::remove(dir / "plain");
        }
    }
    LogCapture log;
    const Outcome out = cleanUp(dir);
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        const Paths& stage = c.gzip ? out.compressed : out.logs;
        EXPECT_EQ(stage.count(path), c.kept ? 1u : 0u) << c.name;
        if (c.kept) {
            const std::string bytes = readFile(path);
            EXPECT_EQ(c.gzip ? wv::test::gunzip(bytes) : bytes, *c.kept) << c.name;
        } else {
            EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
            EXPECT_EQ(log.count(std::string("[Plurio] Set aside '") + c.name + "' in place of " +
                                (c.gzip ? "a compressed event log" : "an event log") +
                                ": no event log of the kit's"),
                      1u)
                << c.name;
        }
    }
}

// A log another run compressed meanwhile is gone, not set aside: nothing is said of it, and
// the logs beside it are taken as usual.
TEST(CleanupFilesOperation, ALogThatGoesBetweenTheListingAndItsLookIsPassedOverSilently) {
    const std::string log = "1700000000000\tmetadata\t20\t{\"start_time\":17000}\n";
    const auto dir = freshFolder();
    writeFile(dir / "A.log", log);
    writeFile(dir / "B.log", log);
    goneBeforeTheLook = (dir / "A.log").string();
    LogCapture capture;
    const Outcome out = cleanUp(dir);
    EXPECT_TRUE(goneBeforeTheLook.empty()) << "the cleanup never looked at the log";
    goneBeforeTheLook.clear();
    EXPECT_TRUE(out.called);
    EXPECT_EQ(out.logs, Paths{dir / "B.log"});
    for (const std::string& line : capture.lines())
        EXPECT_EQ(line.find("A.log"), std::string::npos) << line;
}

// A log that another copy of the program is writing, its last line under way, and the ".gz" it
// is being compressed to are that run's: they stay as they are and nothing resumes them. Once
// that run lets go, the log is a leftover like any other.
TEST(CleanupFilesOperation, ALogARunHoldsIsLeftAlone) {
    const auto dir = freshFolder();
    const std::string writing = "1\tmetadata\t2\t{}\n2\tcus";
    writeFile(dir / "H.log", writing);
    writeFile(dir / "H.gz", "gzip under way");
    writeFile(dir / "OLD.log", "1\tmetadata\t2\t{}\n");
    {
        const TRNQueueFile::Descriptor hold = PLRFileUtils::holdLog(dir / "H.log");
        ASSERT_TRUE(hold);
        const Outcome out = cleanUp(dir);
        EXPECT_EQ(out.logs, Paths{dir / "OLD.log"});
        EXPECT_TRUE(out.compressed.empty());
        EXPECT_EQ(readFile(dir / "H.log"), writing);
        EXPECT_EQ(names(dir), "H.gz H.log OLD.log");
    }
    const Outcome out = cleanUp(dir);
    EXPECT_EQ(out.logs, (Paths{dir / "H.log", dir / "OLD.log"}));
    EXPECT_EQ(readFile(dir / "H.log"), "1\tmetadata\t2\t{}\n");
    EXPECT_EQ(names(dir), "H.log OLD.log");
}

// A compressed log that another copy of the program took at its own start and is packaging
// is that run's: handed on here as well, it would be packaged by both runs and its events
// sent twice. It stays as it is, and once that run lets go it is a leftover like any other.
TEST(CleanupFilesOperation, ACompressedLogAnotherRunHoldsIsLeftToIt) {
    const auto dir = freshFolder();
    const std::string held = writeGzip(dir / "HELD.gz");
    writeGzip(dir / "FREE.gz");
    {
        const auto other = TRNItemClaim::claim(dir / "HELD.gz");
        ASSERT_TRUE(other);
        const Outcome out = cleanUp(dir);
        EXPECT_EQ(out.compressed, Paths{dir / "FREE.gz"});
        EXPECT_EQ(readFile(dir / "HELD.gz"), held);
    }
    const Outcome out = cleanUp(dir);
    EXPECT_EQ(out.compressed, (Paths{dir / "FREE.gz", dir / "HELD.gz"}));
}

// The temporary file of a stage (compressing a log, packaging a compressed one) that another
// copy of the program is writing is that run's: removed, that run would fail its stage and
// leave its input for a later start. A temporary file no run holds is a killed run's, and goes.
TEST(CleanupFilesOperation, ATemporaryFileARunWritesIsLeftAlone) {
    const auto dir = freshFolder();
    writeFile(dir / "H.gz.partial", "gzip under way");
    writeFile(dir / "B.multipartmime.partial", "body under way");
    writeFile(dir / "K.gz.partial", "left by a killed run");
    {
        const int compressing = ::open((dir / "H.gz.partial").c_str(), O_RDWR | O_CLOEXEC);
        const int packaging = ::open((dir / "B.multipartmime.partial").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_EQ(::flock(compressing, LOCK_EX | LOCK_NB), 0);
        ASSERT_EQ(::flock(packaging, LOCK_EX | LOCK_NB), 0);
        const Outcome out = cleanUp(dir);
        EXPECT_TRUE(out.logs.empty() && out.compressed.empty() && out.bodies.empty());
        EXPECT_EQ(names(dir), "B.multipartmime.partial H.gz.partial");
        EXPECT_EQ(readFile(dir / "H.gz.partial"), "gzip under way");
        ::close(compressing);
        ::close(packaging);
    }
    cleanUp(dir);
    EXPECT_EQ(names(dir), "");
}

TEST(CleanupFilesOperation, BodiesBeyondTheMaximumGoOldestFirst) {
    const auto dir = freshFolder();
    std::map<std::string, int> dates;
    for (int i = 0; i < 103; ++i) {
        const std::string name = "body" + std::to_string(i) + ".multipartmime";
        writeFile(dir / name, "x");
        // Dates out of name order, so sorting by name would keep the wrong ones.
        dates[name] = 1000000 + (i * 37) % 103;
    }
    FakeDates fake(dates);
    const Outcome out = cleanUp(dir, 100);
    EXPECT_EQ(out.bodies.size(), 100u);
    for (const auto& [name, date] : dates) {
        const bool oldest = date < 1000003;
        EXPECT_EQ(std::filesystem::exists(dir / name), !oldest) << name;
        EXPECT_EQ(out.bodies.count(dir / name) == 1, !oldest) << name;
    }
}

// The bound on what waits covers every batch an earlier run left, whatever its stage: a
// backlog of logs and compressed logs would otherwise all be packaged ahead of the run's own
// events. The oldest batches go, by the age of their events, whichever stage they reached, and
// one line says how many.
TEST(CleanupFilesOperation, ABacklogBeyondTheMaximumLosesItsOldestBatchesWithOneLine) {
    struct Case {
        const char* name;
        int64_t maximum;
        const char* kept;  // names left in the folder
        const char* line;  // none: no line
    };
    // Ages interleave the stages, so a bound per stage, or one by name, keeps the wrong ones.
    const std::map<std::string, int> dates = {
        {"L1.log", 100}, {"G1.gz", 200}, {"B1.multipartmime", 300},
        {"L2.log", 400}, {"G2.gz", 500}, {"B2.multipartmime", 600},
        {"L3.log", 700}};
    const std::vector<Case> cases = {
        {"all fit", 7, "B1.multipartmime B2.multipartmime G1.gz G2.gz L1.log L2.log L3.log",
         nullptr},
        {"four too many", 3, "B2.multipartmime G2.gz L3.log",
         "[Plurio] Dropped the 4 oldest of the 7 event files earlier runs left: 3 are kept"},
        {"one too many", 6, "B1.multipartmime B2.multipartmime G1.gz G2.gz L2.log L3.log",
         "[Plurio] Dropped the oldest of the 7 event files earlier runs left: 6 are kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = freshFolder(c.name);
        for (const auto& [name, date] : dates) {
            if (name.ends_with(".log"))
                writeFile(dir / name, "1\tmetadata\t2\t{}\n");
            else if (name.ends_with(".gz"))
                writeGzip(dir / name);
            else
                writeFile(dir / name, "body");
        }
        FakeDates fake(dates);
        LogCapture log;
        const Outcome out = cleanUp(dir, c.maximum);
        EXPECT_EQ(names(dir), c.kept);
        Paths handed;
        for (const Paths* set : {&out.logs, &out.compressed, &out.bodies})
            handed.insert(set->begin(), set->end());
        Paths left;
        for (const auto& e : std::filesystem::directory_iterator(dir)) left.insert(e.path());
        EXPECT_EQ(handed, left);
        std::vector<std::string> expected;
        if (c.line) expected.push_back(c.line);
        EXPECT_EQ(log.lines(), expected);
    }
}

// Another copy of the program on the profile is sending the oldest body: cutting the waiting
// bodies back leaves it to that copy, neither removed under its upload nor taken for this run.
TEST(CleanupFilesOperation, ABodyAnotherRunIsSendingIsNotCutAway) {
    const auto dir = freshFolder();
    const std::map<std::string, int> dates = {{"sending.multipartmime", 1000000},
                                              {"older.multipartmime", 1000001},
                                              {"newest.multipartmime", 1000002}};
    for (const auto& [name, date] : dates) writeFile(dir / name, "x");
    FakeDates fake(dates);
    const auto held = TRNItemClaim::claim(dir / "sending.multipartmime");
    ASSERT_TRUE(held);
    const Outcome out = cleanUp(dir, 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "sending.multipartmime"));
    EXPECT_FALSE(std::filesystem::exists(dir / "older.multipartmime"));
    EXPECT_EQ(out.bodies, Paths{dir / "newest.multipartmime"});
}

TEST(CleanupFilesOperation, TrimmingLimits) {
    struct Case {
        const char* name;
        int64_t maximum;
        std::vector<std::string> kept;
    };
    // c has no readable date: it counts as the oldest.
    const std::vector<Case> cases = {
        {"all fit", 3, {"a", "b", "c"}},
        {"one too many", 2, {"b", "a"}},
        {"zero", 0, {}},
        {"negative counts as huge", -1, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        const auto dir = freshFolder(c.name);
        std::vector<std::filesystem::path> files;
        for (const char* n : {"a", "b", "c"}) {
            writeFile(dir / n, "x");
            files.push_back(dir / n);
        }
        FakeDates fake({{"a", 10}, {"b", 20}});
        const auto kept = PLRCleanupFilesOperation::URLsByRemovingOldFiles(files, c.maximum);
        std::vector<std::string> keptNames;
        for (const auto& k : kept) keptNames.push_back(k.filename().string());
        if (c.maximum >= 0 && size_t(c.maximum) < files.size()) {
            EXPECT_EQ(keptNames, c.kept) << c.name;
        } else {
            EXPECT_EQ(kept, files) << c.name;
        }
        for (const char* n : {"a", "b", "c"}) {
            const bool wanted = std::find(c.kept.begin(), c.kept.end(), n) != c.kept.end();
            EXPECT_EQ(std::filesystem::exists(dir / n), wanted) << c.name << " " << n;
        }
    }
}

TEST(CleanupFilesOperation, AnUnreadableFolderGivesThreeEmptySets) {
    const auto dir = freshFolder();
    writeFile(dir / "events", "a file, not a folder");
    testing::KitLog log;
    const Outcome out = cleanUp(dir / "events");
    ASSERT_TRUE(out.called);
    EXPECT_TRUE(out.logs.empty() && out.compressed.empty() && out.bodies.empty());
    EXPECT_EQ(readFile(dir / "events"), "a file, not a folder");
    bool said = false;
    for (const auto& line : log.lines())
        said |=
            line.rfind("[Plurio] Unable to read contents of " + (dir / "events").string(), 0) == 0;
    EXPECT_TRUE(said);
}

}  // namespace
}  // namespace wv
