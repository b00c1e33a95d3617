#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace wv {

// Text from outside (a record's name, a server's word) as it may stand inside one log line:
// it can neither end the line and forge the next, nor drive the terminal or turn the direction
// of what follows, and however long it is the line stays short. A backslash, the controls (C0,
// DEL and C1), the line and paragraph separators and the direction marks and overrides are
// written as escapes (\\, \n, \r, \t, \x1b, \u202e), as is each byte that is no part of UTF-8
// (\xff); past `most` bytes the text is cut at a character and ends in "... (N bytes)".
std::string logText(std::string_view text, size_t most = 200);
// A path as it may stand inside one log line: a name found on the disk is text from outside
// too. Cut as logText cuts, with room for a deep path.
std::string logPath(const std::filesystem::path& path);

// Whether `text` is UTF-8 holding none of the characters logText escapes as ending a line or
// steering how the rest is shown (a backslash is plain): text read back from a file that may
// stand in a line of its own.
bool isPlainLineText(std::string_view text);

}  // namespace wv
