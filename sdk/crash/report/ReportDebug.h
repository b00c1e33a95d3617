#pragma once

#include <string>

namespace wv {

// Whether the SDK was started in debug mode: only then do the reports tell the system log
// what they are doing.
bool debugMode();

void debugLog(const std::string& line);

}  // namespace wv
