#include "sdk/analytics/PLRWriteEventOperation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/analytics/PLRFileUtils.h"
#include "sdk/analytics/PLRLogger.h"
#include "sdk/core/TRNPrivateFiles.h"

namespace wv {
namespace {

constexpr const char* kWriteOperationLabel = "WriteOperation";

double secondsSince1970(WallClock::TimePoint t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Truncation toward zero; a time before 1970 has no unsigned form and is written as 0.
uint64_t truncated(double value) { return value > 0 ? uint64_t(value) : 0; }

void logError(const std::string& text) {
    PLRLogger::sharedLogger().logWithLabel(kWriteOperationLabel, text);
}

}  // namespace

PLRWriteEventOperation::PLRWriteEventOperation(std::shared_ptr<const PLREvent> event,
                                               const PLRMetadataSerializable& metadata,
                                               std::filesystem::path logFileUrl)
    : event_(std::move(event)), logFileUrl_(std::move(logFileUrl)) {
    if (event_) {
        formattedEvent_ = generateFormattedLogLineWithEvent(*event_);
        formattedMetadata_ = generateFormattedLogLineWithMetdata(metadata, event_->timestamp());
    }
}

std::optional<std::string> PLRWriteEventOperation::generateFormattedLogLineWithEvent(
    const PLREvent& event) {
    return logLineWithTimestamp(event.timestamp(), event.name(), event.dictionaryRepresentation());
}

std::optional<std::string> PLRWriteEventOperation::generateFormattedLogLineWithMetdata(
    const PLRMetadataSerializable& metadata, WallClock::TimePoint timestamp) {
    return logLineWithTimestamp(
        timestamp, metadata.eventName(),
        metadata.dictionaryRepresentationWithStartTime(truncated(secondsSince1970(timestamp))));
}

std::optional<std::string> PLRWriteEventOperation::logLineWithTimestamp(
    WallClock::TimePoint timestamp, const std::string& eventName,
    const std::optional<nlohmann::ordered_json>& payloadDictionary) {
    if (!payloadDictionary || payloadDictionary->is_null()) return std::nullopt;
    // The name is the one field written raw: a separator in it would shift every later field.
    if (eventName.find_first_of("\t\n\r") != std::string::npos) return std::nullopt;
    std::string json;
    try {
        json = payloadDictionary->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    const uint64_t ms = truncated(secondsSince1970(timestamp) * 1000.0);
    return std::to_string(ms) + "\t" + eventName + "\t" + std::to_string(json.size()) + "\t" + json;
}

namespace {

// The name of an event line, when `line` is one.
std::optional<std::string_view> eventLineName(std::string_view line) {
    auto isNumber = [](std::string_view field) {
        return !field.empty() && field.size() <= 20 &&
               field.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const size_t nameAt = line.find('\t');
    if (nameAt == std::string_view::npos || !isNumber(line.substr(0, nameAt))) return std::nullopt;
    const size_t lengthAt = line.find('\t', nameAt + 1);
    if (lengthAt == std::string_view::npos || lengthAt == nameAt + 1) return std::nullopt;
    const std::string_view name = line.substr(nameAt + 1, lengthAt - nameAt - 1);
    if (name.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
    const size_t payloadAt = line.find('\t', lengthAt + 1);
    if (payloadAt == std::string_view::npos) return std::nullopt;
    const std::string_view length = line.substr(lengthAt + 1, payloadAt - lengthAt - 1);
    const std::string_view payload = line.substr(payloadAt + 1);
    if (!isNumber(length) || std::to_string(payload.size()) != length) return std::nullopt;
    const auto parsed = nlohmann::json::parse(payload, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return name;
}

}  // namespace

bool PLRWriteEventOperation::isMetadataLine(std::string_view line) {
    const auto name = eventLineName(line);
    return name && *name == "metadata";
}

bool PLRWriteEventOperation::isEventLine(std::string_view line) {
    return eventLineName(line).has_value();
}

namespace {

// The log at `name` in `folder`, open for appending, made when missing; -1 when it cannot be
// opened, or a folder stands there. Only a regular file is ever opened: a link there (to a
// file outside, to nothing, round in a loop) would have the events written where it points or
// lost, and a pipe would hold the event queue until someone read it. Neither is a log of the
// kit's: it is removed, and the log made anew in its place, to start with its metadata line
// as any new log.
int openLog(int folder, const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::openat(folder, name.c_str(), kFlags, TRNPrivateFiles::kFileMode);
    struct stat st {};
    if (fd >= 0) {
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        ::close(fd);
    } else if (errno != ELOOP && errno != ENXIO) {
        return -1;  // a folder (EISDIR), no room, no permission
    }
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return -1;
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return -1;
    Log::system("[Plurio] Removed '" + logPath(path) +
                "', which stood where the event log belongs");
    fd = ::openat(folder, name.c_str(), kFlags | O_EXCL, TRNPrivateFiles::kFileMode);
    if (fd < 0) return -1;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

void PLRWriteEventOperation::main() {
    success_ = false;
    // The log is reached through its folder opened by name. The folder may go or be replaced
    // while the kit runs: a link put there would have the events written where it points,
    // outside the kit's folder, and a file or pipe there would lose every later event of the
    // run. Whatever stands there, or nothing, gives way to the folder, as at the start; so
    // does whatever stands where a folder between it and the kit's own belongs.
    const std::filesystem::path folderPath = logFileUrl_.parent_path();
    const std::string name = logFileUrl_.filename().string();
    TRNQueueFile::Descriptor folder = PLRFileUtils::openFolder(folderPath);
    if (!folder && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) &&
        folderPath.has_parent_path()) {
        std::error_code ec;
        TRNPrivateFiles::createDirectoriesWithin(PLRFileUtils::kitFolderAbove(folderPath),
                                                 folderPath, ec);
        folder = PLRFileUtils::openFolder(folderPath);
    }
    if (!folder) return;
    const int fd = openLog(folder.get(), logFileUrl_);
    if (fd < 0) return;
    // An empty file counts as new: a run that died between creating and writing it must not
    // leave a log that starts with an event instead of its metadata.
    struct stat opened {};
    off_t sizeBefore = 0;
    if (::fstat(fd, &opened) == 0) sizeBefore = opened.st_size;
    const bool preexisting = sizeBefore > 0;

    success_ = writeDataToDescriptor(fd, preexisting);
    if (!success_ && sizeBefore > 0) {
        if (::ftruncate(fd, sizeBefore) != 0)
            logError(std::string("Failed to undo a partial line, error: ") + std::strerror(errno));
    }
    if (::close(fd) != 0) {
        logError(std::string("Failed to close file, error: ") + std::strerror(errno));
        success_ = false;
    }
    if (!success_ && sizeBefore == 0) ::unlinkat(folder.get(), name.c_str(), 0);
}

bool PLRWriteEventOperation::writeDataToDescriptor(int fd, bool preexistingFile) const {
    if (!formattedEvent_ || !formattedMetadata_) return false;
    if (!preexistingFile && !appendLogLine(*formattedMetadata_, fd)) return false;
    return appendLogLine(*formattedEvent_, fd);
}

bool PLRWriteEventOperation::appendLogLine(const std::string& line, int fd) {
    const std::string bytes = line + "\n";
    const char* cursor = bytes.data();
    size_t remaining = bytes.size();
    for (int calls = 1;; ++calls) {
        errno = 0;
        ssize_t written = ::write(fd, cursor, remaining);
        if (written < 0) logError(std::string("Failed to write: ") + std::strerror(errno) + "\n");
        if (written >= 0 && size_t(written) == remaining) return true;
        if (written > 0 && size_t(written) > remaining) {
            logError("Error: length doesn't make sense (" + std::to_string(written) + ", " +
                     std::to_string(remaining) + ")\n");
            return false;
        }
        if (written > 0 && calls < 3) {
            cursor += written;
            remaining -= size_t(written);
            continue;
        }
        logError("Error: exited write loop without success\n");
        return false;
    }
}

}  // namespace wv
