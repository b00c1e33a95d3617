#include "sdk/analytics/PLRPackageLogOperation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/crypto/Digest.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/net/FileOutputStream.h"
#include "sdk/analytics/PLRCompressLogOperation.h"
#include "sdk/analytics/PLRFileUtils.h"
#include "sdk/analytics/PLRLogger.h"
#include "sdk/core/TRNHashing.h"
#include "sdk/core/TRNItemClaim.h"
#include "sdk/core/TRNMultipartMimeStreamEncoder.h"
#include "sdk/core/TRNPrivateFiles.h"
#include "sdk/core/TRNQueueFile.h"

namespace wv {
namespace {

bool flushToDisk(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

// Puts the finished body in place unless a body of that name is already there: a link fails
// where a rename would replace it. 0, or why it was not placed (EEXIST: a body is there).
int placeWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0) return 0;
    const int error = errno;
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS) return error;
    // A file system without hard links.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool sameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {}, sb {};
    const TRNQueueFile::Descriptor fa = TRNQueueFile::open(a, &sa);
    const TRNQueueFile::Descriptor fb = TRNQueueFile::open(b, &sb);
    if (!fa || !fb || sa.st_size != sb.st_size) return false;
    char ba[16384], bb[16384];
    for (off_t at = 0; at < sa.st_size;) {
        const ssize_t na = ::pread(fa.get(), ba, sizeof ba, at);
        if (na <= 0 || ::pread(fb.get(), bb, size_t(na), at) != na ||
            std::memcmp(ba, bb, size_t(na)) != 0)
            return false;
        at += na;
    }
    return true;
}

}  // namespace

PLRPackageLogOperation::PLRPackageLogOperation(std::filesystem::path compressedLogURL,
                                               std::filesystem::path packagedLogURL,
                                               std::string multipartMimeBoundary)
    : compressedLogURL_(std::move(compressedLogURL)),
      packagedLogURL_(std::move(packagedLogURL)),
      multipartMimeBoundary_(std::move(multipartMimeBoundary)) {}

std::filesystem::path PLRPackageLogOperation::multipartURLForCompressedURL(
    const std::filesystem::path& compressed, const std::string& boundary) {
    return compressed.parent_path() / (boundary + ".multipartmime");
}

std::string PLRPackageLogOperation::boundaryForCompressedURL(
    const std::filesystem::path& compressed) {
    const std::string name = PLRFileUtils::baseName(compressed);
    auto d = digest::sha1(name.data(), name.size());
    d[6] = uint8_t((d[6] & 0x0F) | 0x50);
    d[8] = uint8_t((d[8] & 0x3F) | 0x80);
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[d[i] >> 4];
        out += kHex[d[i] & 0x0F];
    }
    return out;
}

void PLRPackageLogOperation::main() {
    success_ = false;
    auto& logger = PLRLogger::sharedLogger();
    if (!PLRFileUtils::folderStandsInPlace(compressedLogURL_.parent_path())) {
        logger.log("Error: attempting to package nonexistent file: " + logPath(compressedLogURL_));
        return;
    }
    // Held until the compressed log is gone or kept: a body made from it by a second run,
    // after this run's body was sent and removed, would carry the same events again.
    TRNItemClaim::Outcome outcome;
    const auto claim = TRNItemClaim::claim(compressedLogURL_, &outcome);
    if (outcome == TRNItemClaim::Outcome::Held) {
        logger.log("Leaving " + logPath(compressedLogURL_) + " to the run that holds it");
        return;
    }
    struct stat st {};
    if (::stat(compressedLogURL_.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        logger.log("Error: attempting to package nonexistent file: " + logPath(compressedLogURL_));
        return;
    }
    std::string problem;
    if (!PLRCompressLogOperation::isCompleteGzipFile(compressedLogURL_, &problem)) {
        ::unlink(compressedLogURL_.c_str());
        // Said whatever the debug mode, as every file the kit sets aside: what it held is
        // gone, and nobody would learn of it otherwise.
        Log::system("[Plurio] Set aside '" + logText(compressedLogURL_.filename().native()) +
                    "' in place of a compressed event log: " + problem);
        return;
    }
    // A body already under this name is this ".gz" packaged before (then it is the same, and
    // the ".gz" only has to go), or another log's of the same name, waiting to be sent: that
    // one is never replaced, and this log takes a name of its own instead (sent at a later
    // start, as any body that waits).
    bool placed = false;
    for (int attempt = 0; attempt < 2 && !placed; ++attempt) {
        if (attempt > 0) {
            multipartMimeBoundary_ = TRNGenerateUUIDString();
            packagedLogURL_ = packagedLogURL_.parent_path() /
                              (multipartMimeBoundary_ + packagedLogURL_.extension().string());
        }
        std::filesystem::path temporary = packagedLogURL_;
        temporary += ".partial";
        // Held until it is placed and removed, so that another run's clean-up leaves it alone.
        const TRNQueueFile::Descriptor hold = PLRFileUtils::holdTemporaryFile(temporary);
        if (!hold) break;
        const bool packaged = package(temporary);
        // As old as its events: which waiting bodies are kept goes by that age.
        if (packaged) PLRFileUtils::carryCreatedDate(compressedLogURL_, temporary);
        if (!packaged || !flushToDisk(temporary)) {
            ::unlink(temporary.c_str());
            break;
        }
        const int error = placeWithoutReplacing(temporary, packagedLogURL_);
        placed = error == 0 || (error == EEXIST && attempt == 0 &&
                                sameBytes(temporary, packagedLogURL_));
        ::unlink(temporary.c_str());
        if (error != 0 && error != EEXIST) break;
    }
    if (!placed) {
        logger.log("Failed to package file at " + logPath(compressedLogURL_));
        return;
    }
    ::unlink(compressedLogURL_.c_str());
    success_ = true;
}

bool PLRPackageLogOperation::package(const std::filesystem::path& temporary) const {
    auto stream = std::make_shared<net::FileOutputStream>(temporary.string(), false,
                                                          TRNPrivateFiles::kFileMode);
    auto encoder = TRNMultipartMimeStreamEncoder::encoderWithStream(stream, multipartMimeBoundary_);
    if (!encoder) return false;
    // Read as a regular file of the folder: a link there is never followed.
    const std::optional<std::string> compressed = TRNQueueFile::read(compressedLogURL_);
    bool added = false;
    const bool encoded = encoder->encode([&](TRNMultipartMimeStreamEncoder& e) {
        const std::string path = compressedLogURL_.string();
        if (!path.empty() && compressed && !compressed->empty()) {
            const std::string name = compressedLogURL_.filename().string();
            e.addFileData(*compressed, name, std::string(kMimeType), name);
            added = true;
        } else {
            PLRLogger::sharedLogger().log("Error packaging: " + logPath(compressedLogURL_) +
                                          " is an invalid path.");
        }
    });
    return encoded && added;
}

}  // namespace wv
