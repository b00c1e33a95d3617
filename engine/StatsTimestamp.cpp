#include "engine/StatsTimestamp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace wv {

namespace {

bool digits(std::string_view text, size_t at, size_t count, int& value) {
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long daysFromCivil(int year, int month, int day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yoe = year - era * 400;
    const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

long long floorDivide(long long value, long long by) {
    return value / by - (value % by < 0 ? 1 : 0);
}

// The wall-clock time of a canonical text, counted in seconds as if it were UTC.
std::optional<long long> canonicalWallSeconds(std::string_view text) {
    int year, month, day, hour, minute, second;
    const bool canonical =
        text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' &&
        text[13] == ':' && text[16] == ':' && digits(text, 0, 4, year) &&
        digits(text, 5, 2, month) && digits(text, 8, 2, day) && digits(text, 11, 2, hour) &&
        digits(text, 14, 2, minute) && digits(text, 17, 2, second) && month >= 1 && month <= 12 &&
        day >= 1 && day <= daysInMonth(year, month) && hour <= 23 && minute <= 59 && second <= 59;
    if (!canonical) return std::nullopt;
    return (daysFromCivil(year, month, day) * 24 + hour) * 3600 + minute * 60 + second;
}

long long offsetAt(long long instant) {
    const time_t t = time_t(instant);
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

// The offset that turns a wall-clock time (given as if it were UTC) into its instant. Zone
// changes lie more than a day apart, so the offsets a day before and after are the only
// candidates. A time that occurs twice (clocks turned back) is its earlier occurrence; one
// that never occurs (clocks turned forward) is read with the offset from before the change.
long long offsetForWallTime(long long asUtc) {
    const long long before = offsetAt(asUtc - 86400);
    const long long after = offsetAt(asUtc + 86400);
    const bool beforeFits = offsetAt(asUtc - before) == before;
    const bool afterFits = offsetAt(asUtc - after) == after;
    if (beforeFits && afterFits) return std::max(before, after);
    if (afterFits) return after;
    return before;
}

std::string timestampText(const std::tm& local) {
    // A zone that counts leap seconds names one 23:59:60, which is no time of the format.
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  std::min(local.tm_sec, 59));
    return text;
}

// A wall-clock time (counted as if it were UTC) written as a line's time is: written as read,
// a time in other digits (an older version's Egyptian session) would be sent on in them.
std::string wallClockText(long long asUtc) {
    const time_t t = time_t(asUtc);
    std::tm wall{};
    if (!gmtime_r(&t, &wall)) return {};
    return timestampText(wall);
}

}  // namespace

std::string statsTimestampText(Date date) {
    // The C library takes the zone up once; asked again, it follows a changed TZ or a
    // relinked /etc/localtime. A zone file named in TZ is read again only when TZ itself
    // changes, as the C library keeps what it read for an unchanged name.
    tzset();
    const time_t t =
        time_t(std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count());
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    return timestampText(local);
}

std::optional<Date> StatsTimestampReader::read(std::string_view text, std::string* written) const {
    if (!zoneTaken_) {
        tzset();
        zoneTaken_ = true;
    }
    auto wallSeconds = canonicalWallSeconds(text);
    const bool canonical = wallSeconds.has_value();
    if (!canonical) {
        if (!formatter_) formatter_.emplace(makeStatsDateFormatter());
        const auto asUtc = formatter_->date(text);
        if (!asUtc) return std::nullopt;
        wallSeconds = std::chrono::floor<std::chrono::seconds>(asUtc->time_since_epoch()).count();
    }

    const long long wallHour = floorDivide(*wallSeconds, 3600);
    if (wallHour != cachedHour_) {
        cachedOffset_ = offsetForWallTime(wallHour * 3600);
        cachedHour_ = wallHour;
    }
    const long long seconds = *wallSeconds - cachedOffset_;
    // The clock's nanoseconds reach from 1677 to 2262; a year past them is no date it can hold.
    constexpr long long kLast =
        std::chrono::duration_cast<std::chrono::seconds>(Date::duration::max()).count();
    if (seconds > kLast || seconds < -kLast) return std::nullopt;
    if (written) *written = canonical ? std::string(text) : wallClockText(*wallSeconds);
    return Date(std::chrono::seconds(seconds));
}

}  // namespace wv
