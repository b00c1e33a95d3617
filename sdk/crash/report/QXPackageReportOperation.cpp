#include "sdk/crash/report/QXPackageReportOperation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <span>

#include "platform/net/FileOutputStream.h"
#include "sdk/core/TRNHashing.h"
#include "sdk/core/TRNItemClaim.h"
#include "sdk/core/TRNPrivateFiles.h"
#include "sdk/core/TRNQueueFile.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/report/QXFileManager.h"
#include "sdk/crash/report/QXInternalReport.h"

namespace wv {
namespace {

constexpr int kMaximumWritePasses = 50;

// The kit's log is written up to a limit; one left longer (by an older version, or made on
// the disk) is read no further, and any other file larger than the kits write is left out, so
// no report can make a launch hold an unbounded file.
std::optional<std::string> readReportFile(const std::filesystem::path& path) {
    // A link in the folder is never followed: what it points at is no record.
    return path.filename() == "sdk.log" ? TRNQueueFile::readStart(path, kQXSDKLogMaximumBytes)
                                        : TRNQueueFile::read(path);
}

// Whether a file that gave nothing to read holds bytes all the same: a regular file, not
// empty, and not one left out for its size. Its read failed (no descriptor was left, say), and
// the report is not whole without it.
bool holdsUnreadBytes(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    return path.filename() == "sdk.log" || uint64_t(st.st_size) <= TRNQueueFile::kLargestFile;
}

bool flushToDisk(const std::filesystem::path& path) {
    const TRNQueueFile::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

// Whether the metadata opens with its run's identity, whatever key that holds.
bool hasIdentity(const std::optional<QXInternalReport::Sections>& metadata) {
    if (!metadata || metadata->empty()) return false;
    const auto identity = metadata->front().find("identity");
    return identity != metadata->front().end() && identity->is_object();
}

// What the head of a package says: the "report_id" among its values, and whether a file part
// follows them.
struct PackageHead {
    std::optional<std::string> identifier;
    bool fileFollows = false;
};

PackageHead readPackageHead(const std::filesystem::path& path) {
    // The values come before any file: the key and the identifier are short, and a start of
    // this size holds both whatever key the run recorded.
    constexpr uint64_t kValuesLimit = 64 * 1024;
    PackageHead head;
    if (path.extension() != std::string(".") + QXPackageReportOperation::kPackageExtension)
        return head;
    const auto start = TRNQueueFile::readStart(path, kValuesLimit);
    if (!start) return head;
    const std::string& bytes = *start;
    const std::string delimiter = "--" + path.stem().string();
    const std::string preamble = "MIME-Version: 1.0\r\n" + delimiter + "\r\n";
    if (bytes.compare(0, preamble.size(), preamble) != 0) return head;
    const std::string opening = "Content-Disposition: form-data; name=\"";
    const std::string valueHead = "\"\r\nContent-Type: text/plain\r\n\r\n";
    const std::string fileHead = "\"; filename=\"";
    size_t at = preamble.size();
    while (bytes.compare(at, opening.size(), opening) == 0) {
        const size_t nameStart = at + opening.size();
        const size_t nameEnd = bytes.find('"', nameStart);
        if (nameEnd == std::string::npos) return head;
        // A file part (one with a file name after its name) ends the values.
        if (bytes.compare(nameEnd, fileHead.size(), fileHead) == 0) {
            head.fileFollows = true;
            return head;
        }
        if (bytes.compare(nameEnd, valueHead.size(), valueHead) != 0) return head;
        const size_t valueStart = nameEnd + valueHead.size();
        const size_t valueEnd = bytes.find("\r\n" + delimiter, valueStart);
        if (valueEnd == std::string::npos) return head;
        if (!head.identifier && bytes.compare(nameStart, nameEnd - nameStart, "report_id") == 0)
            head.identifier = bytes.substr(valueStart, valueEnd - valueStart);
        at = valueEnd + 2 + delimiter.size();
        // Anything but a line break after the delimiter is the body's end.
        if (bytes.compare(at, 2, "\r\n") != 0) return head;
        at += 2;
    }
    return head;
}

}  // namespace

QXPackageReportOperation::QXPackageReportOperation(std::shared_ptr<QXInternalReport> report,
                                                   std::shared_ptr<QXFileManager> fileManager,
                                                   std::optional<std::string> kitAPIKey)
    : report_(std::move(report)),
      fileManager_(std::move(fileManager)),
      kitAPIKey_(std::move(kitAPIKey)) {}

std::filesystem::path QXPackageReportOperation::reportPath() const { return report_->path(); }

std::filesystem::path QXPackageReportOperation::destinationDirectory() const {
    return fileManager_->preparedPath();
}

std::filesystem::path QXPackageReportOperation::packagedPathWithName(const std::string& name) const {
    return destinationDirectory() / (name + "." + kPackageExtension);
}

std::optional<std::string> QXPackageReportOperation::reportIdentifierOfPackage(
    const std::filesystem::path& path) {
    return readPackageHead(path).identifier;
}

std::optional<std::string> QXPackageReportOperation::reportIdentifierOfWholePackage(
    const std::filesystem::path& path) {
    PackageHead head = readPackageHead(path);
    if (!head.identifier || !head.fileFollows || !endsWithClosingDelimiter(path))
        return std::nullopt;
    return std::move(head.identifier);
}

bool QXPackageReportOperation::endsWithClosingDelimiter(const std::filesystem::path& path) {
    // The encoder ends the last part with a line break and the body with the boundary's
    // closing delimiter: a body cut anywhere before its last byte lacks it.
    const std::string closing = "\r\n--" + path.stem().string() + "--\r\n";
    struct stat st {};
    const TRNQueueFile::Descriptor fd = TRNQueueFile::open(path, &st);
    if (!fd || st.st_size < off_t(closing.size())) return false;
    std::string tail(closing.size(), '\0');
    size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n = ::pread(fd.get(), tail.data() + got, tail.size() - got,
                                  st.st_size - off_t(tail.size()) + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    return tail == closing;
}

void QXPackageReportOperation::main() {
    finalPath_.reset();
    claim_.reset();
    fileParts_ = 0;
    examined_ = false;
    bool unread = false;
    const std::string boundary = TRNMultipartMimeStreamEncoder::generateBoundary();
    const std::filesystem::path packagedPath = packagedPathWithName(boundary);
    // Written under a hidden name and renamed when whole: a launch that dies while packaging
    // leaves no half package for a later one to send, and listings pass hidden names by.
    const std::filesystem::path partialPath =
        packagedPath.parent_path() / ("." + packagedPath.filename().string());
    const std::string identifier = report_->identifier();
    std::optional<std::string> apiKey = report_->APIKey();
    // Without its run's identity the report would reach the service with no key in its body,
    // and be known to no application: the folder lies under this kit's own, so it was
    // recorded for the same one. A run that recorded no key (a null one) still sends none.
    if (!apiKey && !hasIdentity(report_->metadataSections())) apiKey = kitAPIKey_;

    // Made under a name of its own and marked before it takes the half package's name: a
    // launch starting meanwhile sweeps the half packages of runs that died, and one it found
    // between being made and being marked would be taken for such a one.
    const std::filesystem::path claimingPath =
        partialPath.parent_path() / (partialPath.filename().string() + QXFileManager::kClaimingPackageSuffix);
    auto stream = std::make_shared<net::FileOutputStream>(claimingPath.string(), false,
                                                          TRNPrivateFiles::kFileMode);
    auto encoder = TRNMultipartMimeStreamEncoder::encoderWithStream(stream, boundary);
    if (!encoder) return;
    std::error_code ec;
    // Marks the half package as this run's. The lock stays on the file through its renames.
    if (stream->open()) {
        claim_ = TRNItemClaim::claim(claimingPath);
        std::filesystem::rename(claimingPath, partialPath, ec);
        if (ec) {
            QXLogError("Error: unable to name the package being written: %s",
                       ec.message().c_str());
            std::filesystem::remove(claimingPath, ec);
            claim_.reset();
            return;
        }
    }

    const bool complete = encoder->encode([&](TRNMultipartMimeStreamEncoder& e) {
        if (apiKey) e.addValue(*apiKey, "api_key");
        if (!identifier.empty()) e.addValue(identifier, "report_id");
        const bool listed = fileManager_->enumerateFilesInDirectory(
            reportPath(), [&](const std::filesystem::path& path, const std::string& extension) {
                if (isCancelled() || unread || extension == "gz") return;
                const auto data = readReportFile(path);
                if (!data && holdsUnreadBytes(path)) {
                    QXLogError("Error: unable to read %s; the report waits for a later launch",
                               path.filename().c_str());
                    unread = true;
                    return;
                }
                if (!data || data->empty()) {
                    QXLogError("Error: unable to read data for compression: %s",
                               path.filename().c_str());
                    return;
                }
                encode(e, *data, path);
            });
        // A folder that could not be listed, or a file of it that could not be read, says
        // nothing of what the report holds: it is kept, never taken for one of nothing.
        if (!listed) QXLogError("Error: unable to list the report; it waits for a later launch");
        examined_ = !isCancelled() && listed && !unread;
    });
    // A body of "api_key" and "report_id" alone tells the service nothing of a run.
    if (isCancelled() || !complete || !examined_ || fileParts_ == 0) {
        std::filesystem::remove(partialPath, ec);
        claim_.reset();
        return;
    }
    // On the disk before it takes its name: a power cut after the rename would otherwise leave
    // a package under its final name with its bytes lost, taken for the report's own.
    if (!flushToDisk(partialPath)) {
        QXLogError("Error: unable to write the package to the disk: %s", std::strerror(errno));
        std::filesystem::remove(partialPath, ec);
        claim_.reset();
        return;
    }
    std::filesystem::rename(partialPath, packagedPath, ec);
    if (ec) {
        QXLogError("Error: unable to move the package into place: %s", ec.message().c_str());
        std::filesystem::remove(partialPath, ec);
        claim_.reset();
        return;
    }
    finalPath_ = packagedPath;
}

void QXPackageReportOperation::encode(TRNMultipartMimeStreamEncoder& encoder, std::string_view data,
                                      const std::filesystem::path& path) {
    if (path.empty()) {
        QXLogError("Error: path is invalid");
        return;
    }
    std::filesystem::path compressedPath = path;
    compressedPath += ".gz";
    const std::string fieldName = path.filename().string();
    // The compressed copy is read back as it was written, not through whatever its name
    // might point at by now.
    const std::optional<std::string> compressed =
        compressData(data, compressedPath) ? TRNQueueFile::read(compressedPath) : std::nullopt;
    if (compressed) {
        encoder.addFileData(*compressed, compressedPath.filename().string(), kCompressedMimeType,
                            fieldName);
    } else {
        QXLogError("Error: compression failed for %s", compressedPath.filename().c_str());
        // A part that is not gzip must not carry a ".gz" name: the server would try to
        // decompress it.
        encoder.addFileData(data, path.filename().string(), kUncompressedMimeType, fieldName);
    }
    ++fileParts_;
}

bool QXPackageReportOperation::compressData(std::string_view data,
                                            const std::filesystem::path& path) {
    // Made anew, never opened through what stands there: a link left in the report folder
    // under this name would otherwise have the compressed bytes written over its target.
    const int fd = TRNPrivateFiles::createAnew(path);
    gzFile file = fd >= 0 ? gzdopen(fd, "w") : nullptr;
    if (!file && fd >= 0) ::close(fd);
    if (!file) {
        QXLogError("Error: unable to open file for compression %s", std::strerror(errno));
        return false;
    }
    bool result = !data.empty();
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    TRNEnumerateDataByteRanges(bytes, [&](const uint8_t* start, TRNByteRange range, bool& stop) {
        if (!writeBytes(start + range.location, range.length, file)) {
            result = false;
            stop = true;
        }
    });
    // The close writes the stream's end: a failure there leaves a file no reader can finish.
    if (gzclose(file) != Z_OK) result = false;
    return result;
}

bool QXPackageReportOperation::writeBytes(const uint8_t* bytes, size_t length, gzFile_s* file) {
    if (length == 0) return false;
    size_t remaining = length;
    for (int pass = 0; pass < kMaximumWritePasses; ++pass) {
        // gzwrite counts in unsigned int: a larger remainder goes in parts.
        const unsigned ask =
            static_cast<unsigned>(std::min<size_t>(remaining, static_cast<size_t>(INT_MAX)));
        errno = 0;
        const int written = gzwrite(file, bytes + (length - remaining), ask);
        if (written <= 0) {
            int code = 0;
            const char* text = gzerror(file, &code);
            QXLogError("Error: failed to write compressed bytes %d, %s, %s", code, text,
                       std::strerror(errno));
            return false;
        }
        if (static_cast<unsigned>(written) > ask) return false;
        remaining -= static_cast<size_t>(written);
        if (remaining == 0) return true;
    }
    return false;
}

}  // namespace wv
