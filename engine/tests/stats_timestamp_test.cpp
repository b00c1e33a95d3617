#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "LocalZone.h"
#include "engine/StatsTimestamp.h"

namespace wv {
namespace {

using namespace std::chrono;

Date utc(int y, int mo, int d, int h, int mi, int s) {
    return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
}

using testing::LocalZone;

TEST(StatsTimestamp, ReadsWallClockTextInTheLocalZone) {
    const LocalZone zone("Europe/Berlin");
    StatsTimestampReader reader;
    struct Case {
        const char* text;
        Date instant;
    } cases[] = {
        {"2024-01-15 12:00:00", utc(2024, 1, 15, 11, 0, 0)},
        {"2024-07-01 12:34:56", utc(2024, 7, 1, 10, 34, 56)},
        {"2024-02-29 23:59:59", utc(2024, 2, 29, 22, 59, 59)},
        {"2024-12-31 23:30:00", utc(2024, 12, 31, 22, 30, 0)},
        // Clocks turned back: the earlier of the two occurrences.
        {"2024-10-27 02:30:00", utc(2024, 10, 27, 0, 30, 0)},
        // Clocks turned forward: a time that never occurred is still a date, not a lost row.
        {"2024-03-31 02:30:00", utc(2024, 3, 31, 1, 30, 0)},
        {"2024-03-31 03:00:00", utc(2024, 3, 31, 1, 0, 0)},
    };
    for (const auto& c : cases) {
        auto date = reader.read(c.text);
        ASSERT_TRUE(date) << c.text;
        EXPECT_EQ(*date, c.instant) << c.text;
    }
}

TEST(StatsTimestamp, RejectsWhatIsNoDateOfTheFormat) {
    const LocalZone zone("Europe/Berlin");
    StatsTimestampReader reader;
    for (const char* text :
         {"", "2023-02-29 10:00:00", "2024-02-30 10:00:00", "2024-13-01 10:00:00",
          "2024-00-10 10:00:00", "2024-01-00 10:00:00", "2024-01-01 24:00:00",
          "2024-01-01 10:60:00", "2024-01-01 10:00:60", "2024-01-01T10:00:00",
          "2024-01-01 10:00:00 ", "yesterday", "2024/01/01 10:00:00"}) {
        EXPECT_FALSE(reader.read(text)) << text;
    }
}

// The clock counts nanoseconds in 64 bits, from 1677 to 2262. A damaged or forged row dated
// outside that span is no date the program can place, whether its text is canonical or only
// the formatter reads it; taken anyway, its instant overflowed into some other year.
TEST(StatsTimestamp, DatesOutsideTheClocksSpanAreRefused) {
    const LocalZone zone("UTC");
    StatsTimestampReader reader;
    for (const char* text : {"9999-12-31 23:59:59", "0001-01-01 00:00:00", "2263-01-01 00:00:00",
                             "1600-06-01 12:00:00", "10000-01-01 00:00:00"}) {
        EXPECT_FALSE(reader.read(text)) << text;
    }
    const auto early = reader.read("1678-01-01 00:00:00");
    ASSERT_TRUE(early);
    EXPECT_EQ(*early, utc(1678, 1, 1, 0, 0, 0));
    const auto late = reader.read("2262-04-11 00:00:00");
    ASSERT_TRUE(late);
    EXPECT_EQ(*late, utc(2262, 4, 11, 0, 0, 0));
}

TEST(StatsTimestamp, WhatIsWrittenReadsBackToTheSameInstant) {
    const LocalZone zone("America/New_York");
    StatsTimestampReader reader;
    const DateFormatter formatter = makeStatsDateFormatter();
    EXPECT_EQ(statsTimestampText(utc(2024, 1, 15, 17, 0, 0)), "2024-01-15 12:00:00");
    // Every 97 minutes through a year with two clock changes.
    for (Date t = utc(2024, 1, 1, 0, 0, 0); t < utc(2025, 1, 1, 0, 0, 0); t += minutes(97)) {
        const std::string text = statsTimestampText(t);
        auto back = reader.read(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(statsTimestampText(*back), text);
        if (*back != t) {
            EXPECT_EQ(t - *back, hours(1)) << text;  // the repeated hour only
        }
        EXPECT_EQ(formatter.date(text).has_value(), true) << text;
    }
}

// TZ may hold a POSIX rule. A text only the formatter reads (an older version wrote the digits
// of an Egyptian session) is placed in that same zone, not in one the formatter took for its own.
TEST(StatsTimestamp, TextsOnlyTheFormatterReadsAreInTheSameZone) {
    const LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    StatsTimestampReader reader;
    const auto canonical = reader.read("2024-07-01 12:34:56");
    ASSERT_TRUE(canonical);
    EXPECT_EQ(*canonical, utc(2024, 7, 1, 10, 34, 56));
    for (const char* text : {"٢٠٢٤-٠٧-٠١ ١٢:٣٤:٥٦", "2024-07-01  12:34:56"}) {
        const auto other = reader.read(text);
        ASSERT_TRUE(other) << text;
        EXPECT_EQ(*other, *canonical) << text;
    }
}

// What is kept and sent reads the same in every locale: a text only the formatter reads (other
// digits, an older version's Egyptian session, a space too many) is handed on as the same wall
// clock written as a line's time is written, ASCII digits, also within a daylight-saving gap.
TEST(StatsTimestamp, ATextIsHandedOnInTheFormALinesTimeIsWrittenIn) {
    const LocalZone zone("Europe/Berlin");
    struct Case {
        const char* text;
        const char* written;  // null: no time
    };
    const Case cases[] = {
        {"2024-07-01 12:34:56", "2024-07-01 12:34:56"},
        {"٢٠٢٤-٠٧-٠١ ١٢:٣٤:٥٦", "2024-07-01 12:34:56"},
        {"٢٠٢٦-01-01 00:00:00", "2026-01-01 00:00:00"},
        {"２０２６-01-01 00:00:00", "2026-01-01 00:00:00"},
        {"۲۰۲۶-۰۱-۰۱ ۰۰:۰۰:۰۰", "2026-01-01 00:00:00"},
        {"2024-07-01  12:34:56", "2024-07-01 12:34:56"},
        {"٢٠٢٤-٠٣-٣١ ٠٢:٣٠:٠٠", "2024-03-31 02:30:00"},  // the hour clocks skipped
        {"2026-1-2 3:4:5", nullptr},
        {"٢٠٢٤-٠٢-٣٠ ١٢:٣٤:٥٦", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StatsTimestampReader reader;
        std::string written = "left over";
        const auto date = reader.read(c.text, &written);
        ASSERT_EQ(date.has_value(), c.written != nullptr);
        if (!c.written) continue;
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(reader.read(c.written), date);
    }
}

// The system's zone file relinked while the program runs, no TZ set (a laptop taken across a
// border): the next line is stamped in the new zone, both ways. The real /etc is left alone: the
// test runs itself again in a user and mount namespace of its own, where a folder of the test's
// takes the place of /etc once the program has loaded.
const char* const kZoneFolder = "WV_TEST_ZONE_FOLDER";

void relink(const std::filesystem::path& link, const char* zone) {
    const auto next = link.string() + ".next";
    std::filesystem::remove(next);
    std::filesystem::create_symlink(std::filesystem::path("/usr/share/zoneinfo") / zone, next);
    std::filesystem::rename(next, link);
}

TEST(StatsTimestamp, AStampFollowsTheSystemZoneAsItIsWhenTheLineIsFinished) {
    const Date instant = utc(2025, 7, 1, 10, 0, 11);
    if (const char* folder = std::getenv(kZoneFolder)) {
        ASSERT_EQ(mount(folder, "/etc", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        const LocalZone zone(nullptr);
        const auto link = std::filesystem::path(folder) / "localtime";
        EXPECT_EQ(statsTimestampText(instant), "2025-07-01 12:00:11");
        relink(link, "Asia/Tokyo");
        EXPECT_EQ(statsTimestampText(instant), "2025-07-01 19:00:11");
        relink(link, "America/New_York");
        EXPECT_EQ(statsTimestampText(instant), "2025-07-01 06:00:11");
        return;
    }
    if (!std::filesystem::exists("/usr/share/zoneinfo/Asia/Tokyo") ||
        std::system("unshare --user --map-root-user --mount true 2>/dev/null") != 0) {
        GTEST_SKIP() << "no zone files, or no user namespaces here";
    }
    const auto folder =
        std::filesystem::temp_directory_path() / ("wv-zone-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    relink(folder / "localtime", "Europe/Berlin");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        std::string(kZoneFolder) + "='" + folder.string() +
        "' unshare --user --map-root-user --mount '" + self +
        "' --gtest_filter=StatsTimestamp.AStampFollowsTheSystemZoneAsItIsWhenTheLineIsFinished "
        "2>&1";
    std::string output;
    FILE* run = popen(command.c_str(), "r");
    ASSERT_TRUE(run);
    char buffer[512];
    while (fgets(buffer, sizeof buffer, run)) output += buffer;
    const int status = pclose(run);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace wv
