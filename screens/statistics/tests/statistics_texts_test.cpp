// The statistics screen's texts in the ten interface languages: present, and fitting the
// fields the screen gives them.
#include <gtest/gtest.h>

#include "app/tests/RunningApplication.h"
#include "engine/LessonsTree.h"
#include "engine/Model.h"
#include "platform/ui/TextMeasurer.h"
#include "platform/ui/Window.h"
#include "platform/ui/tests/PaintedPicture.h"
#include "screens/statistics/WVLessonAverageView.h"
#include "screens/statistics/WVLessonAverageViewController.h"
#include "screens/statistics/WVLessonDetailsViewController.h"
#include "screens/statistics/WVStatisticsController.h"
#include "screens/statistics/WVSwitcher.h"
#include "screens/statistics/tests/StatisticsTestSupport.h"
#include "storage/Config.h"
#include "storage/Local.h"

namespace wv::screens {
namespace {

const char* const kInterfaceLanguages[] = {"en", "ua", "ru", "de", "es",
                                           "fr", "gr", "tr", "it", "pr"};

const char* const kKeys[] = {
    "statsEnglish",
    "statsUkrainian",
    "statsRussian",
    "statsGerman",
    "statsSpanish",
    "statsFrench",
    "statsGreek",
    "statsTurkish",
    "statsItalian",
    "statsPortuguese",
    "statsFor",
    "sidebarLayout",
    "statsTitle",
    "statsSpeed",
    "statsTypos",
    "statsRecentLessons",
    "statsLesson",
    "statsHintHeaderExpert",
    "statsNumbers",
    "statsCapitals",
    "statsPunctuation",
    "statsLearning",
    "statsHintHeaderWith",
    "statsWithCapitals",
    "statsWithNumbers",
    "statsWithPunctuation",
    "statsHintHeaderLesson",
    "statsAccuracy",
};

TEST(StatisticsTexts, EveryKeyHasATextInEveryLanguage) {
    test::statisticsApplication();
    Local& local = Local::shared();
    for (const char* language : kInterfaceLanguages) {
        const Local::Column column = local.readLanguageColumn(language);
        ASSERT_FALSE(column.empty()) << language;
        for (const char* key : kKeys) {
            const auto found = column.find(key);
            ASSERT_NE(found, column.end()) << key << " in " << language;
            EXPECT_FALSE(found->second.empty()) << key << " in " << language;
        }
        EXPECT_NE(column.at("statsHintHeaderLesson").find('#'), std::string::npos) << language;
    }
}

// Every language has records, so the language row holds all ten tabs.
class ScreenWithEveryLanguage : public WVStatisticsController {
  public:
    ScreenWithEveryLanguage() {
        for (int raw = 0; raw < 10; ++raw) {
            auto lesson = std::make_shared<LessonInfo>(*test::makeLesson({.id = raw + 1}));
            lesson->language = Language(raw);
            lesson->layoutIdx = 0;
            tree.add(lesson);
        }
    }
    LessonsTree tree;

  protected:
    const LessonsTree& lessonsTree() const override { return tree; }
};

double widthOf(const TextField& field) {
    return TextMeasurer::current().size(field.attributedStringValue()).width;
}

// Measured in the room the field draws its text in, inside its margins: the frame's width lets
// through a text that runs into them, which the window paints against the field's edge.
void expectFits(const TextField& field, const std::string& what, const std::string& language) {
    EXPECT_TRUE(field.showsWhole(field.stringValue()))
        << what << " \"" << field.stringValue() << "\" in " << language << ": "
        << widthOf(field) << " wide in a field of " << field.frame().width();
}

TEST(StatisticsTexts, TextsFitTheirFieldsInEveryInterfaceLanguage) {
    test::statisticsApplication();
    Local& local = Local::shared();
    for (const char* language : kInterfaceLanguages) {
        local.setInterfaceLanguage(language);
        auto screen = std::make_shared<ScreenWithEveryLanguage>();
        // The longest layout names: English has the most layouts.
        model().config().setLanguage(Language::en);
        screen->view();
        screen->viewWillAppear();
        screen->localizeCaptions();

        for (WVSwitcher* switcher : {screen->languageSwitcher, screen->layoutSwitcher}) {
            SegmentedControl* control = switcher->segmentedControl;
            for (int i = 0; i < control->segmentCount(); ++i) {
                const double segment = control->segmentRect(i).width();
                TextAttributes attributes;
                attributes.font = control->font();
                const double width =
                    TextMeasurer::current()
                        .size(AttributedString(control->labelForSegment(i), attributes))
                        .width;
                EXPECT_LE(width + 8, segment) << control->labelForSegment(i) << " in " << language;
            }
        }
        for (TextField* field :
             {screen->forLanguageLabel, screen->forLayoutLabel, screen->statsTitle,
              screen->statsSpeed, screen->statsTypos, screen->statsRecentLessons})
            expectFits(*field, "caption", language);

        auto& tray = *screen->lessonGeneralViewController;
        std::vector<LessonAverageInfo> groups;
        const LangData* english = &model().langRoot().getLang(Language::en);
        for (int idx = 0; idx < 10; ++idx) groups.push_back({idx, 1234, true, english});
        groups[0].maxSpeedCPM = 0;  // the row the learner is on shows "learning now"
        tray.lessonsAverage = groups;
        tray.refreshRows();
        // As drawn in every window from the smallest the window allows to the first that draws
        // the tray at its own size, in steps of 5 points: the texts' widths do not follow the
        // tray's scale exactly, and a title that fits at both ends may not fit in between.
        for (double window = 800;; window += 5) {
            const double scale =
                std::min(1.0, (window - 60) / WVLessonAverageViewController::trayWidth());
            tray.setScale(scale);
            for (WVLessonAverageView* row : tray.rows()) {
                expectFits(*row->title, "tray title at " + std::to_string(int(window)), language);
                expectFits(*row->score, "tray score at " + std::to_string(int(window)), language);
            }
            if (scale == 1.0) break;
        }
        tray.setScale(1.0);

        auto& details = *screen->lessonDetailsViewController();
        for (int difficulty : {5, 6}) {
            details.setLesson(test::makeLesson({.id = difficulty,
                                                .speed = 999,
                                                .typos = 99,
                                                .difficulty = difficulty,
                                                .capitals = true,
                                                .numbers = true,
                                                .punctuation = true}));
            expectFits(*details.difficultyLabel, "pop-over title", language);
            for (TextField* field : {details.statsSpeed, details.statsTypos, details.statsAccuracy,
                                     details.speedLabel, details.typosLabel, details.accuracyLabel})
                expectFits(*field, "pop-over value", language);
            for (const std::string& option : details.optionTexts()) {
                TextAttributes attributes;
                attributes.font = details.optionsLabel->font();
                EXPECT_LE(
                    TextMeasurer::current().size(AttributedString(option + " ", attributes)).width,
                    details.optionsLabel->frame().width())
                    << option << " in " << language;
            }
        }
    }
}

// The columns in which two pictures of one place differ visibly.
std::vector<bool> inkedColumns(const QImage& with, const QImage& without) {
    std::vector<bool> inked(size_t(with.width()), false);
    EXPECT_EQ(with.size(), without.size());
    if (with.size() != without.size()) return inked;
    for (int x = 0; x < with.width(); ++x)
        for (int y = 0; y < with.height(); ++y) {
            const QRgb p = with.pixel(x, y), q = without.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                    std::abs(qBlue(p) - qBlue(q)) >
                24)
                inked[size_t(x)] = true;
        }
    return inked;
}

// The columns of `field` in which the window painted something of its text: what it paints
// with the field against what it paints without.
std::vector<bool> inkedColumns(TextField& field) {
    const QImage with = test::paintedPicture(field);
    field.setHidden(true);
    const QImage without = test::paintedPicture(field);
    field.setHidden(false);
    return inkedColumns(with, without);
}

// The row of the lesson being learnt says so ("Learning now" in English). The tray is drawn
// smaller in a narrower window, its texts with it, whether the screen opens in the narrower
// window or the window narrows under it. At every width, in every interface language, the
// window paints that text whole: a text too long for its field runs to the field's edge,
// where the window cuts it; a whole one keeps the field's margin clear on both sides.
TEST(StatisticsTexts, TheLessonBeingLearntIsPaintedWholeAtEveryWidth) {
    test::statisticsApplication();
    test::RunningApplication app;
    WVMainViewController& typing = app.screen();
    auto& screen = static_cast<WVStatisticsController&>(typing.statisticsController());
    const double menuBar = app.window().frame().height() - typing.view()->frame().height();
    auto resize = [&](double width) {
        app.window().setContentSize(Size{width, 560 + menuBar});
        QCoreApplication::processEvents();
        app.loop.advance(0.5);
        QCoreApplication::processEvents();
        ASSERT_EQ(typing.view()->frame().width(), width);
    };
    for (const bool openedFirst : {false, true}) {
        for (const double width : {800.0, 850.0, 900.0, 950.0, 1050.0, 1100.0}) {
            for (const char* language : kInterfaceLanguages) {
                SCOPED_TRACE(std::string(language) + " at " + std::to_string(int(width)) +
                             (openedFirst ? ", opened before the resize" : ""));
                Local::shared().setInterfaceLanguage(language);
                resize(openedFirst ? (width == 1100.0 ? 800.0 : 1100.0) : width);
                typing.showStatistics();
                app.loop.advance(0.6);
                QCoreApplication::processEvents();
                ASSERT_TRUE(typing.isStatsOpened);
                if (openedFirst) resize(width);

                const auto rows = screen.lessonGeneralViewController->rows();
                const auto learnt = size_t(app.language().difficulty());
                ASSERT_LT(learnt, rows.size());
                TextField& score = *rows[learnt]->score;
                ASSERT_EQ(score.stringValue(), Local::shared().localize("statsLearning"));
                const std::vector<bool> inked = inkedColumns(score);
                ASSERT_GE(inked.size(), 2u);
                EXPECT_NE(std::find(inked.begin(), inked.end(), true), inked.end())
                    << "painted at all";
                EXPECT_FALSE(inked.front()) << "cut on the left";
                EXPECT_FALSE(inked.back()) << "cut on the right, " << inked.size() << " px wide";

                screen.closePressed();
                app.loop.advance(0.6);
                QCoreApplication::processEvents();
                ASSERT_FALSE(typing.isStatsOpened);
            }
        }
    }
}

// The tabs of the language and layout rows, ten languages long, as the window paints them in
// windows from the smallest it allows to the screen's own width, both as the screen opens in
// the window and as the window is resized under it. Each title is painted whole, clear of its
// tab's edges; a title too long for its tab runs into the edge, where the tab cuts it and the
// selected tab's box is drawn across it.
TEST(StatisticsTexts, TheTabTitlesArePaintedWholeAtEveryWidth) {
    test::statisticsApplication();
    constexpr int kClear = 3;  // columns at each edge of a tab that its title leaves clear
    for (const char* language : kInterfaceLanguages) {
        Local::shared().setInterfaceLanguage(language);
        model().config().setLanguage(Language::en);  // the most layouts
        auto screen = std::make_shared<ScreenWithEveryLanguage>();
        Window window(Rect(0, 0, 800, 620));
        window.setContentViewController(screen);
        screen->viewWillAppear();
        screen->localizeCaptions();
        for (const double width : {800.0, 1100.0, 850.0, 950.0, 1000.0}) {
            window.setContentSize(Size{width, 620});
            QCoreApplication::processEvents();
            ASSERT_EQ(screen->view()->frame().width(), width);
            for (WVSwitcher* switcher : {screen->languageSwitcher, screen->layoutSwitcher}) {
                SegmentedControl& control = *switcher->segmentedControl;
                ASSERT_GT(control.segmentCount(), 0);
                const QImage with = test::paintedPicture(control);
                std::vector<std::string> titles;
                for (int i = 0; i < control.segmentCount(); ++i) {
                    titles.push_back(control.labelForSegment(i));
                    control.setLabel("", i);
                }
                const QImage without = test::paintedPicture(control);
                for (int i = 0; i < control.segmentCount(); ++i)
                    control.setLabel(titles[size_t(i)], i);
                const std::vector<bool> inked = inkedColumns(with, without);
                const double scale = with.devicePixelRatio();
                for (int i = 0; i < control.segmentCount(); ++i) {
                    SCOPED_TRACE(titles[size_t(i)] + " in " + language + " at " +
                                 std::to_string(int(width)));
                    const Rect tab = control.segmentRect(i);
                    const int left = int(std::ceil(tab.x() * scale));
                    const int right =
                        std::min(int(std::floor(tab.maxX() * scale)), int(inked.size()));
                    ASSERT_GT(right - left, 2 * kClear) << "a tab with room for nothing";
                    const auto inkedIn = [&](int from, int to) {
                        return std::find(inked.begin() + from, inked.begin() + to, true) !=
                               inked.begin() + to;
                    };
                    EXPECT_TRUE(inkedIn(left + kClear, right - kClear)) << "painted at all";
                    EXPECT_FALSE(inkedIn(left, left + kClear)) << "cut on the left";
                    EXPECT_FALSE(inkedIn(right - kClear, right))
                        << "cut on the right, the tab " << tab.width() << " wide";
                }
            }
        }
    }
}

}  // namespace
}  // namespace wv::screens
