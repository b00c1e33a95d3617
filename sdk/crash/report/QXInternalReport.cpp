/*
 * Reads one crash report's folder: a metadata record parsed into sections of JSON objects, plus
 * fixed record file names whose presence decides whether the report is a crash and whether it is
 * submitted. initWithPath builds a report only when section 0's identity group holds a string
 * session_id that the kit accepts, and it keeps the sections it read. The field getters go through
 * metadataSections, which reads and caches the sections when none are held. The path sits behind a
 * mutex so setPath may run while other threads read; getters copy the path under the lock and
 * touch files outside it.
 */
#include "sdk/core/TRNHashing.h"
#include "sdk/crash/report/QXInternalReport.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/crash/context/QXFileReadSections.h"

namespace wv {
namespace {

// The object under `group` in section `index`, when there is one.
const nlohmann::json* groupOf(const std::optional<QXInternalReport::Sections>& sections,
                              size_t index, const char* group) {
    // A metadata read that failed and a section index past the end both give no group, so every
    // field getter treats them as an absent field.
    if (!sections || index >= sections->size()) return nullptr;
    const nlohmann::json& section = (*sections)[index];
    auto found = section.find(group);
    if (found == section.end() || !found->is_object()) return nullptr;
    return &*found;
}

// Whole seconds since 1970 stored as an unsigned number; anything else is no date.
std::optional<QXInternalReport::Date> dateOf(const nlohmann::json* group, const char* key) {
    if (group == nullptr) return std::nullopt;
    auto found = group->find(key);
    // Negative numbers, fractions and strings fail is_number_unsigned, so -5, 1.5 or a text date
    // yield no date.
    if (found == group->end() || !found->is_number_unsigned()) return std::nullopt;
    const auto seconds = found->get<uint64_t>();
    // A value beyond what the clock can hold is garbage, not a date.
    if (seconds > uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                               QXInternalReport::Date::duration::max())
                               .count()))
        return std::nullopt;
    // Once under the cap, the count fits Date's own duration; 0, for example, gives the epoch
    // itself.
    return QXInternalReport::Date(std::chrono::seconds(int64_t(seconds)));
}

}  // namespace

QXInternalReport::QXInternalReport(std::filesystem::path path, std::string identifier)
    : path_(std::move(path)), identifier_(std::move(identifier)) {}

std::shared_ptr<QXInternalReport> QXInternalReport::reportWithPath(
    const std::filesystem::path& path) {
    return initWithPath(path);
}

// With `refused` given, a rejected identifier is handed to the caller instead of logged; a missing
// identifier is logged either way.
std::shared_ptr<QXInternalReport> QXInternalReport::initWithPath(
    const std::filesystem::path& path, std::optional<std::string>* refused) {
    std::optional<Sections> metadata = readQXFileAtPath(path / kMetadataFile);
    std::optional<std::string> identifier;
    if (const nlohmann::json* identity = groupOf(metadata, 0, "identity")) {
        auto found = identity->find("session_id");
        if (found != identity->end() && found->is_string()) identifier = found->get<std::string>();
    }
    if (!identifier) {
        // Both an unreadable metadata file and one lacking a string session_id end here with no
        // report.
        Log::system("[Quellix:Crash] Unable to read identifier at path " + logPath(path));
        return nullptr;
    }
    if (!isIdentifierOfTheKit(*identifier)) {
        if (refused)
            *refused = std::move(*identifier);
        else
            Log::system("[Quellix:Crash] Unusable identifier '" + logText(*identifier) +
                        "' at path " + logText(path.string()));
        return nullptr;
    }
    // That factory returns null only for an absent path or identifier, and both are present here.
    auto report = initWithPathExecutionIdentifier(path, identifier);
    // Keeping these sections spares metadataSections a second read of the same file.
    if (report) report->metadataSections_ = std::move(metadata);
    return report;
}

bool QXInternalReport::isIdentifierOfTheKit(std::string_view identifier) {
    return TRNIsKitIdentifier(identifier);
}

std::shared_ptr<QXInternalReport> QXInternalReport::initWithPathExecutionIdentifier(
    const std::optional<std::filesystem::path>& path,
    const std::optional<std::string>& identifier) {
    if (!path || !identifier) return nullptr;
    return std::make_shared<QXInternalReport>(*path, *identifier);
}

std::optional<QXInternalReport::Sections> QXInternalReport::readQXFileAtPath(
    const std::filesystem::path& path) {
    // An empty list of sections counts as no file, so groupOf never indexes into a present but
    // empty list.
    std::optional<Sections> sections = QXFileReadSections(path, false);
    if (!sections || sections->empty()) return std::nullopt;
    return sections;
}

const std::vector<std::string>& QXInternalReport::crashFilenames() {
    // Only these three records mark a crash; the submittable list adds custom exceptions and
    // errors, so a folder holding only errors_a.qxrecord is submitted but is not a crash.
    static const std::vector<std::string> names = {"exception.qxrecord", "mach_exception.qxrecord",
                                                   "signal.qxrecord"};
    return names;
}

const std::vector<std::string>& QXInternalReport::submittableFilenames() {
    static const std::vector<std::string> names = {"exception.qxrecord",
                                                   "signal.qxrecord",
                                                   "custom_exception_a.qxrecord",
                                                   "custom_exception_b.qxrecord",
                                                   "mach_exception.qxrecord",
                                                   "errors_a.qxrecord",
                                                   "errors_b.qxrecord"};
    return names;
}

std::filesystem::path QXInternalReport::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

void QXInternalReport::setPath(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
}

std::string QXInternalReport::directoryName() const {
    // path() copies under the lock, so the name comes from one consistent value even while setPath
    // runs.
    std::filesystem::path folder = path();
    // "/a/b/" names the folder b, as "/a/b" does.
    if (!folder.has_filename()) folder = folder.parent_path();
    return folder.filename().string();
}

std::filesystem::path QXInternalReport::pathForContentFile(const std::string& name) const {
    return path() / name;
}

std::filesystem::path QXInternalReport::metadataPath() const {
    return pathForContentFile(kMetadataFile);
}

std::filesystem::path QXInternalReport::binaryImagePath() const {
    return pathForContentFile(kBinaryImagesFile);
}

bool QXInternalReport::checkExistenceOfAtLeastOnceFileInArray(
    const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
        std::error_code ec;
        // A check that fails with an error counts as absent; the loop stops at the first file
        // found.
        if (std::filesystem::exists(pathForContentFile(name), ec)) return true;
    }
    return false;
}

bool QXInternalReport::needsToBeSubmitted() const {
    return checkExistenceOfAtLeastOnceFileInArray(submittableFilenames());
}

bool QXInternalReport::isCrash() const {
    return checkExistenceOfAtLeastOnceFileInArray(crashFilenames());
}

void QXInternalReport::enumerateSymbolicatableFilesInContent(
    const std::function<void(const std::filesystem::path&)>& block) const {
    if (!block) return;
    // Every crash name is passed whether or not its file exists, so the block must cope with
    // absent files.
    for (const std::string& name : crashFilenames()) block(pathForContentFile(name));
}

std::optional<QXInternalReport::Sections> QXInternalReport::metadataSections() const {
    std::filesystem::path metadata;
    {
        std::lock_guard lock(mutex_);
        // A cached read returns at once without touching the disk.
        if (metadataSections_) return metadataSections_;
        metadata = path_ / kMetadataFile;
    }
    // The file is read outside the lock so setPath and the other getters are not held up by I/O;
    // if two threads race, the first to store wins and both return that value, while a failed read
    // stores nothing and the next call tries again.
    std::optional<Sections> sections = readQXFileAtPath(metadata);
    std::lock_guard lock(mutex_);
    // Kept only once read: the current run's metadata may not be written yet.
    if (!metadataSections_) metadataSections_ = std::move(sections);
    return metadataSections_;
}

std::optional<std::string> QXInternalReport::metadataString(size_t section, const char* group,
                                                            const char* key) const {
    const std::optional<Sections> sections = metadataSections();
    const nlohmann::json* object = groupOf(sections, section, group);
    if (object == nullptr) return std::nullopt;
    auto found = object->find(key);
    if (found == object->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> QXInternalReport::APIKey() const {
    return metadataString(0, "identity", "api_key");
}

std::optional<QXInternalReport::Date> QXInternalReport::dateCreated() const {
    const std::optional<Sections> sections = metadataSections();
    // started_at must be whole seconds in the identity group of section 0; any other form gives no
    // date.
    return dateOf(groupOf(sections, 0, "identity"), "started_at");
}

std::optional<std::string> QXInternalReport::OSVersion() const {
    return metadataString(1, "host", "os_display_version");
}

std::optional<std::string> QXInternalReport::OSBuildVersion() const {
    return metadataString(1, "host", "os_build_version");
}

std::optional<std::string> QXInternalReport::bundleVersion() const {
    return metadataString(2, "application", "build_version");
}

std::optional<std::string> QXInternalReport::bundleShortVersionString() const {
    return metadataString(2, "application", "display_version");
}

std::optional<QXInternalReport::Date> QXInternalReport::crashedOnDate() const {
    // With no crash record nothing is read; the mach_exception time wins over the signal one, and
    // exception.qxrecord, though a crash record, is never read for a time.
    if (!isCrash()) return std::nullopt;
    if (auto date = timeFromCrashContentFile("mach_exception.qxrecord", "mach_exception"))
        return date;
    return timeFromCrashContentFile("signal.qxrecord", "signal");
}

std::optional<QXInternalReport::Date> QXInternalReport::timeFromCrashContentFile(
    const std::string& fileName, const std::string& sectionName) const {
    const std::filesystem::path file = pathForContentFile(fileName);
    // A crash leaves one kind of record: the others are absent, which is no failure to log.
    std::error_code ec;
    // symlink_status keeps a dangling link counted as present; its read then fails and gives no
    // date, and a status error counts as absent.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return std::nullopt;
    std::optional<Sections> sections = readQXFileAtPath(file);
    return dateOf(groupOf(sections, 0, sectionName.c_str()), "time");
}

}  // namespace wv
