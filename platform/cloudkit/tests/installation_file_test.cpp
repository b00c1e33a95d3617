#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/cloudkit/InstallationFile.h"

namespace wv::ck {
namespace {

std::filesystem::path folder(const char* name) {
    auto path = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / name;
    std::filesystem::remove_all(path);
    return path;
}

TEST(InstallationFileTest, KeepsItsIdentityAndCopyAcrossRuns) {
    const auto support = folder("identity");
    std::string id;
    {
        InstallationFile file(support, "alice");
        id = file.identifier();
        file.setValue("config", plist::Value(int64_t(1)));
        file.apply({{"other", plist::Value("x")}}, 7, "container-1");
    }
    InstallationFile again(support, "alice");
    EXPECT_EQ(again.identifier(), id);
    EXPECT_EQ(again.value("config"), plist::Value(int64_t(1)));
    EXPECT_EQ(again.value("other"), plist::Value("x"));
    EXPECT_EQ(again.cursor("container-1"), 7);
    EXPECT_TRUE(again.synced());
    EXPECT_TRUE(again.hasDirty());
    EXPECT_NE(InstallationFile(folder("another"), "alice").identifier(), id);
}

TEST(InstallationFileTest, AnotherAccountStartsFromAnEmptyCopy) {
    const auto support = folder("accounts");
    std::string id;
    {
        InstallationFile file(support, "alice");
        id = file.identifier();
        file.setValue("config", plist::Value(int64_t(1)));
        file.apply({{"k", plist::Value(int64_t(2))}}, 9, "container-1");
    }
    InstallationFile bob(support, "bob");
    EXPECT_EQ(bob.identifier(), id) << "the installation stays itself";
    EXPECT_FALSE(bob.value("config"));
    EXPECT_FALSE(bob.hasDirty());
    EXPECT_EQ(bob.cursor("container-1"), 0);
    EXPECT_FALSE(bob.synced());
}

// How far the server's entries were read belongs to the container they were read in: in
// another one (a container put in the place of the one before) reading starts from the
// beginning. The cursor the server hands back is taken as it is, also when it is lower: a
// cursor from elsewhere, or edited, is put right by the next exchange. An exchange made
// before the container was reached keeps the container named; a file from before cursors
// named theirs keeps its cursor for the container it finds, until an exchange names it.
TEST(InstallationFileTest, TheKeyValueCursorBelongsToTheContainerItWasReadIn) {
    const auto support = folder("cursor");
    {
        InstallationFile file(support, "alice");
        file.apply({{"k", plist::Value(int64_t(1))}}, 6, "container-1");
        EXPECT_EQ(file.cursor("container-1"), 6);
        EXPECT_EQ(file.cursor("container-2"), 0);
        EXPECT_EQ(file.cursor(""), 6) << "no container reached yet";
    }
    InstallationFile again(support, "alice");
    EXPECT_EQ(again.cursor("container-1"), 6);
    EXPECT_EQ(again.cursor("container-2"), 0);
    again.apply({}, 3, "container-2");
    EXPECT_EQ(again.cursor("container-2"), 3);
    EXPECT_EQ(again.cursor("container-1"), 0);
    again.apply({}, 2, "");
    EXPECT_EQ(again.cursor("container-2"), 2);
    EXPECT_EQ(again.cursor("container-1"), 0);

    const auto path = support / InstallationFile::kFileName;
    auto root = plist::readFile(path);
    ASSERT_TRUE(root && root->get<plist::Dictionary>());
    plist::Dictionary older = *root->get<plist::Dictionary>();
    ASSERT_TRUE(older.erase("KeyValueContainer"));
    ASSERT_TRUE(plist::writeFile(path, plist::Value(older)));
    InstallationFile old(support, "alice");
    EXPECT_EQ(old.cursor("container-3"), 2);
    old.apply({}, 4, "container-3");
    EXPECT_EQ(old.cursor("container-3"), 4);
    EXPECT_EQ(old.cursor("container-2"), 0);
}

// A key set again while its earlier value was being sent stays to be sent; others' values
// never replace a key set here and not yet sent.
TEST(InstallationFileTest, LocalSetsWinOverWhatArrivesMeanwhile) {
    InstallationFile file(folder("dirty"), "alice");
    file.setValue("a", plist::Value(int64_t(1)));
    file.setValue("b", plist::Value(int64_t(1)));
    const auto sent = file.dirtyEntries();
    ASSERT_EQ(sent.size(), 2u);
    file.setValue("b", plist::Value(int64_t(2)));
    file.markSent(sent);
    const auto left = file.dirtyEntries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].first, "b");
    const auto taken = file.apply(
        {{"a", plist::Value(int64_t(5))}, {"b", plist::Value(int64_t(5))}}, 3, "container-1");
    EXPECT_EQ(taken, std::vector<std::string>{"a"});
    EXPECT_EQ(file.value("a"), plist::Value(int64_t(5)));
    EXPECT_EQ(file.value("b"), plist::Value(int64_t(2)));
}

// A dictionary set here and not sent yet (the program may have ended first) takes, when another
// installation's value of it arrives, that value's entries but for those changed here since the
// dictionary was last in step with the server; it stays to be sent.
TEST(InstallationFileTest, AnUnsentDictionaryTakesTheArrivedEntriesItDidNotChange) {
    const auto support = folder("merge");
    auto dictionary = [](std::initializer_list<std::pair<const char*, int64_t>> entries) {
        plist::Dictionary d;
        for (const auto& [key, value] : entries) d.set(key, plist::Value(value));
        return plist::Value(d);
    };
    {
        InstallationFile file(support, "alice");
        file.apply({{"config", dictionary({{"a", 1}, {"b", 1}})}}, 3, "container-1");
        file.setValue("config", dictionary({{"a", 2}, {"b", 1}}));
        file.setValue("config", dictionary({{"a", 2}, {"b", 1}, {"c", 5}}));
    }
    InstallationFile again(support, "alice");
    const auto taken =
        again.apply({{"config", dictionary({{"a", 9}, {"b", 7}})}}, 4, "container-1");
    EXPECT_EQ(taken, std::vector<std::string>{"config"});
    const plist::Value merged = dictionary({{"a", 2}, {"b", 7}, {"c", 5}});
    EXPECT_EQ(again.value("config"), merged);
    const auto toSend = again.dirtyEntries();
    ASSERT_EQ(toSend.size(), 1u);
    EXPECT_EQ(toSend[0].second, merged);
    // The next value from elsewhere is merged against the one taken, not the first.
    again.apply({{"config", dictionary({{"a", 9}, {"b", 8}})}}, 5, "container-1");
    EXPECT_EQ(again.value("config"), dictionary({{"a", 2}, {"b", 8}, {"c", 5}}));
    EXPECT_EQ(InstallationFile(support, "alice").value("config"),
              dictionary({{"a", 2}, {"b", 8}, {"c", 5}}));
}

// Two copies of the program on one profile keep one installation in one file, each with its
// own object over it: what one sets, takes from the server or has sent stays so when the other
// writes the file, and a value one set and did not send yet is sent by the next run.
TEST(InstallationFileTest, TwoCopiesOfTheProgramKeepEachOthersEntries) {
    const auto support = folder("two-copies");
    InstallationFile first(support, "alice");
    InstallationFile second(support, "alice");
    ASSERT_EQ(second.identifier(), first.identifier());

    second.setValue("sent", plist::Value(int64_t(1)));
    first.setValue("unsent", plist::Value(int64_t(1)));
    second.markSent(second.dirtyEntries());
    second.apply({{"taken", plist::Value(int64_t(2))}}, 4, "container-1");
    // Set again by the one while the other's earlier value of it was on its way.
    second.setValue("both", plist::Value(int64_t(1)));
    const auto onItsWay = second.dirtyEntries();
    first.setValue("both", plist::Value(int64_t(2)));
    second.markSent(onItsWay);
    // What arrives from the server does not replace what the other copy set and has not sent.
    first.setValue("local", plist::Value(int64_t(1)));
    second.apply({{"local", plist::Value(int64_t(9))}}, 5, "container-1");
    first.apply({}, 5, "container-1");
    second.apply({}, 6, "container-1");

    InstallationFile next(support, "alice");
    EXPECT_EQ(next.value("unsent"), plist::Value(int64_t(1)));
    EXPECT_EQ(next.value("sent"), plist::Value(int64_t(1)));
    EXPECT_EQ(next.value("taken"), plist::Value(int64_t(2)));
    EXPECT_EQ(next.value("both"), plist::Value(int64_t(2)));
    EXPECT_EQ(next.value("local"), plist::Value(int64_t(1)));
    std::vector<std::string> toSend;
    for (const auto& [key, value] : next.dirtyEntries()) toSend.push_back(key);
    EXPECT_EQ(toSend, (std::vector<std::string>{"both", "local", "unsent"}));
    EXPECT_EQ(next.cursor("container-1"), 6);
    EXPECT_TRUE(next.synced());
}

// A later version may keep more in the file than this one knows; the same profile run by this
// version in between keeps those keys as they were, or the later one loses what it needs to
// tell its own unsent changes from others' (and undoes another installation's). Another
// installation's or account's file is replaced whole, and what this version leaves out on
// purpose (bases of keys no longer to be sent) is still left out.
TEST(InstallationFileTest, KeysOfALaterVersionAreKeptInThisInstallationsFile) {
    struct Case {
        const char* what;
        // Changes the stored file after this installation wrote it.
        std::function<void(plist::Dictionary& stored)> alter;
        // Whether it is changed before this version opens it, or while it has it open.
        bool whileOpen;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"this installation's and account's", [](auto&) {}, false, true},
        {"another account's", [](auto& d) { d.set("Account", plist::Value("bob")); }, false, false},
        {"one made in another folder", [](auto& d) { d.set("Folder", plist::Value("/elsewhere")); },
         false, false},
        {"another installation's, written meanwhile",
         [](auto& d) { d.set("Identifier", plist::Value("another-installation")); }, true, false},
    };
    plist::Dictionary nested;
    nested.set("list", plist::Value(plist::Array{plist::Value(int64_t(1)), plist::Value("two")}));
    nested.set("flag", plist::Value(true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto support = folder("later-version");
        const auto path = support / InstallationFile::kFileName;
        {
            InstallationFile file(support, "alice", "machine-1");
            file.apply({{"config", plist::Value(int64_t(1))}}, 3, "container-1");
        }
        auto laterVersion = [&] {
            auto root = plist::readFile(path);
            ASSERT_TRUE(root && root->get<plist::Dictionary>());
            plist::Dictionary stored = *root->get<plist::Dictionary>();
            stored.set("FutureKey", plist::Value("later"));
            stored.set("FutureNested", plist::Value(nested));
            c.alter(stored);
            ASSERT_TRUE(plist::writeFile(path, plist::Value(stored)));
        };
        std::optional<InstallationFile> file;
        if (c.whileOpen) file.emplace(support, "alice", "machine-1");
        laterVersion();
        if (!c.whileOpen) file.emplace(support, "alice", "machine-1");
        file->setValue("config", plist::Value(int64_t(2)));

        auto root = plist::readFile(path);
        ASSERT_TRUE(root && root->get<plist::Dictionary>());
        const plist::Dictionary& written = *root->get<plist::Dictionary>();
        const plist::Value* values = written.find("KeyValues");
        ASSERT_TRUE(values && values->get<plist::Dictionary>());
        EXPECT_EQ(*values->get<plist::Dictionary>()->find("config"), plist::Value(int64_t(2)));
        EXPECT_EQ(*written.find("Identifier"), plist::Value(file->identifier()));
        EXPECT_EQ(*written.find("Account"), plist::Value("alice"));
        if (c.kept) {
            ASSERT_TRUE(written.contains("FutureKey"));
            EXPECT_EQ(*written.find("FutureKey"), plist::Value("later"));
            ASSERT_TRUE(written.contains("FutureNested"));
            EXPECT_EQ(*written.find("FutureNested"), plist::Value(nested));
            EXPECT_TRUE(written.contains("KeyValueBases")) << "config's base, to be sent";
        } else {
            EXPECT_FALSE(written.contains("FutureKey"));
            EXPECT_FALSE(written.contains("FutureNested"));
        }

        // Sent, the key has no base to keep.
        file->markSent(file->dirtyEntries());
        root = plist::readFile(path);
        ASSERT_TRUE(root && root->get<plist::Dictionary>());
        EXPECT_FALSE(root->get<plist::Dictionary>()->contains("KeyValueBases"));
        EXPECT_EQ(root->get<plist::Dictionary>()->contains("FutureKey"), c.kept);
    }
}

// The identity belongs to the data folder and the machine it was made on: a copy of the
// folder elsewhere, or the same folder on another machine, is another installation and takes
// an identity of its own (keeping its settings), which it then keeps.
TEST(InstallationFileTest, ACopyElsewhereTakesAnIdentityOfItsOwn) {
    const auto original = folder("original");
    std::string id;
    {
        InstallationFile file(original, "alice", "machine-1");
        id = file.identifier();
        file.setValue("config", plist::Value(int64_t(7)));
    }
    const auto copy = folder("copy");
    std::filesystem::copy(original, copy, std::filesystem::copy_options::recursive);
    struct Case {
        const char* what;
        std::filesystem::path folder;
        const char* machine;
        bool same;
    };
    const Case cases[] = {
        {"the folder where it was made", original, "machine-1", true},
        {"a copy in another folder", copy, "machine-1", false},
        {"the folder on another machine", original, "machine-2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string taken;
        {
            InstallationFile file(c.folder, "alice", c.machine);
            taken = file.identifier();
            EXPECT_EQ(taken == id, c.same);
            EXPECT_EQ(file.value("config"), plist::Value(int64_t(7)));
        }
        EXPECT_EQ(InstallationFile(c.folder, "alice", c.machine).identifier(), taken)
            << "the new identity is kept";
    }
}

TEST(InstallationFileTest, ADamagedFileGivesANewIdentityThatIsKept) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file)> damage;
        // What of it is kept beside the new file.
        const char* kept;
    };
    const std::vector<Case> cases = {
        // The settings not yet sent in it can still be read out of it by hand.
        {"a torn file",
         [](const auto& file) { std::ofstream(file) << "<plist><dict><key>Identif"; },
         "cloud-installation.plist.unreadable"},
        {"a list", [](const auto& file) { std::ofstream(file) << "<plist><array/></plist>"; },
         "cloud-installation.plist.unreadable"},
        // No file can be renamed over it: every identity made was lost with its run.
        {"a folder", [](const auto& file) { std::filesystem::create_directories(file / "x"); },
         "cloud-installation.plist.unreadable/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto support = folder("damaged");
        std::filesystem::create_directories(support);
        c.damage(support / InstallationFile::kFileName);
        InstallationFile file(support, "alice");
        EXPECT_EQ(file.identifier().size(), 36u);
        EXPECT_EQ(InstallationFile(support, "alice").identifier(), file.identifier());
        EXPECT_TRUE(std::filesystem::exists(support / c.kept));
    }
}

// Two copies of the program started together on a profile that has no identity yet (a new
// one, a copy of another's folder, a damaged file) are one installation: each takes the identity
// the other made, rather than both registering one and each replacing the other's file.
TEST(InstallationFileTest, CopiesStartedTogetherTakeOneIdentity) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file)> lay;
    };
    const std::vector<Case> cases = {
        {"no file", [](const auto&) {}},
        {"a file made in another folder",
         [](const auto& file) {
             plist::Dictionary root;
             root.set("Identifier", plist::Value("made-elsewhere"));
             root.set("Folder", plist::Value("/elsewhere"));
             root.set("Machine", plist::Value("machine-1"));
             root.set("Account", plist::Value("alice"));
             ASSERT_TRUE(plist::writeFile(file, plist::Value(root)));
         }},
        {"a damaged file",
         [](const auto& file) { std::ofstream(file) << "<plist><dict><key>Identif"; }},
    };
    constexpr int kCopies = 4;
    constexpr int kRounds = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < kRounds; ++round) {
            const auto support = folder("together");
            std::filesystem::create_directories(support);
            c.lay(support / InstallationFile::kFileName);
            std::vector<std::string> identities(kCopies);
            std::latch start(kCopies);
            std::vector<std::thread> copies;
            for (int i = 0; i < kCopies; ++i) {
                copies.emplace_back([&, i] {
                    start.arrive_and_wait();
                    identities[i] = InstallationFile(support, "alice", "machine-1").identifier();
                });
            }
            for (auto& copy : copies) copy.join();
            const std::set<std::string> distinct(identities.begin(), identities.end());
            EXPECT_EQ(distinct.size(), 1u) << "round " << round;
            if (distinct.size() != 1) break;
            EXPECT_NE(identities[0], "made-elsewhere");
            EXPECT_EQ(InstallationFile(support, "alice", "machine-1").identifier(), identities[0])
                << "the file keeps the identity they took";
            EXPECT_FALSE(std::filesystem::exists(support / "cloud-installation.plist.unreadable-2"))
                << "one copy's file was set aside as unreadable by another";
        }
    }
}

}  // namespace
}  // namespace wv::ck
