#pragma once

namespace wv {

// The shortest interval a timer keeps, in seconds: a zero or negative one would make a repeating
// timer spin the thread it fires on.
inline constexpr double kMinimumTimerInterval = 0.0001;

}  // namespace wv
