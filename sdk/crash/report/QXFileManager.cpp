#include "sdk/crash/report/QXFileManager.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <system_error>

#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/core/TRNApplication.h"
#include "sdk/core/TRNItemClaim.h"
#include "sdk/core/TRNPrivateFiles.h"
#include "sdk/core/TRNQueueFile.h"
#include "sdk/crash/report/QXInternalReport.h"

namespace wv {

namespace {

namespace fs = std::filesystem;

std::string describe(const fs::path& path, int error) {
    return "'" + logPath(path) + "': " + std::strerror(error);
}

std::string describe(const fs::path& path, const std::error_code& error) {
    return "'" + logPath(path) + "': " + error.message();
}

bool isVisible(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] != '.';
}

// "a/b/" names the folder "b", as "a/b" does.
fs::path withoutTrailingSeparator(fs::path path) {
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
        path = path.parent_path();
    return path;
}

std::string extensionOf(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension.size() > 1 ? extension.substr(1) : std::string();
}

// Never over an existing entry: rename(2) would silently replace a file or an empty folder.
bool renameWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: check first (a narrow race, but no silent loss).
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Across file systems a folder is copied whole under a temporary name beside the target and
// renamed into place, then the source goes: the target never appears half-copied.
bool copyAcross(const fs::path& from, const fs::path& to, std::string& error) {
    const fs::path temporary = to.parent_path() / ("." + to.filename().string() + ".moving");
    std::error_code ec;
    fs::remove_all(temporary, ec);
    fs::copy(from, temporary, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        error = describe(from, ec);
        fs::remove_all(temporary, ec);
        return false;
    }
    if (!renameWithoutReplacing(temporary, to)) {
        error = describe(to, errno);
        fs::remove_all(temporary, ec);
        return false;
    }
    fs::remove_all(from, ec);
    return true;
}

// Something other than a folder where a folder of the layout belongs (a file a cleaning or
// syncing tool left, a pipe, a link) holds no report, since reports are folders or files inside
// these folders; left there, it would keep the folder from being made at every launch and so
// turn crash reporting off for good. It goes by its name: a link is never followed.
void makeWayForFolder(const fs::path& folder) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    if (::unlink(folder.c_str()) == 0)
        Log::system("[FileManager] Removed '" + logPath(folder) +
                    "', which stood where a folder belongs");
}

// Below `folder`, not `folder` itself.
bool isInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

std::string readSmallFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// What tells a live process from any other that had or will have its process id: the id, its
// start time in clock ticks since boot, and the boot. Empty when /proc cannot say, and for a
// process that has ended but is not yet reaped.
std::string processMark(pid_t pid) {
    const std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    const std::string boot = readSmallFile("/proc/sys/kernel/random/boot_id");
    // The name in parentheses may hold anything; the fields after it are plain.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || boot.empty()) return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field, state, start;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 3) state = field;
        if (i == 22) start = field;
    }
    if (start.empty() || state == "Z" || state == "X") return {};
    return std::to_string(pid) + " " + start + " " + boot.substr(0, boot.find('\n')) + "\n";
}

// The runs of this process, by manager: the descriptor of each one's lock and its folder.
// A child made by fork() drops its copies of the locks: a lock is shared by every copy of its
// descriptor, and a child that outlived a crashed run would otherwise keep its folder marked,
// unreported, for as long as it lives. And a folder that names this very process is a run
// still going only while it is one of these: a program that replaced itself by exec() keeps
// its process id and start time, but the run that made the folder has ended.
struct OwnRun {
    int* lock;
    fs::path folder;
};
std::mutex ownRunsMutex;
std::map<const void*, OwnRun> ownRuns;

void registerOwnRun(const void* manager, int* descriptor, const fs::path& folder) {
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_atfork([] { ownRunsMutex.lock(); }, [] { ownRunsMutex.unlock(); },
                       [] {
                           for (auto& [manager, run] : ownRuns) {
                               if (*run.lock >= 0) ::close(*run.lock);
                               *run.lock = -1;
                           }
                           ownRunsMutex.unlock();
                       });
    });
    std::lock_guard lock(ownRunsMutex);
    ownRuns[manager] = {descriptor, folder};
}

void unregisterOwnRun(const void* manager) {
    std::lock_guard lock(ownRunsMutex);
    ownRuns.erase(manager);
}

bool isAnOwnRunsFolder(const fs::path& folder) {
    std::lock_guard lock(ownRunsMutex);
    for (const auto& [manager, run] : ownRuns)
        if (run.folder == folder) return true;
    return false;
}

}  // namespace

QXFileManager::QXFileManager()
    : QXFileManager(Folders::cacheHome() / "com.quellix.data" / pathNamespace()) {}

QXFileManager::QXFileManager(Path rootPath) : rootPath_(std::move(rootPath)) {}

QXFileManager::~QXFileManager() {
    unregisterOwnRun(this);
    if (runFolderLock_ >= 0) ::close(runFolderLock_);
}

std::string QXFileManager::pathNamespace() {
    const std::string identifier = TRNApplicationBundleIdentifier().value_or("");
    // Removing the legacy layout takes the whole root: it must never be the caches folder
    // itself or the folder of every application.
    if (identifier.empty() || identifier == "." || identifier == "..") return "_" + identifier;
    return identifier;
}

QXFileManager::Path QXFileManager::structurePath() const { return rootPath_ / "v3"; }
QXFileManager::Path QXFileManager::activePath() const { return structurePath() / "active"; }
QXFileManager::Path QXFileManager::pendingPath() const { return structurePath() / "pending"; }
QXFileManager::Path QXFileManager::processingPath() const {
    return structurePath() / "processing";
}
QXFileManager::Path QXFileManager::preparedPath() const { return structurePath() / "prepared"; }

bool QXFileManager::createDirectoryAtPath(const Path& path) const {
    if (path.empty()) {
        Log::system("[FileManager] Unable to create directory '': no path given");
        return false;
    }
    // The folders that are missing, innermost first. Those inside the kit's own folder are
    // reached by their names only: a link there (which holds nothing) would have reports
    // written outside it, so it makes way for the folder.
    const Path root = withoutTrailingSeparator(rootPath_.lexically_normal());
    std::vector<Path> missing;
    for (Path p = withoutTrailingSeparator(path.lexically_normal()); !p.empty();
         p = p.parent_path()) {
        const bool own = isInside(p, root);
        struct stat st;
        if (own && ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) makeWayForFolder(p);
        if ((own ? ::lstat(p.c_str(), &st) : ::stat(p.c_str(), &st)) == 0) {
            if (S_ISDIR(st.st_mode)) break;
            Log::system("[FileManager] Unable to create directory " + describe(p, ENOTDIR));
            return false;
        }
        // Inside the kit's folder a loop or a file further up shows here first (ELOOP,
        // ENOTDIR); the walk goes on to the folder that causes it, where a link makes way. At
        // the root and above, the user's, such a failure is no missing folder: it is said, and
        // taking it for one only ended in a failed mkdir and a throwing check.
        const bool inTree = own && (errno == ELOOP || errno == ENOTDIR);
        if (errno != ENOENT && !inTree) {
            Log::system("[FileManager] Unable to create directory " + describe(p, errno));
            return false;
        }
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), TRNPrivateFiles::kDirectoryMode) != 0) {
            const int error = errno;
            // Made meanwhile? Asked without throwing: a loop there fails the look, not the run.
            std::error_code ec;
            const auto status =
                isInside(*it, root) ? fs::symlink_status(*it, ec) : fs::status(*it, ec);
            if (error == EEXIST && !ec && fs::is_directory(status)) continue;
            Log::system("[FileManager] Unable to create directory " + describe(*it, error));
            return false;
        }
        // The process's umask must not narrow the folder's permissions.
        ::chmod(it->c_str(), TRNPrivateFiles::kDirectoryMode);
    }
    return true;
}

bool QXFileManager::removeItemAtPath(const Path& path) const {
    if (path.empty()) {
        Log::system("[FileManager] Failed to remove file '' : no path given");
        return false;
    }
    std::error_code ec;
    const auto removed = fs::remove_all(path, ec);
    if (ec) {
        Log::system("[FileManager] Failed to remove file '" + logPath(path) +
                    "' : " + ec.message());
        return false;
    }
    if (removed == 0) {
        Log::system("[FileManager] Failed to remove file '" + logPath(path) +
                    "' : " + std::strerror(ENOENT));
        return false;
    }
    return true;
}

bool QXFileManager::removeContentsOfDirectoryAtPath(const Path& path) const {
    bool all = true;
    for (const Path& entry : contentsOfDirectory(path)) all = removeItemAtPath(entry) && all;
    return all;
}

bool QXFileManager::moveItemAtPath(const Path& item, const Path& directory) const {
    if (item.empty() || directory.empty()) {
        Log::system("[FileManager] Failed to move file, inputs invalid");
        return false;
    }
    const Path source = withoutTrailingSeparator(item);
    const Path target = directory / source.filename();
    // A report that is already at the target stays where it is rather than replacing it.
    if (renameWithoutReplacing(source, target)) return true;
    const int error = errno;
    std::string message = describe(source, error);
    if (error == EXDEV && copyAcross(source, target, message)) return true;
    Log::system("[FileManager] Failed to move file: " + message);
    return false;
}

bool QXFileManager::moveItemsFromDirectory(const Path& from, const Path& to) const {
    for (const Path& entry : contentsOfDirectory(from)) {
        if (!moveItemAtPath(entry, to)) return false;
    }
    return true;
}

bool QXFileManager::enumerateFilesInDirectory(const Path& directory, const FileBlock& block) const {
    bool whole = false;
    for (const Path& entry : contentsOfDirectory(directory, &whole))
        block(entry, extensionOf(entry));
    return whole;
}

std::optional<uint64_t> QXFileManager::fileSizeAtPath(const Path& path) const {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        Log::system("[Client] Unable to read file size: " +
                    describe(path, path.empty() ? ENOENT : errno));
        return std::nullopt;
    }
    return uint64_t(st.st_size);
}

std::vector<QXFileManager::Path> QXFileManager::contentsOfDirectory(const Path& directory,
                                                                    bool* whole) const {
    std::vector<Path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (isVisible(it->path())) entries.push_back(it->path());
    }
    if (whole) *whole = !ec || ec == std::errc::no_such_file_or_directory;
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<QXFileManager::Path> QXFileManager::activePathContents() const {
    return contentsOfDirectory(activePath());
}
std::vector<QXFileManager::Path> QXFileManager::processingPathContents() const {
    return contentsOfDirectory(processingPath());
}
std::vector<QXFileManager::Path> QXFileManager::preparedPathContents() const {
    return contentsOfDirectory(preparedPath());
}

bool QXFileManager::prepareForNewLaunch() const {
    std::lock_guard lock(layoutMutex_);
    removeLegacyDirectoriesLocked();
    // The layout's own folder above the three gives way as they do.
    makeWayForFolder(structurePath());
    for (const Path& folder : {activePath(), processingPath(), preparedPath()}) {
        makeWayForFolder(folder);
        if (!createDirectoryAtPath(folder)) return false;
    }
    removeHalfPackages();
    return true;
}

void QXFileManager::removeHalfPackages() const {
    std::error_code ec;
    std::vector<Path> half;
    const std::string claiming = std::string(".multipartmime") + kClaimingPackageSuffix;
    for (fs::directory_iterator it(preparedPath(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isVisible(it->path()) || name.size() <= 1) continue;
        if (it->path().extension() == ".multipartmime") half.push_back(it->path());
        // Another run's may be between being made and being claimed; a minute is far longer.
        // Made now, it is dated now: one dated more than a minute ahead (the clock was set
        // back since) is no more being made than one dated a minute ago.
        struct stat st {};
        if (it->path().extension() == claiming && ::lstat(it->path().c_str(), &st) == 0) {
            const auto age = std::time(nullptr) - st.st_mtime;
            if (age > 60 || age < -60) half.push_back(it->path());
        }
    }
    for (const Path& path : half) {
        // Kept through the removal, so that the check and the removal are one for other runs.
        TRNItemClaim::Outcome outcome;
        const auto claim = TRNItemClaim::claim(path, &outcome);
        if (outcome == TRNItemClaim::Outcome::Held) continue;  // still being written
        if (TRNQueueFile::remove(path))
            Log::system("[FileManager] Removed the half package '" +
                        logText(path.filename().native()) +
                        "' of a run that ended while packaging");
    }
}

std::optional<QXFileManager::Path> QXFileManager::setupNewPathForExecutionIdentifier(
    const std::string& identifier) const {
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find('/') != std::string::npos) {
        Log::system("[FileManager] Unable to create directory for the execution identifier '" +
                    identifier + "': not a folder name");
        return std::nullopt;
    }
    std::lock_guard lock(layoutMutex_);
    Path path = activePath() / identifier;
    if (!createDirectoryAtPath(path)) return std::nullopt;
    // Before the lock is taken, so that no fork() meanwhile copies it unseen.
    registerOwnRun(this, &runFolderLock_, path);
    if (runFolderLock_ >= 0) ::close(runFolderLock_);
    runFolderLock_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (runFolderLock_ < 0 || ::flock(runFolderLock_, LOCK_EX | LOCK_NB) != 0) {
        // The run goes on; only a second copy of the program could now take its folder.
        Log::system("[FileManager] Unable to mark the folder of this run " +
                    describe(path, errno));
        if (runFolderLock_ >= 0) ::close(runFolderLock_);
        runFolderLock_ = -1;
    }
    // The lock goes with its descriptor, and a program may close every descriptor it did not
    // open itself (close_range, closefrom) as it starts a helper or drops privileges: the
    // process named in the folder still marks it then.
    const std::string mark = processMark(::getpid());
    if (!mark.empty()) {
        TRNQueueFile::Descriptor fd(::open((path / kRunMarkName).c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                           0600));
        if (!fd || ::write(fd.get(), mark.data(), mark.size()) != ssize_t(mark.size()))
            Log::system("[FileManager] Unable to name this run in its folder " +
                        describe(path / kRunMarkName, errno));
    }
    runFolder_ = path;
    return path;
}

bool QXFileManager::isFolderOfARunStillGoing(const Path& folder) const {
    {
        std::lock_guard lock(layoutMutex_);
        if (!runFolder_.empty() && folder == runFolder_) return false;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (held) return true;
    const std::string mark = readSmallFile(folder / kRunMarkName);
    const size_t end = mark.find(' ');
    if (end == std::string::npos) return false;
    pid_t pid = 0;
    const auto [at, error] = std::from_chars(mark.data(), mark.data() + end, pid);
    if (error != std::errc() || at != mark.data() + end || pid <= 0 || processMark(pid) != mark)
        return false;
    return pid != ::getpid() || isAnOwnRunsFolder(folder);
}

void QXFileManager::removeLegacyDirectories() const {
    std::lock_guard lock(layoutMutex_);
    removeLegacyDirectoriesLocked();
}

void QXFileManager::removeLegacyDirectoriesLocked() const {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(rootPath_ / "sendable", ec))) return;
    fs::remove_all(rootPath_, ec);
    if (ec) {
        Log::system("[Quellix:FileManager] Unable to remove legacy directory structure " +
                    describe(rootPath_, ec));
    }
    Log::system("[Quellix:FileManager] Removed legacy structure at " + logPath(rootPath_));
}

void QXFileManager::enumerateReportsInProcessingDirectoryUsingBlock(
    const ReportBlock& block) const {
    for (const Path& entry : processingPathContents())
        block(QXInternalReport::reportWithPath(entry), entry);
}

void QXFileManager::enumerateFilesInActiveDirectoryUsingBlock(const FileBlock& block) const {
    enumerateFilesInDirectory(activePath(), block);
}

void QXFileManager::enumerateFilesInPreparedDirectoryUsingBlock(const FileBlock& block) const {
    enumerateFilesInDirectory(preparedPath(), block);
}

bool QXFileManager::movePendingToProcessing() const {
    return moveItemsFromDirectory(pendingPath(), processingPath());
}

bool QXFileManager::moveProcessingContentsToPrepared() const {
    return moveItemsFromDirectory(processingPath(), preparedPath());
}

bool QXFileManager::removeContentsOfProcessingPath() const {
    return removeContentsOfDirectoryAtPath(processingPath());
}

bool QXFileManager::removeContentsOfPendingPath() const {
    return removeContentsOfDirectoryAtPath(pendingPath());
}

bool QXFileManager::removeContentsOfAllPaths() const {
    bool all = true;
    for (const Path& folder : {processingPath(), pendingPath(), preparedPath(), activePath()})
        all = removeUnheldContentsOfDirectoryAtPath(folder) && all;
    return all;
}

bool QXFileManager::removeUnheldContentsOfDirectoryAtPath(const Path& path) const {
    bool all = true;
    for (const Path& entry : contentsOfDirectory(path)) {
        // A run that closed its lock's descriptor still names itself in its folder; asked
        // before the claim, which would hold the lock against the asking.
        const bool going = path == activePath() && isFolderOfARunStillGoing(entry);
        // Kept through the removal, so that no run takes the item up while it goes.
        TRNItemClaim::Outcome outcome;
        const auto claim = going ? nullptr : TRNItemClaim::claim(entry, &outcome);
        if (going || outcome == TRNItemClaim::Outcome::Held) {
            Log::system("[FileManager] Leaving '" + logPath(entry) + "' to the run that holds it");
            continue;
        }
        all = removeItemAtPath(entry) && all;
    }
    return all;
}

}  // namespace wv
