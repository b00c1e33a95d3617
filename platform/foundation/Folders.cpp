#include "platform/foundation/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace wv {

namespace {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

// The XDG rules: a relative path in the variable is invalid and is ignored.
std::filesystem::path xdgFolder(const char* variable, const char* fallbackUnderHome) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    return homeFolder() / fallbackUnderHome;
}

}  // namespace

std::filesystem::path Folders::dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path Folders::cacheHome() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

bool Folders::makePrivate(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    // The folders that are missing, innermost first.
    std::vector<std::filesystem::path> missing;
    std::filesystem::path folder = path.lexically_normal();
    // A trailing separator names the same folder.
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) break;
            error = std::make_error_code(std::errc::not_a_directory);
            return false;
        }
        // Only what is not there is made. A name that cannot be looked at (a link that leads
        // round in a loop, a folder that may not be searched) is no missing folder: making it
        // would only meet the name again.
        if (errno != ENOENT && errno != ENOTDIR) {
            error = std::error_code(errno, std::generic_category());
            return false;
        }
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) == 0) continue;
        const int failure = errno;
        struct stat st {};
        if (failure == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;  // made meanwhile
        error = std::error_code(failure, std::generic_category());
        return false;
    }
    return true;
}

}  // namespace wv
