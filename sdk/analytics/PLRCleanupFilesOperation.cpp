#include "sdk/analytics/PLRCleanupFilesOperation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/analytics/PLRCompressLogOperation.h"
#include "sdk/analytics/PLRFileUtils.h"
#include "sdk/analytics/PLRLogger.h"
#include "sdk/analytics/PLRPackageLogOperation.h"
#include "sdk/analytics/PLRWriteEventOperation.h"
#include "sdk/core/TRNItemClaim.h"
#include "sdk/core/TRNQueueFile.h"

namespace wv {
namespace {

// The first line of the bytes that `read` gives, without its line feed; none when no line
// feed comes within the longest metadata line, or the bytes cannot be read.
template <typename Read>
std::optional<std::string> firstLine(Read read) {
    std::string head;
    char buffer[4096];
    while (head.size() <= PLRWriteEventOperation::kLongestMetadataLine) {
        const auto n = read(buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        const size_t before = head.size();
        head.append(buffer, size_t(n));
        const size_t end = head.find('\n', before);
        if (end != std::string::npos) return head.substr(0, end);
    }
    return std::nullopt;
}

// Whether the log at `path` opens as every log the kit writes: with a run's metadata line.
// One that cannot be opened (its mode changed under it) is not judged: it stays for the
// later stage, which reports it, and for a start that may read it.
bool opensAsEventLog(const std::filesystem::path& path) {
    const TRNQueueFile::Descriptor fd = TRNQueueFile::open(path);
    if (!fd) return true;
    const auto line = firstLine([&](char* buffer, size_t size) {
        ssize_t n;
        do {
            n = ::read(fd.get(), buffer, size);
        } while (n < 0 && errno == EINTR);
        return n;
    });
    return line && PLRWriteEventOperation::isMetadataLine(*line);
}

// The same for the log inside a compressed log; only its start is inflated.
bool opensAsCompressedEventLog(const std::filesystem::path& path) {
    TRNQueueFile::Descriptor fd = TRNQueueFile::open(path);
    if (!fd) return true;
    gzFile gz = gzdopen(fd.get(), "rb");
    if (!gz) return false;
    fd.release();  // zlib closes it
    const auto line =
        firstLine([&](char* buffer, size_t size) { return gzread(gz, buffer, unsigned(size)); });
    // Transparent reading would pass a plain file off as its own content.
    const bool compressed = gzdirect(gz) == 0;
    gzclose(gz);
    return compressed && line && PLRWriteEventOperation::isMetadataLine(*line);
}

// Removes the leftovers of `files` that are no logs of the kit's (`isOwn` says), each with
// the one line that says so.
template <typename Files, typename IsOwn>
void setAsideForeign(Files& files, IsOwn isOwn, const char* what) {
    for (auto it = files.begin(); it != files.end();) {
        if (isOwn(it->second)) {
            ++it;
            continue;
        }
        TRNQueueFile::remove(it->second);
        Log::system("[Plurio] Set aside '" + logText(it->second.filename().native()) +
                    "' in place of " + what + ": no event log of the kit's");
        it = files.erase(it);
    }
}

enum class EntryKind { RegularFile, Gone, Other };

// Gone: another copy of the program on this folder finished with the file (compressed or sent
// it) between the listing and now.
EntryKind kindOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? EntryKind::Gone : EntryKind::Other;
    return S_ISREG(st.st_mode) ? EntryKind::RegularFile : EntryKind::Other;
}

void removeEntry(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace

PLRCleanupFilesOperation::PLRCleanupFilesOperation(std::filesystem::path directoryUrl,
                                                   int64_t maximumPendingMulitpartFiles)
    : directoryUrl_(std::move(directoryUrl)),
      maximumPendingMultipartFiles_(maximumPendingMulitpartFiles) {}

void PLRCleanupFilesOperation::main() {
    std::map<std::string, std::filesystem::path> logs, compressed, bodies;
    for (const auto& entry : PLRFileUtils::allFilesInDirectory(directoryUrl_)) {
        const std::string ext = PLRFileUtils::pathExtension(entry);
        const std::string base = PLRFileUtils::baseName(entry);
        std::map<std::string, std::filesystem::path>* table = nullptr;
        const char* what = nullptr;
        if (ext == "log") {
            table = &logs;
            what = "an event log";
        } else if (ext == "gz") {
            table = &compressed;
            what = "a compressed event log";
        } else if (ext == "multipartmime") {
            table = &bodies;
            what = "a packaged body";
        }
        // A stage's temporary file goes unless a run is writing it (another copy of the
        // program on this folder).
        if (ext == "partial") {
            PLRFileUtils::removeTemporaryFileUnlessHeld(entry);
            continue;
        }
        // A directory or a link under a stage's name is no stage's output: every stage
        // writes regular files only.
        if (!table) {
            removeEntry(entry);
            continue;
        }
        const EntryKind kind = kindOf(entry);
        if (kind == EntryKind::Gone) continue;
        if (kind != EntryKind::RegularFile) {
            removeEntry(entry);
            Log::system("[Plurio] Set aside '" + logText(entry.filename().native()) +
                        "' in place of " + what + ": no regular file");
            continue;
        }
        (*table)[base] = entry;
    }

    // A log or compressed log another copy of the program on this folder holds is that run's,
    // no leftover: the log it writes (taken here, it would be written again under the same
    // name, and its body would replace the one made now), or a leftover that run took at its
    // own start and is compressing or packaging (taken here too, both runs would make a body
    // of it and its events would reach the service twice). It stays as it is, with its
    // namesake of the other stage. One that went meanwhile was finished by another run and
    // is no leftover either. The stages claim each file again when they come to it.
    //
    // A log beside its compressed log stays held until the compressed one is removed as
    // superseded: a run that took the log meanwhile would compress it to that very name.
    std::vector<std::shared_ptr<TRNItemClaim>> logsBesideCompressed;
    // Whether another run holds the file of `base` in `table`; one held or gone leaves the
    // table. The claim goes to `keep` when given.
    auto heldElsewhere = [](std::map<std::string, std::filesystem::path>& table,
                            const std::string& base, std::shared_ptr<TRNItemClaim>* keep) {
        const auto it = table.find(base);
        if (it == table.end()) return false;
        TRNItemClaim::Outcome outcome;
        auto claim = TRNItemClaim::claim(it->second, &outcome);
        if (keep) *keep = std::move(claim);
        const bool held = outcome == TRNItemClaim::Outcome::Held;
        struct stat st {};
        if (held || ::lstat(it->second.c_str(), &st) != 0) table.erase(it);
        return held;
    };
    std::set<std::string> bases;
    for (const auto& [base, path] : logs) bases.insert(base);
    for (const auto& [base, path] : compressed) bases.insert(base);
    for (const auto& base : bases) {
        std::shared_ptr<TRNItemClaim> log;
        // The log first: two runs that both find a log beside its compressed log agree on
        // which of them takes the pair, rather than each holding one and both leaving it.
        if (heldElsewhere(logs, base, &log) || heldElsewhere(compressed, base, nullptr)) {
            logs.erase(base);
            compressed.erase(base);
        } else if (log && compressed.count(base)) {
            logsBesideCompressed.push_back(std::move(log));
        }
    }

    for (auto it = logs.begin(); it != logs.end();) {
        if (trimLogToLastLine(it->second)) {
            ++it;
        } else {
            it = logs.erase(it);
        }
    }

    // Every log the kit writes opens with its run's metadata line, and a crash can cut only
    // its end: a file under a log's name that does not open so is another program's, and is
    // never packaged. Later lines are not judged, so no event of a log of the kit's is lost.
    setAsideForeign(logs, opensAsEventLog, "an event log");

    // A log beside its compressed log is a rotation cut short: the log holds every event and
    // is compressed again, and the compressed log goes. A whole one only repeats the log; one
    // that is not (cut, or no gzip file at all) is set aside, and said as every such file is.
    for (const auto& [base, log] : logs) {
        auto found = compressed.find(base);
        if (found == compressed.end()) continue;
        std::string problem;
        const bool whole = PLRCompressLogOperation::isCompleteGzipFile(found->second, &problem);
        std::error_code ec;
        if (!std::filesystem::remove(found->second, ec) || ec) {
            PLRLogger::sharedLogger().logWithLabel(
                "CleanupOperation", "Failed to remove " + logPath(found->second) + ": " +
                                        (ec ? ec.message() : std::string("no such file")));
        } else if (!whole) {
            Log::system("[Plurio] Set aside '" + logText(found->second.filename().native()) +
                        "' in place of a compressed event log: " + problem);
        }
        compressed.erase(found);
    }
    logsBesideCompressed.clear();

    setAsideForeign(compressed, opensAsCompressedEventLog, "a compressed event log");

    // A ".gz" whose body is already in place was packaged by a run that stopped before
    // removing it; packaging it again would send the same events twice.
    for (auto it = compressed.begin(); it != compressed.end();) {
        if (bodies.count(PLRPackageLogOperation::boundaryForCompressedURL(it->second))) {
            removeEntry(it->second);
            it = compressed.erase(it);
        } else {
            ++it;
        }
    }

    // The bound on what waits holds for every batch earlier runs left, at whichever stage it
    // stopped: each log and compressed log becomes a body of this run, and a backlog of them,
    // packaged ahead of this run's events, would push those out of the bound and hold the queue
    // for long. The oldest batches go, by the age of their events, before anything is queued.
    std::vector<std::filesystem::path> waiting;
    for (const auto* table : {&logs, &compressed, &bodies})
        for (const auto& [base, path] : *table) waiting.push_back(path);
    const size_t found = waiting.size();
    size_t dropped = 0;
    waiting = URLsByRemovingOldFiles(std::move(waiting), maximumPendingMultipartFiles_, &dropped);
    if (dropped > 0) {
        const size_t kept = found - dropped;
        Log::system("[Plurio] Dropped the " +
                    (dropped == 1 ? std::string() : std::to_string(dropped) + " ") +
                    "oldest of the " + std::to_string(found) + " event files earlier runs left: " +
                    std::to_string(kept) + (kept == 1 ? " is" : " are") + " kept");
    }

    if (!successBlock_) return;
    Paths logSet, compressedSet, bodySet;
    for (const auto& path : waiting) {
        const std::string ext = PLRFileUtils::pathExtension(path);
        (ext == "log" ? logSet : ext == "gz" ? compressedSet : bodySet).insert(path);
    }
    successBlock_(logSet, compressedSet, bodySet);
}

std::vector<std::filesystem::path> PLRCleanupFilesOperation::URLsByRemovingOldFiles(
    std::vector<std::filesystem::path> files, int64_t maximumFileCount, size_t* removed) {
    if (removed) *removed = 0;
    const uint64_t maximum = uint64_t(maximumFileCount);
    if (uint64_t(files.size()) <= maximum) return files;
    const auto distantPast = PLRFileUtils::Date::min();
    std::vector<std::pair<PLRFileUtils::Date, std::filesystem::path>> dated;
    for (auto& f : files) dated.emplace_back(PLRFileUtils::fileCreatedDateAtURL(f, distantPast), f);
    std::stable_sort(dated.begin(), dated.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::filesystem::path> kept;
    for (size_t i = 0; i < dated.size(); ++i) {
        if (i < maximum) {
            kept.push_back(dated[i].second);
            continue;
        }
        // A body another copy of the program is sending is that copy's to remove once the
        // service has answered; this run neither removes it nor takes it up.
        TRNItemClaim::Outcome outcome;
        const auto claim = TRNItemClaim::claim(dated[i].second, &outcome);
        if (outcome == TRNItemClaim::Outcome::Held) continue;
        std::error_code ec;
        if (std::filesystem::remove(dated[i].second, ec) && removed) ++*removed;
    }
    return kept;
}

bool PLRCleanupFilesOperation::trimLogToLastLine(const std::filesystem::path& log) {
    // The log was looked at without following a link, but another may have been put in its
    // place since: it is neither followed nor, should it be a pipe, waited on.
    int fd = ::open(log.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;  // left for the compression step to report
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return true;
    }
    // Reads backwards a block at a time: the tail is what a crash can have cut.
    off_t end = st.st_size;
    off_t keep = 0;
    char buffer[4096];
    while (end > 0) {
        off_t start = end > off_t(sizeof buffer) ? end - off_t(sizeof buffer) : 0;
        ssize_t n = ::pread(fd, buffer, size_t(end - start), start);
        if (n != end - start) {
            ::close(fd);
            return true;
        }
        const void* found = ::memrchr(buffer, '\n', size_t(n));
        if (found) {
            keep = start + (static_cast<const char*>(found) - buffer) + 1;
            break;
        }
        end = start;
    }
    if (keep == 0) {
        ::close(fd);
        removeEntry(log);
        return false;
    }
    // A log that cannot be cut stays where it is, but is not handed on with half a line.
    const bool cut = keep == st.st_size || ::ftruncate(fd, keep) == 0;
    if (!cut) {
        PLRLogger::sharedLogger().logWithLabel(
            "CleanupOperation", "Failed to cut " + logPath(log) + " back to its last line");
    }
    ::close(fd);
    return cut;
}

}  // namespace wv
