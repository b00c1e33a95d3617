#include "sdk/core/TRNItemClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace wv {
namespace {

// Whether the item still stands at `path`: the one locked may have been removed or replaced
// between the open and the lock, by the run that held it until then.
bool stillAt(int fd, const std::filesystem::path& path) {
    struct stat opened {};
    struct stat there {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &there) == 0 &&
           opened.st_dev == there.st_dev && opened.st_ino == there.st_ino;
}

}  // namespace

std::shared_ptr<TRNItemClaim> TRNItemClaim::claim(const std::filesystem::path& path,
                                                Outcome* outcome) {
    Outcome ignored;
    Outcome& result = outcome ? *outcome : ignored;
    // A few tries: each failed one means another run let the item go (or replaced it) as
    // this one looked.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Non-blocking, so that a pipe standing at the name does not hold the caller.
        TRNQueueFile::Descriptor fd(
            ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) break;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            result = errno == EWOULDBLOCK ? Outcome::Held : Outcome::Unclaimed;
            return nullptr;
        }
        if (stillAt(fd.get(), path)) {
            result = Outcome::Claimed;
            return std::shared_ptr<TRNItemClaim>(new TRNItemClaim(std::move(fd)));
        }
    }
    result = Outcome::Unclaimed;
    return nullptr;
}

}  // namespace wv
