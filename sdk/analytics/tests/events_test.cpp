/*
 * Checks each event type's payload, name, timestamp, flush flag and identifier, mostly under a
 * fixed wall clock so timestamps compare exactly. Payloads that must be readable from outside go
 * through python3's json.tool and are parsed back, so a test passes only if the JSON is valid and
 * keeps its key order. Factories and constructors are called directly. Nothing is queued or
 * written except the scratch file that the JSON round trip uses.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "JsonKeys.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "sdk/analytics/PLRCrashEvent.h"
#include "sdk/analytics/PLRCustomEvent.h"
#include "sdk/analytics/PLRLifecycleEvent.h"
#include "sdk/analytics/PLRPredefinedEvent.h"

namespace wv {
namespace {

using ordered_json = nlohmann::ordered_json;
using testing::keys;
// Installed through ScopedWallClock in the tests that check times, so an event's timestamp equals
// it exactly.
const auto kNow = WallClock::TimePoint(std::chrono::seconds(1700000000));

// The payload as an outside JSON reader sees it: encoded, read back by python3's json.tool
// (which keeps key order), and parsed again.
ordered_json throughJsonTool(const ordered_json& payload) {
    // Every call writes the same scratch file, so each call overwrites the last payload.
    const auto path = Folders::dataHome() / "payload.json";
    std::ofstream(path) << payload.dump();
    // json.tool prints an indented copy on stdout, and that copy is what gets parsed back, so only
    // key order and values have to survive, not spacing.
    FILE* pipe = popen(("python3 -m json.tool " + path.string()).c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose gives the tool's exit status, so a payload the tool cannot parse fails here as well
    // as in the parse below.
    EXPECT_EQ(pclose(pipe), 0);
    return ordered_json::parse(out);
}

plist::Dictionary attrs(std::initializer_list<std::pair<const char*, plist::Value>> entries) {
    plist::Dictionary d;
    for (const auto& [k, v] : entries) d.set(k, v);
    return d;
}

bool isUUID(const std::string& s) {
    // Uppercase hex only, in 8-4-4-4-12 groups; an identifier in lowercase would not match.
    return std::regex_match(s, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"));
}

// Both events are made at the same fixed time, yet their identifiers differ, so the identifier
// does not come from the clock. A bare PLREvent is named "unknown" and has an empty payload.
TEST(PLREvent, BaseEventHasItsTimeAndANewIdentifier) {
    ScopedWallClock clock(std::make_shared<FixedWallClock>(kNow));
    PLREvent a, b;
    EXPECT_EQ(a.timestamp(), kNow);
    EXPECT_TRUE(isUUID(a.identifier()));
    EXPECT_NE(a.identifier(), b.identifier());
    EXPECT_EQ(a.name(), "unknown");
    EXPECT_EQ(a.dictionaryRepresentation(), ordered_json::object());
    EXPECT_FALSE(a.triggersFlush());
}

TEST(PLRCustomEvent, PayloadMatchesKeyByKey) {
    ScopedWallClock clock(std::make_shared<FixedWallClock>(kNow));
    // Text, a 64-bit integer, a double and a bool are given, and the payload must keep each JSON
    // kind: 42 as a number, 0.97 as a fraction, true as a switch.
    PLRCustomEvent event(
        "lesson",
        attrs({{"layout", "dvorak"}, {"wpm", int64_t(42)}, {"accuracy", 0.97}, {"hard", true}}));
    const ordered_json payload = throughJsonTool(event.dictionaryRepresentation());
    // Key order is checked after json.tool, so "eventId" comes first as an outside reader sees it.
    EXPECT_EQ(keys(payload),
              (std::vector<std::string>{"eventId", "custom_type", "custom_attributes"}));
    EXPECT_EQ(payload["eventId"], event.identifier());
    EXPECT_EQ(payload["custom_type"], "lesson");
    EXPECT_EQ(payload["custom_attributes"],
              ordered_json::parse(R"({"layout":"dvorak","wpm":42,"accuracy":0.97,"hard":true})"));
    EXPECT_EQ(event.name(), "custom");
    EXPECT_EQ(event.timestamp(), kNow);
    EXPECT_FALSE(event.triggersFlush());
}

// 22 attributes are given and 21 reach the payload. The cap is applied each time a payload is
// built, so two calls log two refusals on the System channel. The event still holds all 22.
TEST(PLRCustomEvent, AttributesAreCheckedEachTimeAndKeptAsGiven) {
    LogCapture log;
    plist::Dictionary many;
    for (int i = 0; i < 22; ++i) many.set("k" + std::to_string(i), plist::Value("v"));
    PLRCustomEvent event("x", many);
    EXPECT_EQ(event.dictionaryRepresentation()["custom_attributes"].size(), 21u);
    event.dictionaryRepresentation();
    // One refusal per payload made: the check runs again, the caller's dictionary is whole.
    EXPECT_EQ(log.lines(LogChannel::System).size(), 2u);
    EXPECT_EQ(event.customAttributes()->size(), 22u);
    // Replacing the attributes takes effect in the next payload.
    event.setCustomAttributes(attrs({{"only", "one"}}));
    EXPECT_EQ(event.dictionaryRepresentation()["custom_attributes"],
              ordered_json::parse(R"({"only":"one"})"));
}

TEST(PLRCustomEvent, MissingNameOrAttributes) {
    PLRCustomEvent noAttributes("x", std::nullopt);
    // Attributes given as nullopt still produce a "custom_attributes" key, holding an empty
    // object.
    EXPECT_EQ(noAttributes.dictionaryRepresentation()["custom_attributes"], ordered_json::object());
    PLRCustomEvent noName(std::nullopt, attrs({{"a", "b"}}));
    const ordered_json payload = noName.dictionaryRepresentation();
    // A name given as nullopt leaves "custom_type" out entirely rather than writing it empty.
    EXPECT_EQ(keys(payload), (std::vector<std::string>{"eventId", "custom_attributes"}));
    PLRCustomEvent badName("bad\xFF", std::nullopt);
    // The stray 0xFF byte becomes U+FFFD (EF BF BD). nlohmann's default dump throws on invalid
    // UTF-8, so the next line proves the replacement happened.
    EXPECT_EQ(badName.dictionaryRepresentation()["custom_type"], "bad\xEF\xBF\xBD");
    EXPECT_NO_THROW(badName.dictionaryRepresentation().dump());
}

// The clock reads kNow, but the event must carry the crash time five hours earlier, which it takes
// from its constructor. Only states 1 and 2 have names; 0, 3 and UINT64_MAX all read "unknown".
TEST(PLRCrashEvent, TimestampIsTheCrashDate) {
    ScopedWallClock clock(std::make_shared<FixedWallClock>(kNow));
    const auto crashed = kNow - std::chrono::hours(5);
    struct Case {
        uint64_t state;
        const char* text;
    };
    const std::vector<Case> cases = {{0, "unknown"},
                                     {1, "foreground"},
                                     {2, "background"},
                                     {3, "unknown"},
                                     {UINT64_MAX, "unknown"}};
    // The events are kept so their identifiers can be compared after all payloads went through
    // json.tool in one array.
    std::vector<std::unique_ptr<PLRCrashEvent>> events;
    ordered_json payloads = ordered_json::array();
    for (const Case& c : cases) {
        events.push_back(std::make_unique<PLRCrashEvent>(crashed, c.state));
        payloads.push_back(events.back()->dictionaryRepresentation());
    }
    payloads = throughJsonTool(payloads);
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& event = *events[i];
        EXPECT_EQ(event.timestamp(), crashed);
        EXPECT_EQ(event.name(), "app_crashed");
        EXPECT_FALSE(event.triggersFlush());
        EXPECT_EQ(keys(payloads[i]), (std::vector<std::string>{"eventId", "crash_state"}));
        EXPECT_EQ(payloads[i]["eventId"], event.identifier());
        EXPECT_EQ(payloads[i]["crash_state"], cases[i].text) << cases[i].state;
    }
}

// Installing, resigning active and becoming active trigger a flush. Launching, terminating,
// unrecognised notifications and a named event do not. A notification name with no mapping gives
// "unknown-notification". Every payload holds only "eventId".
TEST(PLRLifecycleEvent, NamesAndTheFlushRule) {
    struct Case {
        std::shared_ptr<PLRLifecycleEvent> event;
        const char* name;
        bool flush;
    };
    auto fromNotification = [](const char* name) {
        return PLRLifecycleEvent::eventWithNotification(Notification{name, nullptr, {}});
    };
    const Case cases[] = {
        {PLRLifecycleEvent::installEvent(), "app_installed", true},
        {PLRLifecycleEvent::appLaunchedEvent(), "app_launched", false},
        {fromNotification("NSApplicationWillTerminateNotification"), "app_terminated", false},
        {fromNotification("NSApplicationWillResignActiveNotification"), "app_became_inactive",
         true},
        {fromNotification("NSApplicationDidBecomeActiveNotification"), "app_became_active", true},
        {fromNotification("NSApplicationDidHideNotification"), "unknown-notification", false},
        {std::make_shared<PLRLifecycleEvent>(std::string("app_memory_warning")),
         "app_memory_warning", false},
    };
    ordered_json payloads = ordered_json::array();
    for (const auto& c : cases) payloads.push_back(c.event->dictionaryRepresentation());
    payloads = throughJsonTool(payloads);
    size_t i = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.event->name(), c.name);
        EXPECT_EQ(c.event->triggersFlush(), c.flush) << c.name;
        const ordered_json& payload = payloads[i++];
        EXPECT_EQ(keys(payload), std::vector<std::string>{"eventId"});
        EXPECT_EQ(payload["eventId"], c.event->identifier());
    }
}

TEST(PLRPredefinedEvent, PurchasePayloadMatchesKeyByKey) {
    ScopedWallClock clock(std::make_shared<FixedWallClock>(kNow));
    // The price 9.99 comes out as 9990000, and 1.5 later as 1500000, so prices are written as
    // integers in millionths. The bool true is written as the text "true". A custom dictionary
    // given as nullopt still yields an empty "custom_attributes".
    auto event = PLRPredefinedEvent::purchaseEventWithPrice(
        Decimal::fromString("9.99"), plist::Value("EUR"), plist::Value(true),
        plist::Value("Course"), plist::Value("lesson"), plist::Value("c-1"), std::nullopt);
    const ordered_json payload = throughJsonTool(event->dictionaryRepresentation());
    EXPECT_EQ(keys(payload),
              (std::vector<std::string>{"eventId", "predefined_type", "custom_attributes",
                                        "predefined_attributes"}));
    EXPECT_EQ(payload["eventId"], event->identifier());
    EXPECT_EQ(payload["predefined_type"], "purchase");
    EXPECT_EQ(payload["custom_attributes"], ordered_json::object());
    // The dump is compared as text so the order of the predefined keys is checked too.
    EXPECT_EQ(payload["predefined_attributes"].dump(),
              R"({"item_price":9990000,"currency":"EUR","success":"true","item_name":"Course",)"
              R"("item_type":"lesson","item_id":"c-1"})");
    EXPECT_EQ(event->name(), "predefined");
    EXPECT_EQ(event->timestamp(), kNow);
    EXPECT_FALSE(event->triggersFlush());
}

// Each factory is checked for its type name and for where it files its arguments.
TEST(PLRPredefinedEvent, EveryFactoryNamesItsTypeAndFilesItsArguments) {
    using P = PLRPredefinedEvent;
    // The same two values are reused across factories. As a success argument, n (integer 0)
    // becomes "false" and 2 becomes "true", while as content_id the same 0 stays the number 0.
    const plist::Value t("t"), n(int64_t(0));
    const Decimal price = Decimal::fromString("1.5");
    const auto custom = attrs({{"mine", "yes"}});
    struct Case {
        P::Ptr event;
        const char* type;
        const char* predefined;  // JSON of the predefined attributes
    };
    const Case cases[] = {
        {P::signUpEventWithMethod(t, n, custom), "sign_up", R"({"method":"t","success":"false"})"},
        {P::loginEventWithMethod(t, plist::Value(int64_t(2)), custom), "login",
         R"({"method":"t","success":"true"})"},
        {P::shareEventWithMethod(t, t, t, n, custom), "share",
         R"({"method":"t","content_name":"t","content_type":"t","content_id":0})"},
        {P::inviteEventWithMethod(t, custom), "invite", R"({"method":"t"})"},
        {P::purchaseEventWithPrice(price, t, n, t, t, t, custom), "purchase",
         R"({"item_price":1500000,"currency":"t","success":"false","item_name":"t","item_type":"t","item_id":"t"})"},
        {P::levelStartEventWithLevelName(t, custom), "level_start", R"({"level_name":"t"})"},
        {P::levelEndEventWithLevelName(t, plist::Value(int64_t(97)), n, custom), "level_end",
         R"({"level_name":"t","score":97,"success":"false"})"},
        {P::addToCartEventWithPrice(price, t, t, t, t, custom), "add_to_cart",
         R"({"item_price":1500000,"currency":"t","item_name":"t","item_type":"t","item_id":"t"})"},
        {P::startCheckoutEventWithPrice(price, t, plist::Value(int64_t(3)), custom),
         "start_checkout", R"({"total_price":1500000,"currency":"t","item_count":3})"},
        {P::ratingEventWithRating(plist::Value(int64_t(5)), t, t, t, custom), "rating",
         R"({"rating":5,"content_name":"t","content_type":"t","content_id":"t"})"},
        {P::contentViewEventWithName(t, t, t, custom), "content_view",
         R"({"content_name":"t","content_type":"t","content_id":"t"})"},
        {P::searchEventWithQuery(t, custom), "search", R"({"query":"t"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.event->predefinedEventName(), c.type);
        EXPECT_EQ(c.event->name(), "predefined") << c.type;
        const ordered_json payload = c.event->dictionaryRepresentation();
        EXPECT_EQ(payload["predefined_type"], c.type);
        // Comparing dumps fixes the order each factory writes its keys in.
        EXPECT_EQ(payload["predefined_attributes"].dump(), c.predefined) << c.type;
        // The custom dictionary is passed through unchanged beside the predefined one.
        EXPECT_EQ(payload["custom_attributes"].dump(), R"({"mine":"yes"})") << c.type;
    }
}

// Score and success given as nullopt are simply left out of the predefined attributes, and nothing
// is logged: a missing optional argument is not treated as an error.
TEST(PLRPredefinedEvent, MissingArgumentsAreLeftOut) {
    LogCapture log;
    auto event = PLRPredefinedEvent::levelEndEventWithLevelName(
        plist::Value("Home row"), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(event->dictionaryRepresentation()["predefined_attributes"].dump(),
              R"({"level_name":"Home row"})");
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace wv
