#include "storage/Utils.h"

#include "platform/foundation/Text.h"

namespace wv {

std::string toString(Date date, std::string_view format) {
    DateFormatter formatter;
    formatter.setFormat(format.empty() ? "yyyy,MMM dd, HH:mm:ss" : format);
    std::string out = formatter.string(date);
    return out == "0m" ? std::string() : out;
}

DateFormatter makeStatsDateFormatter() {
    DateFormatter formatter;
    formatter.setFormat(kStatsDateFormat);
    // A stored timestamp is read by machines, on this installation and on the others its
    // record reaches: it must not follow the session's calendar or digits (a Thai session
    // counts years from the Buddha's, an Egyptian one writes Arabic-Indic digits).
    formatter.setLocale("en_US_POSIX");
    // The zone the platform's date library takes for its default is its own reading of TZ,
    // which knows no POSIX rule nor zone file path, and is fixed at its first use.
    formatter.setTimeZone("UTC");
    return formatter;
}

std::string joinedCharacters(std::string_view text, std::string_view separator) {
    std::string out;
    bool first = true;
    for (const auto& character : text::characters(text)) {
        if (!first) out += separator;
        out += character;
        first = false;
    }
    return out;
}

}  // namespace wv
