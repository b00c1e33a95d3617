#pragma once

#include <cmath>

namespace wv::screens {

// Whole number nearest to x, halves away from zero.
inline double nint(double x) { return std::round(x); }

}  // namespace wv::screens
