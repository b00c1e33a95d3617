#include "sdk/core/TRNPrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace wv {

bool TRNPrivateFiles::createDirectories(const std::filesystem::path& path,
                                        std::error_code& error) {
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
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), kDirectoryMode) == 0) continue;
        if (errno == EEXIST && std::filesystem::is_directory(*it)) continue;  // made meanwhile
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    return true;
}

int TRNPrivateFiles::createAnew(const std::filesystem::path& path) {
    ::unlink(path.c_str());
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  kFileMode);
}

}  // namespace wv
