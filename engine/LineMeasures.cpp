#include "engine/LineMeasures.h"

#include <algorithm>
#include <cmath>

#include "engine/LessonRange.h"

namespace wv {

int accuracyPercent(int total, int typos) {
    if (total < 1 || typos < 1) return 100;
    const float right = 1.0f - float(typos) / float(total);
    return std::max(0, int(std::floor(right * 100.0f)));
}

int charactersPerMinute(int characters, double seconds) {
    if (!(seconds > 0)) return 0;
    // Taken wide: a line finished within a few microseconds is past what an int holds.
    const double perMinute = double(characters) / seconds * 60.0;
    return int(std::clamp(perMinute, 0.0, double(kFastestLine)));
}

}  // namespace wv
