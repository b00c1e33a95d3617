#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/DateFormatter.h"
#include "storage/Utils.h"

namespace wv {

// The statistics timestamp of `date`: "yyyy-MM-dd HH:mm:ss", the wall-clock time the learner
// sees. The zone is the C library's, as the reader below takes it: it understands every form of
// TZ (a zone name, a file path, a POSIX rule) and is asked again at every call, so a zone that
// changed while the program runs (the system's zone file relinked) is the one written in.
std::string statsTimestampText(Date date);

// Reads the "yyyy-MM-dd HH:mm:ss" texts of the statistics table in the local time zone, the
// zone they were written in. A general date formatter costs tens of microseconds a row, which
// a table of a hundred thousand rows cannot afford; this reader takes the canonical text
// directly and hands anything else to the formatter, so what it accepts is exactly what the
// formatter accepts, plus wall-clock times that fall into a daylight-saving gap (a row is
// never dropped for its date). The zone is the C library's, taken afresh at the first read;
// the formatter only reads the text's wall-clock time, so a text it accepts is placed in that
// same zone. Keeps the zone offset of the last hour it saw. The formatter (and the calendar
// data it loads) is made only for a text that is not canonical.
class StatsTimestampReader {
  public:
    // `written`, when given, receives the text as statsTimestampText writes that wall-clock
    // time (ASCII digits, the canonical layout): what is kept and sent of a text read.
    std::optional<Date> read(std::string_view text, std::string* written = nullptr) const;

  private:
    mutable std::optional<DateFormatter> formatter_;
    mutable bool zoneTaken_ = false;
    mutable long long cachedHour_ = -1;   // local wall-clock hours since the epoch
    mutable long long cachedOffset_ = 0;  // seconds east of UTC for that hour
};

}  // namespace wv
