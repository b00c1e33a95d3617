/*
 * Gives the analytics code its file helpers: listing a folder's entries, extensions, stems and
 * sizes, the age of a file's events, and opening folders and logs without following links below
 * the kit's folder. openFolder walks down from kitFolderAbove one name at a time, and holdLog
 * builds on it. holdLog and holdTemporaryFile keep a file by a non-blocking exclusive flock, which
 * removeTemporaryFileUnlessHeld respects. A file's created date comes from statx unless a test has
 * set a source; that source is shared behind a mutex.
 */
#include "sdk/analytics/PLRFileUtils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/foundation/LogText.h"
#include "sdk/analytics/PLRLogger.h"
#include "sdk/core/TRNPrivateFiles.h"

namespace wv {
namespace {

// Guards gDateSource; while a source is set, fileCreatedDateAtURL returns what it gives and never
// reads the file.
std::mutex gDateSourceMutex;
PLRFileUtils::CreatedDateSource gDateSource;

// For example, 10 seconds and 500000000 nanoseconds give 10.5 s after the epoch, cast to Date's
// duration.
PLRFileUtils::Date fromTimestamp(int64_t seconds, uint32_t nanoseconds) {
    return PLRFileUtils::Date(std::chrono::duration_cast<PLRFileUtils::Date::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace

// Lists entries of every kind, joined to `directory` as given. Any error, on opening or midway
// through, is logged and gives an empty set, never a partial one.
std::set<std::filesystem::path> PLRFileUtils::allFilesInDirectory(
    const std::filesystem::path& directory) {
    std::set<std::filesystem::path> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(directory, ec);
    if (ec) {
        PLRLogger::sharedLogger().log("Unable to read contents of " + logPath(directory) + ": " +
                                      ec.message());
        return {};
    }
    // increment with an error code ends the loop on failure instead of throwing.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        out.insert(directory / it->path().filename());
    }
    if (ec) {
        PLRLogger::sharedLogger().log("Unable to read contents of " + logPath(directory) + ": " +
                                      ec.message());
        return {};
    }
    return out;
}

std::set<std::filesystem::path> PLRFileUtils::filesWithExtension(
    const std::string& extension, const std::filesystem::path& directory) {
    std::set<std::filesystem::path> out;
    for (const auto& path : allFilesInDirectory(directory))
        if (pathExtension(path) == extension) out.insert(path);
    return out;
}

// "a.b.log" gives "log"; a name without a dot gives "".
std::string PLRFileUtils::pathExtension(const std::filesystem::path& path) {
    std::string ext = path.filename().extension().string();
    return ext.empty() ? std::string() : ext.substr(1);
}

// "a.b.log" gives "a.b", so only the last extension goes.
std::string PLRFileUtils::baseName(const std::filesystem::path& path) {
    return path.filename().stem().string();
}

// Follows links; a missing or unreadable file gives 0, the same as an empty one.
uint64_t PLRFileUtils::fileSizeAtURL(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return uint64_t(st.st_size);
}

// The earlier of the birth time (or the change time when there is none) and the modification time;
// fallback when statx fails or reports neither.
PLRFileUtils::Date PLRFileUtils::fileCreatedDateAtURL(const std::filesystem::path& path,
                                                      Date fallback) {
    {
        std::lock_guard lock(gDateSourceMutex);
        if (gDateSource) return gDateSource(path).value_or(fallback);
    }
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME | STATX_MTIME, &sx) != 0)
        return fallback;
    std::optional<Date> made;
    if (sx.stx_mask & STATX_BTIME)
        made = fromTimestamp(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    else if (sx.stx_mask & STATX_CTIME)
        made = fromTimestamp(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
    // Taking the earlier time lets a ".gz" whose modification time carryCreatedDate set back count
    // by its events, though it was born now.
    if (sx.stx_mask & STATX_MTIME) {
        const Date modified = fromTimestamp(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
        if (!made || modified < *made) made = modified;
    }
    return made.value_or(fallback);
}

void PLRFileUtils::carryCreatedDate(const std::filesystem::path& from,
                                    const std::filesystem::path& to) {
    // Date::max marks an unreadable date; the target's times are then left untouched.
    constexpr Date unread = Date::max();
    const Date age = fileCreatedDateAtURL(from, unread);
    if (age == unread) return;
    const auto since = age.time_since_epoch();
    // floor keeps the nanoseconds in [0, 1e9) before the epoch too: -1.5 s gives -2 s and
    // 500000000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    struct timespec times[2] = {};
    // The access time is kept; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds.count());
    times[1].tv_nsec =
        long(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

namespace {

// "a/b/" normalizes to a path with an empty filename, which becomes "a/b".
std::filesystem::path folderOf(std::filesystem::path p) {
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

}  // namespace

// "/x/analytics/v2/events" gives "/x"; any other layout, such as "/x/y/events", gives the events
// folder's parent "/x/y".
std::filesystem::path PLRFileUtils::kitFolderAbove(const std::filesystem::path& eventsFolder) {
    const std::filesystem::path root = folderOf(eventsFolder).parent_path();
    const std::filesystem::path analytics = root.parent_path();
    if (root.filename() == "v2" && analytics.filename() == "analytics" &&
        analytics.has_parent_path())
        return analytics.parent_path();
    return root;
}

TRNQueueFile::Descriptor PLRFileUtils::openFolder(const std::filesystem::path& folder) {
    // The kit's folder and those above it are the user's, links included; from there down
    // each folder is opened by its own name, so a link put in place of `analytics` or `v2`
    // is not followed either, even when what it points at holds an `events` folder.
    const std::filesystem::path path = folderOf(folder);
    const std::filesystem::path top = kitFolderAbove(path);
    // A relative folder with no parent, such as "events", starts from the working directory.
    TRNQueueFile::Descriptor at(
        ::open(top.empty() ? "." : top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) return at;
    const std::filesystem::path below = path.lexically_relative(top);
    // The folder is the top itself: there is no name below it to check.
    if (below.empty()) {
        errno = EINVAL;
        return TRNQueueFile::Descriptor();
    }
    size_t left = size_t(std::distance(below.begin(), below.end()));
    for (const auto& name : below) {
        const bool last = --left == 0;
        // Each name is opened with O_NOFOLLOW, so a link fails the walk. Folders above the last
        // are opened only as anchors for openat; the last is opened for reading.
        TRNQueueFile::Descriptor next(::openat(
            at.get(), name.c_str(),
            (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return next;
        at = std::move(next);
    }
    return at;
}

bool PLRFileUtils::folderStandsInPlace(const std::filesystem::path& folder) {
    if (openFolder(folder)) return true;
    // A missing folder holds no file either; the next event makes it.
    if ((errno == ENOTDIR || errno == ELOOP) && folder.has_parent_path()) {
        std::error_code ec;
        TRNPrivateFiles::createDirectoriesWithin(kitFolderAbove(folder), folder, ec);
    }
    return false;
}

// Creates the log with the kit's file mode when it is missing. The exclusive lock lasts as long as
// the returned descriptor. An empty descriptor means a non-regular entry or a log another holder
// has locked.
TRNQueueFile::Descriptor PLRFileUtils::holdLog(const std::filesystem::path& log) {
    const TRNQueueFile::Descriptor folder = openFolder(log.parent_path());
    if (!folder) return TRNQueueFile::Descriptor();
    // Never blocks: not on a pipe in the log's place, nor on another's lock.
    TRNQueueFile::Descriptor fd(::openat(folder.get(), log.filename().c_str(),
                                         O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                         TRNPrivateFiles::kFileMode));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return TRNQueueFile::Descriptor();
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return TRNQueueFile::Descriptor();
    return fd;
}

TRNQueueFile::Descriptor PLRFileUtils::holdTemporaryFile(const std::filesystem::path& path) {
    // A clean-up removes a temporary file only while it holds the lock itself, for as long as
    // an unlink takes: a file it removed between this open and this lock is made anew, and a
    // lock it holds for that moment is waited out.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) ::usleep(1000);
        TRNQueueFile::Descriptor fd(::open(path.c_str(),
                                           O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                           TRNPrivateFiles::kFileMode));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return TRNQueueFile::Descriptor();
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            // Only a lock held elsewhere is worth retrying; any other flock error gives up.
            if (errno != EWOULDBLOCK) return TRNQueueFile::Descriptor();
            continue;
        }
        // The name no longer leads to the locked file (a clean-up unlinked it), so a fresh open is
        // tried.
        if (!TRNQueueFile::isAt(fd.get(), path)) continue;
        // Truncated only once locked, so no bytes of an earlier attempt stay in the file.
        if (::ftruncate(fd.get(), 0) != 0) return TRNQueueFile::Descriptor();
        const int flags = ::fcntl(fd.get(), F_GETFL);
        // Once held, writes block normally again.
        if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }
    return TRNQueueFile::Descriptor();
}

// True only when the entry was removed. The lock taken here is released when the descriptor closes
// on return.
bool PLRFileUtils::removeTemporaryFileUnlessHeld(const std::filesystem::path& path) {
    const TRNQueueFile::Descriptor fd = TRNQueueFile::open(path);
    // A link or a folder under such a name is no run's: it goes, as any foreign entry.
    if (!fd) return TRNQueueFile::remove(path);
    // Another holder keeps the file; it stays.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    // Only the file locked here: a run that made the name anew meanwhile holds the new one.
    return TRNQueueFile::isAt(fd.get(), path) && ::unlink(path.c_str()) == 0;
}

// An empty source returns fileCreatedDateAtURL to statx.
void PLRFileUtils::setCreatedDateSourceForTesting(CreatedDateSource source) {
    std::lock_guard lock(gDateSourceMutex);
    gDateSource = std::move(source);
}

}  // namespace wv
