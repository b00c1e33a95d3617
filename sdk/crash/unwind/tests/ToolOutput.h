#pragma once

// What a command-line tool prints, for comparing our reading of a table with a tool
// nobody here wrote.

#include <cstdio>
#include <string>

namespace wv::test {

// Everything the command writes to standard output; empty when it cannot be started.
inline std::string toolOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}

}  // namespace wv::test
