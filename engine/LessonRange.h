#pragma once

#include <cstddef>
#include <cstdint>

#include "languages/Language.h"

namespace wv {

// The numbers of one lesson record as they are kept (a "sessions" row, a cloud record), before
// they are narrowed into a LessonInfo. A NULL of an older version's row counts as 0.
struct LessonNumbers {
    double time = 0;
    int64_t speed = 0;
    int64_t mistakes = 0;
    int64_t accuracy = 0;
    int64_t diffLvl = 0;
    int64_t layoutIdx = 0;
    int64_t diffAuto = 0;
    int64_t hasDelete = 0;
    int64_t hasNumbers = 0;
    int64_t hasCapitals = 0;
    int64_t hasPunctuation = 0;
};

// The longest time a record may give its line. A line is typed at one sitting, so its time is far
// below a week; the typing screen keeps a line left half typed for longer within it.
inline constexpr double kLongestLine = 7 * 24 * 3600.0;

// The highest speed (characters a minute) a record may give its line: a line's characters over
// the shortest time a hand types them in. The fastest typists keep up some twenty characters a
// second over a line; one a millisecond is fifty times that. A higher speed comes from no
// typing: shown, it tops the chart's scale (at up to two billion, its caption cut at the
// window's edge) and lays every other bar flat. A line that keys sent by a program finish
// faster still is counted at this speed (charactersPerMinute), so that its record reads back.
inline constexpr int kFastestLine = 60 * 1000;

// The longest typo text (bytes) a record may give its line. A line has about a hundred
// characters and one is stored only when under half of them were typos, each typo being the
// expected and the typed character, a few bytes each: a typo text reaches a few hundred bytes
// at most, and the longest line itself a few hundred. Text many times longer comes from no
// typing screen; taken, it would be held with the line and sent on everywhere.
inline constexpr size_t kLongestTypoText = 8192;

// The most typos (4,096) a record may give its line: as many as the longest typo text holds,
// each typo being two characters of at least a byte. A generated line has about a hundred
// characters (the longest a few more, with numbers and punctuation), and one is stored only at
// an accuracy of 51 % or more, so under half its characters wrong: some fifty typos, eighty
// times fewer. A count past it comes from no typing screen: shown, it is cut at the edge of its
// column and of the line's details.
inline constexpr int kMostTypos = int(kLongestTypoText / 2);

// The name of the first number of a line typed in `language` that no typing screen produces,
// or null. The name is the column's, which is also the cloud record's key. Such a record is
// unreadable wherever it is read: shown, it breaks the chart's scale and the changes after a
// line; sent, every other installation refuses it at each download.
const char* outOfRange(const LessonNumbers& numbers, Language language);

}  // namespace wv
