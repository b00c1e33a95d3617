#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "platform/cloudkit/Backoff.h"
#include "platform/cloudkit/FolderBackend.h"
#include "platform/cloudkit/tests/CloudTestSupport.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/EachTest.h"
#include "platform/foundation/Log.h"
#include "platform/plist/Value.h"

namespace wv::ck {
namespace {

using testing::kA;
using testing::kContainer;

std::filesystem::path scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto path = std::filesystem::path(std::getenv("XDG_DATA_HOME")) /
                (std::string(info->test_suite_name()) + "_" + info->name());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void sql(const std::filesystem::path& path, const std::string& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// The names of the records `file` holds; none when it is not there.
std::set<std::string> recordNames(const std::filesystem::path& file) {
    std::set<std::string> names;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM records", -1, &s, nullptr);
        while (s && sqlite3_step(s) == SQLITE_ROW)
            names.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return names;
}

Record lessonLine(int64_t localID) {
    Record record("WVLessonStats");
    record.setObject("localID", localID);
    return record;
}

// A store of ours, made and closed, for the cases to spoil.
std::filesystem::path makeStore(const std::filesystem::path& folder) {
    const auto file = FolderBackend::fileInFolder(folder, kContainer);
    FolderBackend backend(file, kContainer);
    EXPECT_FALSE(backend.create());
    Record record("WVLessonStats");
    record.setObject("localID", int64_t(1));
    EXPECT_FALSE(backend.modifyRecords(kA, Scope::Private, {record}, {}).error);
    return file;
}

// Does to the files in one folder what the disk under it would: a read-only mount opens them
// only for reading and makes no new ones, a folder without write permission makes no new ones,
// a full disk takes no more bytes, in the store's log or in its shared index. Root, which runs
// these tests in CI, writes through chmod, and a test can mount nothing; SQLite meets the disk only
// through its file system layer, so that layer stands in for it. The default layer for the object's
// life: it must outlive every connection opened meanwhile.
class DiskUnder {
  public:
    enum class State { Fine, ReadOnlyMount, FolderNotWritable, Full };

    explicit DiskUnder(const std::filesystem::path& folder)
        : prefix_(std::filesystem::weakly_canonical(folder).string() + "/"),
          real_(sqlite3_vfs_find(nullptr)),
          vfs_(*real_) {
        vfs_.zName = "disk-under-test";
        vfs_.pAppData = this;
        vfs_.xOpen = &DiskUnder::open;
        sqlite3_vfs_register(&vfs_, 1);
        installed_ = this;
    }
    ~DiskUnder() {
        installed_ = nullptr;
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
    }
    DiskUnder(const DiskUnder&) = delete;
    DiskUnder& operator=(const DiskUnder&) = delete;

    void set(State state) { state_ = state; }
    // While it is Fine, the disk grows the files by `bytes` more in all, then takes no more
    // (a negative number: no end).
    void setRoom(int64_t bytes) { room_ = bytes; }

  private:
    struct Wrapped {
        sqlite3_io_methods methods;  // first: a file's methods lead back to the whole
        int (*write)(sqlite3_file*, const void*, int, sqlite3_int64);
        int (*mapShared)(sqlite3_file*, int, int, int, void volatile**) = nullptr;
    };

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                    int* outFlags) {
        auto& self = *static_cast<DiskUnder*>(vfs->pAppData);
        const bool ours = name && std::string(name).rfind(self.prefix_, 0) == 0;
        const State state = self.state_;
        if (ours && (state == State::ReadOnlyMount || state == State::FolderNotWritable) &&
            !std::filesystem::exists(name)) {
            file->pMethods = nullptr;
            return SQLITE_CANTOPEN;
        }
        if (ours && state == State::ReadOnlyMount && (flags & SQLITE_OPEN_READWRITE)) {
            flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
        }
        const int rc = self.real_->xOpen(self.real_, name, file, flags, outFlags);
        if (rc == SQLITE_OK && ours && file->pMethods) {
            // The store and its log are files of different kinds, each with its own methods.
            auto& wrapped = self.wrapped_[file->pMethods];
            if (!wrapped) {
                wrapped = std::make_unique<Wrapped>();
                wrapped->methods = *file->pMethods;
                wrapped->methods.xWrite = &DiskUnder::write;
                wrapped->write = file->pMethods->xWrite;
                if (file->pMethods->xShmMap) {
                    wrapped->methods.xShmMap = &DiskUnder::mapShared;
                    wrapped->mapShared = file->pMethods->xShmMap;
                }
            }
            file->pMethods = &wrapped->methods;
            self.names_[file] = name;
        }
        return rc;
    }

    static const Wrapped& methodsOf(sqlite3_file* file) {
        return *reinterpret_cast<const Wrapped*>(file->pMethods);
    }

    static int write(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
        if (installed_->state_ == State::Full) return SQLITE_FULL;
        if (const int64_t room = installed_->room_; room >= 0) {
            sqlite3_int64 size = 0;
            methodsOf(file).methods.xFileSize(file, &size);
            const int64_t growth = std::max<int64_t>(0, offset + amount - size);
            if (growth > room) return SQLITE_FULL;
            installed_->room_ = room - growth;
        }
        return methodsOf(file).write(file, bytes, amount, offset);
    }

    // The index is grown by writing to it, which fails as the system's disk does.
    static int mapShared(sqlite3_file* file, int region, int size, int extend,
                         void volatile** mapped) {
        if (installed_->state_ == State::Full && extend) {
            std::error_code ec;
            const auto has = std::filesystem::file_size(installed_->names_.at(file) + "-shm", ec);
            if (ec || has < uintmax_t(region + 1) * uintmax_t(size)) {
                errno = ENOSPC;
                return SQLITE_IOERR_SHMSIZE;
            }
        }
        return methodsOf(file).mapShared(file, region, size, extend, mapped);
    }

    static inline DiskUnder* installed_ = nullptr;

    std::string prefix_;
    sqlite3_vfs* real_;
    sqlite3_vfs vfs_;
    std::map<const sqlite3_io_methods*, std::unique_ptr<Wrapped>> wrapped_;
    std::map<const sqlite3_file*, std::string> names_;
    std::atomic<State> state_{State::Fine};
    std::atomic<int64_t> room_{-1};
};

// Files that are not this container's store: refused with a message naming the file and
// what is wrong, every call fails, and not one byte of the file changes, also when the file is
// looked at again after the wait.
TEST(FolderBackendTest, RefusesFilesThatAreNotItsStore) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> spoil;
        const char* message;
    };
    const Case cases[] = {
        {"empty", [](const auto& f) { writeAll(f, ""); }, "an empty file"},
        {"text", [](const auto& f) { writeAll(f, "these are my notes, not a database\n"); },
         "not an SQLite database"},
        {"truncated", [](const auto& f) { writeAll(f, readAll(f).substr(0, 2500)); },
         "damaged or truncated"},
        {"another program's",
         [](const auto& f) {
             std::filesystem::remove(f);
             sql(f,
                 "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
                 "INSERT INTO notes(body) VALUES('keep me');");
         },
         "another program's database"},
        {"newer schema", [](const auto& f) { sql(f, "PRAGMA user_version=2;"); },
         "schema version 2 is newer"},
        {"a damaged page",
         [](const auto& f) {
             // A table of one page whose cells point past its end: SQLite's check mostly names
             // such damage in a message of several lines (else the check's own read fails).
             sql(f,
                 "CREATE TABLE filler(b TEXT); WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL"
                 " SELECT x + 1 FROM n WHERE x < 8) INSERT INTO filler"
                 " SELECT printf('%.200c', 'a') FROM n;");
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(f.c_str(), &db), SQLITE_OK);
             sqlite3_stmt* page = nullptr;
             ASSERT_EQ(sqlite3_prepare_v2(db,
                                          "SELECT rootpage, (SELECT page_size FROM"
                                          " pragma_page_size) FROM sqlite_master"
                                          " WHERE name = 'filler'",
                                          -1, &page, nullptr),
                       SQLITE_OK);
             ASSERT_EQ(sqlite3_step(page), SQLITE_ROW);
             const int64_t root = sqlite3_column_int64(page, 0);
             const int64_t size = sqlite3_column_int64(page, 1);
             sqlite3_finalize(page);
             sqlite3_close(db);
             std::string bytes = readAll(f);
             bytes.replace(size_t((root - 1) * size + 8), 4, "\xff\xff\xff\xff");
             writeAll(f, bytes);
         },
         "damaged store ("},
        {"another container",
         [](const auto& f) {
             sql(f, "UPDATE meta SET value='iCloud.other' WHERE key='container';");
         },
         "holds container \"iCloud.other\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = makeStore(scratch() / c.what);
        c.spoil(file);
        std::filesystem::remove(file.string() + "-wal");
        std::filesystem::remove(file.string() + "-shm");
        const std::string before = readAll(file);

        FolderBackend backend(file, kContainer);
        ManualClock clock;
        backend.setClock([&] { return clock.now(); });
        LogCapture log;
        const auto error = backend.open();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), ErrorCode::BadContainer);
        EXPECT_NE(error->description().find(c.message), std::string::npos) << error->description();
        EXPECT_NE(error->description().find(file.string()), std::string::npos);
        EXPECT_EQ(error->description().find('\n'), std::string::npos) << "one line of the log";
        for (int look = 0; look < 3; ++look) {
            Record record("WVLessonStats");
            const auto modify = backend.modifyRecords(kA, Scope::Private, {record}, {});
            ASSERT_TRUE(modify.error);
            EXPECT_EQ(modify.error->code(), ErrorCode::BadContainer);
            EXPECT_TRUE(backend.fetchNotificationChanges(kA, std::nullopt, 0).error);
            EXPECT_EQ(backend.accountStatus(kA).status, AccountStatus::CouldNotDetermine);
            EXPECT_TRUE(backend.inspect("records").error);
            EXPECT_EQ(readAll(file), before);
            clock.advance(600);
        }
        EXPECT_EQ(log.lines().size(), 3u) << "one line each time the file is looked at";
    }
}

// SQLite opens the store's companions beside it and reads them. A pipe left in the shared folder
// in place of the write-ahead log held the installation's cloud thread in a read for good:
// nothing was synchronised again, with no word why. A companion that is not a file is refused
// like a store that is not one, at once, and left as it is.
TEST(FolderBackendTest, RefusesCompanionsThatAreNotFiles) {
    struct Case {
        const char* suffix;
        bool pipe;  // else a link to an endless device
    };
    for (const Case& c :
         {Case{"-wal", true}, Case{"-shm", true}, Case{"-journal", true}, Case{"-wal", false}}) {
        const std::string what = std::string(c.suffix) + (c.pipe ? " pipe" : " device");
        SCOPED_TRACE(what);
        const auto file = makeStore(scratch() / what);
        const std::filesystem::path companion = file.string() + c.suffix;
        std::filesystem::remove(companion);
        if (c.pipe)
            ASSERT_EQ(::mkfifo(companion.c_str(), 0600), 0);
        else
            std::filesystem::create_symlink("/dev/zero", companion);

        const auto opened = test::returnsWithin(5, [file] {
            LogCapture quiet;
            FolderBackend backend(file, kContainer);
            return backend.open();
        });
        if (!opened) {
            ADD_FAILURE() << "the open did not return";
            continue;
        }
        const auto& error = *opened;
        if (!error) {
            ADD_FAILURE() << "opened";
            continue;
        }
        EXPECT_EQ(error->code(), ErrorCode::BadContainer);
        EXPECT_NE(error->description().find(companion.string()), std::string::npos)
            << error->description();
        std::error_code ec;
        EXPECT_EQ(std::filesystem::symlink_status(companion, ec).type(),
                  c.pipe ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink);
    }
}

// A folder that is not there (a disk not mounted) is never made by an installation: the
// store it would make there is not the one the others use. Only create() (the container
// tool's) makes it, and an installation that waited then finds the store.
TEST(FolderBackendTest, AMissingFolderIsMadeOnlyByCreate) {
    const auto folder = scratch() / "unmounted" / "cloud";
    const auto file = FolderBackend::fileInFolder(folder, kContainer);
    FolderBackend waiting(file, kContainer);
    double now = 0;
    waiting.setClock([&] { return now; });
    LogCapture log;
    EXPECT_FALSE(waiting.open()) << "not a refusal: the disk may come back";
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("cloud folder " + folder.string() + " is missing"),
              std::string::npos)
        << log.lines()[0];
    const auto failed = waiting.modifyRecords(kA, Scope::Private, {Record("WVLessonStats")}, {});
    ASSERT_TRUE(failed.error);
    EXPECT_NE(failed.error->description().find(folder.string()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path()));

    FolderBackend tool(file, kContainer);
    ASSERT_FALSE(tool.create());
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    // Looked at again once the wait after the failure is over, not before.
    EXPECT_TRUE(waiting.modifyRecords(kA, Scope::Private, {Record("WVLessonStats")}, {}).error);
    now += 1.0;
    EXPECT_FALSE(waiting.modifyRecords(kA, Scope::Private, {Record("WVLessonStats")}, {}).error);
    EXPECT_EQ(waiting.identity(), tool.identity());
}

// What the learner is told about the folder's place must be what stands there, and the command
// it hands over must be one the shell takes whole: a file where the folder belongs is not
// "missing" (the tool's create cannot make a folder there), and a folder with blanks or quotes
// in its name is one word of the command. A link to a folder on a disk that is not mounted is
// missing, as the folder is. A folder the system cannot reach (a link that leads back to
// itself, a name it does not take, a folder above it that may not be searched) is no missing
// one either: making it cannot help, and it waits for someone to put it right.
TEST(FolderBackendTest, WhatStandsAtTheFoldersPlaceIsNamedAsItIs) {
    using Healing = Backoff::Healing;
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& folder)> place;
        const char* said;
        Healing healing = Healing::ByItself;
    };
    const Case cases[] = {
        {"a file", [](const auto& folder) { std::ofstream(folder) << "notes"; }, "is not a folder"},
        {"a link to a file",
         [](const auto& folder) {
             std::ofstream(folder.string() + ".txt") << "notes";
             std::filesystem::create_symlink(folder.string() + ".txt", folder);
         },
         "is not a folder"},
        {"a link to an unmounted disk",
         [](const auto& folder) {
             std::filesystem::create_symlink(folder.parent_path() / "media" / "cloud", folder);
         },
         "is missing"},
        {"nothing", [](const auto&) {}, "is missing"},
        {"a link to itself",
         [](const auto& folder) { std::filesystem::create_symlink(folder.filename(), folder); },
         "cannot be reached (", Healing::NeedsHelp},
        {"a folder under a link loop",
         [](const auto& folder) {
             std::filesystem::create_symlink("loop", folder.parent_path() / "loop");
             std::filesystem::create_symlink(folder.parent_path() / "loop" / "cloud", folder);
         },
         "cannot be reached (", Healing::NeedsHelp},
        {"a link to a name too long for the system",
         [](const auto& folder) { std::filesystem::create_symlink(std::string(300, 'n'), folder); },
         "cannot be reached (", Healing::NeedsHelp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto root = scratch() / c.what;
        const auto base = root / "it's my cloud";
        std::filesystem::create_directories(base);
        const auto folder = base / "cloud $HOME";
        c.place(folder);
        FolderBackend waiting(FolderBackend::fileInFolder(folder, kContainer), kContainer);
        LogCapture log;
        EXPECT_EQ(waiting.open().has_value(), c.healing == Healing::NeedsHelp)
            << "only what waits for someone is refused at the opening";
        ASSERT_EQ(log.lines().size(), 1u);
        const std::string line = log.lines()[0];
        EXPECT_NE(line.find("cloud folder " + folder.string() + " " + c.said), std::string::npos)
            << line;
        const auto failed =
            waiting.modifyRecords(kA, Scope::Private, {Record("WVLessonStats")}, {});
        ASSERT_TRUE(failed.error);
        EXPECT_EQ(Backoff::healingOf(failed.error), c.healing) << failed.error->description();
        if (std::string(c.said) == "is missing") {
            // The command in quotes, run by the shell, names the folder as one word.
            const auto from = line.find("\"wovanu-cloudctl --folder ");
            const auto to = line.find(" create\"", from);
            ASSERT_NE(from, std::string::npos) << line;
            ASSERT_NE(to, std::string::npos) << line;
            const auto word = line.substr(from + 26, to - from - 26);
            const auto printed = root / "printed";
            const std::string command = "printf %s " + word + " > '" + printed.string() + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            std::ifstream in(printed);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), folder.string());
        } else {
            EXPECT_EQ(line.find("create"), std::string::npos) << line;
        }
        std::error_code unreachable;
        EXPECT_FALSE(std::filesystem::is_directory(folder, unreachable));
    }
}

// The folder an installation has its store open in is moved aside, removed or replaced while it
// runs (a backup made by moving it and copying it back, the container made again with the
// container tool). Its lines went on into the file it had opened, where no installation
// started since looks: a save goes to the store at the path, or fails as missing and goes
// there once the folder is back; never into the file that left.
TEST(FolderBackendTest, AStoreMovedOrRemovedWhileOpenIsLookedForAtItsPath) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& folder, const std::filesystem::path& aside)>
            change;
        bool storeAtPath;  // else the folder is missing until the container tool makes it
    };
    const auto moveAside = [](const auto& folder, const auto& aside) {
        std::filesystem::rename(folder, aside);
    };
    const auto makeAgain = [](const auto& folder) {
        LogCapture quiet;
        FolderBackend tool(FolderBackend::fileInFolder(folder, kContainer), kContainer);
        EXPECT_FALSE(tool.create());
    };
    const Case cases[] = {
        {"moved aside, a copy put back",
         [&](const auto& folder, const auto& aside) {
             moveAside(folder, aside);
             std::filesystem::copy(aside, folder, std::filesystem::copy_options::recursive);
         },
         true},
        {"moved aside, made again",
         [&](const auto& folder, const auto& aside) {
             moveAside(folder, aside);
             makeAgain(folder);
         },
         true},
        {"removed, made again",
         [&](const auto& folder, const auto&) {
             std::filesystem::remove_all(folder);
             makeAgain(folder);
         },
         true},
        {"moved aside", moveAside, false},
        {"removed", [](const auto& folder, const auto&) { std::filesystem::remove_all(folder); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto root = scratch() / c.what;
        const auto folder = root / "cloud", aside = root / "cloud-old";
        const auto file = makeStore(folder);
        const auto moved = FolderBackend::fileInFolder(aside, kContainer);
        FolderBackend backend(file, kContainer);
        ManualClock clock;
        backend.setClock([&] { return clock.now(); });
        LogCapture quiet;
        ASSERT_FALSE(backend.open());
        ASSERT_FALSE(backend.modifyRecords(kA, Scope::Private, {lessonLine(2)}, {}).error);

        c.change(folder, aside);
        const Record later = lessonLine(3);
        const std::string name = later.recordID().recordName();
        const auto saved = backend.modifyRecords(kA, Scope::Private, {later}, {});
        if (!c.storeAtPath) {
            ASSERT_TRUE(saved.error) << "saved into the file that left";
            EXPECT_EQ(saved.error->code(), ErrorCode::ServiceUnavailable);
            EXPECT_NE(saved.error->description().find(folder.string() + " is missing"),
                      std::string::npos)
                << saved.error->description();
            makeAgain(folder);
            clock.advance(600);
            ASSERT_FALSE(backend.modifyRecords(kA, Scope::Private, {later}, {}).error);
        } else {
            ASSERT_FALSE(saved.error) << saved.error->description();
        }
        EXPECT_EQ(recordNames(file).count(name), 1u);
        EXPECT_EQ(recordNames(moved).count(name), 0u);
    }
}

// A store damaged in place while an installation has it open, then put right in place (the
// good bytes written back): the connection that met the damage stayed broken, and every call
// failed as a damaged store until the program was started again. The file is opened and checked
// anew, so the store put right is used in the same run.
TEST(FolderBackendTest, AStoreDamagedWhileOpenIsUsedOncePutRight) {
    const auto file = makeStore(scratch());
    FolderBackend backend(file, kContainer);
    ManualClock clock;
    backend.setClock([&] { return clock.now(); });
    LogCapture quiet;
    ASSERT_FALSE(backend.open());
    std::vector<Record> lines;
    for (int64_t localID = 10; localID < 300; ++localID) lines.push_back(lessonLine(localID));
    ASSERT_FALSE(backend.modifyRecords(kA, Scope::Private, lines, {}).error);
    sql(file, "PRAGMA wal_checkpoint(TRUNCATE);");
    const std::string good = readAll(file);

    // Cut short: the pages past the cut read as empty.
    writeAll(file, good.substr(0, good.size() / 4));
    const auto damaged = backend.modifyRecords(kA, Scope::Private, {lessonLine(2)}, {});
    ASSERT_TRUE(damaged.error) << "the damage went unseen";
    EXPECT_EQ(damaged.error->code(), ErrorCode::BadContainer) << damaged.error->description();

    writeAll(file, good);
    clock.advance(600);
    const Record later = lessonLine(3);
    const auto saved = backend.modifyRecords(kA, Scope::Private, {later}, {});
    ASSERT_FALSE(saved.error) << saved.error->description();
    EXPECT_EQ(recordNames(file).count(later.recordID().recordName()), 1u);
    EXPECT_FALSE(backend.fetchNotificationChanges(kA, std::nullopt, 0).error);
}

// The folder came back on a disk mounted read-only (the backup put in place read-only), and
// SQLite opened the store there only for reading, without a word. That connection was kept after
// the folder could be written again, as the same file stood at the path, and every save failed
// as an internal error, until the program was started anew. A store that opens only for reading
// is not kept: it is refused as a folder someone has to make writable, and the next look once
// that is done opens it for writing, in the same run.
TEST(FolderBackendTest, AStoreReachedOnlyForReadingIsWrittenOnceTheFolderCanBe) {
    const auto root = scratch();
    const auto folder = root / "cloud", aside = root / "cloud-aside";
    const auto file = makeStore(folder);
    DiskUnder disk(folder);
    FolderBackend backend(file, kContainer);
    ManualClock clock;
    backend.setClock([&] { return clock.now(); });
    LogCapture log;
    ASSERT_FALSE(backend.open());
    ASSERT_FALSE(backend.modifyRecords(kA, Scope::Private, {lessonLine(2)}, {}).error);

    std::filesystem::rename(folder, aside);
    ASSERT_TRUE(backend.modifyRecords(kA, Scope::Private, {lessonLine(3)}, {}).error);
    std::filesystem::rename(aside, folder);
    disk.set(DiskUnder::State::ReadOnlyMount);
    clock.advance(600);
    const auto refused = backend.modifyRecords(kA, Scope::Private, {lessonLine(3)}, {});
    ASSERT_TRUE(refused.error) << "saved on a read-only disk";
    EXPECT_EQ(refused.error->code(), ErrorCode::BadContainer) << refused.error->description();
    EXPECT_NE(refused.error->description().find(folder.string() + " cannot be written"),
              std::string::npos)
        << refused.error->description();
    EXPECT_EQ(Backoff::healingOf(refused.error), Backoff::Healing::NeedsHelp);

    disk.set(DiskUnder::State::Fine);
    clock.advance(600);
    const Record later = lessonLine(4);
    const auto saved = backend.modifyRecords(kA, Scope::Private, {later}, {});
    ASSERT_FALSE(saved.error) << saved.error->description();
    EXPECT_EQ(recordNames(file).count(later.recordID().recordName()), 1u);
}

// A cloud folder that cannot be written, or a full disk under it, was called an internal error
// or an unreadable store, and tried again within seconds as if it would pass by itself. Each is
// named with the folder and what is wrong, as something someone has to put right, and the
// store is used at the first look after that is done, in the same run.
TEST(FolderBackendTest, AFolderThatCannotBeWrittenOrIsFullWaitsForSomeoneToPutItRight) {
    using State = DiskUnder::State;
    enum class Before {
        Nothing,             // an empty folder
        Store,               // the store, which nobody has open
        StoreOpenElsewhere,  // another installation has the store open: its log is there
        StoreOpenHere,       // this installation had the store open and saved to it
    };
    struct Case {
        const char* what;
        State state;
        Before before;
        ErrorCode code;
        const char* said;  // after the folder's name
    };
    const Case cases[] = {
        {"read-only mount", State::ReadOnlyMount, Before::Store, ErrorCode::BadContainer,
         " cannot be written"},
        {"read-only mount, store open elsewhere", State::ReadOnlyMount, Before::StoreOpenElsewhere,
         ErrorCode::BadContainer, " cannot be written"},
        {"folder without write permission", State::FolderNotWritable, Before::Store,
         ErrorCode::BadContainer, " cannot be written"},
        {"folder without write permission, no store yet", State::FolderNotWritable, Before::Nothing,
         ErrorCode::BadContainer, " cannot be written"},
        {"full disk", State::Full, Before::Store, ErrorCode::QuotaExceeded, " is full"},
        {"full disk, store open here", State::Full, Before::StoreOpenHere, ErrorCode::QuotaExceeded,
         " is full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder = scratch() / c.what;
        const auto file = FolderBackend::fileInFolder(folder, kContainer);
        if (c.before == Before::Nothing)
            std::filesystem::create_directories(folder);
        else
            makeStore(folder);
        DiskUnder disk(folder);
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> elsewhere(nullptr, sqlite3_close);
        if (c.before == Before::StoreOpenElsewhere) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            elsewhere.reset(db);
            ASSERT_EQ(sqlite3_exec(db, "SELECT count(*) FROM records", nullptr, nullptr, nullptr),
                      SQLITE_OK);
        }
        FolderBackend backend(file, kContainer);
        ManualClock clock;
        backend.setClock([&] { return clock.now(); });
        LogCapture log;
        if (c.before == Before::StoreOpenHere)
            ASSERT_FALSE(backend.modifyRecords(kA, Scope::Private, {lessonLine(1)}, {}).error);
        disk.set(c.state);
        const auto failed = backend.modifyRecords(kA, Scope::Private, {lessonLine(2)}, {});
        if (!failed.error) {
            ADD_FAILURE() << "saved";
            continue;
        }
        const std::string said = failed.error->description();
        EXPECT_EQ(failed.error->code(), c.code) << said;
        EXPECT_EQ(Backoff::healingOf(failed.error), Backoff::Healing::NeedsHelp) << said;
        EXPECT_NE(said.find(folder.string() + c.said), std::string::npos) << said;

        disk.set(State::Fine);
        clock.advance(600);
        const Record later = lessonLine(3);
        const auto saved = backend.modifyRecords(kA, Scope::Private, {later}, {});
        EXPECT_FALSE(saved.error) << (saved.error ? saved.error->description() : "");
        EXPECT_EQ(recordNames(file).count(later.recordID().recordName()), 1u);
    }
}

// A store made on a disk that filled up while it was made was put in place half written, and
// its log, which held the rest, was left beside it under another name: the container could
// neither be used ("damaged") nor made again ("there already"). The disk being full is said,
// nothing is left in the folder, and the store is made once there is room.
TEST(FolderBackendTest, AStoreMadeOnADiskThatFillsIsNotLeftHalfMade) {
    const auto folder = scratch();
    // Room for the store's log but not for the store beside it as well.
    const auto whole = std::filesystem::file_size(makeStore(folder / "measure"));
    const auto full = folder / "full";
    std::filesystem::create_directories(full);
    DiskUnder disk(full);
    disk.setRoom(int64_t(whole + whole / 2));
    const auto file = FolderBackend::fileInFolder(full, kContainer);
    LogCapture log;
    {
        FolderBackend backend(file, kContainer);
        const auto failed = backend.create();
        ASSERT_TRUE(failed) << "made";
        EXPECT_EQ(failed->code(), ErrorCode::QuotaExceeded) << failed->description();
        EXPECT_NE(failed->description().find(full.string() + " is full"), std::string::npos)
            << failed->description();
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(full))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});

    disk.setRoom(-1);
    FolderBackend backend(file, kContainer);
    ASSERT_FALSE(backend.create());
    const Record line = lessonLine(1);
    const auto saved = backend.modifyRecords(kA, Scope::Private, {line}, {});
    EXPECT_FALSE(saved.error) << saved.error->description();
    EXPECT_EQ(recordNames(file).count(line.recordID().recordName()), 1u);
}

// A field written by something else, of a kind this program does not know, leaves out its
// record and only its record.
TEST(FolderBackendTest, AFieldOfUnknownTypeLeavesOutItsRecordOnly) {
    const auto folder = scratch();
    const auto file = FolderBackend::fileInFolder(folder, kContainer);
    FolderBackend backend(file, kContainer);
    ASSERT_FALSE(backend.open());
    std::vector<Record> records;
    for (int i = 0; i < 3; ++i) {
        Record r("WVLessonStats");
        r.setObject("localID", int64_t(i));
        records.push_back(r);
    }
    ASSERT_FALSE(backend.modifyRecords(kA, Scope::Private, records, {}).error);
    sql(file, "UPDATE fields SET type='bool' WHERE record=(SELECT id FROM records WHERE name='" +
                  records[1].recordID().recordName() + "');");
    LogCapture log;

    const QueryPage page = backend.query(
        kA, Scope::Private, Query("WVLessonStats", Predicate::withValue(true)), std::nullopt, 0);
    ASSERT_EQ(page.records.size(), 2u);
    EXPECT_FALSE(page.error);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(records[1].recordID().recordName()), std::string::npos);
    EXPECT_NE(log.lines()[0].find("unknown type \"bool\""), std::string::npos);

    const FetchResult fetched =
        backend.fetchRecords(kA, Scope::Private, {records[0].recordID(), records[1].recordID()});
    EXPECT_TRUE(fetched.items.at(0).record);
    EXPECT_FALSE(fetched.items.at(1).record);
    ASSERT_TRUE(fetched.items.at(1).error);
    EXPECT_EQ(fetched.items.at(1).error->code(), ErrorCode::UnknownItem);
}

TEST(FolderBackendTest, TheStoreIsWrittenAheadWithFullSync) {
    const auto file = makeStore(scratch());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), FolderBackend::kApplicationId);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// Installations that start together on a store nobody has made yet all get it: a switch of
// the journal mode that meets another's lock waits instead of refusing the store for the run.
TEST(FolderBackendTest, InstallationsOpeningANewStoreTogetherAllGetIt) {
    const auto folder = scratch();
    for (int round = 0; round < 40; ++round) {
        const auto file = FolderBackend::fileInFolder(folder / std::to_string(round), kContainer);
        std::filesystem::create_directories(file.parent_path());
        constexpr int kInstallations = 4;
        std::vector<std::optional<Error>> opened(kInstallations), wrote(kInstallations);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kInstallations; ++i) {
            threads.emplace_back([&, i] {
                FolderBackend backend(file, kContainer);
                ++ready;
                while (ready.load() < kInstallations) std::this_thread::yield();
                opened[i] = backend.open();
                const Caller caller{"install-" + std::to_string(i), "alice"};
                wrote[i] = backend
                               .exchangeKeyValues(
                                   caller, {{"k" + std::to_string(i), plist::Value(int64_t(i))}}, 0)
                               .error;
            });
        }
        for (auto& t : threads) t.join();
        for (int i = 0; i < kInstallations; ++i) {
            ASSERT_FALSE(opened[i]) << "round " << round << ": " << opened[i]->description();
            ASSERT_FALSE(wrote[i]) << "round " << round << ": " << wrote[i]->description();
        }
    }
}

}  // namespace
}  // namespace wv::ck
