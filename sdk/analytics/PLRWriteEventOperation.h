#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/Operation.h"
#include "platform/foundation/WallClock.h"
#include "sdk/analytics/PLREvent.h"
#include "sdk/analytics/PLRMetadataSerializable.h"

namespace wv {

// Appends one event to the event log: a text file of lines "<ms>\t<name>\t<bytes>\t<json>\n"
// whose first line is always the metadata of the run that started it.
//
// Both lines are formatted when the operation is made, on the caller's thread; the file is
// touched only in main(), which the event queue runs one at a time, so lines never
// interleave and exactly one operation decides that a file is new.
//
// A write either lands whole or not at all: a failed or short line is cut off again, and a
// file this operation created is removed when it cannot be written whole, so no file is ever
// left without its metadata line or with part of a line.
//
// The log's folder lies inside the kit's own (PLRFileUtils::kitFolderAbove): when it, or a
// folder between the two, is gone, or something else stands at its name, it is made again
// there (TRNPrivateFiles::createDirectoriesWithin), and the log is never reached through a
// link in its place. Nor is the log itself opened unless it is a regular file: a link or a
// pipe at its name is removed and a new log, headed by its metadata line, made there.
class PLRWriteEventOperation : public Operation {
  public:
    PLRWriteEventOperation(std::shared_ptr<const PLREvent> event,
                           const PLRMetadataSerializable& metadata,
                           std::filesystem::path logFileUrl);

    const std::shared_ptr<const PLREvent>& event() const { return event_; }
    const std::filesystem::path& logFileUrl() const { return logFileUrl_; }
    const std::optional<std::string>& formattedEvent() const { return formattedEvent_; }
    const std::optional<std::string>& formattedMetadata() const { return formattedMetadata_; }
    bool success() const { return success_; }

    void main() override;

    static std::optional<std::string> generateFormattedLogLineWithEvent(const PLREvent& event);
    static std::optional<std::string> generateFormattedLogLineWithMetdata(
        const PLRMetadataSerializable& metadata, WallClock::TimePoint timestamp);
    // None when the payload is null, not valid UTF-8, or the name would break the line.
    static std::optional<std::string> logLineWithTimestamp(
        WallClock::TimePoint timestamp, const std::string& eventName,
        const std::optional<nlohmann::ordered_json>& payloadDictionary);

    // The longest metadata line a reader looks for: a run's metadata is far shorter.
    static constexpr size_t kLongestMetadataLine = size_t(1) << 20;
    // Whether `line` (without its line feed) is a metadata line as this operation writes it:
    // a decimal timestamp, the name "metadata", the payload's length in bytes and exactly that
    // many bytes of a JSON object. Every log the kit writes opens with one.
    static bool isMetadataLine(std::string_view line);
    // Whether `line` (without its line feed) is a line as logLineWithTimestamp writes it: a
    // decimal timestamp, a name, the payload's length in bytes and exactly that many bytes of
    // a JSON object.
    static bool isEventLine(std::string_view line);

    bool writeDataToDescriptor(int fd, bool preexistingFile) const;
    static bool appendLogLine(const std::string& line, int fd);

  private:
    std::shared_ptr<const PLREvent> event_;
    std::filesystem::path logFileUrl_;
    std::optional<std::string> formattedEvent_;
    std::optional<std::string> formattedMetadata_;
    bool success_ = false;
};

}  // namespace wv
