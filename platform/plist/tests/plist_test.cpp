#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <vector>
#include <optional>
#include <string>
#include <thread>

#include "platform/foundation/DocumentDepth.h"
#include "platform/foundation/EachTest.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/plist/Value.h"

namespace wv::plist {
namespace {

std::filesystem::path folder() {
    auto dir = Folders::dataHome() / "plist";
    std::filesystem::create_directories(dir);
    return dir;
}

Dictionary sample() {
    Dictionary inner;
    inner.set("layoutEng", 2);
    inner.set("numbersEng", false);
    Dictionary d;
    d.set("language", "de");
    d.set("sound", true);
    d.set("zero", 0);
    d.set("one", 1);
    d.set("negative", int64_t(-5));
    d.set("big", int64_t(1) << 40);
    d.set("ratio", 5.5);
    d.set("name", "Ünïcödé ✓");
    d.set("nested", inner);
    d.set("list", Array{Value(1), Value("two"), Value(true)});
    d.set("blob", Data{0, 1, 255});
    d.set("when", Date(std::chrono::seconds(1700000000)));
    return d;
}

// Also in a German or French session, whose C library reads numbers with a comma: the file
// writes its fractions with a point, and they must come back whole.
TEST(Plist, ADictionaryRoundTripsThroughAFileWithKindsIntact) {
    wv::test::inEitherNumberNotation([] {
        auto path = folder() / "config.plist";
        ASSERT_TRUE(writeFile(path, sample()));
        auto back = readFile(path);
        ASSERT_TRUE(back);
        const Dictionary* d = back->get<Dictionary>();
        ASSERT_TRUE(d);
        EXPECT_EQ(*d, sample()) << toXml(*back);
        // Booleans never come back as integers, nor 0/1 as Booleans.
        EXPECT_TRUE(d->find("sound")->is<bool>());
        EXPECT_TRUE(d->find("one")->is<int64_t>());
        EXPECT_TRUE(d->find("zero")->is<int64_t>());
        EXPECT_TRUE(d->find("ratio")->is<double>());
        // Insertion order is kept in the file.
        std::vector<std::string> keys;
        for (const auto& [k, v] : *d) keys.push_back(k);
        EXPECT_EQ(keys.front(), "language");
        EXPECT_EQ(keys.back(), "when");
    });
}

TEST(Plist, SettingAKeyAgainKeepsItsPlace) {
    Dictionary d;
    d.set("a", 1);
    d.set("b", 2);
    d.set("a", 3);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.begin()->first, "a");
    EXPECT_EQ(*d.find("a")->get<int64_t>(), 3);
}

// A value read back from a file must equal itself, or every comparison that decides whether a
// setting changed finds a change each time: a NaN, whatever its bits, is the same value as a
// NaN. Other doubles keep ordinary equality.
TEST(Plist, ValuesCompareEqualWhenTheyHoldTheSameDoubles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double otherNan = -std::numeric_limits<double>::signaling_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Dictionary withNan;
    withNan.set("language", nan);
    Dictionary withOne;
    withOne.set("language", 1.0);
    struct Case {
        const char* name;
        Value a, b;
        bool equal;
    };
    const Case cases[] = {
        {"NaN and NaN", Value(nan), Value(nan), true},
        {"NaNs of other bits", Value(nan), Value(otherNan), true},
        {"NaN in a list", Value(Array{Value(nan)}), Value(Array{Value(nan)}), true},
        {"NaN in a dictionary", Value(withNan), Value(withNan), true},
        {"NaN and a number", Value(nan), Value(1.0), false},
        {"NaN and a number in a dictionary", Value(withNan), Value(withOne), false},
        {"NaN and a string", Value(nan), Value("nan"), false},
        {"infinities", Value(inf), Value(inf), true},
        {"infinities of either sign", Value(inf), Value(-inf), false},
        {"zeros of either sign", Value(0.0), Value(-0.0), true},
        {"different numbers", Value(1.5), Value(2.5), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        EXPECT_EQ(c.b == c.a, c.equal) << c.name;
    }
    // As read from a file that holds one.
    const auto read = fromXml(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
        "<dict><key>language</key><real>nan</real></dict></plist>\n");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, *read);
    EXPECT_EQ(*read, Value(withNan));
}

TEST(Plist, CorruptTruncatedOrMissingFilesReadAsAbsent) {
    const std::string good = toXml(sample());
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"garbage", "\x01\x02 not a plist at all"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        auto path = folder() / c.name;
        std::ofstream(path, std::ios::binary) << c.content;
        LogCapture log;
        EXPECT_FALSE(readFile(path)) << c.name;
        if (!c.content.empty()) {
            EXPECT_TRUE(log.contains("can't read property list at path : " + path.string()));
        }
    }
    LogCapture log;
    EXPECT_FALSE(readFile(folder() / "absent.plist"));
    EXPECT_TRUE(log.lines().empty());
}

std::string xmlNested(size_t depth, const std::string& open = "<array>",
                      const std::string& close = "</array>") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist>\n"
                      "<plist version=\"1.0\">";
    for (size_t i = 0; i < depth; ++i) xml += open;
    for (size_t i = 0; i < depth; ++i) xml += close;
    return xml + "</plist>\n";
}

// Appends `v` as a binary list writes its numbers: big-endian, in `bytes` bytes.
void appendBigEndian(std::string& out, uint64_t v, size_t bytes) {
    for (size_t i = bytes; i-- > 0;) out.push_back(char((v >> (8 * i)) & 0xff));
}

// A binary list of `depth` arrays, each holding `refs` references to the next one (the last
// is empty): with more than one reference the tree the library builds doubles at every level.
std::string binaryNested(size_t depth, size_t refs = 1) {
    std::string out = "bplist00";
    auto bigEndian = [&](uint64_t v, size_t bytes) { appendBigEndian(out, v, bytes); };
    std::vector<uint64_t> offsets;
    for (size_t i = 0; i < depth; ++i) {
        offsets.push_back(out.size());
        const size_t items = i + 1 < depth ? refs : 0;
        if (items < 15) {
            out.push_back(char(0xA0 | items));
        } else {
            out.push_back(char(0xAF));
            out.push_back(char(0x10));
            out.push_back(char(items));
        }
        for (size_t k = 0; k < items; ++k) bigEndian(i + 1, 4);
    }
    const uint64_t table = out.size();
    for (uint64_t offset : offsets) bigEndian(offset, 4);
    out.append(6, '\0');
    out.push_back(4);  // offset size
    out.push_back(4);  // reference size
    bigEndian(depth, 8);
    bigEndian(0, 8);  // the top object
    bigEndian(table, 8);
    return out;
}

// A binary list of one array holding `refs` references to one string of `length` bytes: the
// library builds a copy of the string for every reference.
std::string binarySharedString(size_t refs, size_t length) {
    std::string out = "bplist00";
    auto bigEndian = [&](uint64_t v, size_t bytes) { appendBigEndian(out, v, bytes); };
    const uint64_t array = out.size();
    out += "\xAF\x12";  // an array, its count in a 4-byte integer
    bigEndian(refs, 4);
    out.append(refs, '\x01');  // object 1, one byte per reference
    const uint64_t string = out.size();
    out += "\x5F\x12";  // an ASCII string, its length in a 4-byte integer
    bigEndian(length, 4);
    out.append(length, 'x');
    const uint64_t table = out.size();
    bigEndian(array, 4);
    bigEndian(string, 4);
    out.append(6, '\0');
    out.push_back(4);  // offset size
    out.push_back(1);  // reference size
    bigEndian(2, 8);
    bigEndian(0, 8);  // the top object
    bigEndian(table, 8);
    return out;
}

size_t depthOf(const Value& value) {
    size_t depth = 0;
    for (const Value* v = &value; v && v->is<Array>(); ++depth)
        v = v->get<Array>()->empty() ? nullptr : &v->get<Array>()->front();
    return depth;
}

// Lists nested past the bound are refused before anything builds them (the library and the
// conversion both recurse per level), XML and binary alike, as is a binary list whose shared
// references make a tree too large to build (too many nodes, or too many bytes in them); lists
// within the bounds read as before.
// A settings file swapped for a pipe held the start for good, waiting in open for a writer that
// never came; one linked to an endless device was read until memory ran out. What is not a
// regular file of sane size reads as unreadable, at once; a link to a good file still reads.
TEST(Plist, OnlyARegularFileOfSaneSizeIsRead) {
    const auto dir = folder() / "kinds";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "good.plist", std::ios::binary) << toXml(sample());
    // Valid to its end, whitespace after the root included, but far past any settings file.
    std::ofstream(dir / "huge.plist", std::ios::binary)
        << toXml(Value(Dictionary{})) << std::string((size_t(64) << 20) + 1, ' ');
    ASSERT_EQ(::mkfifo((dir / "pipe.plist").c_str(), 0600), 0);
    std::filesystem::create_directory_symlink(dir, dir / "folder.plist");
    std::filesystem::create_symlink("/dev/zero", dir / "endless.plist");
    std::filesystem::create_symlink(dir / "good.plist", dir / "link.plist");
    struct Case {
        const char* name;
        bool read;
    };
    for (const auto& c : std::vector<Case>{{"good.plist", true},
                                           {"link.plist", true},
                                           {"pipe.plist", false},
                                           {"endless.plist", false},
                                           {"folder.plist", false},
                                           {"huge.plist", false}}) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        const auto read = test::returnsWithin(3, [path] { return readFile(path).has_value(); });
        if (!read) {
            ADD_FAILURE() << "the read did not end";
            continue;
        }
        EXPECT_EQ(*read, c.read);
    }
}

TEST(Plist, ListsNestedPastTheBoundAreRefusedUnbuilt) {
    const size_t max = DocumentDepth::kMaximum;
    struct Case {
        const char* name;
        std::string content;
        size_t depth;  // 0: refused
    };
    const Case cases[] = {
        {"XML arrays at the bound", xmlNested(max), max},
        {"XML arrays one past it", xmlNested(max + 1), 0},
        {"XML dictionaries one past it", xmlNested(max + 1, "<dict><key>k</key>", "</dict>"), 0},
        {"XML nested 100,000 deep", xmlNested(100000), 0},
        {"XML with many empty arrays side by side",
         "<plist version=\"1.0\"><array>" + std::string(1000, ' ') + [] {
             std::string many;
             for (int i = 0; i < 1000; ++i) many += "<array/><array />";
             return many;
         }() + "</array></plist>",
         2},
        {"XML brackets in a comment and in text",
         "<plist version=\"1.0\"><!-- <array><array> --><array><string>&lt;array&gt;</string>"
         "</array></plist>",
         1},
        {"binary at the bound", binaryNested(max), max},
        {"binary one past it", binaryNested(max + 1), 0},
        {"binary nested 100,000 deep", binaryNested(100000), 0},
        {"binary sharing its way to 2^40 nodes", binaryNested(40, 2), 0},
        {"binary sharing within the node budget", binaryNested(10, 2), 10},
        {"binary sharing one string into ten gigabytes", binarySharedString(100000, 100000), 0},
        {"binary sharing one string into ten megabytes", binarySharedString(1000, 10000), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder() / "deep.plist";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        LogCapture log;
        const auto value = readFile(path);
        if (c.depth == 0) {
            EXPECT_FALSE(value);
            EXPECT_TRUE(log.contains("can't read property list at path : " + path.string()));
        } else {
            ASSERT_TRUE(value);
            EXPECT_EQ(depthOf(*value), c.depth);
        }
    }
}

// A binary list of one dictionary holding `key` (a string object, its marker byte included)
// with the value true.
std::string binaryDictionaryWithKey(const std::string& key) {
    std::string out = "bplist00";
    const size_t dict = out.size();
    out += "\xD1\x01\x02";  // one entry: key object 1, value object 2
    const size_t keyAt = out.size();
    out += key;
    const size_t valueAt = out.size();
    out.push_back('\x09');
    const size_t table = out.size();
    for (size_t offset : {dict, keyAt, valueAt}) out.push_back(char(offset));
    out.append(6, '\0');
    out.push_back(1);  // offset size
    out.push_back(1);  // reference size
    for (uint64_t v : {uint64_t(3), uint64_t(0), uint64_t(table)}) appendBigEndian(out, v, 8);
    return out;
}

// The library ends the program on a dictionary key that holds a NUL character (its own
// assertion), so a damaged or hostile binary list with one must be refused before it is built.
TEST(Plist, ABinaryKeyHoldingANulIsRefusedAndOthersRead) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::string> read;  // none: refused
    };
    const Case cases[] = {
        {"ASCII key", "\x53key"s, "key"},
        {"ASCII key with a NUL", "\x53k\0y"s, std::nullopt},
        {"ASCII key ending in a NUL", "\x53ke\0"s, std::nullopt},
        {"UTF-16 key", "\x62\x00\xFC\x00\x62"s, "\xC3\xBC\x62"},
        {"UTF-16 key with a NUL", "\x62\x00\xFC\x00\x00"s, std::nullopt},
        {"ASCII key of 16 with a NUL, its length in an integer",
         "\x5F\x10\x10" + std::string(15, 'k') + "\0"s, std::nullopt},
        {"ASCII key of 16, its length in an integer", "\x5F\x10\x10" + std::string(16, 'k'),
         std::string(16, 'k')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder() / "keys.plist";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << binaryDictionaryWithKey(c.key);
        LogCapture log;
        const auto value = readFile(path);
        if (!c.read) {
            EXPECT_FALSE(value);
            EXPECT_TRUE(log.contains("can't read property list at path : " + path.string()));
            continue;
        }
        ASSERT_TRUE(value && value->is<Dictionary>());
        const Value* read = value->get<Dictionary>()->find(*c.read);
        ASSERT_TRUE(read && read->is<bool>());
        EXPECT_TRUE(*read->get<bool>());
    }
}

TEST(Plist, AFailedWriteLeavesTheOldFileWhole) {
    auto dir = folder() / "readonly";
    std::filesystem::create_directories(dir);
    auto path = dir / "config.plist";
    ASSERT_TRUE(writeFile(path, sample()));
    const auto before = std::filesystem::file_size(path);
    std::filesystem::permissions(
        dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    Dictionary small;
    small.set("x", 1);
    LogCapture log;
    const bool wrote = writeFile(path, small);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    if (getuid() != 0) {  // root writes through permission bits
        EXPECT_FALSE(wrote);
        EXPECT_EQ(std::filesystem::file_size(path), before);
    }
    // Writing into a folder that does not exist fails cleanly.
    EXPECT_FALSE(writeFile(folder() / "no" / "such" / "config.plist", small));
    EXPECT_FALSE(std::filesystem::exists(folder() / "no"));
    // No temporary files are left beside the target.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename(), "config.plist");
    }
}

// A learner who made the settings file private keeps it private through every save, and one
// kept through a link keeps the bits of the file it names, whatever the umask; a new file gets
// what the umask leaves of 0644, as the statistics beside it do (under 077 it was readable by
// all, when the statistics were not; under 000 writable by all). A run as root with the learner's home (sudo) leaves the file the learner's, not
// root's, which the learner could no longer read.
TEST(Plist, ASaveKeepsThePermissionsOfTheFileItReplaces) {
    constexpr uid_t kLearner = 1000;
    struct Case {
        const char* name;
        std::optional<mode_t> before;  // none: no file yet
        bool throughALink;
        mode_t after;
        bool learners = false;  // the file belongs to another user than the one saving
        mode_t umask = 022;     // the process's while it saves
    } cases[] = {
        {"private", 0600, false, 0600},
        {"shared with the group", 0640, false, 0640},
        {"private, through a link", 0600, true, 0600},
        {"new", std::nullopt, false, 0644},
        {"the learner's, saved by root", 0600, false, 0600, true},
        {"new, under umask 077", std::nullopt, false, 0600, false, 077},
        {"new, under umask 027", std::nullopt, false, 0640, false, 027},
        {"new, under umask 002", std::nullopt, false, 0644, false, 002},
        {"new, under umask 000", std::nullopt, false, 0644, false, 000},
        {"readable by all, under umask 077", 0644, false, 0644, false, 077},
        {"shared with the group through a link, under umask 077", 0640, true, 0640, false, 077},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.learners && ::geteuid() != 0) continue;  // only root may give a file away
        const auto dir = folder() / "modes";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const auto file = dir / (c.throughALink ? "kept.plist" : "config.plist");
        if (c.before) {
            ASSERT_TRUE(writeFile(file, sample()));
            ASSERT_EQ(::chmod(file.c_str(), *c.before), 0);
            if (c.learners) ASSERT_EQ(::chown(file.c_str(), kLearner, kLearner), 0);
        }
        if (c.throughALink) std::filesystem::create_symlink(file, dir / "config.plist");
        const mode_t previousMask = ::umask(c.umask);
        const bool written = writeFile(dir / "config.plist", sample());
        ::umask(previousMask);
        ASSERT_TRUE(written);
        struct stat saved {};
        ASSERT_EQ(::stat(file.c_str(), &saved), 0);
        EXPECT_EQ(saved.st_mode & 07777, c.after);
        EXPECT_EQ(saved.st_uid, c.learners ? kLearner : ::geteuid());
        EXPECT_EQ(saved.st_gid, c.learners ? kLearner : ::getegid());
    }
    std::filesystem::remove_all(folder() / "modes");
}

// A settings file kept elsewhere through a link (a folder of dotfiles, synchronised or under
// version control) is read through the link, and saved through it too: the link stays and the
// file it names takes the settings. A link to nothing, or to a file whose folder cannot take a
// new file, is replaced by the saved file, as any file is, so the settings are saved anyway.
TEST(Plist, ASaveThroughALinkWritesTheFileItNames) {
    const auto dotfiles = folder() / "dotfiles";
    std::filesystem::create_directories(dotfiles);
    const auto kept = dotfiles / "config.plist";
    ASSERT_TRUE(writeFile(kept, sample()));
    const auto link = folder() / "config.plist";
    std::filesystem::create_symlink(kept, link);
    Dictionary changed;
    changed.set("language", "tr");
    ASSERT_TRUE(writeFile(link, Value(changed)));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(kept), Value(changed));
    for (const auto& dir : {dotfiles, folder()})
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
                << entry.path();

    LogCapture log;
    for (const std::filesystem::path& target :
         {dotfiles / "gone.plist", std::filesystem::path("/proc/self/status")}) {
        SCOPED_TRACE(target.string());
        std::filesystem::remove(link);
        std::filesystem::create_symlink(target, link);
        ASSERT_TRUE(writeFile(link, Value(changed)));
        EXPECT_FALSE(std::filesystem::is_symlink(link));
        EXPECT_EQ(readFile(link), Value(changed));
    }
    EXPECT_FALSE(std::filesystem::exists(dotfiles / "gone.plist"));
}

// A program killed (or a machine losing power) between a temporary file's making and its
// rename leaves it beside the target; the next save of that target takes it away. One written
// less than a minute ago may be another program's save under way, and is left to it; one dated
// minutes ahead of the clock was cut short while the clock ran ahead, and is as old as any.
TEST(Plist, ASaveTakesAwayWhatACutShortSaveOfTheSameFileLeft) {
    const auto dir = folder() / "left";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto now = std::filesystem::file_time_type::clock::now();
    const auto old = now - std::chrono::minutes(5);
    struct Entry {
        const char* name;
        bool folder;
        std::chrono::seconds age;  // below 0: dated ahead of the clock
        bool removed;
    };
    using std::chrono::seconds;
    const std::vector<Entry> entries = {
        {"config.plist.tmp-Ab12Cd", false, seconds(300), true},
        {"config.plist.tmp-Ef34Gh", false, seconds(0), false},      // under way
        {"config.plist.tmp-Qr90St", false, seconds(-300), true},    // the clock was set back
        {"config.plist.tmp-Uv12Wx", false, seconds(-86400), true},  // by a day
        {"config.plist.tmp-Yz34Ab", false, seconds(-20), false},    // under way, a clock apart
        {"config.plist.tmp-Ab12Cd7", false, seconds(300), false},   // not a name writeFile makes
        {"other.plist.tmp-Ab12Cd", false, seconds(300), false},     // another file's
        {"config.plist.tmp-Ij56Kl", true, seconds(300), false},     // a folder is nobody's save
    };
    for (const Entry& e : entries) {
        const auto path = dir / e.name;
        if (e.folder)
            std::filesystem::create_directories(path);
        else
            std::ofstream(path) << "<?xml";
        if (e.age != seconds(0)) std::filesystem::last_write_time(path, now - e.age);
    }
    std::filesystem::create_symlink(dir / "other.plist.tmp-Ab12Cd",
                                    dir / "config.plist.tmp-Mn78Op");
    std::filesystem::last_write_time(dir / "other.plist.tmp-Ab12Cd", old);

    ASSERT_TRUE(writeFile(dir / "config.plist", sample()));
    for (const Entry& e : entries)
        EXPECT_EQ(std::filesystem::exists(dir / e.name), !e.removed) << e.name;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "config.plist.tmp-Mn78Op"));
    EXPECT_EQ(readFile(dir / "config.plist"), Value(sample()));
}

// Two programs updating one file (two copies of the tutor on one profile): each update starts
// from what the other last wrote, so neither undoes the other's.
TEST(Plist, UpdatesOfOneFileFromTwoProgramsEachBuildOnTheOther) {
    const auto path = folder() / "updated" / "config.plist";
    std::filesystem::remove_all(path.parent_path());
    std::filesystem::create_directories(path.parent_path());
    constexpr int kUpdates = 100;
    auto count = [&](const char* own) {
        for (int i = 0; i < kUpdates; ++i) {
            ASSERT_TRUE(updateFile(path, [&](const std::optional<Value>& stored) {
                Dictionary d;
                if (stored && stored->get<Dictionary>()) d = *stored->get<Dictionary>();
                for (const char* key : {own, "both"}) {
                    const Value* was = d.find(key);
                    d.set(key, (was && was->get<int64_t>() ? *was->get<int64_t>() : 0) + 1);
                }
                return Value(d);
            }));
        }
    };
    std::thread first(count, "first");
    std::thread second(count, "second");
    first.join();
    second.join();
    auto stored = readFile(path);
    ASSERT_TRUE(stored && stored->get<Dictionary>());
    const std::pair<const char*, int64_t> expected[] = {
        {"first", kUpdates}, {"second", kUpdates}, {"both", 2 * kUpdates}};
    for (const auto& [key, value] : expected) {
        const Value* counted = stored->get<Dictionary>()->find(key);
        ASSERT_TRUE(counted && counted->get<int64_t>()) << key;
        EXPECT_EQ(*counted->get<int64_t>(), value) << key;
    }
}

// A program stopped in the middle of its update holds the lock for good; the others save anyway.
TEST(Plist, AnUpdateDoesNotWaitForeverForALockThatIsNotGiven) {
    const auto dir = folder() / "held";
    std::filesystem::create_directories(dir);
    const int held = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(updateFile(dir / "config.plist", [](const std::optional<Value>& stored) {
        EXPECT_FALSE(stored);
        return Value(sample());
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ::close(held);
    EXPECT_EQ(readFile(dir / "config.plist"), Value(sample()));
    EXPECT_TRUE(log.contains("can't lock folder " + dir.string() +
                             " for an update : held by another program"));
}

}  // namespace
}  // namespace wv::plist

namespace wv::plist {
namespace {

// A damaged file may hold a NUL byte inside a string; reading it must not end the program.
TEST(Plist, AStringHoldingANulByteIsReadWithoutEndingTheProgram) {
    const std::string xml =
        std::string(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
            "<dict><key>k</key><string>ab") +
        std::string(1, '\0') + "cd</string></dict></plist>\n";
    const auto value = fromXml(xml);
    if (value) {
        const auto* dict = value->get<Dictionary>();
        ASSERT_TRUE(dict);
        const Value* k = dict->find("k");
        ASSERT_TRUE(k && k->is<std::string>());
        EXPECT_EQ(k->get<std::string>()->substr(0, 2), "ab");
    }
}

}  // namespace
}  // namespace wv::plist
