/*
 * Test helper: for as long as it lives, it switches the shared logger's debug mode on and lets a
 * test ask which lines its LogCapture member collected.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "sdk/analytics/PLRLogger.h"

namespace wv::testing {

// Turns the kit's debug lines on and collects them.
class KitLog {
  public:
    KitLog() { PLRLogger::sharedLogger().setDebugMode(true); }
    // Turns debug mode off when it goes, whatever it was before this object existed.
    ~KitLog() { PLRLogger::sharedLogger().setDebugMode(false); }
    bool contains(const std::string& line) const { return capture_.contains(line); }
    size_t count(const std::string& line) const { return capture_.count(line); }
    std::vector<std::string> lines() const { return capture_.lines(); }

  private:
    LogCapture capture_;
};

}  // namespace wv::testing
