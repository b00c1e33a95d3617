#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/Operation.h"
#include "sdk/core/TRNMultipartMimeStreamEncoder.h"

struct gzFile_s;  // zlib's gzFile

namespace wv {

class QXFileManager;
class QXInternalReport;
class TRNItemClaim;

// Turns one processed report folder into the single file that is uploaded: a multipart body
// in the prepared folder, named "<boundary>.multipartmime", so that the boundary can be read
// back from the name alone. It holds "api_key", "report_id" and one part per file of the
// folder, each gzip-compressed beside the file first. ".gz" files of an earlier attempt are
// never packaged themselves. The key is the one the report's run recorded; a report whose
// metadata cannot be read goes with `kitAPIKey`, the key the running kit was started with.
//
// Runs synchronously (start() on the caller's thread). `finalPath` is set only when the
// whole body reached the disk (flushed there before its rename), holds at least one file and
// the run was not cancelled; otherwise the partial file is removed, so that nobody uploads
// half a report (or a report of nothing) and deletes its folder for it.
class QXPackageReportOperation : public Operation {
  public:
    static constexpr const char* kPackageExtension = "multipartmime";
    static constexpr const char* kCompressedMimeType = "application/x-gzip";
    static constexpr const char* kUncompressedMimeType = "text/plain";

    QXPackageReportOperation(std::shared_ptr<QXInternalReport> report,
                             std::shared_ptr<QXFileManager> fileManager,
                             std::optional<std::string> kitAPIKey = std::nullopt);

    const std::shared_ptr<QXInternalReport>& report() const { return report_; }
    const std::shared_ptr<QXFileManager>& fileManager() const { return fileManager_; }
    const std::optional<std::filesystem::path>& finalPath() const { return finalPath_; }
    // The hold on the package, taken as its writing began (a launch's sweep of half packages
    // leaves one held alone); none where no lock could be had. Taken once.
    std::shared_ptr<TRNItemClaim> takeClaim() { return std::move(claim_); }
    // Whether the last run found no file to send in the folder (none, or only empty ones,
    // links and the like): then no package is left either. Never where the folder could not
    // be listed or a file of it that holds bytes could not be read: that report waits.
    bool foundNothingToSend() const { return examined_ && fileParts_ == 0; }

    std::filesystem::path reportPath() const;
    std::filesystem::path destinationDirectory() const;
    std::filesystem::path packagedPathWithName(const std::string& name) const;
    // The "report_id" a sendable package at `path` carries, read from its first parts (this
    // version's or an earlier one's: the name carries only the boundary); none for anything
    // else, or a package written without one.
    static std::optional<std::string> reportIdentifierOfPackage(const std::filesystem::path& path);
    // The same, for a package that is whole only: at least one file part after the values, and
    // its boundary's closing delimiter at its end. None for one cut short (a power cut before
    // its bytes reached the disk, or an earlier version that wrote it under its final name and
    // died mid-write): it stands for no report.
    static std::optional<std::string> reportIdentifierOfWholePackage(
        const std::filesystem::path& path);
    // Whether the file ends with the closing delimiter of the boundary its name carries.
    static bool endsWithClosingDelimiter(const std::filesystem::path& path);

    void main() override;

    // One file part: the compressed copy when compression works, else the file itself as
    // text under its own name.
    void encode(TRNMultipartMimeStreamEncoder& encoder, std::string_view data,
                const std::filesystem::path& path);
    // True when every byte went to a new gzip file at the path (zlib's default level).
    static bool compressData(std::string_view data, const std::filesystem::path& path);
    static bool writeBytes(const uint8_t* bytes, size_t length, gzFile_s* file);

  private:
    std::shared_ptr<QXInternalReport> report_;
    std::shared_ptr<QXFileManager> fileManager_;
    std::optional<std::string> kitAPIKey_;
    std::optional<std::filesystem::path> finalPath_;
    std::shared_ptr<TRNItemClaim> claim_;
    size_t fileParts_ = 0;
    bool examined_ = false;  // every file of the folder was looked at
};

}  // namespace wv
