#include "sdk/analytics/PLRCompressLogOperation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/analytics/PLRFileUtils.h"
#include "sdk/analytics/PLRLogger.h"
#include "sdk/analytics/PLRWriteEventOperation.h"
#include "sdk/core/TRNItemClaim.h"
#include "sdk/core/TRNQueueFile.h"

namespace wv {
namespace {

// The event queue's thread keeps the most its heap ever held for as long as the program runs
// (a thread's heap hands its free top back only past a threshold, which the process raises
// each time it frees a larger block), so a log compressed at the start costs its buffers for
// the whole session. Reads of 64 kB compress a log as fast as 256 kB ones did, and the window
// keeps 190 kB less.
constexpr size_t kChunk = 64 * 1024;

// Far more than any log the kit writes: a log is rotated as soon as it passes the settings'
// size per file (8 kB unless the service says otherwise) and its lines are short, so even a
// size per file of many megabytes leaves it thousands of times below. A ".gz" that inflates
// further is no output of the kit's, and stopping here bounds the work one leftover costs the
// event queue (a few megabytes of gzip members of zeros inflate to gigabytes).
constexpr uint64_t kLargestInflatedLog = uint64_t(256) << 20;

// Far longer than any line the kit writes (its attributes are few and short); a longer run of
// bytes without a line feed is not gathered whole, only dropped.
constexpr size_t kLongestLine = size_t(1) << 20;

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

PLRCompressLogOperation::PLRCompressLogOperation(std::filesystem::path uncompressedLogURL,
                                                 std::filesystem::path compressedLogURL)
    : uncompressedLogURL_(std::move(uncompressedLogURL)),
      compressedLogURL_(std::move(compressedLogURL)) {}

std::filesystem::path PLRCompressLogOperation::compressedURLForUncompressedURL(
    const std::filesystem::path& log) {
    std::filesystem::path out = log;
    return out.replace_extension("gz");
}

bool PLRCompressLogOperation::isCompleteGzipFile(const std::filesystem::path& path,
                                                 std::string* problem) {
    auto fail = [problem](const char* why) {
        if (problem) *problem = why;
        return false;
    };
    struct stat st {};
    TRNQueueFile::Descriptor fd = TRNQueueFile::open(path, &st);
    if (!fd) return fail("no regular file that can be read");
    if (st.st_size == 0) return fail("empty");
    // Packaging reads the whole file, and refuses one past the queue-file limit: such a file
    // could never leave, and is not inflated at every start to learn that again.
    if (uint64_t(st.st_size) > TRNQueueFile::kLargestFile)
        return fail("larger than any compressed log the kit sends");
    gzFile gz = gzdopen(fd.get(), "rb");
    if (!gz) return fail("no gzip file");
    fd.release();  // zlib closes it
    std::vector<char> buffer(kChunk);
    int n = 0;
    uint64_t inflated = 0;
    while ((n = gzread(gz, buffer.data(), unsigned(buffer.size()))) > 0) {
        inflated += uint64_t(n);
        if (inflated > kLargestInflatedLog) break;
    }
    int status = Z_OK;
    gzerror(gz, &status);
    // Transparent reading would pass any file off as its own content.
    const bool direct = gzdirect(gz) != 0;
    const bool closed = gzclose(gz) == Z_OK;
    if (direct) return fail("no gzip file");
    if (inflated > kLargestInflatedLog) return fail("it inflates past any log the kit writes");
    if (n != 0 || status != Z_OK || !closed) return fail("no whole gzip file");
    return true;
}

void PLRCompressLogOperation::main() {
    success_ = false;
    auto& logger = PLRLogger::sharedLogger();
    if (!PLRFileUtils::folderStandsInPlace(uncompressedLogURL_.parent_path())) {
        logger.log("Error: attempting to compress nonexistent file: " +
                   logPath(uncompressedLogURL_));
        return;
    }
    // Held until the log is gone or kept: another copy of the program that took the same
    // leftover finds it held, or finds it gone, and never compresses it a second time.
    TRNItemClaim::Outcome outcome;
    const auto claim = TRNItemClaim::claim(uncompressedLogURL_, &outcome);
    if (outcome == TRNItemClaim::Outcome::Held) {
        logger.log("Leaving " + logPath(uncompressedLogURL_) + " to the run that holds it");
        return;
    }
    struct stat st {};
    if (::lstat(uncompressedLogURL_.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        logger.log("Error: attempting to compress nonexistent file: " +
                   logPath(uncompressedLogURL_));
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        // A link (or a pipe) in the events folder is no log of the kit's: it goes unread.
        TRNQueueFile::remove(uncompressedLogURL_);
        Log::system("[Plurio] Set aside '" + logText(uncompressedLogURL_.filename().native()) +
                    "' in place of an event log: no regular file");
        return;
    }
    struct stat existing {};
    if (::lstat(compressedLogURL_.c_str(), &existing) == 0) {
        if (isCompleteGzipFile(compressedLogURL_)) {
            ::unlink(uncompressedLogURL_.c_str());
            success_ = true;
        } else {
            logger.log("Failed to compress file at " + logPath(uncompressedLogURL_));
        }
        return;
    }
    std::filesystem::path temporary = compressedLogURL_;
    temporary += ".partial";
    // Held until it is renamed or removed, so that another run's clean-up leaves it alone.
    const TRNQueueFile::Descriptor hold = PLRFileUtils::holdTemporaryFile(temporary);
    if (!hold) {
        logger.log("Failed to compress file at " + logPath(uncompressedLogURL_));
        return;
    }
    size_t dropped = 0;
    const bool compressed = compress(temporary, &dropped);
    // The compressed log is as old as its events, not as the moment it was compressed: a
    // leftover compressed now must not count as newer than the events of this run.
    if (compressed) PLRFileUtils::carryCreatedDate(uncompressedLogURL_, temporary);
    if (!compressed || ::rename(temporary.c_str(), compressedLogURL_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        logger.log("Failed to compress file at " + logPath(uncompressedLogURL_));
        return;
    }
    if (dropped > 0) {
        Log::system("[Plurio] Dropped " + std::to_string(dropped) + " line" +
                    (dropped == 1 ? "" : "s") + " of '" +
                    logText(uncompressedLogURL_.filename().native()) + "' that " +
                    (dropped == 1 ? "is" : "are") + " no event of the kit's");
    }
    ::unlink(uncompressedLogURL_.c_str());
    success_ = true;
}

bool PLRCompressLogOperation::compress(const std::filesystem::path& temporary,
                                       size_t* dropped) const {
    *dropped = 0;
    // A link in the events folder is never followed: what it points at is no event log.
    const TRNQueueFile::Descriptor in = TRNQueueFile::open(uncompressedLogURL_);
    if (!in) return false;
    FdCloser out{::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC)};
    if (out.fd < 0) return false;
    // zlib closes the descriptor it is given; ours stays open for the flush to disk.
    int gzfd = ::dup(out.fd);
    if (gzfd < 0) return false;
    gzFile gz = gzdopen(gzfd, "wb");
    if (!gz) {
        ::close(gzfd);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(kChunk);
    std::string line;       // the line being read, without its line feed
    bool overlong = false;  // it passed the longest line the kit writes: dropped at its end
    std::string kept;       // whole event lines waiting to be compressed
    auto endLine = [&] {
        if (!overlong && PLRWriteEventOperation::isEventLine(line)) {
            kept += line;
            kept += '\n';
        } else {
            ++*dropped;
        }
        line.clear();
        overlong = false;
    };
    auto writeKept = [&] {
        if (!kept.empty() && gzwrite(gz, kept.data(), unsigned(kept.size())) != int(kept.size()))
            ok = false;
        kept.clear();
    };
    for (; ok;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (const char *at = buffer.data(), *end = at + n; at < end;) {
            const char* feed = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
            const char* stop = feed ? feed : end;
            if (!overlong && line.size() + size_t(stop - at) > kLongestLine) {
                overlong = true;
                std::string().swap(line);
            }
            if (!overlong) line.append(at, stop);
            if (!feed) break;
            endLine();
            at = feed + 1;
        }
        if (kept.size() >= kChunk) writeKept();
    }
    // A last line without its line feed was cut: no whole event.
    if (!line.empty() || overlong) ++*dropped;
    writeKept();
    if (gzclose(gz) != Z_OK) ok = false;
    if (!ok) return false;
    if (::fsync(out.fd) != 0) return false;
    const int fd = out.fd;
    out.fd = -1;
    return ::close(fd) == 0;
}

}  // namespace wv
