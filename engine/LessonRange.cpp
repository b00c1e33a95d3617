/*
 * Checks one lesson record's numbers against the ranges a typing screen can produce and names the
 * first one outside its range, or gives null. Time, a double, is checked first and must be finite;
 * the integers then go through a table of bounds in a fixed order.
 */
#include "engine/LessonRange.h"

#include <cmath>

#include "languages/LangRoot.h"

namespace wv {

namespace {

struct Range {
    const char* name;
    int64_t value, least, most;
};

}  // namespace

const char* outOfRange(const LessonNumbers& n, Language language) {
    if (!std::isfinite(n.time) || n.time < 0 || n.time > kLongestLine) return "time";
    const Range ranges[] = {
        {"speed", n.speed, 0, kFastestLine},
        {"mistakes", n.mistakes, 0, kMostTypos},
        {"accuracy", n.accuracy, 0, 100},
        {"diffLvl", n.diffLvl, 0, 6},
        {"layoutIdx", n.layoutIdx, 0, LangRoot::layoutCount(language) - 1},
        {"diffAuto", n.diffAuto, 0, 1},
        {"hasDelete", n.hasDelete, 0, 1},
        {"hasNumbers", n.hasNumbers, 0, 1},
        {"hasCapitals", n.hasCapitals, 0, 1},
        {"hasPunctuation", n.hasPunctuation, 0, 1},
    };
    // The first failure in table order is named: speed -1 with accuracy 200 gives "speed".
    for (const Range& r : ranges)
        if (r.value < r.least || r.value > r.most) return r.name;
    return nullptr;
}

}  // namespace wv
