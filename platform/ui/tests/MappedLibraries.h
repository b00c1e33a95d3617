#pragma once

#include <fstream>
#include <string>

namespace wv::test {

// Whether a shared library whose file name starts with `name` is mapped into this process.
inline bool isMapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/" + name) != std::string::npos) return true;
    return false;
}

}  // namespace wv::test
