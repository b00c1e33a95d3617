/*
 * Reads the SDK's debug flag at each call; debugLog logs only while it is set.
 */
#include "sdk/crash/report/ReportDebug.h"

#include "platform/foundation/Log.h"
#include "sdk/core/Tarnel.h"

namespace wv {

bool debugMode() { return Tarnel::sharedSDK().debug(); }

void debugLog(const std::string& line) {
    if (debugMode()) Log::system(line);
}

}  // namespace wv
