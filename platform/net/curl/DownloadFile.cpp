#include "platform/net/curl/DownloadFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace wv::net {

namespace {

// The folder TMPDIR names, then /tmp: a TMPDIR that is missing, not a folder or cannot be
// written (a read-only mount) would otherwise stop every download.
std::vector<std::string> temporaryFolders() {
    std::error_code ec;
    const auto folder = std::filesystem::temp_directory_path(ec);
    if (ec || folder == "/tmp") return {"/tmp"};
    return {folder.string(), "/tmp"};
}

std::string pattern(const std::string& folder) { return folder + "/wv-download-XXXXXX"; }

}  // namespace

std::unique_ptr<DownloadFile> DownloadFile::create(std::string& whyNot) {
    for (const std::string& folder : temporaryFolders()) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return std::unique_ptr<DownloadFile>(new DownloadFile(fd, {}, folder));
        // Not every file system holds files without a name.
        std::string path = pattern(folder);
        const int named = ::mkostemp(path.data(), O_CLOEXEC);
        if (named >= 0)
            return std::unique_ptr<DownloadFile>(new DownloadFile(named, std::move(path), folder));
    }
    whyNot = "cannot create a download file";
    return nullptr;
}

DownloadFile::~DownloadFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
}

bool DownloadFile::append(const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> DownloadFile::name() {
    if (!path_.empty()) return path_;
    // A name is given by linking the open file into the folder; where the process's file table
    // cannot be reached that way, the bytes are copied into a named file instead.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path = pattern(folder_);
        const int placeholder = ::mkstemp(path.data());
        if (placeholder < 0) return std::nullopt;
        ::close(placeholder);
        ::unlink(path.c_str());
        if (linkAs(path)) {
            path_ = std::move(path);
            return path_;
        }
        if (errno == EEXIST) continue;  // the name was taken again in between
        if (copyTo(path)) {
            path_ = std::move(path);
            return path_;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool DownloadFile::linkAs(const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool DownloadFile::copyTo(const std::string& path) {
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return false;
    char buffer[64 * 1024];
    off_t at = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
        at += n;
    }
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

}  // namespace wv::net
