#include "sdk/core/TRNItemClaim.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace wv {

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
        if (TRNQueueFile::isAt(fd.get(), path)) {
            result = Outcome::Claimed;
            return std::shared_ptr<TRNItemClaim>(new TRNItemClaim(std::move(fd)));
        }
    }
    result = Outcome::Unclaimed;
    return nullptr;
}

}  // namespace wv
