#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace wv {

// What the SDK keeps under the user's cache folder (crash reports with their thread stacks,
// paths in the home folder, the user's log lines and keys; usage events; the service's
// settings) is its owner's alone, whatever the process's umask would let others read: every
// folder the SDK makes there is made with kDirectoryMode and every file with kFileMode.
// Folders that already exist are left as they are.
class TRNPrivateFiles {
  public:
    static constexpr mode_t kFileMode = 0600;
    static constexpr mode_t kDirectoryMode = 0700;

    // Makes `path` and every missing folder above it with kDirectoryMode. True when `path`
    // is a folder afterwards; `error` then says why not (ELOOP for a link loop on the way:
    // never thrown).
    static bool createDirectories(const std::filesystem::path& path, std::error_code& error);

    // Makes `path`, which lies inside the SDK's own folder `top`, as createDirectories does,
    // but reaches every folder below `top` by its own name only. Whatever else stands at one
    // of those names (a file, a pipe, a link, even a link to a folder) holds nothing of the
    // SDK's, and would otherwise keep the folder from being made at every launch or have the
    // SDK's files written outside its folder: it is removed, with a line in the log, and the
    // folder made in its place. `top` and the folders above it are taken as they are, links
    // included (a user may keep the cache folder on another disk).
    static bool createDirectoriesWithin(const std::filesystem::path& top,
                                        const std::filesystem::path& path, std::error_code& error);

    // Makes `path` anew as an empty file with kFileMode, open for writing, and never opens
    // what stood at the name: that goes first, and a link or a pipe put back in between fails
    // the open rather than being written through or waited on. The descriptor, or -1 with
    // errno set.
    static int createAnew(const std::filesystem::path& path);
};

}  // namespace wv
