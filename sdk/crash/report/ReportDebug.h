#pragma once

#include <string>

#include "platform/foundation/Log.h"
#include "sdk/core/Tarnel.h"

namespace wv {

// Whether the SDK was started in debug mode: only then do the reports tell the system log
// what they are doing.
inline bool debugMode() { return Tarnel::sharedSDK().debug(); }

inline void debugLog(const std::string& line) {
    if (debugMode()) Log::system(line);
}

}  // namespace wv
