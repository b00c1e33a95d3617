#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "AnalyticsFixtures.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/WallClock.h"
#include "sdk/analytics/PLRCrashMetadata.h"
#include "sdk/analytics/PLRRotateCrashMetadataOperation.h"
#include "sdk/core/TRNQueueFile.h"

namespace wv {
namespace {

using ordered_json = nlohmann::ordered_json;
const auto kFirstStart = WallClock::TimePoint(std::chrono::milliseconds(1700000000900));
const auto kSecondStart = WallClock::TimePoint(std::chrono::seconds(1700003600));

class PLRCrashMetadataTest : public ::testing::Test {
  protected:
    PLRCrashMetadataTest()
        : root_(run_.root() / "analytics"),
          metadata_(std::make_shared<PLRMetadata>(run_.tarnel(), std::nullopt)) {
        std::filesystem::create_directories(root_);
    }

    std::shared_ptr<PLRRotateCrashMetadataOperation> rotate(WallClock::TimePoint at) {
        ScopedWallClock clock(std::make_shared<FixedWallClock>(at));
        auto op = std::make_shared<PLRRotateCrashMetadataOperation>(file(), metadata_);
        op->main();
        return op;
    }
    std::filesystem::path file() const { return root_ / "crash_metadata"; }
    ordered_json stored() const {
        std::ifstream in(file());
        return ordered_json::parse(in);
    }

    LogCapture log_;
    testing::HostRun run_{testing::HostRun::info()};
    std::filesystem::path root_;
    std::shared_ptr<PLRMetadata> metadata_;
};

TEST_F(PLRCrashMetadataTest, TheSecondStartGetsTheFirstStartsDictionary) {
    const auto first = rotate(kFirstStart);
    EXPECT_EQ(first->crashMetadata()->rawMetadataDictionary(), ordered_json::object());
    EXPECT_EQ(first->currentMetadataDictionary()["started_at"], 1700000000u);
    EXPECT_EQ(stored(), first->currentMetadataDictionary());

    const auto second = rotate(kSecondStart);
    const ordered_json& previous = second->crashMetadata()->rawMetadataDictionary();
    EXPECT_EQ(previous, first->currentMetadataDictionary());
    EXPECT_EQ(previous.dump(), first->currentMetadataDictionary().dump());  // order kept
    EXPECT_EQ(previous["started_at"], 1700000000u);
    EXPECT_EQ(previous["session_id"], run_.tarnel().executionIdentifier());
    EXPECT_EQ(stored()["started_at"], 1700003600u);
    // The previous run's record keeps its own start time whatever the file's opening event.
    EXPECT_EQ(second->crashMetadata()->dictionaryRepresentationWithStartTime(5), previous);
    EXPECT_EQ(second->crashMetadata()->eventName(), "metadata");

    // Compact JSON that an outside reader accepts.
    const std::string text = [&] {
        std::ifstream in(file());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(std::system(("python3 -m json.tool " + file().string() + " >/dev/null").c_str()), 0);
    // Nothing but the file is left in the folder.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root_)) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(PLRCrashMetadataTest, ADeletedFileGivesAnEmptyRecord) {
    rotate(kFirstStart);
    std::filesystem::remove(file());
    const auto second = rotate(kSecondStart);
    EXPECT_EQ(second->crashMetadata()->rawMetadataDictionary(), ordered_json::object());
    EXPECT_EQ(stored()["started_at"], 1700003600u);
}

TEST_F(PLRCrashMetadataTest, UnreadableFilesGiveAnEmptyRecordAndAreReplaced) {
    const auto good = ordered_json{{"session_id", "abc"}, {"started_at", 1}}.dump();
    struct Case {
        std::string content;
        bool tooLarge;  // refused for its size, which one line says
    };
    const Case cases[] = {
        {"", false},
        {good.substr(0, good.size() / 2), false},
        {"not json", false},
        {"[1,2]", false},
        {"\"text\"", false},
        {"\xFF\xFE", false},
        {R"({"session_id":"abc","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
         true},
        // Larger than any run's record: refused, neither held nor parsed.
        {good + std::string(size_t(1) << 20, ' '), true},
        // Larger than any file the kits write: refused before it is read.
        {good + std::string(TRNQueueFile::kLargestFile, ' '), true}};
    const std::string tooLargeLine =
        "[Plurio] Left out the crash metadata 'crash_metadata': larger than any run's record";
    for (const auto& c : cases) {
        const std::string content = c.content.substr(0, 40);
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.content;
        log_.clear();
        const auto op = rotate(kSecondStart);
        EXPECT_EQ(op->crashMetadata()->rawMetadataDictionary(), ordered_json::object()) << content;
        EXPECT_EQ(stored(), op->currentMetadataDictionary()) << content;
        const auto lines = log_.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), tooLargeLine), c.tooLarge ? 1 : 0)
            << content;
    }
    // A name found on the disk goes into the line escaped, never as lines of its own.
    const auto forged = root_ / "crash_metadata-\n[Plurio] forged\x1b[2J";
    std::ofstream(forged, std::ios::binary) << good + std::string(size_t(1) << 20, ' ');
    log_.clear();
    EXPECT_FALSE(PLRCrashMetadata::readSerializedDictionaryFromURL(forged));
    const auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[Plurio] Left out the crash metadata 'crash_metadata-", 0), 0u);
    EXPECT_EQ(lines[0].find_first_of("\n\x1b"), std::string::npos) << lines[0];
    // A folder in the file's place.
    std::filesystem::remove(file());
    std::filesystem::create_directories(file() / "inside");
    const auto op = rotate(kSecondStart);
    EXPECT_EQ(op->crashMetadata()->rawMetadataDictionary(), ordered_json::object());
    EXPECT_EQ(stored(), op->currentMetadataDictionary());
}

// The record heads the crash event and goes out with it: only the values a run writes, each
// of the kind it writes, are read back, in the file's order. Any other is left out with one
// line: taken as written, kilobytes of text or a line break went into the event, and a value
// of another kind in place of a number or a switch went on to the service.
TEST_F(PLRCrashMetadataTest, OnlyTheValuesARunWritesAreReadBack) {
    const ordered_json written = rotate(kFirstStart)->currentMetadataDictionary();
    struct Case {
        const char* what;
        std::string key;
        ordered_json value;
        bool kept;
    };
    const Case cases[] = {
        {"the longest text", "locale", std::string(256, 'e'), true},
        {"a backslash", "model", "Box\\1", true},
        {"a large count", "started_at", uint64_t(1) << 40, true},
        {"a key no run writes", "extra", "x", false},
        {"huge text", "model", std::string(10000, 'M'), false},
        {"text too long", "locale", std::string(257, 'e'), false},
        {"a forged line", "os_version", "6.1\n[Plurio] forged\x1b[2J", false},
        {"a direction override", "bundle_id", "com.example\u202eppa", false},
        {"a path for an identifier", "session_id", "../../elsewhere", false},
        {"an identifier too long", "install_id", std::string(65, 'a'), false},
        {"a negative count", "started_at", -5, false},
        {"a fraction", "cores", 1.5, false},
        {"a count as text", "cores", "8", false},
        {"a switch as a number", "jailbroken", 0, false},
        {"an object", "bundle_version", ordered_json{{"a", 1}}, false},
        {"null", "api_key", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ordered_json record = written;
        record[c.key] = c.value;
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << record.dump();
        log_.clear();
        const auto op = rotate(kSecondStart);
        ordered_json expected = record;
        if (!c.kept) expected.erase(c.key);
        EXPECT_EQ(op->crashMetadata()->rawMetadataDictionary().dump(), expected.dump());
        EXPECT_EQ(log_.lines(),
                  c.kept ? std::vector<std::string>{}
                         : std::vector<std::string>{
                               "[Plurio] Left out 1 value of the crash metadata that no run "
                               "writes so (" +
                               c.key + ")"});
    }
    // The record of a crashed run, read on its own, is read the same way.
    ordered_json record = written;
    record["os_version"] = std::string(10000, 'V');
    record["evil"] = "x";
    const auto own = root_ / "crash_metadata-run";
    std::ofstream(own, std::ios::binary) << record.dump();
    log_.clear();
    ordered_json expected = written;
    expected.erase("os_version");
    EXPECT_EQ(PLRCrashMetadata::readSerializedDictionaryFromURL(own), expected);
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"[Plurio] Left out 2 values of the crash "
                                                     "metadata that no run writes so "
                                                     "(os_version, evil)"});
}

TEST_F(PLRCrashMetadataTest, AFailedWriteLeavesNoFileBehind) {
    const auto missing = root_ / "no-such-folder" / "crash_metadata";
    EXPECT_FALSE(PLRCrashMetadata::writeSerializedDictionary(ordered_json{{"a", 1}}, missing));
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
    EXPECT_FALSE(PLRCrashMetadata::readSerializedDictionaryFromURL(missing));
}

}  // namespace
}  // namespace wv
