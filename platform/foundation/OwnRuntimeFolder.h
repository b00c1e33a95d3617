#pragma once

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace wv {

// Outside a desktop session (no XDG_RUNTIME_DIR), the sound and window libraries each make a
// runtime folder of their own in /tmp and leave it there. For a program that runs outside one
// on purpose (tests, build tools, benchmarks): makes `parent`/runtime, private, and names it in
// XDG_RUNTIME_DIR once it is, so that it goes with `parent`. A session's own folder is left as
// it is. Changes the environment: call it before other threads start. Inline, as the test main
// links no library of ours.
inline void useOwnRuntimeFolderOutsideASession(const std::filesystem::path& parent) {
    if (const char* runtime = getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return;
    const auto folder = parent / "runtime";
    std::error_code failed;
    if (!std::filesystem::create_directory(folder, failed)) return;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, failed);
    if (!failed) setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

}  // namespace wv
