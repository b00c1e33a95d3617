#include "sdk/core/TRNQueueFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace wv {

TRNQueueFile::Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

TRNQueueFile::Descriptor& TRNQueueFile::Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int TRNQueueFile::Descriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

TRNQueueFile::Descriptor TRNQueueFile::open(const std::filesystem::path& path,
                                            struct stat* status) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return Descriptor();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Descriptor();
    // Reads of a regular file never wait; the flag only kept the open from hanging on a pipe.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (status) *status = st;
    return fd;
}

namespace {

// Up to `limit` bytes of the regular file; with `refuseLonger`, none for a file longer than
// that, decided before a byte is read and again should it grow while it is read.
std::optional<std::string> readUpTo(const std::filesystem::path& path, uint64_t limit,
                                    bool refuseLonger) {
    struct stat st {};
    TRNQueueFile::Descriptor fd = TRNQueueFile::open(path, &st);
    if (!fd) return std::nullopt;
    if (refuseLonger && uint64_t(st.st_size) > limit) return std::nullopt;
    // One byte past the limit tells a file that grew past it from one that ends there.
    const uint64_t wanted = refuseLonger ? limit + 1 : limit;
    std::string bytes;
    bytes.reserve(size_t(std::min<uint64_t>(uint64_t(st.st_size), limit)));
    char buffer[65536];
    while (bytes.size() < wanted) {
        const ssize_t n = ::read(fd.get(), buffer,
                                 size_t(std::min<uint64_t>(sizeof buffer, wanted - bytes.size())));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        bytes.append(buffer, size_t(n));
    }
    if (bytes.size() > limit) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::string> TRNQueueFile::read(const std::filesystem::path& path) {
    return readUpTo(path, kLargestFile, true);
}

std::optional<std::string> TRNQueueFile::readStart(const std::filesystem::path& path,
                                                   uint64_t limit) {
    return readUpTo(path, limit, false);
}

TRNQueueFile::Body TRNQueueFile::inspectPackagedBody(const std::filesystem::path& path) {
    Body body;
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) return body;  // nothing there: Missing
    body.verdict = Body::Verdict::Refused;
    struct stat st {};
    Descriptor fd = open(path, &st);
    if (!fd) {
        body.problem = S_ISLNK(link.st_mode)   ? "a link"
                       : S_ISDIR(link.st_mode) ? "a folder"
                       : S_ISREG(link.st_mode) ? "unreadable"
                                               : "no regular file";
        return body;
    }
    if (st.st_size == 0) {
        body.problem = "empty";
        return body;
    }
    const std::string head = "MIME-Version: 1.0\r\n--" + path.stem().string() + "\r\n";
    std::string start(head.size(), '\0');
    size_t got = 0;
    while (got < start.size()) {
        const ssize_t n = ::read(fd.get(), start.data() + got, start.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    if (got != head.size() || start != head) {
        body.problem = "not a body with its own boundary";
        return body;
    }
    body.verdict = Body::Verdict::Sendable;
    body.size = uint64_t(st.st_size);
    return body;
}

bool TRNQueueFile::isAt(int fd, const std::filesystem::path& path) {
    struct stat opened {}, there {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &there) == 0 &&
           opened.st_dev == there.st_dev && opened.st_ino == there.st_ino;
}

bool TRNQueueFile::remove(const std::filesystem::path& path) {
    std::error_code ec;
    // remove_all neither follows a link it is given nor any link inside a folder it empties.
    std::filesystem::remove_all(path, ec);
    return !ec && !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace wv
