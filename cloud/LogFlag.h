#pragma once

#include <string>

namespace wv {

// A yes or no as the sync log writes it.
inline std::string logFlag(bool on) { return on ? "true" : "false"; }

}  // namespace wv
