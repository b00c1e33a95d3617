#pragma once

#include <filesystem>
#include <system_error>

namespace wv {

// The per-user folders of the desktop (XDG base directories).
struct Folders {
    // $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
    static std::filesystem::path dataHome();
    // $XDG_CACHE_HOME, or ~/.cache when it is unset or not absolute.
    static std::filesystem::path cacheHome();

    // Makes `path` and every missing folder above it, each new one 0700 (the XDG rules ask it
    // of the base folders a program makes; what the program keeps below them is the learner's
    // alone): under a umask of 000 they were made 0777, open to every user of the machine.
    // Folders that already exist are left as they are. True when `path` is a folder afterwards;
    // `error` then says why not (never thrown).
    static bool makePrivate(const std::filesystem::path& path, std::error_code& error);
};

}  // namespace wv
