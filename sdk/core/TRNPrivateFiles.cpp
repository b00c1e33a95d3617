/*
 * Makes the SDK's private folders and files. createDirectories hands the whole path to
 * Folders::makePrivate. createDirectoriesWithin makes `top` that way, then walks each name below
 * it with lstat: whatever is not a folder is unlinked, and a folder is made in its place with
 * kDirectoryMode. createAnew unlinks the name, then creates the file exclusively.
 */
#include "sdk/core/TRNPrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"

namespace wv {

bool TRNPrivateFiles::createDirectories(const std::filesystem::path& path,
                                        std::error_code& error) {
    // The program's own folders are made so too.
    static_assert(kDirectoryMode == 0700);
    return Folders::makePrivate(path, error);
}

bool TRNPrivateFiles::createDirectoriesWithin(const std::filesystem::path& top,
                                              const std::filesystem::path& path,
                                              std::error_code& error) {
    if (!createDirectories(top, error)) return false;
    // Normalizes and drops a trailing separator so both paths compare alike: "/c/x/../y/" becomes
    // "/c/y".
    auto folderOf = [](std::filesystem::path p) {
        p = p.lexically_normal();
        if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
        return p;
    };
    const std::filesystem::path base = folderOf(top);
    const std::filesystem::path relative = folderOf(path).lexically_relative(base);
    // An empty result (no relative form, such as an absolute path against a relative one) or a
    // leading ".." lies outside `top`. A `path` equal to `top` gives ".", which the loop skips.
    if (relative.empty() || *relative.begin() == "..") {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    std::filesystem::path folder = base;
    for (const auto& name : relative) {
        if (name == ".") continue;
        folder /= name;
        struct stat st {};
        // lstat, not stat: a link to a folder is seen as a link and removed.
        if (::lstat(folder.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            if (::unlink(folder.c_str()) != 0) {
                error = std::error_code(errno, std::generic_category());
                return false;
            }
            Log::system("[Tarnel] Removed '" + folder.string() +
                        "', which stood where a folder belongs");
        } else if (errno != ENOENT) {
            error = std::error_code(errno, std::generic_category());
            return false;
        }
        if (::mkdir(folder.c_str(), kDirectoryMode) == 0) continue;
        const int failure = errno;
        if (failure == EEXIST && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;  // made meanwhile
        error = std::error_code(failure, std::generic_category());
        return false;
    }
    return true;
}

// A failed unlink is ignored: O_EXCL then fails the open on whatever still stands there.
int TRNPrivateFiles::createAnew(const std::filesystem::path& path) {
    ::unlink(path.c_str());
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  kFileMode);
}

}  // namespace wv
