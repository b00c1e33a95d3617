#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace wv::net {

// The bytes of a download, in a file of the temporary folder that has no name until the
// completion asks for one, and loses it again when this goes: a program that ends while a
// download runs, or before its completion is delivered, leaves nothing behind. Where the
// folder cannot hold a file without a name, the file is named from the start, as before.
class DownloadFile {
  public:
    // Null, with `whyNot` set, when no file can be made.
    static std::unique_ptr<DownloadFile> create(std::string& whyNot);
    ~DownloadFile();
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // False when not all of the bytes were written (a full disk, a file size limit).
    bool append(const char* bytes, size_t size);
    // The file's path, named now if it had no name yet; nullopt when it cannot be named.
    std::optional<std::string> name();

  private:
    DownloadFile(int fd, std::string path, std::string folder)
        : fd_(fd), path_(std::move(path)), folder_(std::move(folder)) {}
    bool linkAs(const std::string& path);
    bool copyTo(const std::string& path);

    int fd_ = -1;
    std::string path_;  // empty while the file has no name
    std::string folder_;  // where it was made: a name is linked on the same file system
};

}  // namespace wv::net
