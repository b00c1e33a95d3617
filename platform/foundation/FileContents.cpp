#include "platform/foundation/FileContents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace wv {

namespace {
struct OpenedFile {
    OpenedFile(const std::filesystem::path& path, int flags)
        // Without O_NONBLOCK, a pipe put where the file was would hold the open until a writer
        // came; on a regular file the flag changes nothing.
        : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags)) {}
    ~OpenedFile() {
        if (fd >= 0) ::close(fd);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    const int fd;
};

std::optional<std::string> contentsOf(const std::filesystem::path& path, std::size_t largest,
                                      int flags) {
    const OpenedFile file(path, flags);
    if (file.fd < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        std::size_t(status.st_size) > largest)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(std::size_t(status.st_size));
    for (;;) {
        char chunk[16 * 1024];
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(chunk, std::size_t(n));
        // It may have grown since it was looked at.
        if (bytes.size() > largest) return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> fileContents(const std::filesystem::path& path, std::size_t largest) {
    return contentsOf(path, largest, 0);
}

std::optional<std::string> fileContentsUnfollowed(const std::filesystem::path& path,
                                                  std::size_t largest) {
    return contentsOf(path, largest, O_NOFOLLOW);
}

}  // namespace wv
