#pragma once

// A folder's entries, below it and sorted, one "  <path> <size>" line each ("/" for a folder,
// "-> <target>" for a link, never followed): what the crash test program prints of a folder
// before it crashes and what the test lists after, so that any write into it shows.

#include <filesystem>
#include <set>
#include <string>

namespace wv::test {

inline std::string treeListing(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::set<std::string> lines;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        std::string line = "  " + path.lexically_relative(folder).string() + " ";
        std::error_code entry;
        const auto status = fs::symlink_status(path, entry);
        if (fs::is_symlink(status))
            line += "-> " + fs::read_symlink(path, entry).string();
        else if (fs::is_directory(status))
            line += "/";
        else
            line += std::to_string(fs::file_size(path, entry));
        lines.insert(line + "\n");
    }
    std::string listing;
    for (const auto& line : lines) listing += line;
    return listing;
}

}  // namespace wv::test
