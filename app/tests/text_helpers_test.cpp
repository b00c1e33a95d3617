/*
 * Tests the text helpers: fitting a font to a box, building attributed strings, shortening a path
 * to a byte limit, the animation completion wrapper, debug log lines and thread names.
 * FixedMeasurer is installed through ScopedTextMeasurer, so fitting and used rects depend only on
 * the size each case gives, and it records the font it was asked about. RealTextFitsItsBox uses
 * the real measurer instead and needs the shared test application first. DebugLines reads its
 * clock from a ManualRunLoop and its output from a LogCapture.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <thread>

#include "app/DebugLines.h"
#include "app/TextHelpers.h"
#include "app/WVAnimation.h"
#include "app/tests/AppTestSupport.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/dispatch/ThreadName.h"
#include "platform/foundation/Log.h"
#include "platform/ui/TextMeasurer.h"

namespace wv {
namespace {

// Measures every text as the test says, and remembers the font it was asked about.
class FixedMeasurer : public TextMeasurer {
public:
    FixedMeasurer(Size size) : size_(size) {}
    Size size(const AttributedString& text) const override {
        // Only the first run's font is recorded, which is enough for the one-run strings these
        // tests measure.
        lastFont = text.attributesAtStart().font;
        return size_;
    }
    // The container size is ignored: the rect always starts at the origin and has the fixed size.
    Rect usedRect(const AttributedString&, Size) const override { return Rect(0, 0, size_.width, size_.height); }
    // Mutable because size() is const yet must record the font.
    mutable std::optional<Font> lastFont;

private:
    Size size_;
};

TEST(FitFontToWidth, TheTighterDirectionSetsTheSize) {
    struct Case {
        double width, height;
        Size text;
        double expected;
    };
    // The expected sizes scale a 12-point reference by the tighter ratio after taking 10 from each
    // side of the box; e.g. 110x40 with text 200x15 gives 100/200 = 0.5 and 30/15 = 2, so 12 * 0.5
    // = 6.
    const Case cases[] = {
        {110, 40, {200, 15}, 6.0},    // width limits: 100 / 200
        {1010, 40, {200, 15}, 24.0},  // height limits: 30 / 15
        {210, 25, {200, 15}, 12.0},   // both exactly 1
    };
    for (const Case& c : cases) {
        auto measurer = std::make_shared<FixedMeasurer>(c.text);
        ScopedTextMeasurer scoped(measurer);
        const Font given{"DejaVu Serif", 31, FontWeight::Bold, true};
        const Font fitted = fitFontToWidth(c.width, c.height, "some line", given);
        EXPECT_DOUBLE_EQ(fitted.pointSize, c.expected) << c.width << "x" << c.height;
        // Family, weight and italic of the given font stay; only the size changes.
        EXPECT_TRUE(fitted.sameDescriptor(given));
        ASSERT_TRUE(measurer->lastFont);
        // The given font is 31 points, yet the text is measured at 12.
        EXPECT_DOUBLE_EQ(measurer->lastFont->pointSize, 12.0) << "measured at the reference size";
    }
}

TEST(FitFontToWidth, ScaleIsHeldInSinglePrecision) {
    ScopedTextMeasurer scoped(std::make_shared<FixedMeasurer>(Size{300, 15}));
    const Font fitted = fitFontToWidth(110, 400, "x", Font::system());
    // 100/300 rounded to float differs from the double quotient, so a scale kept in double would
    // fail this exact comparison.
    EXPECT_DOUBLE_EQ(fitted.pointSize, 12.0 * double(float(100.0 / 300.0)));
}

TEST(FitFontToWidth, RealTextFitsItsBox) {
    test::application();  // fonts need one, and a program may have only one
    const std::string text = "the quick brown fox jumps over the lazy dog";
    const Font fitted = fitFontToWidth(400, 60, text, Font::system(40));
    TextAttributes a;
    a.font = fitted;
    const Size size = TextMeasurer::current().size(AttributedString(text, a));
    EXPECT_LE(size.width, 391.0);
    EXPECT_GE(size.width, 370.0) << "close to the box, not far below it";
}

TEST(AttributedHelpers, MakeAndWhiteTextWithLineSpacing) {
    const Font font = Font::system(14, FontWeight::Medium);
    const AttributedString s = makeAttributedString("Enter", TextAlignment::Center, font, Color::rgb255(74, 144, 226));
    ASSERT_EQ(s.runs().size(), 1u);
    const TextAttributes& a = s.runs()[0].attributes;
    EXPECT_EQ(a.font, font);
    EXPECT_EQ(a.foreground, Color::rgb255(74, 144, 226));
    EXPECT_EQ(a.paragraph->alignment, TextAlignment::Center);

    AttributedString two;
    // Two runs with different attributes check that the helper rewrites each run and keeps the
    // rest.
    two.append("tip ", {.font = font});
    two.append("text", {.kern = 1.5});
    const AttributedString white = whiteTextWithLineSpacing(two);
    ASSERT_EQ(white.runs().size(), 2u);
    for (const auto& run : white.runs()) {
        EXPECT_EQ(run.attributes.foreground, Color::white());
        EXPECT_DOUBLE_EQ(run.attributes.paragraph->lineSpacing, 6.0);
    }
    EXPECT_EQ(white.runs()[0].attributes.font, font) << "other attributes stay";
    EXPECT_EQ(white.runs()[1].attributes.kern, 1.5);
    EXPECT_FALSE(two.runs()[0].attributes.foreground.has_value()) << "the receiver is not changed";
    EXPECT_EQ(white.string(), "tip text");
}

TEST(AttributedHelpers, UsedTextRectComesFromTheMeasurer) {
    ScopedTextMeasurer scoped(std::make_shared<FixedMeasurer>(Size{42, 17}));
    // The result is the measurer's usedRect, unchanged.
    EXPECT_EQ(usedTextRect(AttributedString("x"), 100, 100), Rect(0, 0, 42, 17));
}

// Fitting here is a limit in bytes, so that a cut inside a character would show.
TEST(PathShortenedToFit, KeepsTheLongestStartAndTheFileName) {
    struct Case {
        const char* path;
        size_t bytes;
        const char* expected;
    };
    // "ü" is two bytes and "…" three. At 26 bytes "/home/Jü" (9) + "…" + "/statistics.db" (14)
    // fits exactly; at 25 only "/home/J" does, since half the "ü" would also make 25. The file
    // name stays even when it alone exceeds the limit.
    const Case cases[] = {
        {"/home/Jürgen/statistics.db", 27, "/home/Jürgen/statistics.db"},
        {"/home/Jürgen/statistics.db", 26, "/home/Jü…/statistics.db"},
        {"/home/Jürgen/statistics.db", 25, "/home/J…/statistics.db"},  // not half the "ü"
        {"/home/Jürgen/statistics.db", 5, "…/statistics.db"},
        {"statistics.db", 5, "statistics.db"},
    };
    for (const Case& c : cases) {
        const std::string fitted = pathShortenedToFit(
            c.path, [&](const std::string& path) { return path.size() <= c.bytes; });
        EXPECT_EQ(fitted, c.expected) << c.path << " in " << c.bytes << " bytes";
    }
}

TEST(WVAnimation, CompletionHandlerReportsFinished) {
    std::optional<bool> got;
    WVAnimation::completionHandler([&](bool finished) { got = finished; });
    EXPECT_EQ(got, std::optional<bool>(true));
    // An empty handler must not be called.
    WVAnimation::completionHandler({});  // no completion: nothing to call
}

TEST(DebugLines, FirstLineShowsZeroSecondsAndLaterOnesCount) {
    ManualRunLoop loop;
    LogCapture capture;
    logDoOnNext("rec-1");
    // 6.6 seconds shows as "07s" on the second line: rounded and padded to two digits.
    loop.advance(6.6);
    logSubscribeOnNext("rec-2");
    loop.advance(100);
    // 6.6 + 100 = 106.6 seconds since the first line, rounded to 107.
    EXPECT_EQ(secondsSinceFirstLog(), "107");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "00s | [Do onNext] rec-1 received on Main Thread");
    EXPECT_EQ(lines[1], "07s | [Subscribe onNext] rec-2 received on Main Thread");
}

TEST(DebugLines, ThreadNames) {
    std::string unnamed, empty, named;
    // A thread never named and one named with an empty string get different fallback names.
    std::thread([&] { unnamed = currentThreadName(); }).join();
    std::thread([&] {
        setCurrentThreadName("");
        empty = currentThreadName();
    }).join();
    std::thread([&] {
        setCurrentThreadName("com.wovanu.cloud");
        named = currentThreadName();
    }).join();
    EXPECT_EQ(unnamed, "Unknown Thread");
    EXPECT_EQ(empty, "Anonymous Thread");
    EXPECT_EQ(named, "com.wovanu.cloud");
    EXPECT_EQ(currentThreadName(), "Main Thread");
}

}  // namespace
}  // namespace wv
