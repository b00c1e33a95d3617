/*
 * Tests QXUserDefaults, the SDK's own settings store. The store lives in a com.quellix folder
 * under the escaped bundle identifier and only reaches disk when synchronize runs. Typed reads,
 * recovery from unreadable or misplaced files, retrying failed writes, owner-only permissions,
 * refusing to write through links, migrating values out of the platform UserDefaults, and
 * concurrent writers are each covered. The fixture gives every test a fresh base folder named
 * after it, a platform store to migrate from, and a capture of the log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "TestSupport.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "sdk/core/QXUserDefaults.h"

namespace wv {
namespace {

// The permission bits of what stands at `path` itself (0 when nothing does), and whether it is
// a regular file of its own rather than a link.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    // lstat looks at a link itself rather than its target. The 07777 mask keeps the permission
    // bits together with the setuid, setgid and sticky bits and drops the file type.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
bool isOwnFile(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool isOwnFolder(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string bytesOf(const std::filesystem::path& path) {
    const auto bytes = testing::readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A list of the store's kind holding `identity`.
std::string storeHolding(const std::string& identity) {
    plist::Dictionary values;
    values.set("com.quellix.iuuid", plist::Value(identity));
    return plist::toXml(plist::Value(values));
}

class ScopedUmask {
  public:
    // Sets the new mask at once and keeps the old one, which the destructor restores even when an
    // assertion ends the test early.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

  private:
    mode_t previous_;
};

class QXUserDefaultsTest : public ::testing::Test {
  protected:
    QXUserDefaultsTest()
        : base_(Folders::dataHome() /
                ::testing::UnitTest::GetInstance()->current_test_info()->name()),
          platform_("com.example.app", base_ / "platform" / "UserDefaults.plist") {}
    ~QXUserDefaultsTest() override { std::filesystem::remove_all(base_); }

    std::filesystem::path base_;
    UserDefaults platform_;
    LogCapture log_;
};

TEST_F(QXUserDefaultsTest, FolderFollowsTheEscapedBundleIdentifier) {
    const std::vector<std::pair<std::optional<std::string>, std::filesystem::path>> cases = {
        {"com.example.app", "com.example.app/com.quellix"},
        {"com.example_beta", "com.example_beta/com.quellix"},
        {std::nullopt, "com.quellix"},
    };
    for (const auto& [identifier, relative] : cases) {
        // With no identifier the store's folder sits directly under the base.
        QXUserDefaults store(base_, identifier, nullptr);
        EXPECT_EQ(store.directoryURL(), base_ / relative);
        EXPECT_EQ(store.fileURL(), base_ / relative / "QXUserDefaults.plist");
    }
}

TEST_F(QXUserDefaultsTest, ValuesReachTheDiskOnlyWhenSynchronised) {
    QXUserDefaults store(base_, "app", nullptr);
    EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
    store.synchronize();
    // With nothing changed, synchronize writes nothing and does not even create the folder.
    EXPECT_FALSE(store.synchronizeWroteToDisk());
    EXPECT_FALSE(std::filesystem::exists(store.directoryURL()));

    store.setString("ABC", "com.quellix.iuuid");
    store.setBool(true, "flag");
    EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
    store.synchronize();
    EXPECT_TRUE(store.synchronizeWroteToDisk());
    store.synchronize();
    // A second synchronize with no change in between reports no write.
    EXPECT_FALSE(store.synchronizeWroteToDisk());

    QXUserDefaults reread(base_, "app", nullptr);
    EXPECT_EQ(reread.stringForKey("com.quellix.iuuid"), "ABC");
    EXPECT_TRUE(reread.boolForKey("flag"));
    EXPECT_EQ(reread.persistedDataDictionary(), reread.dictionaryRepresentation());
    reread.removeObjectForKey("flag");
    reread.synchronize();
    EXPECT_TRUE(reread.synchronizeWroteToDisk());
    // The removal reaches disk: a fresh instance reading the file no longer sees the key.
    EXPECT_FALSE(QXUserDefaults(base_, "app", nullptr).objectForKey("flag"));
    reread.removeAllObjects();
    // removeAllObjects empties the in-memory values. This test never synchronizes after it.
    EXPECT_TRUE(reread.dictionaryRepresentation().empty());
}

TEST_F(QXUserDefaultsTest, TypedReads) {
    QXUserDefaults store(base_, "app", nullptr);
    store.setObject(plist::Value("1"), "string one");
    store.setObject(plist::Value(int64_t(1)), "number one");
    store.setObject(plist::Value(0.5), "half");
    store.setObject(plist::Value(false), "no");
    store.setObject(plist::Value(plist::Data{1}), "data");
    struct Case {
        const char* key;
        bool asBool;
        std::optional<std::string> asString;
    };
    // boolForKey is true only for non-zero numbers, such as 1 and 0.5, and a string "1" reads
    // false. stringForKey answers only for strings, so the number 1 has no string form.
    const std::vector<Case> cases = {
        {"string one", false, "1"},    {"number one", true, std::nullopt},
        {"half", true, std::nullopt},  {"no", false, std::nullopt},
        {"data", false, std::nullopt}, {"missing", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.boolForKey(c.key), c.asBool) << c.key;
        EXPECT_EQ(store.stringForKey(c.key), c.asString) << c.key;
    }
    // Setting no value removes the key.
    store.setObject(std::nullopt, "half");
    EXPECT_FALSE(store.objectForKey("half"));
}

TEST_F(QXUserDefaultsTest, BrokenFilesStartEmptyWithTheirMessages) {
    const auto dir = base_ / "app" / "com.quellix";
    // A cut-off list cannot be parsed, so the store opens empty and keeps the damaged file aside.
    testing::writeText(dir / "QXUserDefaults.plist", "<plist><dict><key>x</key>");
    {
        QXUserDefaults store(base_, "app", nullptr);
        EXPECT_TRUE(store.dictionaryRepresentation().empty());
        EXPECT_TRUE(log_.contains("[Tarnel:UserDefaults] unreadable UserDefaults file kept as " +
                                  (dir / "QXUserDefaults.plist.unreadable").string()));
        // The broken file is replaced by the first write.
        store.setString("v", "k");
        store.synchronize();
        EXPECT_EQ(QXUserDefaults(base_, "app", nullptr).stringForKey("k"), "v");
    }
    std::filesystem::remove(dir / "QXUserDefaults.plist");
    // A folder, with something inside it, standing where the file belongs is deleted and logged,
    // and the store opens empty.
    std::filesystem::create_directories(dir / "QXUserDefaults.plist" / "inside");
    QXUserDefaults store(base_, "app", nullptr);
    EXPECT_TRUE(store.dictionaryRepresentation().empty());
    EXPECT_TRUE(
        log_.contains("[Tarnel:UserDefaults] found directory where file expected. "
                      "Removing conflicting directory"));
    EXPECT_FALSE(std::filesystem::exists(dir / "QXUserDefaults.plist"));
}

// A file the start cannot read would be replaced by the first save: the installation's
// identity it may still hold is kept aside, as the program's other settings files are, where it
// can be read out by hand.
TEST_F(QXUserDefaultsTest, AnUnreadableFileIsKeptAside) {
    const auto dir = base_ / "app" / "com.quellix";
    const auto file = dir / "QXUserDefaults.plist";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"garbage", std::string("\x01\xff not a list") + '\0'},
        {"cut", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>com.quellix.iuuid</key>"},
        {"a list but no dictionary",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>ID-1</string></array>"
         "</plist>"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(dir);
        testing::writeText(file, bytes);
        log_.clear();
        {
            QXUserDefaults store(base_, "app", nullptr);
            store.setString("v", "k");
            store.synchronize();
        }
        const auto kept = dir / "QXUserDefaults.plist.unreadable";
        const auto keptBytes = testing::readBytes(kept);
        // The copy kept aside must be byte for byte what was found, so any identity in it can
        // still be recovered.
        EXPECT_EQ(std::string(keptBytes.begin(), keptBytes.end()), bytes);
        // One line names both what was found and where it went, as the program's own
        // settings files say it; the system log gets nothing else of it.
        EXPECT_EQ(log_.lines(LogChannel::System),
                  std::vector<std::string>{"[Tarnel:UserDefaults] unreadable UserDefaults file "
                                           "kept as " +
                                           kept.string()});
        EXPECT_EQ(QXUserDefaults(base_, "app", nullptr).stringForKey("k"), "v");
    }
    // A later damaged file is kept beside the earlier copy, not over it.
    testing::writeText(file, "again");
    // Only opening and synchronizing, with no value set, is enough to set aside the damaged file.
    // The earlier copy must survive, so the new one takes the "-2" suffix.
    QXUserDefaults(base_, "app", nullptr).synchronize();
    const auto second = testing::readBytes(dir / "QXUserDefaults.plist.unreadable-2");
    EXPECT_EQ(std::string(second.begin(), second.end()), "again");
    EXPECT_FALSE(testing::readBytes(dir / "QXUserDefaults.plist.unreadable").empty());
}

// A write that fails is tried again by the next synchronize, and nothing is lost meanwhile.
TEST_F(QXUserDefaultsTest, AFailedWriteIsRetried) {
    // A file at the identifier's folder name makes every attempt to create the store's folder
    // fail.
    testing::writeText(base_ / "app", "a file where the folder should be");
    QXUserDefaults store(base_, "app", nullptr);
    store.setString("v", "k");
    store.synchronize();
    // Here synchronizeWroteToDisk reports that a write was attempted, even though it failed. The
    // empty persisted copy on the next lines shows the failure, and that is what keeps the change
    // pending.
    EXPECT_TRUE(store.synchronizeWroteToDisk());
    EXPECT_TRUE(log_.contains("[Tarnel:UserDefaults] Unable to open file for writing at path " +
                              store.fileURL().string()));
    EXPECT_TRUE(store.persistedDataDictionary().empty());
    std::filesystem::remove(base_ / "app");
    // With the obstacle gone, the same instance writes the value it held in memory.
    store.synchronize();
    EXPECT_TRUE(store.synchronizeWroteToDisk());
    EXPECT_EQ(QXUserDefaults(base_, "app", nullptr).stringForKey("k"), "v");
}

// The store holds the installation's identity: its folder and file are their owner's alone,
// whatever the umask would let others do.
TEST_F(QXUserDefaultsTest, TheStoreIsOwnerOnlyWhateverTheUmask) {
    // Both a mask of 000, which would leave everything open, and 022 must end with the folder at
    // 0700 and the file at 0600.
    for (const mode_t mask : {mode_t(000), mode_t(022)}) {
        SCOPED_TRACE(mask);
        std::filesystem::remove_all(base_);
        ScopedUmask umask(mask);
        QXUserDefaults store(base_, "app", nullptr);
        store.setString("ID-1", "com.quellix.iuuid");
        store.synchronize();
        EXPECT_EQ(modeOf(store.directoryURL()), 0700u);
        EXPECT_EQ(modeOf(store.fileURL()), 0600u);
        EXPECT_EQ(QXUserDefaults(base_, "app", nullptr).stringForKey("com.quellix.iuuid"), "ID-1");
    }
}

// A store an earlier version left open to others keeps its identity and is made its owner's
// alone: at the start that reads it, and by any save.
TEST_F(QXUserDefaultsTest, AnOpenStoreLeftEarlierIsMadeOwnerOnly) {
    const auto dir = base_ / "app" / "com.quellix";
    const auto file = dir / "QXUserDefaults.plist";
    struct Case {
        const char* what;
        bool save;
    };
    for (const Case c : {Case{"read", false}, Case{"read and saved", true}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(base_);
        testing::writeText(file, storeHolding("EARLIER-ID"));
        // These permissions are wider than the store would ever set, standing in for a store found
        // from an earlier run.
        ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
        {
            QXUserDefaults store(base_, "app", nullptr);
            EXPECT_EQ(store.stringForKey("com.quellix.iuuid"), "EARLIER-ID");
            // Without a save, reading alone must tighten the permissions. With a save they must
            // stay tight after the file is rewritten.
            if (c.save) {
                store.setBool(true, "flag");
                store.synchronize();
            }
        }
        EXPECT_EQ(modeOf(dir), 0700u);
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(QXUserDefaults(base_, "app", nullptr).stringForKey("com.quellix.iuuid"),
                  "EARLIER-ID");
    }
}

// Whatever a link at the store's name, or at its folder's, leads to is not the SDK's: nothing
// is written there. A store so linked that holds an identity is read (the identity stays
// what it was) and replaced at once by a file of the SDK's own; one that holds none, or
// cannot be read, is not read at all, and the first save replaces the link.
TEST_F(QXUserDefaultsTest, ALinkAtTheStoreIsReplacedNeverWrittenThrough) {
    const auto dir = base_ / "app" / "com.quellix";
    const auto file = dir / "QXUserDefaults.plist";
    const auto outside = base_ / "outside";
    plist::Dictionary otherValues;
    otherValues.set("another program's", plist::Value("value"));
    struct Case {
        const char* what;
        bool folderLinked;                 // else the file
        const char* target;                // the name linked to, inside `outside`
        std::optional<std::string> bytes;  // what it holds; none: it is missing
        std::optional<std::string> identityRead;
    };
    // Cases where the link leads to a real identity keep that identity, and the store file is
    // replaced at once on opening. In every other case the store is not read, and the save of
    // NEW-ID replaces the link.
    const std::vector<Case> cases = {
        {"file linked to a store holding an identity", false, "QXUserDefaults.plist",
         storeHolding("LINKED-ID"), "LINKED-ID"},
        {"file linked to a list holding no identity", false, "other.plist",
         plist::toXml(plist::Value(otherValues)), std::nullopt},
        {"file linked to what is no list", false, "canary.txt", "canary", std::nullopt},
        {"file linked to nothing", false, "missing.plist", std::nullopt, std::nullopt},
        {"folder linked to one holding a store", true, "QXUserDefaults.plist",
         storeHolding("LINKED-ID"), "LINKED-ID"},
        {"folder linked to one holding another file", true, "canary.txt", "canary", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(outside);
        if (c.bytes) testing::writeText(outside / c.target, *c.bytes);
        if (c.folderLinked) {
            // Only the folder's parent is made, so the link itself stands where the store's folder
            // belongs.
            std::filesystem::create_directories(dir.parent_path());
            std::filesystem::create_directory_symlink(outside, dir);
        } else {
            std::filesystem::create_directories(dir);
            std::filesystem::create_symlink(outside / c.target, file);
        }
        {
            QXUserDefaults store(base_, "app", nullptr);
            EXPECT_EQ(store.stringForKey("com.quellix.iuuid"), c.identityRead);
            // When no identity was read, a save is needed to replace the link. When one was read,
            // the replacement must already have happened on opening.
            if (!c.identityRead) {
                store.setString("NEW-ID", "com.quellix.iuuid");
                store.synchronize();
                EXPECT_TRUE(store.synchronizeWroteToDisk());
            }
        }
        // Both checks use lstat, so a remaining link at either place fails them.
        EXPECT_TRUE(isOwnFolder(dir));
        EXPECT_TRUE(isOwnFile(file));
        EXPECT_EQ(modeOf(file), 0600u);
        const std::string expected = c.identityRead.value_or("NEW-ID");
        QXUserDefaults reread(base_, "app", nullptr);
        EXPECT_EQ(reread.stringForKey("com.quellix.iuuid"), expected);
        // Only the identity is carried over. Other keys in a linked list are never taken.
        EXPECT_EQ(reread.dictionaryRepresentation().size(), 1u) << "nothing else was taken";
        // Outside, everything is as it was, and nothing joined it.
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(outside))
            ++entries;
        // A target that never existed must still not exist, so nothing was created through the
        // link.
        EXPECT_EQ(entries, c.bytes ? 1u : 0u);
        if (c.bytes) EXPECT_EQ(bytesOf(outside / c.target), *c.bytes);
    }
}

TEST_F(QXUserDefaultsTest, MigrationMovesAValueOnce) {
    platform_.setObject("com.quellix.iuuid", plist::Value("OLD-ID"));
    QXUserDefaults store(base_, "app", &platform_);
    // No key, or a key neither store holds, gives no value.
    EXPECT_EQ(store.objectForKeyByMigratingFromNSUserDefaults(std::nullopt), std::nullopt);
    EXPECT_EQ(store.objectForKeyByMigratingFromNSUserDefaults("missing"), std::nullopt);
    EXPECT_EQ(store.objectForKeyByMigratingFromNSUserDefaults("com.quellix.iuuid"),
              plist::Value("OLD-ID"));
    // Once the store has taken the value, it is removed from the platform store, and the store's
    // file on disk already holds it.
    EXPECT_FALSE(platform_.objectForKey("com.quellix.iuuid"));
    EXPECT_EQ(QXUserDefaults(base_, "app", nullptr).stringForKey("com.quellix.iuuid"), "OLD-ID");
    // The store's own value wins from now on.
    platform_.setObject("com.quellix.iuuid", plist::Value("NEWER"));
    // The store answers from its own value and ignores the platform's newer one.
    EXPECT_EQ(store.objectForKeyByMigratingFromNSUserDefaults("com.quellix.iuuid"),
              plist::Value("OLD-ID"));
}

TEST_F(QXUserDefaultsTest, MigrationKeepsTheOldValueUntilTheNewOneIsWritten) {
    platform_.setObject("k", plist::Value("kept"));
    // Blocking the folder makes the store's write fail. The platform value must then stay, or it
    // would be lost.
    testing::writeText(base_ / "app", "blocks the folder");
    QXUserDefaults store(base_, "app", &platform_);
    EXPECT_EQ(store.objectForKeyByMigratingFromNSUserDefaults("k"), plist::Value("kept"));
    EXPECT_EQ(platform_.objectForKey("k"), plist::Value("kept"));
}

TEST_F(QXUserDefaultsTest, BulkMigration) {
    platform_.setObject("a", plist::Value(int64_t(1)));
    platform_.setObject("c", plist::Value("three"));
    QXUserDefaults store(base_, "app", &platform_);
    // When none of the keys exist in the platform store, nothing is written and no file is
    // created.
    store.migrateFromNSUserDefaults({"x", "y"});
    EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
    store.migrateFromNSUserDefaults({"a", "b", "c"});
    EXPECT_FALSE(platform_.objectForKey("a"));
    EXPECT_FALSE(platform_.objectForKey("c"));
    QXUserDefaults reread(base_, "app", nullptr);
    EXPECT_EQ(reread.objectForKey("a"), plist::Value(int64_t(1)));
    EXPECT_EQ(reread.stringForKey("c"), "three");
    // A key missing from the platform store is not created as an empty entry.
    EXPECT_FALSE(reread.objectForKey("b"));
}

TEST_F(QXUserDefaultsTest, ManyThreadsSetAndSynchronise) {
    QXUserDefaults store(base_, "app", nullptr);
    std::vector<std::thread> threads;
    // Four threads each write their own key 50 times and synchronize on every tenth pass, so
    // writes and saves from different threads overlap.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                store.setObject(plist::Value(int64_t(i)), "t" + std::to_string(t));
                if (i % 10 == 0) store.synchronize();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // A final synchronize after the joins makes the disk hold each thread's last value, 49.
    store.synchronize();
    QXUserDefaults reread(base_, "app", nullptr);
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(reread.objectForKey("t" + std::to_string(t)), plist::Value(int64_t(49)));
    }
}

}  // namespace
}  // namespace wv
