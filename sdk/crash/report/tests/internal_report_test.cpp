// Which record files make a folder worth sending or a crash, when it crashed, and what its
// metadata says, from the folder's contents alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/crash/context/tests/CrashTestSupport.h"
#include "sdk/crash/report/QXInternalReport.h"

namespace wv::test {
namespace {

using Date = QXInternalReport::Date;

// Builds the report's Date type from a count of whole seconds, so each expected time can be
// written as a plain number such as at(1700000000).
Date at(uint64_t seconds) { return Date(std::chrono::seconds(seconds)); }

// Each section sits on its own JSON line with identity first, because a metadata file whose first
// line is not identity gives no report (see identity_not_first below); each line ends in a
// newline, so no section is left as a torn last line.
const std::string kMetadata =
    R"({"identity":{"api_key":"key-1","started_at":1700000000,"session_id":"run-7"}})"
    "\n"
    R"({"host":{"os_display_version":"12.4","os_build_version":"6.1.0-18-amd64"}})"
    "\n"
    R"({"application":{"build_version":"129","display_version":"3.10.1"}})"
    "\n"
    R"({"executable":{"uuid":"ab"}})"
    "\n";

// One folder layout: the files are created empty, so only their names count, beside the answers
// expected from needsToBeSubmitted and isCrash.
struct FolderCase {
    const char* label;
    std::vector<std::string> files;
    bool submittable;
    bool crash;
};

// Names the case in test output, rather than its bytes.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.label; }

// The three crash records (exception, mach_exception, signal) make a folder both worth sending and
// a crash, while the custom exception and errors records make it worth sending only;
// signal.qxrecord.symbolicated does not count as signal.qxrecord, so a name must match whole.
const FolderCase kFolderCases[] = {
    {"empty", {}, false, false},
    {"exception", {"exception.qxrecord"}, true, true},
    {"mach_exception", {"mach_exception.qxrecord"}, true, true},
    {"signal", {"signal.qxrecord"}, true, true},
    {"custom_exception_a", {"custom_exception_a.qxrecord"}, true, false},
    {"custom_exception_b", {"custom_exception_b.qxrecord"}, true, false},
    {"errors_a", {"errors_a.qxrecord"}, true, false},
    {"errors_b", {"errors_b.qxrecord"}, true, false},
    // What every run leaves behind does not make it worth sending.
    {"ordinary_records",
     {"metadata.qxrecord", "binary_images.qxrecord", "sdk.log", "log_a.qxrecord",
      "internal_incremental_kv.qxrecord", "user_compacted_kv.qxrecord",
      "signal.qxrecord.symbolicated"},
     false,
     false},
    {"errors_and_signal", {"errors_b.qxrecord", "signal.qxrecord"}, true, true},
};

class Folders : public ::testing::TestWithParam<FolderCase> {};

// A passing case shows the answers depend on which file names exist, since every file written here
// is empty.
TEST_P(Folders, SubmittableAndCrashComeFromTheFilesPresent) {
    const FolderCase& c = GetParam();
    TempFolder folder;
    for (const auto& name : c.files) writeFile(folder / name, "");
    // Passing the identifier directly means no metadata file is needed for the report to exist.
    auto report = QXInternalReport::initWithPathExecutionIdentifier(folder.path(), "run");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->needsToBeSubmitted(), c.submittable);
    EXPECT_EQ(report->isCrash(), c.crash);
}

INSTANTIATE_TEST_SUITE_P(Report, Folders, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.label); });

// File names with their text, and the expected crash time in seconds, or none when the report
// should give no date.
struct CrashDateCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<uint64_t> date;
};

// Names the case in test output, rather than its bytes.
void PrintTo(const CrashDateCase& c, std::ostream* os) { *os << c.label; }

// The mach_exception time is preferred and signal is the fallback when that time is absent or its
// line is torn; exception never gives a date; the time must be an unsigned integer that still fits
// the clock, so the largest 64-bit value is refused; only the first line that parses is read, so a
// garbage line before it is skipped.
const CrashDateCase kCrashDateCases[] = {
    {"mach_exception_wins",
     {{"mach_exception.qxrecord", R"({"mach_exception":{"time":1000}})"},
      {"signal.qxrecord", R"({"signal":{"time":2000}})"}},
     1000},
    {"signal_alone", {{"signal.qxrecord", R"({"signal":{"time":2000}})"}}, 2000},
    {"exception_alone_has_no_date",
     {{"exception.qxrecord", R"({"exception":{"time":3000}})"}},
     std::nullopt},
    {"not_a_crash", {{"errors_a.qxrecord", R"({"signal":{"time":2000}})"}}, std::nullopt},
    {"mach_exception_without_time_falls_back",
     {{"mach_exception.qxrecord", R"({"mach_exception":{"code":1}})"},
      {"signal.qxrecord", R"({"signal":{"time":2000}})"}},
     2000},
    {"torn_mach_exception_falls_back",
     {{"mach_exception.qxrecord", R"({"mach_exception":{"time":10)"},
      {"signal.qxrecord", R"({"signal":{"time":2000}})"}},
     2000},
    {"time_not_a_number", {{"signal.qxrecord", R"({"signal":{"time":"2000"}})"}}, std::nullopt},
    {"negative_time", {{"signal.qxrecord", R"({"signal":{"time":-5}})"}}, std::nullopt},
    {"time_beyond_the_clock",
     {{"signal.qxrecord", R"({"signal":{"time":18446744073709551615}})"}},
     std::nullopt},
    // Only the first line of the file is consulted.
    {"time_on_a_later_line",
     {{"signal.qxrecord", R"({"threads":[]})"
                          "\n"
                          R"({"signal":{"time":2000}})"}},
     std::nullopt},
    {"garbage_first",
     {{"signal.qxrecord",
       "garbage\n"
       R"({"signal":{"time":2000}})"}},
     2000},
};

class CrashDates : public ::testing::TestWithParam<CrashDateCase> {};

TEST_P(CrashDates, ComeFromTheMachExceptionThenTheSignalRecord) {
    const CrashDateCase& c = GetParam();
    // Captures the kit's log so the check at the end can see whether any read was reported as
    // failed.
    ScopedLogContext sdkLog;
    TempFolder folder;
    // Each text gets a trailing newline so it is a whole record line; the torn case is therefore a
    // complete line that fails to parse, not a cut-off final line.
    for (const auto& [name, text] : c.files) writeFile(folder / name, text + "\n");
    auto report = QXInternalReport::initWithPathExecutionIdentifier(folder.path(), "run");
    ASSERT_TRUE(report);
    // The not_a_crash case shows the date is taken from files by their names, so signal-shaped
    // text inside an errors record gives nothing.
    std::optional<Date> date = report->crashedOnDate();
    if (c.date) {
        ASSERT_TRUE(date);
        EXPECT_EQ(*date, at(*c.date));
    } else {
        EXPECT_FALSE(date);
    }
    // A record the crash did not leave is absent, which is no failure to read it.
    EXPECT_EQ(sdkLog.log().find("Unable to read file"), std::string::npos) << sdkLog.log();
}

INSTANTIATE_TEST_SUITE_P(Report, CrashDates, ::testing::ValuesIn(kCrashDateCases),
                         [](const auto& info) { return std::string(info.param.label); });

// reportWithPath takes the identifier from identity.session_id and the other facts from the later
// sections; the binary image path is built from the folder even though no such file is written.
TEST(InternalReport, ReadsItsIdentifierAndFactsFromTheMetadata) {
    TempFolder folder;
    writeFile(folder / "metadata.qxrecord", kMetadata);
    auto report = QXInternalReport::reportWithPath(folder.path());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->identifier(), "run-7");
    EXPECT_EQ(report->APIKey(), "key-1");
    EXPECT_EQ(report->dateCreated(), at(1700000000));
    EXPECT_EQ(report->OSVersion(), "12.4");
    EXPECT_EQ(report->OSBuildVersion(), "6.1.0-18-amd64");
    EXPECT_EQ(report->bundleVersion(), "129");
    EXPECT_EQ(report->bundleShortVersionString(), "3.10.1");
    EXPECT_EQ(report->directoryName(), folder.path().filename().string());
    EXPECT_EQ(report->metadataPath(), folder / "metadata.qxrecord");
    EXPECT_EQ(report->binaryImagePath(), folder / "binary_images.qxrecord");
}

// Each spoils one fact or section and leaves the others readable.
TEST(InternalReport, AMissingOrMisshapenFactIsNoneAndTheOthersStay) {
    // api_key is a number rather than text, host lacks os_build_version and there is no
    // application section; session_id is still valid text, so the report exists.
    TempFolder folder;
    writeFile(folder / "metadata.qxrecord", R"({"identity":{"session_id":"run-7","api_key":5}})"
                                            "\n"
                                            R"({"host":{"os_display_version":"12.4"}})"
                                            "\n");
    auto report = QXInternalReport::reportWithPath(folder.path());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->APIKey(), std::nullopt);
    // No start time is no date at all, not the first second of 1970.
    EXPECT_EQ(report->dateCreated(), std::nullopt);
    EXPECT_EQ(report->OSVersion(), "12.4");
    EXPECT_EQ(report->OSBuildVersion(), std::nullopt);
    EXPECT_EQ(report->bundleVersion(), std::nullopt);
    EXPECT_EQ(report->bundleShortVersionString(), std::nullopt);
}

TEST(InternalReport, AStartTimeThatIsNoUnsignedNumberIsNoDate) {
    // A quoted number, a negative, a fraction, null and an object each leave the report readable,
    // since session_id is valid, but give it no creation date.
    for (const char* value : {"\"1700000000\"", "-1", "17.5", "null", "{}"}) {
        TempFolder folder;
        writeFile(folder / "metadata.qxrecord",
                  std::string(R"({"identity":{"session_id":"s","started_at":)") + value + "}}\n");
        auto report = QXInternalReport::reportWithPath(folder.path());
        ASSERT_TRUE(report) << value;
        EXPECT_EQ(report->dateCreated(), std::nullopt) << value;
    }
}

// Metadata text to write for one case, or none to leave the folder without a metadata file.
struct UnreadableCase {
    const char* label;
    std::optional<std::string> metadata;  // none: no file
};

// Names the case in test output, rather than its bytes.
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.label; }

// Missing, empty, unparsable and torn files, an absent or non-text session_id, and identity placed
// after another section each leave no identifier to read.
const UnreadableCase kUnreadable[] = {
    {"missing", std::nullopt},
    {"empty", ""},
    {"garbage", "not a record\n"},
    {"torn", R"({"identity":{"session_id":"run)"},
    {"no_session_id", R"({"identity":{"api_key":"k"}})"
                      "\n"},
    {"session_id_not_text", R"({"identity":{"session_id":7}})"
                            "\n"},
    {"identity_not_first", R"({"host":{}})"
                           "\n"
                           R"({"identity":{"session_id":"run"}})"
                           "\n"},
};

class UnreadableMetadata : public ::testing::TestWithParam<UnreadableCase> {};

// Every case must both refuse the report and log a line that names the folder it came from.
TEST_P(UnreadableMetadata, GivesNoReportAndSaysWhere) {
    TempFolder folder;
    if (GetParam().metadata) writeFile(folder / "metadata.qxrecord", *GetParam().metadata);
    LogCapture log;
    EXPECT_FALSE(QXInternalReport::reportWithPath(folder.path()));
    EXPECT_TRUE(log.contains("[Quellix:Crash] Unable to read identifier at path " +
                             folder.path().string()));
}

INSTANTIATE_TEST_SUITE_P(Report, UnreadableMetadata, ::testing::ValuesIn(kUnreadable),
                         [](const auto& info) { return std::string(info.param.label); });

// The identifier goes into the log and out as the report's id: only the shape the kit makes
// is one. Another gives no report; the caller that asks is handed it to say what it does, and
// otherwise one line says it, escaped and cut.
TEST(InternalReport, OnlyAnIdentifierOfTheKitsShapeIsRead) {
    // The cases mark the edges of the accepted shape: 64 characters pass but 65 do not, and an
    // empty string, a space, an underscore, a path step, control characters and non-ASCII letters
    // are each refused.
    struct Case {
        std::string identifier;
        bool accepted;
    };
    const Case cases[] = {
        {"5f2b2b8d4058488a8d35a76ba7ed6001", true},
        {"this-run-2", true},
        {std::string(64, 'Z'), true},
        {std::string(65, 'Z'), false},
        {"", false},
        {"run 7", false},
        {"run_7", false},
        {"../run", false},
        {"run\n[Quellix:Crash] forged\x1b[31m", false},
        {"r\u00e9sum\u00e9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(QXInternalReport::isIdentifierOfTheKit(c.identifier), c.accepted);
        TempFolder folder;
        writeFile(folder / "metadata.qxrecord",
                  nlohmann::json{{"identity", {{"session_id", c.identifier}}}}.dump() + "\n");
        // When the caller passes this out parameter, a refused identifier is handed back in it,
        // and it stays none when the identifier is accepted.
        std::optional<std::string> refused;
        auto report = QXInternalReport::initWithPath(folder.path(), &refused);
        EXPECT_EQ(bool(report), c.accepted);
        EXPECT_EQ(refused, c.accepted ? std::nullopt : std::optional(c.identifier));
        // The capture starts after initWithPath, so only reportWithPath's output is counted:
        // exactly one line for a refused identifier and none for an accepted one.
        LogCapture log;
        EXPECT_EQ(bool(QXInternalReport::reportWithPath(folder.path())), c.accepted);
        ASSERT_EQ(log.lines().size(), c.accepted ? 0u : 1u);
        if (!c.accepted)
            EXPECT_EQ(log.lines()[0], "[Quellix:Crash] Unusable identifier '" +
                                          logText(c.identifier) + "' at path " +
                                          folder.path().string());
    }
}

TEST(InternalReport, TheCurrentRunsReportNeedsBothPathAndIdentifier) {
    // A missing path or a missing identifier gives no report; the path /tmp/x is never checked, so
    // creating this report does not touch the disk.
    EXPECT_FALSE(QXInternalReport::initWithPathExecutionIdentifier(std::nullopt, "run"));
    EXPECT_FALSE(QXInternalReport::initWithPathExecutionIdentifier("/tmp/x", std::nullopt));
    auto report = QXInternalReport::initWithPathExecutionIdentifier("/tmp/x", "run");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->identifier(), "run");
}

// The first lookup finds no metadata file, and that absence is not kept: the same report reads the
// API key once the file exists.
TEST(InternalReport, MetadataWrittenAfterCreationIsReadWhenItAppears) {
    TempFolder folder;
    auto report = QXInternalReport::initWithPathExecutionIdentifier(folder.path(), "run-7");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->APIKey(), std::nullopt);
    writeFile(folder / "metadata.qxrecord", kMetadata);
    EXPECT_EQ(report->APIKey(), "key-1");
}

// After setPath, the identifier and the metadata read from the old folder stay, even though the
// new folder has no metadata file, while the derived paths, isCrash and directoryName follow the
// new folder.
TEST(InternalReport, AMovedFolderKeepsItsIdentifierAndTheMetadataAlreadyRead) {
    TempFolder from;
    TempFolder to;
    writeFile(from / "metadata.qxrecord", kMetadata);
    auto report = QXInternalReport::reportWithPath(from.path());
    ASSERT_TRUE(report);
    report->setPath(to.path());
    writeFile(to / "signal.qxrecord", "");
    EXPECT_EQ(report->identifier(), "run-7");
    EXPECT_EQ(report->bundleVersion(), "129");
    EXPECT_EQ(report->binaryImagePath(), to / "binary_images.qxrecord");
    EXPECT_TRUE(report->isCrash());
    EXPECT_EQ(report->directoryName(), to.path().filename().string());
}

// The three crash record paths are given in a fixed order whether or not the files exist, so the
// callback must cope with paths that are absent.
TEST(InternalReport, EnumeratesTheThreeCrashFilesEvenInAnEmptyFolder) {
    TempFolder folder;
    auto report = QXInternalReport::initWithPathExecutionIdentifier(folder.path(), "run");
    ASSERT_TRUE(report);
    std::vector<std::filesystem::path> seen;
    report->enumerateSymbolicatableFilesInContent(
        [&](const std::filesystem::path& path) { seen.push_back(path); });
    EXPECT_EQ(seen, (std::vector<std::filesystem::path>{folder / "exception.qxrecord",
                                                        folder / "mach_exception.qxrecord",
                                                        folder / "signal.qxrecord"}));
}

// Key-value records are present in both forms, yet customKeys still gives none.
TEST(InternalReport, HasNoCustomKeysEvenWithKeyValueFiles) {
    TempFolder folder;
    writeFile(folder / "metadata.qxrecord", kMetadata);
    writeFile(folder / "user_compacted_kv.qxrecord", R"({"kv":{"key":"6b","value":"76"}})"
                                                     "\n");
    writeFile(folder / "user_incremental_kv.qxrecord", R"({"kv":{"key":"6b","value":"76"}})"
                                                       "\n");
    auto report = QXInternalReport::reportWithPath(folder.path());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->customKeys(), std::nullopt);
}

// readQXFileAtPath parses each line on its own: a garbage line is dropped, and the unterminated
// last line {"c": is dropped too, so a.qxrecord yields two sections.
TEST(InternalReport, ReadingARecordFileGivesItsWholeLinesOrNone) {
    TempFolder folder;
    writeFile(folder / "a.qxrecord", "{\"a\":1}\ngarbage\n{\"b\":2}\n{\"c\":");
    writeFile(folder / "empty.qxrecord", "");
    writeFile(folder / "garbage.qxrecord", "garbage\n");
    auto lines = QXInternalReport::readQXFileAtPath(folder / "a.qxrecord");
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (QXInternalReport::Sections{{{"a", 1}}, {{"b", 2}}}));
    // An empty file, a file with no parsable line, a missing file and a folder each give none
    // rather than an empty list.
    EXPECT_FALSE(QXInternalReport::readQXFileAtPath(folder / "empty.qxrecord"));
    EXPECT_FALSE(QXInternalReport::readQXFileAtPath(folder / "garbage.qxrecord"));
    EXPECT_FALSE(QXInternalReport::readQXFileAtPath(folder / "missing.qxrecord"));
    EXPECT_FALSE(QXInternalReport::readQXFileAtPath(folder.path()));
    // Reading a file that holds only garbage leaves that file in place.
    EXPECT_TRUE(std::filesystem::exists(folder / "garbage.qxrecord"));
}

}  // namespace
}  // namespace wv::test
