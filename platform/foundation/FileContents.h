#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace wv {

// The whole of the file at `path`, read with the system's own calls: the C++ file streams set up
// the library's whole locale machinery on their first use (some hundred kilobytes of its code
// brought in), which a program that reads a few small files as it starts has no use for.
//
// None when it cannot be opened or read, when it is no regular file (a pipe put there would
// hold the read until a writer came, a device could be read for ever), or when it holds more
// than `largest` bytes. Files of the kernel's (/proc, /sys) tell a size of 0 and are read to
// their end all the same.
std::optional<std::string> fileContents(const std::filesystem::path& path,
                                        std::size_t largest = std::size_t(64) << 20);

// As fileContents, of the file standing at the name itself: a link there is no file, and what
// it names is never opened.
std::optional<std::string> fileContentsUnfollowed(const std::filesystem::path& path,
                                                  std::size_t largest = std::size_t(64) << 20);

}  // namespace wv
