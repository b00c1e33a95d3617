/*
 * Checks the crash kit's file manager against a real tree on disk: the layout it derives from the
 * bundle identifier (a root under the caches folder, then "v3" holding active, pending, processing
 * and prepared), how a launch prepares that layout and clears whatever stands in a folder's place,
 * the run folders it makes per execution identifier, and the moves, listings, removals and sizes
 * the reporter builds on. Each fixture test gets a root of its own named after the test, removed
 * again afterwards, and a log capture whose lines the tests read back. Preparation comes before a
 * run folder is set up in every test that needs both. The last tests check what the log shows of
 * hostile names, when a half-made package survives the launch sweep, and how a run's folder is
 * told apart from a dead one's by the mark naming its process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/plist/Value.h"
#include "sdk/crash/context/tests/CrashTestSupport.h"
#include "sdk/crash/report/QXFileManager.h"
#include "sdk/crash/report/QXInternalReport.h"

namespace wv {
namespace {

namespace fs = std::filesystem;
using test::readFile;

// Makes every missing parent first, so a test can place a file anywhere in the layout before the
// manager has prepared it; the temporary stream is closed, and so flushed, at the end of the
// statement.
void writeWithFolders(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Keeps the order it is given, so comparing the result with a vector also checks the order the
// manager lists in: "b" written before "a" must still come back as {"a", "b"}.
std::vector<std::string> fileNames(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    return out;
}

// Every entry under a folder, relative to it, files with their contents.
std::map<std::string, std::string> tree(const fs::path& root) {
    // Sorted by relative path, so two trees compare equal only when structure and contents both
    // match.
    std::map<std::string, std::string> out;
    // The recursive iterator throws on a missing folder; a folder that is not there reads as an
    // empty tree instead.
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        // Folders stand as "/" so that one map shows what is a folder and what a file: {"sub",
        // "/"} next to {"sub/deep", "deep"}.
        out[rel] = e.is_directory() ? "/" : readFile(e.path());
    }
    return out;
}

// A failed stat leaves the zeroed struct, so a missing path reads as 0 rather than any mode.
mode_t permissions(const fs::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
    // folder's 040700 gives 0700.
    return st.st_mode & 07777;
}

// A line counts only when it starts with the prefix, not when the text appears anywhere in it.
bool logged(const LogCapture& log, const std::string& prefix) {
    for (const auto& line : log.lines())
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

// A tree of the test's own under the caches folder the test main made.
class QXFileManagerTest : public ::testing::Test {
  protected:
    // The manager gets an explicit root, so no test reads or writes the namespace the bundle
    // identifier would give.
    QXFileManagerTest()
        : files_(Folders::cacheHome() / "trees" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    // Whatever a test left in its tree, links and pipes included, goes before the next test makes
    // its own.
    ~QXFileManagerTest() override { fs::remove_all(files_.rootPath()); }

    // Built before the capture, and so not yet logging into it while constructed.
    QXFileManager files_;
    // Tests that count lines clear it before each case, so one case's lines are not another's.
    LogCapture log_;
};

// Every separator in the identifier becomes "_", and a name that would be empty or a dot name gets
// a leading "_", so the root is always one plain folder below com.quellix.data.
TEST(QXFileManagerRoot, TheRootIsNamedByTheBundleIdentifier) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"com.example.app", "com.example.app"},
        {"com/example/app", "com_example_app"},
        // Anything else would make the root the shared folder or the caches folder itself,
        // which the legacy removal would then take whole.
        {std::nullopt, "_"},
        {"", "_"},
        {".", "_."},
        {"..", "_.."},
    };
    // Numbers each case's bundle folder, so every case reads a fresh Info.plist.
    int n = 0;
    for (const auto& [identifier, expected] : cases) {
        // A folder of its own for each case: the main bundle's Info.plist is read again only
        // when the folder changes.
        const fs::path bundleRoot = Folders::dataHome() / ("bundle" + std::to_string(n++));
        fs::create_directories(bundleRoot);
        plist::Dictionary info;
        // Left unset for the case without an identifier, so the plist has no such key at all.
        if (identifier) info.set("CFBundleIdentifier", plist::Value(*identifier));
        plist::writeFile(bundleRoot / "Info.plist", plist::Value(info));
        // For its scope the main bundle is read from this folder.
        ScopedMainBundle bundle(bundleRoot);
        EXPECT_EQ(QXFileManager::pathNamespace(), expected);
        // Without a root of its own the manager takes it from the namespace checked just above.
        const QXFileManager files;
        const fs::path root = Folders::cacheHome() / "com.quellix.data" / expected;
        EXPECT_EQ(files.rootPath(), root);
        EXPECT_EQ(files.structurePath(), root / "v3");
        EXPECT_EQ(files.activePath(), root / "v3" / "active");
        EXPECT_EQ(files.pendingPath(), root / "v3" / "pending");
        EXPECT_EQ(files.processingPath(), root / "v3" / "processing");
        EXPECT_EQ(files.preparedPath(), root / "v3" / "prepared");
        // The paths are derived only; nothing on disk comes from constructing a manager.
        EXPECT_FALSE(fs::exists(root)) << "nothing is created before it is asked for";
        // The next case's bundle folder has another number, so this one can go at once.
        fs::remove_all(bundleRoot);
    }
}

// The folders are their owner's alone, whatever the umask would let others see.
TEST_F(QXFileManagerTest, PreparationMakesThreeFoldersWithTheirPermissions) {
    // With umask 022 a plain mkdir would leave group and others read and search rights; the
    // expected 0700 shows the manager sets the mode itself.
    const mode_t previous = umask(022);
    EXPECT_TRUE(files_.prepareForNewLaunch());
    // Restored before the checks, so a failed expectation does not leave the process with this
    // umask.
    umask(previous);
    for (const auto& folder : {files_.rootPath(), files_.structurePath(), files_.activePath(),
                               files_.processingPath(), files_.preparedPath()}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(permissions(folder), 0700u) << folder;
    }
    // Pending is not among what preparation makes.
    EXPECT_FALSE(fs::exists(files_.pendingPath()));
    // A second launch finds everything in place.
    writeWithFolders(files_.activePath() / "run" / "signal.qxrecord", "x");
    EXPECT_TRUE(files_.prepareForNewLaunch());
    EXPECT_EQ(readFile(files_.activePath() / "run" / "signal.qxrecord"), "x");
    // An all-present layout is found as it is, without a line of log.
    EXPECT_TRUE(log_.lines().empty());
}

// A file in the kit's own folder's place is not the kit's to remove: no folder of the layout
// can be made.
TEST_F(QXFileManagerTest, PreparationStopsAtTheFirstFolderItCannotMake) {
    // The root path itself is a file, so no folder below it can be made either.
    writeWithFolders(files_.rootPath(), "a file where the kit's folder belongs");
    EXPECT_FALSE(files_.prepareForNewLaunch());
    EXPECT_EQ(readFile(files_.rootPath()), "a file where the kit's folder belongs");
    EXPECT_TRUE(logged(log_, "[FileManager] Unable to create directory "));
    // One line only: the manager stops at the root and does not try the folders beneath it.
    EXPECT_EQ(log_.lines().size(), 1u) << "processing and prepared are not tried";
}

// What stands where a folder of the layout belongs and is no folder holds no report: it makes
// way, unfollowed, so that one stray file does not end crash reporting for every later run.
TEST_F(QXFileManagerTest, PreparationReplacesWhatIsNoFolderAtAFoldersName) {
    // Lies inside the root, beside v3; its one file is what proves that nothing placed in the
    // cases was followed.
    const fs::path outside = files_.rootPath() / "outside";
    writeWithFolders(outside / "kept", "kept");
    struct Case {
        const char* what;
        // A pointer to the accessor that names the folder the stray entry takes the place of.
        fs::path (QXFileManager::*folder)() const;
        std::function<void(const fs::path&)> place;
    };
    const Case cases[] = {
        {"a file at active", &QXFileManager::activePath,
         [](const fs::path& at) { writeWithFolders(at, "x"); }},
        {"a named pipe at processing", &QXFileManager::processingPath,
         [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a link to a file at prepared", &QXFileManager::preparedPath,
         [&](const fs::path& at) { fs::create_symlink(outside / "kept", at); }},
        {"a link to a folder at processing", &QXFileManager::processingPath,
         [&](const fs::path& at) { fs::create_directory_symlink(outside, at); }},
        {"a dangling link at active", &QXFileManager::activePath,
         [&](const fs::path& at) { fs::create_symlink(outside / "gone", at); }},
        {"a file at v3", &QXFileManager::structurePath,
         [](const fs::path& at) { writeWithFolders(at, "x"); }},
    };
    // The three folders a run's reports pass through; each case starts with all of them freshly
    // made and empty.
    const fs::path folders[] = {files_.activePath(), files_.processingPath(),
                                files_.preparedPath()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::path& folder : folders) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        // Calls the accessor the case picked on this manager.
        const fs::path at = (files_.*c.folder)();
        // Removes a folder and its contents, or a link without following it, so the stray entry is
        // the only thing at that name.
        fs::remove_all(at);
        c.place(at);
        EXPECT_TRUE(files_.prepareForNewLaunch());
        for (const fs::path& folder : folders)
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder))) << folder;
        // The link to outside at processing went without the manager removing what it pointed at.
        EXPECT_EQ(tree(outside), (std::map<std::string, std::string>{{"kept", "kept"}}));
    }
}

// Inside the kit's folder no folder is reached through a link: the run's report would be
// written wherever it points. The link goes (what it points at stays) and the folder is made.
TEST_F(QXFileManagerTest, NoFolderOfTheLayoutIsReachedThroughALink) {
    // Beside the root, outside everything the manager owns; a report written there would leave its
    // tree.
    const fs::path outside = files_.rootPath().parent_path() / "outside-of-the-tree";
    struct Case {
        const char* what;
        fs::path at;
        fs::path target;
    };
    const Case cases[] = {
        {"a link to a folder at v3", files_.structurePath(), outside},
        {"a dangling link at v3", files_.structurePath(), outside / "gone"},
        {"a link to a folder at the run's folder", files_.activePath() / "RUN", outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from no tree at all and a fresh outside folder holding one file.
        fs::remove_all(files_.rootPath());
        fs::remove_all(outside);
        writeWithFolders(outside / "kept", "kept");
        // Only the link's parents are made; the link itself takes the folder's name.
        fs::create_directories(c.at.parent_path());
        fs::create_symlink(c.target, c.at);
        log_.clear();
        EXPECT_TRUE(files_.prepareForNewLaunch());
        // The run folder is made after preparation, and in the last case a link already stands at
        // its name.
        const auto run = files_.setupNewPathForExecutionIdentifier("RUN");
        ASSERT_TRUE(run);
        for (const fs::path& folder : {files_.structurePath(), files_.activePath(), *run})
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder))) << folder;
        EXPECT_EQ(tree(outside), (std::map<std::string, std::string>{{"kept", "kept"}}));
        // The log names the link that was removed, so a user can see what went.
        EXPECT_TRUE(logged(log_, "[FileManager] Removed '" + c.at.string() + "'"));
    }
    fs::remove_all(outside);
}

// A link to itself where a folder belongs resolves nowhere ("Too many levels of symbolic
// links"); it was taken for a missing folder, and the check after the failed mkdir threw out of
// the kit's start, aborting the program at every launch. Inside the tree it makes way like any
// link; at the root or above, the user's, the kit says it cannot make its folder and stops.
TEST_F(QXFileManagerTest, ALoopWhereAFolderBelongsNeverThrows) {
    struct Case {
        const char* what;
        fs::path at;
        bool made;
        fs::path root;
    };
    const fs::path root = files_.rootPath();
    // The last case's root lies one level further down, so that the loop is the test's own.
    const fs::path holder = root.parent_path() / "holder";
    const Case cases[] = {
        {"at v3", files_.structurePath(), true, root},
        {"at active", files_.activePath(), true, root},
        {"at processing", files_.processingPath(), true, root},
        {"at prepared", files_.preparedPath(), true, root},
        {"at the root", root, false, root},
        {"at the folder holding the root", holder, false, holder / "root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A manager of the case's own, so the last case's root lies under the holder and not under
        // the fixture's root.
        QXFileManager files(c.root);
        fs::remove_all(root);
        fs::remove_all(holder);
        fs::create_directories(c.at.parent_path());
        // A link named after itself: every lookup through it fails with ELOOP rather than ENOENT.
        fs::create_symlink(c.at, c.at);
        log_.clear();
        bool prepared = false;
        // The assignment sits inside the macro so the result is kept for the check below once no
        // exception came out.
        ASSERT_NO_THROW(prepared = files.prepareForNewLaunch());
        EXPECT_EQ(prepared, c.made);
        // Inside the tree: all four folders are real, a run folder can be made, and the link's
        // removal is logged.
        if (c.made) {
            for (const fs::path& folder : {files.structurePath(), files.activePath(),
                                           files.processingPath(), files.preparedPath()})
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder))) << folder;
            const auto run = files.setupNewPathForExecutionIdentifier("RUN");
            ASSERT_TRUE(run);
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(*run)));
            EXPECT_TRUE(logged(log_, "[FileManager] Removed '" + c.at.string() + "'"));
        } else {
            // At or above the root the link is the user's, and it is left alone.
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(c.at))) << "the user's link stays";
            EXPECT_TRUE(logged(log_, "[FileManager] Unable to create directory '"));
            // The failure line carries the system's text for ELOOP, so the log tells why the
            // folder could not be made.
            bool said = false;
            for (const auto& line : log_.lines())
                said = said || line.find("Too many levels of symbolic links") != std::string::npos;
            EXPECT_TRUE(said);
        }
    }
    fs::remove_all(holder);
}

TEST_F(QXFileManagerTest, ARunsFolderIsMadeOnlyForAPlainName) {
    ASSERT_TRUE(files_.prepareForNewLaunch());
    // A name of letters and digits makes a folder directly under active.
    const auto path = files_.setupNewPathForExecutionIdentifier("0A1B2C");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, files_.activePath() / "0A1B2C");
    EXPECT_TRUE(fs::is_directory(*path));
    // Empty, dot names and anything with a separator would name active itself, its parent or a
    // folder elsewhere; none of them makes a folder.
    for (const std::string bad : {"", ".", "..", "../escape", "a/b"}) {
        EXPECT_FALSE(files_.setupNewPathForExecutionIdentifier(bad)) << bad;
    }
    // The refused names left nothing behind in active.
    EXPECT_EQ(fileNames(files_.activePathContents()), std::vector<std::string>{"0A1B2C"});
    // "../escape" relative to active would have landed beside it in v3.
    EXPECT_FALSE(fs::exists(files_.structurePath() / "escape"));
}

TEST_F(QXFileManagerTest, TheLegacyLayoutGoesBeforeTheNewOneIsPrepared) {
    // A "sendable" entry at the root is what marks the legacy layout.
    writeWithFolders(files_.rootPath() / "sendable" / "old.report", "old");
    // An earlier run's records under v3 are gone from the tree below too: the legacy removal takes
    // the root as a whole.
    writeWithFolders(files_.activePath() / "earlier" / "signal.qxrecord", "earlier run");
    // Preparation both removes the legacy layout and makes the new one.
    ASSERT_TRUE(files_.prepareForNewLaunch());
    const auto run = files_.setupNewPathForExecutionIdentifier("current");
    ASSERT_TRUE(run);
    writeWithFolders(*run / "metadata.qxrecord", "this run");
    // The line names the root whose legacy structure went.
    EXPECT_TRUE(log_.contains("[Quellix:FileManager] Removed legacy structure at " +
                              files_.rootPath().string()));
    // The removal the start queued runs afterwards and finds nothing left to remove.
    log_.clear();
    // Called again without a marker, it removes nothing and logs nothing.
    files_.removeLegacyDirectories();
    auto listed = tree(files_.rootPath());
    // The run's mark holds process details that change every run, so it is checked for and taken
    // out before the tree is compared; erase returns 1 only when it was there.
    EXPECT_EQ(listed.erase("v3/active/current/" + std::string(QXFileManager::kRunMarkName)), 1u)
        << "the run names its process in its folder";
    // Pending is absent and the earlier run's folder gone; only this run's folder and the three
    // folders remain.
    EXPECT_EQ(listed, (std::map<std::string, std::string>{
                          {"v3", "/"},
                          {"v3/active", "/"},
                          {"v3/active/current", "/"},
                          {"v3/active/current/metadata.qxrecord", "this run"},
                          {"v3/prepared", "/"},
                          {"v3/processing", "/"}}));
    EXPECT_TRUE(log_.lines().empty());
}

// Twenty rounds, each from a fresh tree, to give the two threads different interleavings.
TEST_F(QXFileManagerTest, TheQueuedRemovalAndThePreparationRaceWithoutLosingTheRun) {
    // However the two interleave, the current run's folder is there when both are done.
    for (int round = 0; round < 20; ++round) {
        fs::remove_all(files_.rootPath());
        // An empty file named "sendable" is a marker too.
        writeWithFolders(files_.rootPath() / "sendable", "");
        // The queued removal runs on its own thread while this one prepares and sets up the run.
        std::thread queued([&] { files_.removeLegacyDirectories(); });
        const bool prepared = files_.prepareForNewLaunch();
        const auto run = files_.setupNewPathForExecutionIdentifier("current");
        queued.join();
        EXPECT_TRUE(prepared);
        ASSERT_TRUE(run);
        EXPECT_TRUE(fs::is_directory(*run)) << round;
        EXPECT_TRUE(fs::is_directory(files_.preparedPath())) << round;
        // Whichever ran first, the marker is gone and the new layout is whole.
        EXPECT_FALSE(fs::exists(files_.rootPath() / "sendable")) << round;
    }
}

// Both the data under v3 and a name that only starts like the marker stay when the marker itself
// is missing.
TEST_F(QXFileManagerTest, WithoutTheLegacyMarkerNothingIsRemoved) {
    writeWithFolders(files_.activePath() / "run" / "signal.qxrecord", "x");
    writeWithFolders(files_.rootPath() / "sendable-not" / "f", "y");
    files_.removeLegacyDirectories();
    EXPECT_EQ(readFile(files_.activePath() / "run" / "signal.qxrecord"), "x");
    EXPECT_EQ(readFile(files_.rootPath() / "sendable-not" / "f"), "y");
    EXPECT_TRUE(log_.lines().empty());
}

// Entries whose name starts with a dot are left out, whether files or folders.
TEST_F(QXFileManagerTest, ListingsLeaveOutHiddenNamesAndGiveExtensions) {
    const fs::path folder = files_.processingPath() / "run";
    // The extension is what follows the last dot: "archive.tar.gz" gives "gz", "trailing." and
    // "noextension" give "".
    for (const char* name :
         {"signal.qxrecord", "signal.qxrecord.symbolicated", "archive.tar.gz", "noextension",
          "trailing.", ".hidden", ".hidden.qxrecord"}) {
        writeWithFolders(folder / name, name);
    }
    fs::create_directories(folder / "sub.dir");
    fs::create_directories(folder / ".dir");
    std::vector<std::pair<std::string, std::string>> seen;
    // Each visible entry comes with its full path and its extension, in order of name.
    files_.enumerateFilesInDirectory(folder, [&](const fs::path& path, const std::string& ext) {
        EXPECT_EQ(path.parent_path(), folder);
        seen.emplace_back(path.filename().string(), ext);
    });
    // "sub.dir" shows that folders are listed like files and get an extension by the same rule.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"archive.tar.gz", "gz"},
                        {"noextension", ""},
                        {"signal.qxrecord", "qxrecord"},
                        {"signal.qxrecord.symbolicated", "symbolicated"},
                        {"sub.dir", "dir"},
                        {"trailing.", ""},
                    }));
    EXPECT_EQ(fileNames(files_.contentsOfDirectory(folder)),
              (std::vector<std::string>{"archive.tar.gz", "noextension", "signal.qxrecord",
                                        "signal.qxrecord.symbolicated", "sub.dir", "trailing."}));
    // A missing folder lists as empty.
    EXPECT_TRUE(files_.contentsOfDirectory(files_.rootPath() / "missing").empty());
    seen.clear();
    files_.enumerateFilesInDirectory(folder / "signal.qxrecord",
                                     [&](const fs::path& p, const std::string& e) {
                                         seen.emplace_back(p.string(), e);
                                     });
    // Given a file, the enumeration calls the block not once.
    EXPECT_TRUE(seen.empty()) << "a file is no folder to list";
}

TEST_F(QXFileManagerTest, FolderListingsAndEnumerationsOfTheLayout) {
    writeWithFolders(files_.activePath() / "b" / "x", "");
    // Written after "b", so the sorted listing is checked and not the order of creation.
    writeWithFolders(files_.activePath() / "a" / "x", "");
    writeWithFolders(files_.processingPath() / "p" / "x", "");
    writeWithFolders(files_.preparedPath() / "B1.multipartmime", "");
    // A hidden package in prepared is left out of both its listing and its enumeration.
    writeWithFolders(files_.preparedPath() / ".B0.multipartmime", "");
    EXPECT_EQ(fileNames(files_.activePathContents()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(fileNames(files_.processingPathContents()), std::vector<std::string>{"p"});
    EXPECT_EQ(fileNames(files_.preparedPathContents()),
              std::vector<std::string>{"B1.multipartmime"});
    std::vector<std::string> active, prepared;
    files_.enumerateFilesInActiveDirectoryUsingBlock(
        [&](const fs::path& p, const std::string&) { active.push_back(p.string()); });
    files_.enumerateFilesInPreparedDirectoryUsingBlock(
        [&](const fs::path& p, const std::string& e) { prepared.push_back(e + ":" + p.string()); });
    EXPECT_EQ(active, (std::vector<std::string>{(files_.activePath() / "a").string(),
                                                (files_.activePath() / "b").string()}));
    EXPECT_EQ(prepared, std::vector<std::string>{
                            "multipartmime:" + (files_.preparedPath() / "B1.multipartmime").string()});
}

// Every visible entry in processing is opened as a report; a hidden one is not visited at all.
TEST_F(QXFileManagerTest, ReportsInProcessingAreOpenedOnEachVisibleEntry) {
    writeWithFolders(files_.processingPath() / "A" / "metadata.qxrecord",
                     "{\"identity\":{\"session_id\":\"session-a\"}}\n");
    writeWithFolders(files_.processingPath() / "B" / "errors_a.qxrecord", "{\"error\":{}}\n");
    writeWithFolders(files_.processingPath() / ".C" / "metadata.qxrecord",
                     "{\"identity\":{\"session_id\":\"session-c\"}}\n");
    std::vector<std::pair<std::string, std::string>> seen;
    files_.enumerateReportsInProcessingDirectoryUsingBlock(
        [&](const std::shared_ptr<QXInternalReport>& report, const fs::path& path) {
            // B has no metadata record, so the block gets an empty pointer for it rather than
            // being skipped; A's identifier is the session_id its metadata holds.
            seen.emplace_back(path.filename().string(), report ? report->identifier() : "none");
            if (report) {
                // The report knows the folder it was opened from.
                EXPECT_EQ(report->path(), path);
            }
        });
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"A", "session-a"},
                                                                      {"B", "none"}}));
}

TEST_F(QXFileManagerTest, MovingOneItem) {
    writeWithFolders(files_.activePath() / "run" / "signal.qxrecord", "crash");
    fs::create_directories(files_.processingPath());
    // The destination is the folder the item goes into; the item keeps its own name there.
    EXPECT_TRUE(files_.moveItemAtPath(files_.activePath() / "run", files_.processingPath()));
    EXPECT_EQ(readFile(files_.processingPath() / "run" / "signal.qxrecord"), "crash");
    EXPECT_FALSE(fs::exists(files_.activePath() / "run"));
    // A trailing separator names the same folder.
    EXPECT_TRUE(files_.moveItemAtPath(files_.processingPath() / "run/", files_.activePath()));
    EXPECT_TRUE(fs::exists(files_.activePath() / "run" / "signal.qxrecord"));
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(QXFileManagerTest, AMoveNeverReplacesWhatIsThere) {
    struct Case {
        const char* what;
        bool sourceIsFolder;
        bool targetIsFolder;
    };
    // All four pairings of file and folder at the source and at the target's name.
    for (const Case c : {Case{"file over file", false, false}, {"folder over folder", true, true},
                         {"file over folder", false, true}, {"folder over file", true, false}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(files_.rootPath());
        const fs::path from = files_.activePath() / "item";
        const fs::path to = files_.processingPath() / "item";
        c.sourceIsFolder ? writeWithFolders(from / "inside", "new") : writeWithFolders(from, "new");
        // An empty folder is what a plain rename would silently replace.
        c.targetIsFolder ? (void)fs::create_directories(to) : writeWithFolders(to, "old");
        log_.clear();
        // The move fails with a logged reason and leaves both sides as they were.
        EXPECT_FALSE(files_.moveItemAtPath(from, files_.processingPath()));
        EXPECT_TRUE(logged(log_, "[FileManager] Failed to move file: "));
        EXPECT_EQ(readFile(c.sourceIsFolder ? from / "inside" : from), "new");
        if (c.targetIsFolder) {
            EXPECT_TRUE(fs::is_directory(to));
            EXPECT_TRUE(fs::is_empty(to));
        } else {
            EXPECT_EQ(readFile(to), "old");
        }
    }
}

TEST_F(QXFileManagerTest, AMoveWithoutItemOrDestinationOrSourceFails) {
    const fs::path folder = files_.processingPath();
    fs::create_directories(folder);
    writeWithFolders(files_.activePath() / "x", "x");
    // An empty source or destination is refused before any file is touched; a missing source or
    // destination folder fails at the move itself with the system's reason.
    const std::vector<std::tuple<fs::path, fs::path, std::string>> cases = {
        {fs::path(), folder, "[FileManager] Failed to move file, inputs invalid"},
        {files_.activePath() / "x", fs::path(), "[FileManager] Failed to move file, inputs invalid"},
        {files_.activePath() / "missing", folder, "[FileManager] Failed to move file: "},
        {files_.activePath() / "x", files_.rootPath() / "no-such-folder",
         "[FileManager] Failed to move file: "},
    };
    for (const auto& [item, destination, line] : cases) {
        log_.clear();
        EXPECT_FALSE(files_.moveItemAtPath(item, destination)) << item << " -> " << destination;
        EXPECT_TRUE(logged(log_, line)) << item << " -> " << destination;
    }
    // None of the failed moves took the one real source file.
    EXPECT_EQ(readFile(files_.activePath() / "x"), "x");
}

TEST_F(QXFileManagerTest, AMoveToAnotherFileSystemCopiesWhole) {
    // A memory-backed file system on another device than the caches folder, when the machine has
    // one.
    const fs::path shm = "/dev/shm";
    struct stat a {}, b {};
    // Same device numbers mean a rename would do, and then there is nothing to test.
    if (stat(shm.c_str(), &a) != 0 || stat(Folders::cacheHome().c_str(), &b) != 0 ||
        a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system to move from";
    }
    // The process id keeps concurrent test runs from sharing a source folder.
    const fs::path source = shm / ("qxfm-" + std::to_string(getpid()));
    writeWithFolders(source / "signal.qxrecord", "crash");
    writeWithFolders(source / "sub" / "deep", "deep");
    fs::create_directories(files_.processingPath());
    // rename fails with EXDEV across devices; the tree is copied whole, subfolder included, and
    // the source then removed.
    EXPECT_TRUE(files_.moveItemAtPath(source, files_.processingPath()));
    const fs::path moved = files_.processingPath() / source.filename();
    EXPECT_EQ(tree(moved), (std::map<std::string, std::string>{
                               {"signal.qxrecord", "crash"}, {"sub", "/"}, {"sub/deep", "deep"}}));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(fileNames(files_.processingPathContents()),
              std::vector<std::string>{source.filename().string()});
    // Removes the source in case the move left it.
    fs::remove_all(source);
}

TEST_F(QXFileManagerTest, MovingAllStopsAtTheFirstFailure) {
    // Pending entries are taken in order of name; ".hidden" is never among them.
    for (const char* name : {"a", "b", "c", ".hidden"})
        writeWithFolders(files_.pendingPath() / name, name);
    writeWithFolders(files_.processingPath() / "b", "already there");
    // "a" moves; "b" meets an existing "b" and stops the whole move, so "c" is not tried.
    EXPECT_FALSE(files_.movePendingToProcessing());
    EXPECT_EQ(tree(files_.pendingPath()),
              (std::map<std::string, std::string>{{".hidden", ".hidden"}, {"b", "b"}, {"c", "c"}}));
    EXPECT_EQ(tree(files_.processingPath()),
              (std::map<std::string, std::string>{{"a", "a"}, {"b", "already there"}}));

    // With the obstacle gone, the rest move and the hidden entry still stays in pending.
    fs::remove(files_.processingPath() / "b");
    EXPECT_TRUE(files_.movePendingToProcessing());
    EXPECT_EQ(fileNames(files_.processingPathContents()),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(fs::exists(files_.pendingPath() / ".hidden"));
    fs::create_directories(files_.preparedPath());
    EXPECT_TRUE(files_.moveProcessingContentsToPrepared());
    EXPECT_EQ(fileNames(files_.preparedPathContents()), (std::vector<std::string>{"a", "b", "c"}));
    // A source folder that does not exist has nothing to move, which counts as success.
    EXPECT_TRUE(files_.moveItemsFromDirectory(files_.rootPath() / "missing", files_.activePath()));
}

TEST_F(QXFileManagerTest, RemovingOneItem) {
    writeWithFolders(files_.activePath() / "run" / "deep" / "file", "x");
    writeWithFolders(files_.activePath() / "single", "x");
    struct Case {
        fs::path path;
        bool removed;
        std::string line;
    };
    // Order matters: "run" is removed whole, deep subfolders included, and removing it a second
    // time then fails with a logged reason.
    const Case cases[] = {
        {files_.activePath() / "single", true, ""},
        {files_.activePath() / "run", true, ""},
        {fs::path(), false, "[FileManager] Failed to remove file '' : "},
        {files_.activePath() / "run", false,
         "[FileManager] Failed to remove file '" + (files_.activePath() / "run").string() +
             "' : "},
    };
    for (const auto& c : cases) {
        log_.clear();
        EXPECT_EQ(files_.removeItemAtPath(c.path), c.removed) << c.path;
        // A removal that works logs nothing.
        if (c.line.empty()) {
            EXPECT_TRUE(log_.lines().empty()) << c.path;
        } else {
            EXPECT_TRUE(logged(log_, c.line)) << c.path;
        }
        // Whatever the outcome, none of the paths exists afterwards.
        EXPECT_FALSE(fs::exists(c.path)) << c.path;
    }
    EXPECT_TRUE(fs::is_empty(files_.activePath()));
}

TEST_F(QXFileManagerTest, EmptyingAllFoldersKeepsHiddenEntriesAndToleratesMissingOnes) {
    // Each folder gets a visible folder, a visible file and a hidden file.
    for (const auto& folder : {files_.activePath(), files_.processingPath(), files_.preparedPath()}) {
        writeWithFolders(folder / "visible" / "file", "x");
        writeWithFolders(folder / "file.multipartmime", "x");
        writeWithFolders(folder / ".keep", "k");
    }
    // Pending was never made, and its absence must not fail the removal.
    ASSERT_FALSE(fs::exists(files_.pendingPath()));
    // Every visible entry goes, a nested folder with its contents included, in all the folders.
    EXPECT_TRUE(files_.removeContentsOfAllPaths());
    for (const auto& folder : {files_.activePath(), files_.processingPath(), files_.preparedPath()}) {
        EXPECT_EQ(tree(folder), (std::map<std::string, std::string>{{".keep", "k"}})) << folder;
    }
    EXPECT_TRUE(log_.lines().empty());
    // A missing folder is empty already.
    EXPECT_TRUE(files_.removeContentsOfDirectoryAtPath(files_.rootPath() / "missing"));

    writeWithFolders(files_.pendingPath() / "p", "");
    writeWithFolders(files_.processingPath() / "q", "");
    // Each single-folder removal touches its own folder only: processing's "q" outlives pending's
    // removal.
    EXPECT_TRUE(files_.removeContentsOfPendingPath());
    EXPECT_TRUE(fs::is_empty(files_.pendingPath()));
    EXPECT_TRUE(fs::exists(files_.processingPath() / "q"));
    EXPECT_TRUE(files_.removeContentsOfProcessingPath());
    EXPECT_FALSE(fs::exists(files_.processingPath() / "q"));
}

// The names of what is found in the layout's folders go into the log: one with a line break
// and terminal escapes forged lines of it and cleared the terminal. Each stands escaped, as a
// report's identifier does, in the one line that speaks of it.
TEST_F(QXFileManagerTest, NamesFoundInTheFoldersAreEscapedInTheLog) {
    // Holds a line break, a forged log prefix, a carriage return and a terminal escape sequence.
    const std::string forged = "x\n[FileManager] forged\r\x1b[2J";
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string start;  // of the one line
    };
    // Descriptors kept open until the end, so the lock taken on the item still holds while the
    // removal runs.
    std::vector<int> held;
    const Case cases[] = {
        {"a half package",
         [&] {
             // A hidden ".<name>.multipartmime" in prepared is a half package, and preparation
             // removes it.
             writeWithFolders(files_.preparedPath() / ("." + forged + ".multipartmime"), "half");
             ASSERT_TRUE(files_.prepareForNewLaunch());
         },
         "[FileManager] Removed the half package '"},
        {"an item another run holds",
         [&] {
             const fs::path item = files_.processingPath() / forged;
             fs::create_directories(item);
             // An exclusive lock on the folder is what marks it as held by another run, so the
             // removal leaves it and says so.
             held.push_back(::open(item.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
             ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0);
             files_.removeContentsOfAllPaths();
         },
         "[FileManager] Leaving '"},
        {"an item gone before its removal",
         [&] { EXPECT_FALSE(files_.removeItemAtPath(files_.activePath() / forged)); },
         "[FileManager] Failed to remove file '"},
        {"an item whose move fails",
         [&] {
             writeWithFolders(files_.pendingPath() / forged, "a");
             // A folder already stands in processing at the same name, so moving pending's file
             // there fails.
             writeWithFolders(files_.processingPath() / forged / "b", "b");
             EXPECT_FALSE(files_.movePendingToProcessing());
         },
         "[FileManager] Failed to move file: '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        c.act();
        size_t said = 0;
        for (const auto& line : log_.lines()) {
            // logText shows a line with its control bytes escaped, so the failure message itself
            // cannot break the output.
            EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << logText(line);
            // Counts lines that start with the case's text and name the escaped form of the name.
            if (line.rfind(c.start, 0) == 0 && line.find(logText(forged)) != std::string::npos)
                ++said;
        }
        // Exactly one line speaks of the name: not none, and not one per control byte.
        EXPECT_EQ(said, 1u);
    }
    for (int fd : held) ::close(fd);
}

// A package is made under a name of its own and claimed before it takes the name of a half
// package, so that a launch starting in between does not sweep it as a dead run's. One that
// still has that name a minute on belongs to a run that died in between, unless it is held.
TEST_F(QXFileManagerTest, APackageBeingMadeOutlastsTheSweepUntilItIsOldAndNobodysHeld) {
    struct Case {
        const char* what;
        int ageSeconds;
        bool held;
        bool stays;
    };
    const Case cases[] = {
        {"just made, not yet claimed", 0, false, true},
        {"made 50 s ago", 50, false, true},
        {"left two minutes ago", 120, false, false},
        {"two minutes old and held", 120, true, true},
        // Dated ahead after the clock was set back: no run is making it now either.
        {"dated 30 s ahead", -30, false, true},
        {"dated an hour ahead", -3600, false, false},
        {"dated an hour ahead and held", -3600, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Hidden like a half package, and carrying the suffix of a package not yet claimed.
        const fs::path path = files_.preparedPath() /
                              (std::string(".B.multipartmime") +
                               QXFileManager::kClaimingPackageSuffix);
        writeWithFolders(path, "half");
        // A negative age dates the file ahead of now, as a clock set back would leave it.
        const auto then = fs::file_time_type::clock::now() - std::chrono::seconds(c.ageSeconds);
        // Across the cases, the file stays when 50 s old or 30 s ahead and goes when 120 s old or
        // an hour ahead.
        fs::last_write_time(path, then);
        int fd = -1;
        if (c.held) {
            // An exclusive lock keeps the file whatever its date.
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        }
        // The sweep runs as part of preparation.
        ASSERT_TRUE(files_.prepareForNewLaunch());
        EXPECT_EQ(fs::exists(path), c.stays);
        if (fd >= 0) ::close(fd);
        // Each case writes the same name fresh, so nothing of one case carries into the next.
        fs::remove(path);
    }
}

TEST_F(QXFileManagerTest, CreatingFolders) {
    const fs::path deep = files_.rootPath() / "a" / "b" / "c";
    // Every missing parent is made, three levels here.
    EXPECT_TRUE(files_.createDirectoryAtPath(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(files_.createDirectoryAtPath(deep)) << "an existing folder is fine";
    writeWithFolders(files_.rootPath() / "file", "x");
    // A file at the name, a file at a parent and an empty path each fail with a logged reason.
    for (const fs::path& bad : {files_.rootPath() / "file", files_.rootPath() / "file" / "below",
                                fs::path()}) {
        log_.clear();
        EXPECT_FALSE(files_.createDirectoryAtPath(bad)) << bad;
        EXPECT_TRUE(logged(log_, "[FileManager] Unable to create directory ")) << bad;
    }
    // The file in the way is left as it was.
    EXPECT_EQ(readFile(files_.rootPath() / "file"), "x");
}

TEST_F(QXFileManagerTest, FileSizes) {
    writeWithFolders(files_.preparedPath() / "B.multipartmime", std::string(12345, 'x'));
    writeWithFolders(files_.preparedPath() / "empty", "");
    // The result compares equal to the byte count and is false when the size cannot be read; an
    // empty file gives 0, which is not a failure.
    EXPECT_EQ(files_.fileSizeAtPath(files_.preparedPath() / "B.multipartmime"), 12345u);
    EXPECT_EQ(files_.fileSizeAtPath(files_.preparedPath() / "empty"), 0u);
    EXPECT_TRUE(log_.lines().empty());
    for (const fs::path& bad : {files_.preparedPath() / "missing", fs::path()}) {
        log_.clear();
        EXPECT_FALSE(files_.fileSizeAtPath(bad)) << bad;
        // A missing file and an empty path both fail, with their own log prefix.
        EXPECT_TRUE(logged(log_, "[Client] Unable to read file size: ")) << bad;
    }
}

// A program may close every descriptor it did not open itself (close_range, closefrom), the
// one holding its run's lock too: another copy then took the folder for an earlier run's. The
// run still marks the folder by naming its process there; a name that no live process answers
// to (one that ended, a zombie not yet reaped, another boot, another start at the same id, this
// process once no run of it has the folder) marks nothing, and a run's own folder is not held.
TEST_F(QXFileManagerTest, ARunThatClosedItsLocksDescriptorStillMarksItsFolder) {
    ASSERT_TRUE(files_.prepareForNewLaunch());
    const auto run = files_.setupNewPathForExecutionIdentifier("running");
    ASSERT_TRUE(run);
    std::vector<int> locks;
    // Each entry under /proc/self/fd is a link to what that descriptor has open; exactly one
    // points at the run's folder, which is the lock.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) == *run)
            locks.push_back(std::stoi(entry.path().filename().string()));
    }
    ASSERT_EQ(locks.size(), 1u);
    // As close_range does; the number is taken again at once, so nothing else gets it while
    // the manager still holds it.
    const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // dup2 closes the lock's open file and puts /dev/null in its place, so the lock is released
    // while the number stays taken.
    ASSERT_EQ(::dup2(placeholder, locks[0]), locks[0]);
    ::close(placeholder);

    // A second manager over the same root, as another copy of the program would have.
    QXFileManager other(files_.rootPath());
    EXPECT_TRUE(other.isFolderOfARunStillGoing(*run));
    // The manager that made the run does not count its own folder as another run's.
    EXPECT_FALSE(files_.isFolderOfARunStillGoing(*run)) << "the run's own";
    // The other copy's removal leaves the run's folder because its mark names this live process.
    other.removeContentsOfAllPaths();
    EXPECT_TRUE(fs::is_directory(*run)) << "reporting turned off in the other copy";

    const std::string mark = readFile(*run / QXFileManager::kRunMarkName);
    std::istringstream fields(mark);
    std::string pid, start, boot;
    // The mark is three fields separated by white space, read here as pid, start and boot.
    ASSERT_TRUE(fields >> pid >> start >> boot) << mark;
    // The forked process exits at once and is reaped, so its id names no live process.
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    // Flips the boot field's last character, so it differs in exactly one place.
    const std::string otherBoot =
        boot.substr(0, boot.size() - 1) + (boot.back() == '0' ? "1" : "0");
    // An ended process, a start one later, another boot, and a mark that does not parse; none of
    // them holds the folder.
    for (const std::string& stale :
         {std::to_string(ended) + " " + start + " " + boot + "\n",
          pid + " " + std::to_string(std::stoull(start) + 1) + " " + boot + "\n",
          pid + " " + start + " " + otherBoot + "\n", std::string("not a process\n")}) {
        SCOPED_TRACE(stale);
        writeWithFolders(*run / QXFileManager::kRunMarkName, stale);
        EXPECT_FALSE(other.isFolderOfARunStillGoing(*run));
    }
    // This very process, as a program that replaced itself by exec() is: its id and start time
    // are the same, but no run of it has that folder any more.
    const fs::path beforeExec = files_.activePath() / "before-exec";
    // The exact mark of this live process, but in a folder no run of it set up.
    writeWithFolders(beforeExec / QXFileManager::kRunMarkName, mark);
    EXPECT_FALSE(other.isFolderOfARunStillGoing(beforeExec));

    // A run in a process of its own, its lock held as ever; killed, it is a zombie until its
    // parent reaps it, and its folder is no longer held.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Made on the heap and never destroyed, so the run it sets up stays as it is until the
        // process is killed.
        auto* files = new QXFileManager(files_.rootPath());
        const bool made = files->setupNewPathForExecutionIdentifier("child").has_value();
        (void)!write(ready[1], made ? "1" : "0", 1);
        // Waits for signals forever, so only the kill below ends it.
        for (;;) pause();
    }
    char made = 0;
    // Blocks until the child has answered.
    ASSERT_EQ(read(ready[0], &made, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    const fs::path childRun = files_.activePath() / "child";
    EXPECT_EQ(made, '1');
    // A live process with its lock held marks its folder.
    EXPECT_TRUE(other.isFolderOfARunStillGoing(childRun));
    kill(child, SIGKILL);
    bool zombie = false;
    // Polls for up to 500 times 10 ms; in /proc/<pid>/stat the state letter follows the closing
    // parenthesis of the command name, and Z is a zombie.
    for (int i = 0; i < 500 && !zombie; ++i) {
        const std::string stat = readFile("/proc/" + std::to_string(child) + "/stat");
        zombie = stat.find(") Z ") != std::string::npos;
        if (!zombie) usleep(10000);
    }
    EXPECT_TRUE(zombie);
    // Killed but not yet reaped, the child no longer holds its folder.
    EXPECT_FALSE(other.isFolderOfARunStillGoing(childRun));
    // Reaped last, so the zombie check above saw the process still unreaped.
    waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace wv
