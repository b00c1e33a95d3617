#include "app/WVMainViewController.h"

#include <QPointer>
#include <QRect>
#include <cmath>
#include <string>
#include <string_view>

#include "app/Analytics.h"
#include "app/MainStoryboard.h"
#include "app/SlidePresentationAnimator.h"
#include "app/SlideStatsPresentationAnimator.h"
#include "app/TextHelpers.h"
#include "app/UIScale.h"
#include "app/WVFingersView.h"
#include "app/WVHintView.h"
#include "app/WVKeyboardView.h"
#include "app/WVModifierButton.h"
#include "app/WVScreenControllers.h"
#include "app/WVTypeLineField.h"
#include "app/WVWindowController.h"
#include "engine/LineMeasures.h"
#include "engine/Model.h"
#include "languages/LangData.h"
#include "platform/foundation/Log.h"
#include "platform/rx/CombineLatest.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/DrawingAhead.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Layer.h"
#include "platform/ui/QtConvert.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextMeasurer.h"
#include "platform/ui/Window.h"
#include "screens/controls/WVVisualEffectView.h"
#include "storage/Config.h"
#include "storage/Local.h"

namespace wv {

namespace {

constexpr Size kReference{1100, 620};

// The band under the keyboard holds the tip panel, which lays its text and keys out at their
// own sizes, not the screen's: the tallest tip (two lines of text over a row of key caps or over
// two buttons) is about 90 points high. The stage takes that band from height the window has
// to spare, and is made smaller where it has none, so that no tip ever covers a key.
constexpr double kTipBand = 100;

// The screen's root: lays its parts out again whenever its size changes.
class MainView final : public View {
  public:
    explicit MainView(const Rect& frame) : View(frame) {}
    std::function<void()> onLayout;

  protected:
    void frameSizeChanged(Size) override {
        if (onLayout) onLayout();
    }
};

TextField* makeLabel(View* parent, double size, FontWeight weight, const Color& color,
                     TextAlignment alignment) {
    auto* field = new TextField(Rect(0, 0, 10, 10));
    // Drawn ahead with the keys' captions (see viewWillAppear).
    field->setKeepsTextPicture(true);
    field->setFont(Font::system(size, weight));
    field->setTextColor(color);
    field->setAlignment(alignment);
    parent->addSubview(field);
    return field;
}

Button* makeIconButton(View* parent, const char* imageName, std::function<void()> action) {
    auto* button = new Button(Rect(0, 0, 28, 28));
    button->setImage(Image::named(imageName));
    button->setImageScaling(ImageScaling::ProportionallyUpOrDown);
    button->action = [action = std::move(action)](Control&) { action(); };
    parent->addSubview(button);
    return button;
}

// The warning is the one text that says finished lines are being lost. A translation table cut
// short or without its row gives the key back (or nothing), and a key says nothing to a learner:
// the warning then keeps the English text it ships with.
std::string warningText(std::string looked, std::string_view key, const char* english) {
    return looked.empty() || looked == key ? english : looked;
}

}  // namespace

const Color& WVMainViewController::Colors::red() {
    static const Color color = Color::rgb255(255, 45, 98);
    return color;
}

const Color& WVMainViewController::Colors::green() {
    static const Color color = Color::rgb255(77, 179, 107);
    return color;
}

WVMainViewController::WVMainViewController() = default;

WVMainViewController::~WVMainViewController() {
    *alive_ = false;
    removeWindowObservers();
    if (timerUpdateSpeed) timerUpdateSpeed->invalidate();
}

LangData& WVMainViewController::currentLanguage() const {
    return model().langRoot().getLang(model().config().language());
}

WVStatisticsController& WVMainViewController::statisticsController() {
    if (!statisticsController_)
        statisticsController_ = std::static_pointer_cast<WVStatisticsController>(
            MainStoryboard::shared().instantiateController("statisticsController"));
    return *statisticsController_;
}

WVSettingsSidebarController& WVMainViewController::settingsController() {
    if (!settingsController_)
        settingsController_ = std::static_pointer_cast<WVSettingsSidebarController>(
            MainStoryboard::shared().instantiateController("settingsController"));
    return *settingsController_;
}

// ---- Views

void WVMainViewController::loadView() {
    // Made at the size its window gives it, the screen is laid out (and its line's font
    // fitted) once at the start, not first at the reference size and again in the window.
    const Window* window = windowController_ ? windowController_->window() : nullptr;
    Size size = window ? window->contentLayoutSize() : kReference;
    if (size.width <= 0 || size.height <= 0) size = kReference;
    auto* root = new MainView(Rect(0, 0, size.width, size.height));
    setView(root);

    // Opaque and drawn once per size: nothing under it is drawn again when something in front
    // changes, which would otherwise cost every key press a repaint of the whole screen.
    auto* backdrop = new WVVisualEffectView(root->bounds());
    backdrop->layer()->setBackgroundColor(WVWindowController::kBackgroundColor);
    effectview = backdrop;
    effectview->setAutoresizingMask(View::WidthSizable | View::HeightSizable);
    root->addSubview(effectview);

    indicatorsView = new View(Rect(0, 0, 660, indicatorsViewHeightConstraint));
    root->addSubview(indicatorsView);
    const Color title = Color::white(0.45), value = Color::white(0.92);
    indicatorTyposTitle =
        makeLabel(indicatorsView, 12, FontWeight::Medium, title, TextAlignment::Center);
    indicatorAccuracyTitle =
        makeLabel(indicatorsView, 12, FontWeight::Medium, title, TextAlignment::Center);
    indicatorSpeedType =
        makeLabel(indicatorsView, 12, FontWeight::Medium, title, TextAlignment::Center);
    indicatorTypos = makeLabel(indicatorsView, 30, FontWeight::Light, value, TextAlignment::Center);
    indicatorAccuracy =
        makeLabel(indicatorsView, 30, FontWeight::Light, value, TextAlignment::Center);
    indicatorSpeed = makeLabel(indicatorsView, 30, FontWeight::Light, value, TextAlignment::Center);
    indicatorTyposDelta =
        makeLabel(indicatorsView, 14, FontWeight::Medium, Colors::green(), TextAlignment::Left);
    indicatorAccuracyDelta =
        makeLabel(indicatorsView, 14, FontWeight::Medium, Colors::green(), TextAlignment::Left);
    indicatorSpeedDelta =
        makeLabel(indicatorsView, 14, FontWeight::Medium, Colors::green(), TextAlignment::Left);

    linesNotSavedLabel =
        makeLabel(root, 12, FontWeight::Medium, Colors::red(), TextAlignment::Center);
    linesNotSavedLabel->setWraps(true);
    linesNotSavedLabel->setHidden(true);

    typeStringLabel = new WVTypeLineField(Rect(50, 372, 1000, 70));
    typeStringLabel->setFont(Font::system(28));
    root->addSubview(typeStringLabel);

    keyboardSnapshot = new ImageView(keyboardFrame);
    keyboardSnapshot->setImageScaling(ImageScaling::AxesIndependently);
    keyboardSnapshot->setHidden(true);
    root->addSubview(keyboardSnapshot);
    makeKeyboardViews(root);

    statisticsButton = makeIconButton(root, "mainStatisticsIcon", [this] { showStatistics(); });
    settingsButton = makeIconButton(root, "mainSettingsIcon", [this] { showSettings(); });
    helpButton = makeIconButton(root, "mainHelpIcon", [this] { showHelpWindow(); });

    root->onLayout = [this] { layoutScreen(); };
    layoutScreen();
}

double WVMainViewController::screenScale() {
    const Size size = view()->frame().size;
    double scale = std::min(size.width / kReference.width, size.height / kReference.height);
    const double aboveTipBand = (size.height - kTipBand) / (kReference.height - keyboardFrame.y());
    if (aboveTipBand > 0) scale = std::min(scale, aboveTipBand);
    return scale > 0 ? scale : 1.0;
}

Rect WVMainViewController::stageRect(const Rect& reference) {
    const double s = screenScale();
    const double left = (view()->frame().width() - kReference.width * s) / 2;
    const double lift = std::max(0.0, std::ceil(kTipBand - std::ceil(keyboardFrame.y() * s)));
    return Rect(left + std::ceil(reference.x() * s), std::ceil(reference.y() * s) + lift,
                std::ceil(reference.width() * s), std::ceil(reference.height() * s));
}

// Places everything but the keyboard and the hands, which follow the window only once a live
// resize has ended (see resizeKeyboard).
void WVMainViewController::layoutScreen() {
    View* root = view();
    const double s = screenScale();
    const Rect bounds = root->bounds();

    const Rect lineFrame = stageRect(Rect(50, 372, 1000, 70));
    const bool lineResized = !(lineFrame == typeStringLabel->frame());
    typeStringLabel->setFrame(lineFrame);
    // The line's font was fitted to the old width: fit it again so it is never clipped.
    if (lineResized && !typeStringLabel->stringValue().empty()) refreshLine();
    keyboardSnapshot->setFrame(stageRect(keyboardFrame));
    // A window not yet on screen has no live resize whose end would place the keyboard: its
    // first size (the content under the menu bar) is laid out here, as any later one would be.
    if (Window* window = root->window(); !window || !window->isVisible()) placeKeyboard();

    const double column = 220 * s;
    indicatorsViewHeightConstraint = 70 * s;
    indicatorsView->setFrame(
        Rect((bounds.width() - 3 * column) / 2, 0, 3 * column, indicatorsViewHeightConstraint));
    TextField* titles[] = {indicatorTyposTitle, indicatorAccuracyTitle, indicatorSpeedType};
    TextField* values[] = {indicatorTypos, indicatorAccuracy, indicatorSpeed};
    TextField* deltas[] = {indicatorTyposDelta, indicatorAccuracyDelta, indicatorSpeedDelta};
    for (int i = 0; i < 3; ++i) {
        const double x = i * column;
        titles[i]->setFont(titles[i]->font().withSize(12 * s));
        titles[i]->setFrame(Rect(x, 50 * s, column, 18 * s));
        values[i]->setFont(values[i]->font().withSize(30 * s));
        values[i]->setFrame(Rect(x, 4 * s, column, 42 * s));
        deltas[i]->setFont(deltas[i]->font().withSize(14 * s));
        deltas[i]->setFrame(Rect(x + column * 0.5 + 38 * s, 20 * s, 60 * s, 20 * s));
    }
    speedDeltaLeft_ = indicatorSpeedDelta->frame().minX();
    fourDigitSpeedWidth_.reset();  // measured in the new font when a speed first needs it
    placeSpeedDelta();
    layoutIndicators();

    const double button = 26 * s, margin = 18 * s;
    const double top = bounds.height() - margin - button;
    statisticsButton->setFrame(Rect(margin, top, button, button));
    helpButton->setFrame(Rect(bounds.width() - margin - button, top, button, button));
    settingsButton->setFrame(
        Rect(bounds.width() - 2 * (margin + button) + margin * 0.4, top, button, button));
    // Between the buttons, over the indicators.
    const double warningHeight = 32 * s, warningLeft = 2 * margin + button;
    linesNotSavedLabel->setFont(linesNotSavedLabel->font().withSize(12 * s));
    linesNotSavedLabel->setFrame(Rect(warningLeft, top + (button - warningHeight) / 2,
                                      settingsButton->frame().minX() - margin - warningLeft,
                                      warningHeight));
    fitLinesNotSavedLabel();
    layoutHintView();
}

void WVMainViewController::layoutIndicators() {
    const double free =
        view()->frame().height() - typeStringLabel->frame().y() - typeStringLabel->frame().height();
    indicatorsViewTopConstraint = free * 0.5 - indicatorsViewHeightConstraint * 0.5;
    Rect frame = indicatorsView->frame();
    frame.origin.y = view()->frame().height() - indicatorsViewTopConstraint - frame.height();
    indicatorsView->setFrame(frame);
}

// ---- Lifecycle

void WVMainViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setScaleReferenceWindow(view()->window());
    model().loadConfig();

    // The model and the application outlive this screen; what they keep of it must not keep it
    // alive once its window has gone, or they would reach views that went with the window.
    std::weak_ptr<WVMainViewController> weak =
        std::static_pointer_cast<WVMainViewController>(shared_from_this());
    model().textLine().callbackLineComplete = [weak] {
        if (auto controller = weak.lock()) controller->onLineComplete();
    };

    auto& application = Application::shared();
    application.addLocalMonitor(kFlagsChangedMask,
                                [weak](const KeyEvent& event) -> std::optional<KeyEvent> {
                                    if (auto controller = weak.lock())
                                        return controller->handleFlagsChanged(event);
                                    return event;
                                });
    application.addLocalMonitor(
        kKeyDownMask, [weak](const KeyEvent& event) -> std::optional<KeyEvent> {
            if (auto controller = weak.lock()) return controller->handleKeyDownEvent(event);
            return event;
        });

    keyboard->registerKeyButtons();
    newLine(NewLineReason::OnFreshStart);
}

void WVMainViewController::addWindowObservers() {
    if (!windowObservers_.empty()) return;
    auto& center = NotificationCenter::defaultCenter();
    auto alive = alive_;
    windowObservers_.push_back(
        center.addObserver(kWindowDidResizeNotification, nullptr, [this, alive](auto&) {
            if (*alive) resizeUI();
        }));
    for (const char* name :
         {kWindowWillStartLiveResizeNotification, kWindowDidEndLiveResizeNotification,
          kWindowWillEnterFullScreenNotification, kWindowWillExitFullScreenNotification}) {
        windowObservers_.push_back(
            center.addObserver(name, nullptr, [this, alive](const Notification& n) {
                if (*alive) resizeKeyboard(n.name);
            }));
    }
    windowObservers_.push_back(
        center.addObserver(kWVWindowControllerWindowDidResize, nullptr, [this, alive](auto&) {
            if (*alive) layoutIndicators();
        }));
}

void WVMainViewController::removeWindowObservers() {
    for (auto token : windowObservers_) NotificationCenter::defaultCenter().removeObserver(token);
    windowObservers_.clear();
}

void WVMainViewController::viewWillAppear() {
    ViewController::viewWillAppear();
    if (Window* window = view()->window()) setScaleReferenceWindow(window);
    // Each observer is registered once per appearance and removed when the screen goes away,
    // so a screen shown again reacts to each window change exactly once.
    addWindowObservers();
    appearanceBag_.dispose();
    layoutIndicators();
    localizeCaptions();
    updateModifierKeys();
    bindModel();
    // The keys' captions and labelled faces, and the indicators' texts, are drawn while the
    // window is being shown, not in its first paint.
    if (Window* window = view()->window(); window && keyboard) {
        const double density = window->backingScaleFactor();
        keyboard->drawCaptionsAhead(density);
        std::vector<std::function<void()>> texts;
        for (TextField* label : {indicatorTyposTitle, indicatorAccuracyTitle, indicatorSpeedType,
                                 indicatorTypos, indicatorAccuracy, indicatorSpeed,
                                 indicatorTyposDelta, indicatorAccuracyDelta, indicatorSpeedDelta,
                                 linesNotSavedLabel})
            if (auto drawing = label->textDrawnAhead(density)) texts.push_back(std::move(drawing));
        if (!texts.empty())
            drawingAhead::asyncOnOwnThread([texts = std::move(texts)] {
                for (const auto& drawing : texts) drawing();
            });
    }

    auto& changes = model().cloudKeyValue().didChange;
    if (!changes.isDisposed()) {
        std::weak_ptr<WVMainViewController> weak =
            std::static_pointer_cast<WVMainViewController>(shared_from_this());
        changes
            .subscribe(
                [weak](const std::vector<std::string>& keys) {
                    if (auto controller = weak.lock()) controller->applyCloudConfig(keys);
                },
                [] { Log::print("WVCloudKeyValue: COMPLETED"); })
            .disposed(appearanceBag_);
    }
}

void WVMainViewController::viewDidDisappear() {
    ViewController::viewDidDisappear();
    removeWindowObservers();
    appearanceBag_.dispose();
}

void WVMainViewController::bindModel() {
    std::weak_ptr<WVMainViewController> weak =
        std::static_pointer_cast<WVMainViewController>(shared_from_this());
    Model& hub = model();

    viewModel.modifierFlagsChanged.asObservable()
        .filter([weak](const std::uint64_t&) {
            return weak.lock() && !model().textLine().isComplete();
        })
        .subscribe([weak](const std::uint64_t&) {
            if (auto controller = weak.lock()) controller->updateModifierKeys();
        })
        .disposed(appearanceBag_);

    auto nextCharacter = rx::combineLatest(
        [](const std::optional<std::string>& character, const ConfigUpdate&, const std::uint64_t&) {
            return character;
        },
        hub.textLine().nextCharacterBehavior.asObservable(), hub.config().didChange.asObservable(),
        viewModel.modifierFlagsChanged.asObservable());

    nextCharacter
        .map([weak](const std::optional<std::string>& c) {
            return weak.lock() && model().config().keyHintsOn() ? c : std::nullopt;
        })
        .subscribe([weak](const std::optional<std::string>& c) {
            if (auto controller = weak.lock()) controller->highlightNextKey(c);
        })
        .disposed(appearanceBag_);

    nextCharacter
        .map([weak](const std::optional<std::string>& c) {
            return weak.lock() && model().config().handsOn() ? c : std::nullopt;
        })
        .subscribe([weak](const std::optional<std::string>& c) {
            if (auto controller = weak.lock())
                controller->showNextFinger(controller->nextKeyTarget(c));
        })
        .disposed(appearanceBag_);

    hub.config()
        .didChange
        .subscribe([weak](const ConfigUpdate&) {
            if (auto controller = weak.lock()) {
                controller->updateSpeedIndicator();
                // The speed unit may have changed under a finished line's change of speed.
                controller->showSpeedDelta();
            }
        })
        .disposed(appearanceBag_);
}

// ---- Lines and indicators

void WVMainViewController::newLine(NewLineReason reason) {
    Model& hub = model();
    if (reason == NewLineReason::OnLevelEnd)
        Analytics::logLessonEnd(currentLanguage(), hub.textLine().cursorPos(),
                                hub.textLine().mistypes().count());
    Analytics::logLessonStart(currentLanguage());
    hub.textLine().generateNewLine(currentLanguage(), hub.learningAssist().mistypesFull().get());
    refreshLine();
    hideHintView();

    indicatorTypos->setIntegerValue(0);
    indicatorTyposDelta->setAlphaValue(0);
    showSpeed(0);
    indicatorSpeedDelta->setAlphaValue(0);
    speedDeltaCPM_.reset();
    indicatorAccuracy->setStringValue(std::to_string(
        accuracyPercent(hub.textLine().cursorPos(), hub.textLine().mistypes().count())));
    indicatorAccuracyDelta->setAlphaValue(0);

    if (timerUpdateSpeed) timerUpdateSpeed->invalidate();
    std::weak_ptr<WVMainViewController> weak =
        std::static_pointer_cast<WVMainViewController>(shared_from_this());
    timerUpdateSpeed = Timer::scheduled(0.5, true, [weak](Timer& timer) {
        auto controller = weak.lock();
        if (!controller) return;
        controller->updateSpeedIndicator();
        // After the last key the speed stands still: this beat showed its final value.
        if (!lineIsRunning()) timer.suspend();
    });
    // Until the first key the speed is 0 and nothing needs the timer (see
    // followLineWithSpeedTimer).
    timerUpdateSpeed->suspend();
    updateModifierKeys();
}

bool WVMainViewController::lineIsRunning() {
    const WVTextLine& line = model().textLine();
    return line.timeStart() && !line.isFinished();
}

void WVMainViewController::followLineWithSpeedTimer() {
    if (timerUpdateSpeed && lineIsRunning()) timerUpdateSpeed->resume();
}

void WVMainViewController::refreshLine() {
    const WVTextLine& line = model().textLine();
    typeStringLabel->setStyledText(line.attrText());
    const Rect frame = typeStringLabel->frame();
    const Font before = typeStringLabel->font();
    typeStringLabel->setFont(typeStringLabel->fittingFont(fitFontToWidth(
        frame.width(), frame.height(), typeStringLabel->stringValue(), before)));
    // The styled text was just laid into the field in its font: only a new font needs it
    // again, and a key press that keeps the font would build the whole line's string anew.
    if (!(typeStringLabel->font() == before)) typeStringLabel->refreshFont();
}

void WVMainViewController::refreshTypingIndicators() {
    const WVTextLine& line = model().textLine();
    const int typos = line.mistypes().count();
    indicatorTypos->setIntegerValue(typos);
    indicatorAccuracy->setStringValue(std::to_string(accuracyPercent(line.cursorPos(), typos)));
}

void WVMainViewController::updateSpeedIndicator() {
    showSpeed(displaySpeed(model().textLine().currentSpeed()));
}

void WVMainViewController::showSpeed(int speed) {
    indicatorSpeed->setIntegerValue(speed);
    placeSpeedDelta();
}

// The change is placed for speeds of up to four digits; keys sent by a program reach five, and
// the change then moves right by as much as the centred speed reaches past four digits, so it
// keeps the same distance from the speed.
// A speed of fewer than four digits is narrower than four of the widest digit, so it leaves the
// change where it is without anything measured: the start lays out, and shows 0, three times.
void WVMainViewController::placeSpeedDelta() {
    double shift = 0;
    if (indicatorSpeed->stringValue().size() >= 4) {
        if (!fourDigitSpeedWidth_) {
            fourDigitSpeedWidth_ = 0.0;
            for (char digit = '0'; digit <= '9'; ++digit)
                fourDigitSpeedWidth_ = std::max(
                    *fourDigitSpeedWidth_,
                    TextMeasurer::current()
                        .size(makeAttributedString(std::string(4, digit), TextAlignment::Center,
                                                   indicatorSpeed->font(),
                                                   indicatorSpeed->textColor()))
                        .width);
        }
        const double width =
            TextMeasurer::current().size(indicatorSpeed->attributedStringValue()).width;
        shift = std::max(0.0, (width - *fourDigitSpeedWidth_) / 2);
    }
    Rect frame = indicatorSpeedDelta->frame();
    frame.origin.x = speedDeltaLeft_ + shift;
    indicatorSpeedDelta->setFrame(frame);
}

void WVMainViewController::updateSpeedCaption() {
    indicatorSpeedType->setStringValue(Local::shared().localize(
        model().config().speedType() == SpeedType::WPM ? "mainSpeedWPM" : "mainSpeedCPM"));
}

void WVMainViewController::localizeCaptions() {
    indicatorTyposTitle->setStringValue(Local::shared().localize("mainTypos"));
    indicatorAccuracyTitle->setStringValue(Local::shared().localize("mainAccuracy"));
    updateSpeedCaption();
    updateLinesNotSavedLabel();
    if (settingsController().isViewLoaded()) settingsController().localizeCaptions();
    if (statisticsController().isViewLoaded()) statisticsController().localizeCaptions();
    hideHintView();
}

void WVMainViewController::updateLinesNotSavedLabel() {
    const LessonStats& stats = model().stats();
    linesNotSavedLabel->setHidden(stats.canStore());
    if (stats.canStore()) return;
    linesNotSavedFile_ = stats.url().string();
    linesNotSavedDamaged_ = stats.fileIsDamaged();
    fitLinesNotSavedLabel();
}

// The label has room for two lines: a path too long for them gives way in its middle, so the
// sentence and the file's name stay whole (the log names the whole path).
void WVMainViewController::fitLinesNotSavedLabel() {
    if (linesNotSavedLabel->isHidden()) return;
    const std::string sentence =
        linesNotSavedDamaged_
            ? warningText(Local::shared().localize("mainLinesNotSavedDamaged"),
                          "mainLinesNotSavedDamaged",
                          "Finished lines cannot be saved: the statistics file # is damaged.")
            : warningText(Local::shared().localize("mainLinesNotSaved"), "mainLinesNotSaved",
                          "Finished lines cannot be saved: the statistics file # cannot be "
                          "written.");
    const auto at = sentence.find('#');
    auto naming = [&](const std::string& path) {
        return at == std::string::npos ? sentence
                                       : sentence.substr(0, at) + path + sentence.substr(at + 1);
    };
    linesNotSavedLabel->setStringValue(
        naming(pathShortenedToFit(linesNotSavedFile_, [&](const std::string& path) {
            return linesNotSavedLabel->showsWhole(naming(path));
        })));
}

void WVMainViewController::showIndicatorDelta(TextField& field, int delta, bool inverted) {
    if (delta == 0) return;
    if (delta < 0) {
        field.setIntegerValue(delta);
        field.setTextColor(inverted ? Colors::green() : Colors::red());
    } else {
        field.setStringValue("+" + std::to_string(delta));
        field.setTextColor(inverted ? Colors::red() : Colors::green());
    }
    field.animator().setAlphaValue(1.0);
}

void WVMainViewController::resizeUI() {
    refreshLine();
    refreshTypingIndicators();
}

// ---- Other screens

void WVMainViewController::presentOver(std::shared_ptr<ViewController> controller,
                                       bool statistics) {
    std::shared_ptr<SlidePresentationAnimator> animator;
    if (statistics)
        animator = std::make_shared<SlideStatsPresentationAnimator>();
    else
        animator = std::make_shared<SlidePresentationAnimator>();
    auto alive = alive_;
    animator->onOpenedChanged = [this, alive, statistics](bool opened) {
        if (!*alive) return;
        (statistics ? isStatsOpened : isSidebarOpened) = opened;
    };
    presentViewController(std::move(controller), animator);
}

void WVMainViewController::showStatistics() {
    if (!presentedViewControllers().empty()) return;
    statisticsController();
    presentOver(statisticsController_, true);
}

void WVMainViewController::showSettings() {
    if (!presentedViewControllers().empty()) return;
    settingsController();
    presentOver(settingsController_, false);
    // The sidebar is this screen's own: a closure that held the screen would keep both alive
    // for good, the screen reacting to the model after its views had gone with the window.
    std::weak_ptr<WVMainViewController> weak =
        std::static_pointer_cast<WVMainViewController>(shared_from_this());
    settingsController_->onSettingsChanged = [weak](bool textChanged) {
        if (auto screen = weak.lock()) screen->applySettingsChange(textChanged);
    };
}

void WVMainViewController::applySettingsChange(bool textChanged) {
    if (textChanged) newLine(NewLineReason::OnFreshStart);
    updateSpeedCaption();
    // A finished line's keyboard (its typo heat map, the Return key's pulse) stays until Return
    // starts the next line, as it does when a modifier key changes; captions of another layout
    // are put on it again. Hints and hands follow the settings on their own (bindModel).
    if (!model().textLine().isComplete()) {
        updateModifierKeys();
        return;
    }
    if (keyboard->showsLayout(currentLanguage().keys())) return;
    updateModifierKeys();
    if (!model().stats().sessionSkipped) showTypoHeatMap();
    startReturnPulse();
}

void WVMainViewController::showHelpWindow() {
    Window* main = Application::shared().mainWindow();
    if (!main || !windowController_) return;
    windowController_->showHelp();
}

void WVMainViewController::simulateFirstLaunch() { Config::resetToFirstLaunch(); }

// ---- Resizing

void WVMainViewController::resizeKeyboard(const std::string& name) {
    const bool entering = name == kWindowWillEnterFullScreenNotification;
    setScaleReferenceWindow(entering ? Application::shared().mainWindow() : view()->window());
    if (name == kWindowWillStartLiveResizeNotification || entering) {
        keyboardSnapshot->setImage(std::make_shared<Image>(snapshotKeyboard(), 2.0));
        keyboardSnapshot->setFrame(stageRect(keyboardFrame));
        keyboard->setAlphaValue(0);
        keyboardSnapshot->setHidden(false);
        if (model().config().handsOn()) fingersView->setHidden(true);
        return;
    }
    placeKeyboard();
    keyboard->setNeedsDisplay();
    keyboardSnapshot->setHidden(true);
    keyboard->setAlphaValue(1.0);
    if (model().config().handsOn()) {
        fingersView->setNeedsDisplay();
        // The hands come back only with a key to type: a finished line keeps them away, off
        // its typo shades, until Return starts the next one.
        showNextFinger(nextKeyTarget(model().textLine().nextCharacterBehavior.value()));
    }
}

void WVMainViewController::placeKeyboard() {
    const Rect frame = stageRect(keyboardFrame);
    keyboard->setFrame(frame);
    fingersView->setFrame(frame);
}

// The picture stands in for the keyboard over a backdrop that stretches with the window: it
// holds the keys alone, not the part of the backdrop they would draw.
QImage WVMainViewController::snapshotKeyboard() {
    WVKeyboardView::Backdrop backdrop = keyboard->backdrop();
    keyboard->setBackdrop(nullptr);
    QImage picture = keyboard->snapshot(2.0);
    keyboard->setBackdrop(std::move(backdrop));
    return picture;
}

}  // namespace wv

namespace wv {

// ---- Keyboard, hands and tips

void WVMainViewController::makeKeyboardViews(View* root) {
    const Rect frame = stageRect(keyboardFrame);
    keyboard = WVKeyboardView::makeStandard(frame);
    root->addSubview(keyboard);
    // Nothing but the backdrop lies under the keyboard: its keys draw their part of it
    // themselves, and a pulse frame or a lit key draws no more than the key.
    QPointer<WVVisualEffectView> under(static_cast<WVVisualEffectView*>(effectview));
    WVKeyboardView* keys = keyboard;
    keyboard->setBackdrop([under, keys](QPainter& painter, const QRect& area) {
        if (under) under->drawArea(painter, area, area.translated(keys->pos() - under->pos()));
    });
    fingersView = new WVFingersView(frame);
    root->addSubview(fingersView);
    hintView = new WVHintView(Rect(0, 0, 520, 64));
    hintView->setHidden(true);
    hintView->setAutoresizingMask(View::NotSizable);
    root->addSubview(hintView);
}

// The tip panel sits centred in the band under the keyboard (kTipBand); its height follows the
// tip.
void WVMainViewController::layoutHintView() {
    double height = 0;
    for (View* part :
         {static_cast<View*>(hintView->backgroundImage),
          static_cast<View*>(hintView->backgroundImageSmall),
          static_cast<View*>(hintView->leftButton), static_cast<View*>(hintView->rightButton)}) {
        if (part && !part->isHidden()) height = std::max(height, part->frame().maxY());
    }
    if (height <= 0) height = hintView->frame().height();
    // The tip lays out its text and keys at their own sizes; a wider panel would only add room.
    const double width = 520;
    const double band = stageRect(keyboardFrame).y();
    const double y = std::max(4.0, std::round((band - height) / 2));
    hintView->setFrame(Rect(std::round((view()->frame().width() - width) / 2), y, width, height));
}

void WVMainViewController::showNextFinger(std::optional<int> zone) {
    fingersView->showFingers(zone);
}

void WVMainViewController::updateModifierKeys() {
    if (model().config().keyHintsOn()) {
        const std::pair<WVModifierButton*, bool> keys[] = {
            {keyboard->capsLockKey(), viewModel.isCapsOn},
            {keyboard->leftShiftKey(), viewModel.isShiftL},
            {keyboard->rightShiftKey(), viewModel.isShiftR},
            {keyboard->rightCommandKey(), viewModel.isCmdL},
            {keyboard->leftCommandKey(), viewModel.isCmdR},
            {keyboard->leftOptionKey(), viewModel.isOptionL},
            {keyboard->rightOptionKey(), viewModel.isOptionR},
            {keyboard->controlKey(), viewModel.isControl},
        };
        for (const auto& [key, on] : keys)
            if (key) key->setImage(Image::named(on ? "keyCommandPressed" : "keyCommandDisabled"));
    }
    LangData& language = currentLanguage();
    // A finished line may have raised the lesson: its keyboard keeps the letters it was typed
    // with until the next line.
    if (!model().textLine().isComplete() || lineLetters_.empty())
        lineLetters_ = language.learnedLetters(language.difficulty());
    keyboard->updateCaptions(lineLetters_, language.keys(), viewModel);
    // The pictures above show the keys held down; the Shift or Option the next character
    // needs goes on top again. A new line publishes its first character before its modifier
    // keys are redrawn, and nothing else would light them for it (a capital that starts a line).
    if (model().config().keyHintsOn())
        highlightNextKey(model().textLine().nextCharacterBehavior.value());
    keyboard->setHidden(false);
}

}  // namespace wv
