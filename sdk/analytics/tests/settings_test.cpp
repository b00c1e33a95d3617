#include <gtest/gtest.h>

#include <functional>

#include "platform/foundation/EachTest.h"
#include "platform/foundation/Log.h"
#include "sdk/analytics/PLRSettings.h"

namespace wv {
namespace {

using json = nlohmann::json;

// Each accessor, where it reads and what it gives without a value.
struct Accessor {
    const char* name;
    const char* section;
    const char* key;
    std::function<double(const PLRSettings&)> read;
    double fallback;
};

const std::vector<Accessor>& accessors() {
    static const std::vector<Accessor> list = {
        {"collect", "features", "collect_analytics",
         [](const PLRSettings& s) { return double(s.shouldCollectAnalytics()); }, 1},
        {"custom", "analytics", "track_custom_events",
         [](const PLRSettings& s) { return double(s.shouldCollectCustomEvents()); }, 1},
        {"predefined", "analytics", "track_predefined_events",
         [](const PLRSettings& s) { return double(s.shouldCollectPredefinedEvents()); }, 1},
        {"forward", "analytics", "forward_to_halvard_analytics",
         [](const PLRSettings& s) { return double(s.shouldForwardToOrvelleAnalytics()); }, 0},
        {"purchases", "analytics", "include_purchase_events_in_forwarded_events",
         [](const PLRSettings& s) {
             return double(s.shouldIncludePurchaseEventsInForwardedOrvelleEvents());
         },
         0},
        {"size", "analytics", "max_byte_size_per_file",
         [](const PLRSettings& s) { return double(s.maximumPayloadSize()); }, 8000},
        {"pending", "analytics", "max_pending_send_file_count",
         [](const PLRSettings& s) { return double(s.maxPendingSendFiles()); }, 100},
        {"flush", "analytics", "flush_interval_secs",
         [](const PLRSettings& s) { return s.flushInterval(); }, 0},
        {"sampling", "analytics", "sampling_rate",
         [](const PLRSettings& s) { return double(s.samplingRate()); }, 1},
        {"timeout", "analytics", "upload_timeout_secs",
         [](const PLRSettings& s) { return s.defaultUploadTimeout(); }, 21600},
        {"lowPower", "analytics", "low_power_upload_timeout_secs",
         [](const PLRSettings& s) { return s.lowPowerUploadTimeout(); }, 3600},
    };
    return list;
}

// One setting given one value: what it reads as (twice, so a second reading says nothing
// new), and the line said, if any.
struct Reading {
    const char* accessor;
    json value;
    double expected;
    std::string line;  // empty: nothing is said
};

template <size_t N>
void expectEachReading(const Reading (&cases)[N]) {
    for (const auto& c : cases) {
        const auto& a = *std::find_if(accessors().begin(), accessors().end(), [&](const auto& a) {
            return std::string(a.name) == c.accessor;
        });
        LogCapture log;
        const PLRSettings settings(json{{a.section, {{a.key, c.value}}}});
        EXPECT_EQ(a.read(settings), c.expected) << c.accessor << " " << c.value.dump();
        EXPECT_EQ(a.read(settings), c.expected) << c.accessor << " " << c.value.dump();
        EXPECT_EQ(log.lines(),
                  c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
            << c.accessor << " " << c.value.dump();
    }
}

TEST(PLRSettings, DefaultsWithoutSettings) {
    const PLRSettings none;
    EXPECT_FALSE(none.valid());
    EXPECT_TRUE(PLRSettings(json::object()).valid());
    EXPECT_EQ(none.plurioURL(), PLRSettings::defaultPlurioURL());
    for (const auto& a : accessors()) {
        EXPECT_EQ(a.read(none), a.fallback) << a.name;
        EXPECT_EQ(a.read(PLRSettings(json::object())), a.fallback) << a.name;
    }
}

TEST(PLRSettings, MissingOrMistypedGiveDefaults) {
    const json bad[] = {nullptr, json::array({1}), json::object({{"a", 1}}), json::binary({1})};
    for (const auto& a : accessors()) {
        for (const auto& value : bad) {
            // The value itself mistyped, its section mistyped, the other section present only.
            const json settings[] = {
                json{{a.section, {{a.key, value}}}},
                json{{a.section, value}},
                json{{std::string(a.section) == "features" ? "analytics" : "features",
                      {{a.key, 5}}}},
            };
            for (const auto& s : settings)
                EXPECT_EQ(a.read(PLRSettings(s)), a.fallback) << a.name << " " << s.dump();
        }
        EXPECT_EQ(a.read(PLRSettings(json::array())), a.fallback) << a.name;
    }
}

TEST(PLRSettings, ValuesAreReadAsThePlatformReadsThem) {
    struct Case {
        const char* accessor;
        json value;
        double expected;
    };
    // Text without a number parts from the platform's reading, which makes it 0: it leaves
    // the default, as it does for a period (an empty size read as 0 was raised to a size of
    // 1, a rotation after every event).
    const Case cases[] = {
        {"collect", false, 0},    {"collect", 0, 0},
        {"collect", "NO", 0},     {"collect", "yes", 1},
        {"forward", true, 1},     {"forward", "true", 1},
        {"forward", 0.5, 1},      {"forward", "  +07", 1},
        {"forward", "0", 0},      {"size", 16000, 16000},
        {"size", "12kb", 12},     {"size", 2.9, 2},
        {"size", "", 8000},       {"pending", "99999999999999999999", 9223372036854775807.0},
        {"size", true, 1},        {"flush", "30", 30},
        {"flush", " 1.5e1x", 15}, {"flush", "abc", 0},
        {"flush", "0x10", 0},     {"flush", 45, 45},
        {"sampling", 5, 5},       {"sampling", -3, -3},
        {"sampling", "4", 4},     {"timeout", 60.5, 60.5},
        {"lowPower", "120", 120},
    };
    // The service writes its fractions with a point, whatever the learner's locale.
    test::inEitherNumberNotation([&] {
        for (const auto& c : cases) {
            const auto& a =
                *std::find_if(accessors().begin(), accessors().end(),
                              [&](const auto& a) { return std::string(a.name) == c.accessor; });
            EXPECT_EQ(a.read(PLRSettings(json{{a.section, {{a.key, c.value}}}})), c.expected)
                << c.accessor << " " << c.value.dump();
        }
    });
}

// A switch the service wrote as text counts only when the text plainly says yes or no, as the
// crash kit reads its own; any other text leaves the default and is said once. Read the
// lenient way, "enabled" and "on" said no: collection went off, and with it every event body
// waiting on disk.
TEST(PLRSettings, ASwitchWrittenAsTextCountsOnlyWhenItSaysYesOrNo) {
    const Reading cases[] = {
        {"collect", "enabled", 1, ""},
        {"collect", "on", 1, ""},
        {"collect", "disabled", 0, ""},
        {"collect", " OFF ", 0, ""},
        {"forward", "On", 1, ""},
        {"collect", "switched off", 1,
         "[Plurio] Setting 'features/collect_analytics' holds no usable value (\"switched "
         "off\"); true is used"},
        {"custom", "", 1,
         "[Plurio] Setting 'analytics/track_custom_events' holds no usable value (\"\"); true "
         "is used"},
        {"predefined", "off\n[Plurio] forged", 1,
         "[Plurio] Setting 'analytics/track_predefined_events' holds no usable value "
         "(\"off\\n[Plurio] forged\"); true is used"},
        {"forward", "maybe", 0,
         "[Plurio] Setting 'analytics/forward_to_halvard_analytics' holds no usable value "
         "(\"maybe\"); false is used"},
        {"collect", " No ", 0, ""},
        {"collect", "FALSE", 0, ""},
        {"custom", "0.0", 0, ""},
        {"purchases", "Y", 1, ""},
        {"purchases", "1e3", 1, ""},
    };
    expectEachReading(cases);
}

// A number that would keep the kit busy for nothing (a flush every nanosecond, a rotation
// after every event, uploads that time out at once) is held to its floor, and the settings
// say once which value they passed over.
TEST(PLRSettings, NumbersFromTheServiceAreHeldToTheirFloorAndSaySo) {
    const Reading cases[] = {
        {"flush", 1e-9, 1,
         "[Plurio] Setting 'analytics/flush_interval_secs' holds no usable value (1e-09); 1 "
         "is used"},
        {"flush", "0.25", 1,
         "[Plurio] Setting 'analytics/flush_interval_secs' holds no usable value (\"0.25\"); "
         "1 is used"},
        {"flush", 0, 0, ""},  // no timer, as without the key
        {"flush", -4, -4, ""},
        {"flush", 1, 1, ""},
        {"size", -1, 1,
         "[Plurio] Setting 'analytics/max_byte_size_per_file' holds no usable value (-1); 1 is "
         "used"},
        {"size", 0, 1,
         "[Plurio] Setting 'analytics/max_byte_size_per_file' holds no usable value (0); 1 is "
         "used"},
        {"size", 1, 1, ""},
        {"pending", 0, 1,
         "[Plurio] Setting 'analytics/max_pending_send_file_count' holds no usable value (0); 1 "
         "is used"},
        {"timeout", 1e-9, 1,
         "[Plurio] Setting 'analytics/upload_timeout_secs' holds no usable value (1e-09); 1 is "
         "used"},
        {"lowPower", -60, 1,
         "[Plurio] Setting 'analytics/low_power_upload_timeout_secs' holds no usable value "
         "(-60); 1 is used"},
        {"timeout", 30, 30, ""},
        // Text that is no number, or none a timer can use, is no value: the default stays, as
        // for an array or null.
        {"timeout", "abc", 21600, ""},
        {"timeout", "1e999", 21600, ""},
        {"timeout", "nan", 21600, ""},
        {"lowPower", "soon", 3600, ""},
        {"lowPower", "-inf", 3600, ""},
        {"timeout", " 90s", 90, ""},
        // So for whole numbers: read as 0 and raised to the floor, "abc" as the count of
        // waiting files had all but one removed.
        {"pending", "abc", 100, ""},
        {"pending", "NaN", 100, ""},
        {"size", "-x", 8000, ""},
        {"size", "", 8000, ""},
        {"sampling", "+", 1, ""},
        {"pending", " 7 files", 7, ""},
    };
    expectEachReading(cases);
}

// A log is rotated only once it has passed the size per file, and its compressed form is
// packaged only while it stays within the queue files' limit: a size the service sets past
// what can be taken back would make logs whose events are removed instead of sent. It is held
// to the largest the kit takes back, and the settings say so once.
TEST(PLRSettings, ALogSizeTooLargeToBeSentIsHeldToItsCeilingAndSaysSo) {
    const int64_t ceiling = PLRSettings::kLargestPayloadSize;
    struct Case {
        json value;
        std::string said;  // empty: nothing is said
    };
    const Case cases[] = {
        {int64_t(300) << 20, "314572800"},  // past the inflated bound
        {int64_t(100) << 20, "104857600"},  // a log that hardly compresses is past the file limit
        {1e12, "1000000000000.0"},
        {"99999999999999999999", "\"99999999999999999999\""},
        {ceiling + 1, std::to_string(ceiling + 1)},
        {ceiling, ""},
        {16000, ""},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const PLRSettings settings(json{{"analytics", {{"max_byte_size_per_file", c.value}}}});
        const int64_t expected = c.said.empty() ? c.value.get<int64_t>() : ceiling;
        EXPECT_EQ(settings.maximumPayloadSize(), expected) << c.value.dump();
        EXPECT_EQ(log.lines(), c.said.empty()
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{
                                         "[Plurio] Setting 'analytics/max_byte_size_per_file' "
                                         "holds no usable value (" +
                                         c.said + "); " + std::to_string(ceiling) + " is used"})
            << c.value.dump();
    }
}

TEST(PLRSettings, AnalyticsWithoutFeaturesCollects) {
    const PLRSettings settings(json{{"analytics", {{"sampling_rate", 3}}}});
    EXPECT_TRUE(settings.shouldCollectAnalytics());
    EXPECT_EQ(settings.samplingRate(), 3);
}

TEST(PLRSettings, EventsEndpoint) {
    struct Case {
        json url;
        std::optional<std::string> expected;
    };
    const auto fallback = PLRSettings::defaultPlurioURL();
    const Case cases[] = {
        {"https://events.example.org/spi/v2/events", "https://events.example.org/spi/v2/events"},
        {"http://127.0.0.1:8080/e", "http://127.0.0.1:8080/e"},
        {"", fallback},
        {"not a url", fallback},
        {"https://", fallback},
        {"://host/x", fallback},
        {"https://host/with space", fallback},
        {42, fallback},
        {nullptr, fallback},
        {"HTTPS://events.example.org/e", "HTTPS://events.example.org/e"},
        // The network layer sends over http and https only: events for any other address
        // would wait on disk for ever.
        {"file:///tmp/events", fallback},
        {"ftp://127.0.0.1/events", fallback},
        {"ws://127.0.0.1/events", fallback},
        {"httpx://127.0.0.1/events", fallback},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PLRSettings(json{{"analytics", {{"url", c.url}}}}).plurioURL(), c.expected)
            << c.url.dump();
}

// A refused endpoint is said once, with what is used instead.
TEST(PLRSettings, ARefusedEndpointIsSaid) {
    const auto fallback = PLRSettings::defaultPlurioURL();
    const std::string instead = fallback ? *fallback + " is used" : "events wait on disk";
    const std::pair<json, std::string> cases[] = {
        {"ftp://127.0.0.1/events", "\"ftp://127.0.0.1/events\""},
        {"file:///tmp/events", "\"file:///tmp/events\""},
        {"not a url", "\"not a url\""},
        {42, "42"},
        {"http://127.0.0.1/e", ""},
        {nullptr, ""},
    };
    for (const auto& [url, said] : cases) {
        LogCapture log;
        const PLRSettings settings(json{{"analytics", {{"url", url}}}});
        EXPECT_EQ(log.lines(),
                  said.empty() ? std::vector<std::string>{}
                               : std::vector<std::string>{"[Plurio] Setting 'analytics/url' "
                                                          "holds no usable value (" +
                                                          said + "); " + instead})
            << url.dump();
    }
}

}  // namespace
}  // namespace wv
