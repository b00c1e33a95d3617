/*
 * Writes unbuffered to a file descriptor. open creates or reuses it, write loops until every byte
 * is out, and close releases it. Any failure sets a sticky error flag that hadError reports.
 */
#include "platform/net/FileOutputStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace wv::net {

FileOutputStream::FileOutputStream(std::string path, bool append, mode_t permissions)
    : path_(std::move(path)), append_(append), permissions_(permissions) {}

FileOutputStream::~FileOutputStream() { close(); }

bool FileOutputStream::open() {
    // A second open keeps the descriptor, so the file is not truncated again.
    if (fd_ >= 0) return true;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append_ ? O_APPEND : O_TRUNC);
    fd_ = ::open(path_.c_str(), flags, permissions_);
    if (fd_ < 0) error_ = true;
    return fd_ >= 0;
}

void FileOutputStream::close() {
    if (fd_ < 0) return;
    if (::close(fd_) != 0) error_ = true;
    // The descriptor is forgotten even when close fails, so the destructor does not close it a
    // second time.
    fd_ = -1;
}

long FileOutputStream::write(const uint8_t* bytes, size_t length) {
    if (fd_ < 0) return -1;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd_, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write is treated as a failure so the loop cannot spin forever. If 100 bytes
        // were asked and 60 written before a failure, the result is 60, with the error flag set.
        if (n <= 0) {
            error_ = true;
            return done > 0 ? static_cast<long>(done) : -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

}  // namespace wv::net
