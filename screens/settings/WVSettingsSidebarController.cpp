/*
 * Builds and runs the settings sidebar: a scrolling stack of sections for the lesson mode, the
 * lesson itself, the lesson's extras and pop-ups, and the options used while typing, plus a band
 * that dismisses the sidebar when clicked. loadView creates every view once; viewWillAppear then
 * fills captions, switch states, pop-up menus and the lesson panel from model(), whose config and
 * current LangData are the state every method shares. Each control's action writes its value
 * straight back into that state and reports through onSettingsChanged. updateLessonLabel and
 * adjustScrollView restack the sections and resize the scrolled document whenever the lesson mode
 * or the window changes.
 */
#include "screens/settings/WVSettingsSidebarController.h"

#include <algorithm>

#include "app/MainStoryboard.h"
#include "engine/Model.h"
#include "engine/WVTextLine.h"
#include "languages/LangData.h"
#include "languages/Language.h"
#include "platform/foundation/Text.h"
#include "platform/ui/AnimationContext.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MenuItem.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextMeasurer.h"
#include "platform/ui/Window.h"
#include "screens/controls/WVClickListenerView.h"
#include "screens/controls/WVFlippedView.h"
#include "screens/controls/WVModeSwitcher.h"
#include "screens/controls/WVPopupButtonCell.h"
#include "screens/controls/WVRadioButton.h"
#include "screens/controls/WVSwitchButton.h"
#include "storage/Config.h"
#include "storage/Local.h"
#include "storage/Utils.h"

namespace wv::screens {

namespace {

// Separates a lesson's number from its letters, and the expert title from its all-letters text, in
// the lesson buttons.
constexpr const char* kBullet = " \xE2\x80\xA2 ";  // space, U+2022, space
constexpr double kMargin = 20;
// The width left between the two side margins, shared by titles, the mode switcher and the lesson
// rows.
constexpr double kInner = WVSettingsSidebarController::kWidth - 2 * kMargin;
// The vertical distance between switch rows, which start at 38, 70 and 102 within their section.
constexpr double kRowStep = 32;

// The backdrop fills the whole sidebar; the menu colours reach every pop-up through makePopup.
const Color kBackground = Color::rgb(0.2109375, 0.20703125, 0.24609375);
const Color kTitleColour = Color::white(0.5);
const Color kCaptionColour = Color::white(0.88);
const Color kMenuBackground = Color::rgb(0.16, 0.157, 0.19);
const Color kMenuSelection = Color::rgb(0.29, 0.56, 0.89);

// Section heights, top to bottom; the stack places each below the one before.
constexpr double kSwitcherHeight = 78;
// The automatic and manual lesson sections occupy the same place under the switcher, and only one
// is shown at a time.
constexpr double kAutomaticHeight = 86;
// Seven lesson rows 30 points apart plus 16 points of padding, so 226; the last row ends at 8 + 6
// * 30 + 26 = 214.
constexpr double kManualHeight = 7 * 30 + 16;
constexpr double kParametersHeight = 276;
constexpr double kWhileTypingHeight = 142;

// Replaces every occurrence of placeholder in text with `with`, for example "#" in a lesson
// caption becoming "3".
std::string replaceAll(std::string text, const std::string& placeholder, const std::string& with) {
    // The next search starts after the inserted text, so a replacement that itself contains the
    // placeholder is not replaced again.
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + with.size()))
        text.replace(at, placeholder.size(), with);
    return text;
}

std::string localized(const char* key) { return Local::shared().localize(key); }

// The case rules of the interface's language: Turkish capitalises i as İ, and Greek drops the
// accents of a word written in capitals.
std::string interfaceCaseRules() {
    const std::string name = Local::shared().interfaceLanguage();
    // Walks the raw language values from 0 until languageFromRawValue yields nothing, and takes
    // the case rules of the language whose name equals the interface language.
    for (int raw = 0; const auto language = languageFromRawValue(raw); ++raw)
        if (languageName(*language) == name) return caseRulesLocale(*language);
    // No matching language gives an empty locale, and the titles are then uppercased with whatever
    // rules text::upper applies for it.
    return "";
}

// Creates a text field with a system font of the given size, weight and colour, and adds it to
// parent, which owns it from then on.
TextField* makeField(View* parent, const Rect& frame, double size, FontWeight weight,
                     const Color& colour) {
    auto* field = new TextField(frame);
    field->setFont(Font::system(size, weight));
    field->setTextColor(colour);
    parent->addSubview(field);
    return field;
}

TextField* makeTitle(View* parent, double y) {
    // Section titles are 16 points tall, span the inner width and sit at the given y within their
    // section.
    return makeField(parent, Rect(kMargin, y, kInner, 16), 11, FontWeight::Semibold, kTitleColour);
}

TextField* makeCaption(View* parent, const Rect& frame) {
    return makeField(parent, frame, 13, FontWeight::Regular, kCaptionColour);
}

WVSwitchButton* makeSwitch(View* parent, double y) {
    // Right-aligned: a 38-point wide switch whose right edge is kMargin from the sidebar's right
    // edge.
    auto* button =
        new WVSwitchButton(Rect(WVSettingsSidebarController::kWidth - kMargin - 38, y, 38, 22));
    button->setButtonType(ButtonType::Switch);
    button->setImageScaling(ImageScaling::ProportionallyUpOrDown);
    button->setEnabled(true);
    parent->addSubview(button);
    return button;
}

// The three pop-ups share the dark look: white title, right-aligned, and a white arrow; their
// menus open in the panel's colours.
PopUpButton* makePopup(View* parent, double y) {
    auto* popup =
        new PopUpButton(Rect(150, y, WVSettingsSidebarController::kWidth - kMargin - 150, 24));
    popup->setFont(Font::system(13));
    popup->setCell(std::make_unique<WVPopupButtonCell>());
    // Passed to the pop-up so that its opened menu uses the sidebar's dark colours rather than the
    // default ones.
    popup->menuLook = PopUpButton::MenuLook{kMenuBackground, kCaptionColour, kMenuSelection,
                                            Color::white()};
    parent->addSubview(popup);
    return popup;
}

// Sets the field's text with `kerning` points after every character.
void setKerning(TextField& field, const std::string& text, double kerning) {
    TextAttributes kern;
    kern.kern = kerning;
    // The whole text gets a single attribute run carrying only the kerning.
    field.setAttributedStringValue(AttributedString(text, kern));
}

}  // namespace

WVSettingsSidebarController::WVSettingsSidebarController() = default;

// Removes the click observer and any window observers still registered, for example when the
// controller goes away without viewWillDisappear having run.
WVSettingsSidebarController::~WVSettingsSidebarController() {
    auto& center = NotificationCenter::defaultCenter();
    if (clickObserver_) center.removeObserver(clickObserver_);
    for (auto token : windowObservers_) center.removeObserver(token);
}

// The LangData of the language in the config; every lesson setting the sidebar reads or writes
// goes through it.
LangData& WVSettingsSidebarController::currentLanguage() const {
    return model().langRoot().getLang(model().config().language());
}

// ---- The view

void WVSettingsSidebarController::loadView() {
    // The view's starting height; the autoresizing masks below make the views follow the window as
    // it resizes.
    const double height = 620;
    auto* root = new View(Rect(0, 0, kWidth, height));
    setView(root);

    gradientView = new View(root->bounds());
    gradientView->layer()->setBackgroundColor(kBackground);
    gradientView->setAutoresizingMask(View::WidthSizable | View::HeightSizable);
    root->addSubview(gradientView);

    // The click band is kBandHeight tall at the max-y edge of the root; its flexible min-y margin
    // keeps it at that edge as the height changes.
    clickListenerView = new WVClickListenerView(Rect(0, height - kBandHeight, kWidth, kBandHeight));
    clickListenerView->setAutoresizingMask(View::WidthSizable | View::MinYMargin);
    root->addSubview(clickListenerView);

    // The scroll view fills the height below the band and grows with the root.
    scrollView = new ScrollView(Rect(0, 0, kWidth, height - kBandHeight));
    scrollView->setAutoresizingMask(View::WidthSizable | View::HeightSizable);
    root->addSubview(scrollView);
    auto* document = new WVFlippedView(Rect(0, 0, kWidth, height - kBandHeight));
    scrollView->setDocumentView(document);

    // 78 + 86 + 226 + 276 + 142 = 808 points, which counts both lesson sections even though only
    // one shows; the scrolled document is sized later from contentHeight.
    const double all =
        kSwitcherHeight + kAutomaticHeight + kManualHeight + kParametersHeight + kWhileTypingHeight;
    settingsContainerView = new WVFlippedView(Rect(0, 0, kWidth, all));
    document->addSubview(settingsContainerView);
    lessonsContainerView = settingsContainerView;

    // The builders create sections top to bottom; their starting positions assume the automatic
    // lesson section, and updateLessonLabel restacks them for the mode in force.
    buildSwitcherSection();
    buildLessonSections();
    buildParametersSection();
    buildWhileTypingSection();
}

void WVSettingsSidebarController::buildSwitcherSection() {
    switcherContainer = new WVFlippedView(Rect(0, 0, kWidth, kSwitcherHeight));
    settingsContainerView->addSubview(switcherContainer);
    // The title sits at 18 and the switcher at 42 within the 78-point section.
    modeSwitcherTitle = makeTitle(switcherContainer, 18);
    modeSwitcher = new WVModeSwitcher(Rect(kMargin, 42, kInner, 26));
    switcherContainer->addSubview(modeSwitcher);
}

void WVSettingsSidebarController::buildLessonSections() {
    automaticLessonContainer =
        new WVFlippedView(Rect(0, kSwitcherHeight, kWidth, kAutomaticHeight));
    settingsContainerView->addSubview(automaticLessonContainer);
    lessonOptionsTitle = makeTitle(automaticLessonContainer, 12);
    // The "from" label starts 150 points right of the margin, and setFromLabelText later moves it
    // to just after the lesson text's measured width.
    currentLessonLabel = makeField(automaticLessonContainer, Rect(kMargin, 34, 150, 22), 16,
                                   FontWeight::Regular, Color::white());
    fromLabel = makeField(automaticLessonContainer, Rect(kMargin + 150, 34, 110, 22), 16,
                          FontWeight::Regular, kTitleColour);
    currentCharactersLabel = makeField(automaticLessonContainer, Rect(kMargin, 60, kInner, 20), 13,
                                       FontWeight::Regular, kCaptionColour);

    // Placed at the same origin as the automatic section, so the two overlap until one is hidden.
    manualLessonsContainer = new WVFlippedView(Rect(0, kSwitcherHeight, kWidth, kManualHeight));
    settingsContainerView->addSubview(manualLessonsContainer);
    // The order of these slots fixes each button's difficulty index: lesson 1 is 0, lesson 6 is 5
    // and expert is 6, matching btnLessons as filled in viewDidLoad.
    WVRadioButton** places[] = {&btnLesson1, &btnLesson2, &btnLesson3,     &btnLesson4,
                               &btnLesson5, &btnLesson6, &btnLessonExpert};
    for (int i = 0; i < 7; ++i) {
        // Rows 26 points tall, 30 points apart, starting 8 points from the section's top.
        auto* button = new WVRadioButton(Rect(kMargin, 8 + i * 30, kInner, 26));
        button->setFont(Font::system(13));
        button->action = [this](Control& sender) { chooseLesson(sender); };
        manualLessonsContainer->addSubview(button);
        *places[i] = button;
    }
}

void WVSettingsSidebarController::buildParametersSection() {
    lessonParametersContainer =
        new WVFlippedView(Rect(0, kSwitcherHeight + kAutomaticHeight, kWidth, kParametersHeight));
    settingsContainerView->addSubview(lessonParametersContainer);
    View* section = lessonParametersContainer;
    addToLessonTitle = makeTitle(section, 14);
    // Leaves 8 points between a caption's right end and the 38-point switch beside it.
    const double captionWidth = kWidth - 2 * kMargin - 38 - 8;
    TextField** captions[] = {&sidebarCapitals, &sidebarNumbers, &sidebarPunctuation};
    WVSwitchButton** switches[] = {&capitalLettersButton, &numbersButton, &punctuationButton};
    for (int i = 0; i < 3; ++i) {
        // Captions sit 2 points lower than their 22-point switch so that the 20-point text lines
        // up with the switch's middle.
        const double y = 38 + i * kRowStep;
        *captions[i] = makeCaption(section, Rect(kMargin, y + 2, captionWidth, 20));
        *switches[i] = makeSwitch(section, y);
    }
    capitalLettersButton->action = [this](Control& c) { toggleCapitals(static_cast<Button&>(c)); };
    numbersButton->action = [this](Control& c) { toggleNumbers(static_cast<Button&>(c)); };
    punctuationButton->action = [this](Control& c) { togglePunctuation(static_cast<Button&>(c)); };

    // The second title at 148 leaves room below the three switch rows, the last of which ends at
    // 102 + 22 = 124.
    lessonParamsTitle = makeTitle(section, 148);
    TextField** popupCaptions[] = {&sidebarLanguage, &sidebarLayout, &sidebarSpeedIn};
    PopUpButton** popups[] = {&languagePopup, &layoutPopup, &popupSpeedType};
    for (int i = 0; i < 3; ++i) {
        // Pop-up rows at 172, 206 and 240; the last one ends at 264, inside the 276-point section.
        const double y = 172 + i * 34;
        *popupCaptions[i] = makeCaption(section, Rect(kMargin, y + 2, 128, 20));
        *popups[i] = makePopup(section, y);
    }
    // The language pop-up's action passes the control itself, and languageChanged checks it before
    // acting.
    languagePopup->action = [this](Control& c) { languageChanged(c); };
    layoutPopup->action = [this](Control& c) {
        keyboardLayoutChanged(static_cast<PopUpButton&>(c));
    };
    popupSpeedType->action = [this](Control& c) { toggleSpeedType(static_cast<PopUpButton&>(c)); };
}

void WVSettingsSidebarController::buildWhileTypingSection() {
    // Starts just below the parameters section, assuming the automatic lesson section is the one
    // shown.
    whileTypingContainer = new WVFlippedView(Rect(
        0, kSwitcherHeight + kAutomaticHeight + kParametersHeight, kWidth, kWhileTypingHeight));
    settingsContainerView->addSubview(whileTypingContainer);
    whileTypingTitle = makeTitle(whileTypingContainer, 14);
    const double captionWidth = kWidth - 2 * kMargin - 38 - 8;
    TextField** captions[] = {&sidebarShowHands, &sidebarShowHints, &sidebarErrorSound};
    WVSwitchButton** switches[] = {&handsButton, &hintsButton, &btnSoundOn};
    for (int i = 0; i < 3; ++i) {
        // Same row layout as the extras switches: rows at 38, 70 and 102, which end at 124 within
        // the 142-point section.
        const double y = 38 + i * kRowStep;
        *captions[i] = makeCaption(whileTypingContainer, Rect(kMargin, y + 2, captionWidth, 20));
        *switches[i] = makeSwitch(whileTypingContainer, y);
    }
    handsButton->action = [this](Control& c) { toggleShowHands(static_cast<Button&>(c)); };
    hintsButton->action = [this](Control& c) { toggleShowHints(static_cast<Button&>(c)); };
    btnSoundOn->action = [this](Control& c) { toggleErrorSound(static_cast<Button&>(c)); };
}

// ---- Life cycle

void WVSettingsSidebarController::viewDidLoad() {
    // Runs wv::WVSettingsSidebarController's own viewDidLoad before registering the observer.
    wv::WVSettingsSidebarController::viewDidLoad();
    // Held weakly, and removed with the controller: a click after it is gone reaches nothing.
    std::weak_ptr<ViewController> weak = shared_from_this();
    // Any click reported by a click listener view dismisses this sidebar.
    clickObserver_ = NotificationCenter::defaultCenter().addObserver(
        WVClickListenerViewEventRecieved(), nullptr, [weak](const Notification&) {
            if (auto controller = weak.lock()) controller->dismissController();
        });
    // Filled in the same order as the slots in buildLessonSections, so an index into btnLessons
    // equals the lesson's difficulty value.
    btnLessons = {btnLesson1, btnLesson2, btnLesson3,     btnLesson4,
                  btnLesson5, btnLesson6, btnLessonExpert};
}

void WVSettingsSidebarController::viewWillAppear() {
    wv::WVSettingsSidebarController::viewWillAppear();
    // Observed for each presentation and dropped at each dismissal, so every presentation
    // follows resizes and full-screen changes, not only the first.
    if (windowObservers_.empty()) {
        // A weak pointer, so that a notification arriving after the controller is gone does
        // nothing.
        std::weak_ptr<ViewController> weak = shared_from_this();
        // Each of these window notifications leads to adjustScrollView, which resizes the document
        // to the content height.
        for (const char* name :
             {kWindowWillEnterFullScreenNotification, kWindowWillExitFullScreenNotification,
              kWindowDidResizeNotification}) {
            windowObservers_.push_back(NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [weak](const Notification&) {
                    if (auto controller = weak.lock())
                        static_cast<WVSettingsSidebarController&>(*controller).adjustScrollView();
                }));
        }
    }
    // Refreshes every caption and control from the current settings, because they may have changed
    // while the sidebar was hidden.
    showSettingsInForce();
}

void WVSettingsSidebarController::showSettingsInForce() {
    // Captions come first: localizeCaptions also refills the mode switcher and the speed pop-up,
    // whose selection is found by localized title.
    localizeCaptions();
    updateControls();
    updateLessonLabel();
}

void WVSettingsSidebarController::viewWillDisappear() {
    wv::WVSettingsSidebarController::viewWillDisappear();
    // Ends the window observation begun in viewWillAppear; the cleared list lets the next
    // presentation register it again.
    for (auto token : windowObservers_) NotificationCenter::defaultCenter().removeObserver(token);
    windowObservers_.clear();
}

// ---- Actions

void WVSettingsSidebarController::toggleShowHands(Button& sender) {
    // A state of 1 means the switch is on. The callback's flag is false here because hands, hints
    // and speed units change only how typing is shown.
    model().config().setHandsOn(sender.state() == 1);
    if (onSettingsChanged) onSettingsChanged(false);
}

void WVSettingsSidebarController::toggleShowHints(Button& sender) {
    model().config().setKeyHintsOn(sender.state() == 1);
    if (onSettingsChanged) onSettingsChanged(false);
}

void WVSettingsSidebarController::toggleErrorSound(Button& sender) {
    // The error sound setting only goes into the config; no onSettingsChanged call follows.
    model().config().setSoundOn(sender.state() == 1);
}

void WVSettingsSidebarController::toggleSpeedType(PopUpButton& sender) {
    // Item 0 is characters per minute and any other item words per minute, matching the order of
    // titles in setupSpeedTypePopup.
    model().config().setSpeedType(sender.indexOfSelectedItem() != 0 ? SpeedType::WPM
                                                                    : SpeedType::CPM);
    if (onSettingsChanged) onSettingsChanged(false);
}

// The extras store what the switch shows: inverting the stored flag instead would turn the
// switch and the setting against each other once settings from elsewhere arrived while the
// sidebar was open.
void WVSettingsSidebarController::toggleCapitals(Button& sender) {
    currentLanguage().setCapitalsOn(sender.state() == 1);
    // True, because which characters the lesson uses depends on the extras.
    if (onSettingsChanged) onSettingsChanged(true);
}

void WVSettingsSidebarController::toggleNumbers(Button& sender) {
    currentLanguage().setNumbersOn(sender.state() == 1);
    if (onSettingsChanged) onSettingsChanged(true);
}

void WVSettingsSidebarController::togglePunctuation(Button& sender) {
    currentLanguage().setPunctuationOn(sender.state() == 1);
    if (onSettingsChanged) onSettingsChanged(true);
}

void WVSettingsSidebarController::toggleAutomaticManual() {
    // Automatic when the selected segment is autoMode; the lesson panel and section stack then
    // change through updateLessonLabel, without an onSettingsChanged call.
    currentLanguage().setDifficultyAuto(modeSwitcher->selectedSegment == autoMode);
    updateLessonLabel();
}

void WVSettingsSidebarController::chooseLesson(Control& sender) {
    // A sender that is not a lesson radio button, or is not among btnLessons, is ignored.
    auto* radio = dynamic_cast<WVRadioButton*>(&sender);
    if (!radio) return;
    const auto found = std::find(btnLessons.begin(), btnLessons.end(), radio);
    if (found == btnLessons.end()) return;
    // The position in btnLessons becomes the difficulty: choosing btnLesson3 sets difficulty 2.
    currentLanguage().setDifficulty(int64_t(found - btnLessons.begin()));
    if (onSettingsChanged) onSettingsChanged(true);
    // Moves the checkmark to the chosen button and clears it from the others.
    updateLessonButtons();
}

void WVSettingsSidebarController::keyboardLayoutChanged(PopUpButton& sender) {
    // The pop-up's titles are the layout names put there by setupLayoutPopup.
    currentLanguage().selectLayoutByName(sender.titleOfSelectedItem());
    // A line being typed was made for the layout before: which capitals a key types, and which
    // letters are typed as two presses, are the layout's, and the new one may type neither. A
    // finished line keeps its keyboard until Return makes the next line for the new layout.
    if (onSettingsChanged) onSettingsChanged(!model().textLine().isComplete());
}

void WVSettingsSidebarController::languageChanged(Control& sender) {
    // Acts only when the sender is languagePopup.
    if (&sender != languagePopup) return;
    applySelectedLanguage();
    // Posted after the new language has been applied, so observers that read the model already see
    // it.
    NotificationCenter::defaultCenter().post(std::string(kCurrentLocaleDidChangeNotification));
}

void WVSettingsSidebarController::applySelectedLanguage() {
    LangRoot& root = model().langRoot();
    // The pop-up's titles are language codes (see setupLanguagePopup), mapped back to a language
    // through languageForCode.
    const LangData& language =
        root.getLang(root.languageForCode(languagePopup->titleOfSelectedItem()));
    model().setLanguage(language);
    // The layout menu, extras switches and lesson buttons belong to the language, so they are
    // filled again for the new one.
    updateControls();
    if (onSettingsChanged) onSettingsChanged(true);
}

// ---- Controls

void WVSettingsSidebarController::updateControls() {
    const LangData& language = currentLanguage();
    // setState changes only what the switches show; their actions are not run, so nothing is
    // written back to the settings.
    capitalLettersButton->setState(language.capitalsOn() ? 1 : 0);
    numbersButton->setState(language.numbersOn() ? 1 : 0);
    punctuationButton->setState(language.punctuationOn() ? 1 : 0);
    const Config& config = model().config();
    handsButton->setState(config.handsOn() ? 1 : 0);
    hintsButton->setState(config.keyHintsOn() ? 1 : 0);
    btnSoundOn->setState(config.soundOn() ? 1 : 0);
    // The menus are built anew each time, because the layout names and the selected items depend
    // on the current language.
    setupLayoutPopup();
    setupModeSwitcher();
    setupLanguagePopup();
    setupSpeedTypePopup();
    updateLessonButtons();
}

void WVSettingsSidebarController::updateLessonButtons() {
    // Difficulty 0 to 6 selects the button at that index; any other value leaves every button
    // unselected.
    const int64_t difficulty = currentLanguage().difficulty();
    for (size_t i = 0; i < btnLessons.size(); ++i) {
        WVRadioButton* button = btnLessons[i];
        const bool selected = int64_t(i) == difficulty;
        button->selected = selected;
        button->setState(selected ? 1 : 0);
        // The selected button shows the checkMark image and the rest show none.
        button->setImage(selected ? Image::named("checkMark") : nullptr);
    }
}

void WVSettingsSidebarController::selectOrFirst(PopUpButton& popup, const std::string& title) {
    // Selects the item with this title, or, when none has it, the first item; an empty menu is
    // left with no selection.
    popup.selectItemWithTitle(title);
    if (popup.indexOfSelectedItem() < 0 && popup.numberOfItems() > 0) popup.selectItemAtIndex(0);
}

void WVSettingsSidebarController::setupModeSwitcher() {
    // Keeps the switcher section at the top of the stack, since updateLessonLabel places the other
    // sections from its max y.
    Rect frame = switcherContainer->frame();
    frame.origin.y = 0;
    switcherContainer->setFrame(frame);
    TextAttributes selected, deselected;
    selected.foreground = Color::black();
    deselected.foreground = Color::white();
    modeSwitcher->selectedTextAttr = selected;
    modeSwitcher->deselectedTextAttr = deselected;
    // Segment titles are localized, and selectSegmentWithTitle below finds the segment by those
    // same titles, so both need the same interface language.
    modeSwitcher->setTitles({localized("sidebarAutomatic"), localized("sidebarManual")});
    modeSwitcher->selectedImages =
        std::vector<ImagePtr>{Image::named("activeGreen"), Image::named("activeOrange")};
    modeSwitcher->deselectedImage = Image::named("switcherBody");
    // Assigned again on every call, which replaces the previous action rather than adding one.
    modeSwitcher->action = [this](Control&) { toggleAutomaticManual(); };
    // Selects the automatic or manual segment to match the current language's setting.
    modeSwitcher->selectSegmentWithTitle(
        localized(currentLanguage().difficultyAuto() ? "sidebarAutomatic" : "sidebarManual"));
}

void WVSettingsSidebarController::setMenuItemImages(Menu& menu,
                                                    const std::vector<ImagePtr>& images) {
    const auto& items = menu.items();
    // Pairs items and images by index and stops at the shorter of the two lists.
    for (size_t i = 0; i < items.size() && i < images.size(); ++i) items[i]->setImage(images[i]);
}

void WVSettingsSidebarController::setupLanguagePopup() {
    auto menu = std::make_shared<Menu>();
    std::vector<ImagePtr> flags;
    for (const auto& language : model().langRoot().languages()) {
        // Each item's title is a language code, and applySelectedLanguage relies on this to find
        // the language again.
        menu->addItem(std::make_shared<MenuItem>(language->code()));
        flags.push_back(Image::named(language->flag()));
    }
    languagePopup->setMenu(menu);
    setMenuItemImages(*menu, flags);
    selectOrFirst(*languagePopup, currentLanguage().code());
    MenuItem* item = languagePopup->selectedItem();
    // Shows the selected language's flag on the closed pop-up, or no image when nothing is
    // selected.
    static_cast<WVPopupButtonCell&>(languagePopup->cell()).customImage =
        item ? item->image() : nullptr;
    languagePopup->setNeedsDisplay();
}

void WVSettingsSidebarController::setupLayoutPopup() {
    const KeyMapBase& keys = currentLanguage().keys();
    auto menu = std::make_shared<Menu>();
    // One item per layout of the current language's keys, selecting the layout now in use.
    for (const std::string& name : keys.layoutNames())
        menu->addItem(std::make_shared<MenuItem>(name));
    layoutPopup->setMenu(menu);
    selectOrFirst(*layoutPopup, keys.layoutData().name());
}

void WVSettingsSidebarController::setupSpeedTypePopup() {
    const std::vector<std::string> titles = {localized("sidebarCPM"), localized("sidebarWPM")};
    auto menu = std::make_shared<Menu>();
    for (const std::string& title : titles) menu->addItem(std::make_shared<MenuItem>(title));
    popupSpeedType->setMenu(menu);
    // Index 0 for characters per minute and 1 for words per minute; toggleSpeedType reads the
    // choice back the same way.
    selectOrFirst(*popupSpeedType, titles[model().config().speedType() == SpeedType::CPM ? 0 : 1]);
}

// ---- Captions, lesson panel and sections

void WVSettingsSidebarController::localizeCaptions() {
    // The fields exist only once loadView has run; before that there is nothing to fill.
    if (!isViewLoaded()) return;
    const std::pair<TextField*, const char*> plain[] = {
        {sidebarCapitals, "sidebarCapitals"},       {sidebarNumbers, "sidebarNumbers"},
        {sidebarPunctuation, "sidebarPunctuation"}, {sidebarLanguage, "sidebarLanguage"},
        {sidebarLayout, "sidebarLayout"},           {sidebarSpeedIn, "sidebarSpeedIn"},
        {sidebarShowHands, "sidebarShowHands"},     {sidebarShowHints, "sidebarShowHints"},
        {sidebarErrorSound, "sidebarErrorSound"}};
    for (const auto& [field, key] : plain) field->setStringValue(localized(key));
    const std::pair<TextField*, const char*> titles[] = {
        {modeSwitcherTitle, "sidebarLessonsSelection"},
        {lessonOptionsTitle, "sidebarLessonsSymbols"},
        {addToLessonTitle, "sidebarAddToLesson"},
        {lessonParamsTitle, "sidebarSettings"},
        {whileTypingTitle, "sidebarTyping"}};
    const std::string caseRules = interfaceCaseRules();
    // Titles are shown in capitals, following the interface language's case rules, and with 0.5
    // points of kerning.
    for (const auto& [field, key] : titles)
        setKerning(*field, text::upper(localized(key), caseRules.c_str()), 0.5);

    const std::string lesson = localized("sidebarLesson");
    const Language type = currentLanguage().type();
    for (size_t i = 0; i < btnLessons.size(); ++i) {
        // Index 6 is the expert button: its title is the expert caption, a bullet and the
        // all-letters caption, with no lesson number.
        if (i == 6) {
            btnLessons[i]->setTitle(localized("sidebarLessonExpert") + kBullet +
                                    localized("sidebarLessonAllLetters"));
            continue;
        }
        const std::string letters =
            joinedCharacters(model().langRoot().lessonLetters(int(i), type), " ");
        // The lesson caption's "#" becomes the number, a bullet and the letters: for index 0, "1"
        // followed by the bullet and lesson 0's letters joined by spaces.
        btnLessons[i]->setTitle(replaceAll(lesson, "#", std::to_string(i + 1) + kBullet + letters));
    }
    // The mode switch and the speed unit carry captions too: filled anew, in the new language,
    // they select again the mode and the unit that are set.
    setupModeSwitcher();
    // Selection is by localized title, so the menu is refilled in the new language before the
    // current unit is selected again.
    setupSpeedTypePopup();
    updateLessonLabel();
}

void WVSettingsSidebarController::setCurrentLessonText(const std::string& text) {
    currentLessonLabel->setStringValue(text);
    Rect frame = currentLessonLabel->frame();
    frame.size.width =
        TextMeasurer::current().size(currentLessonLabel->attributedStringValue()).width;
    currentLessonLabel->setFrame(frame);
}

void WVSettingsSidebarController::setFromLabelText(const std::string& text) {
    fromLabel->setStringValue(text);
    Rect frame = fromLabel->frame();
    // The "from" label starts where the lesson text ends, so it needs setCurrentLessonText to have
    // run first, as updateLessonLabel does.
    frame.origin.x =
        currentLessonLabel->frame().x() +
        TextMeasurer::current().size(currentLessonLabel->attributedStringValue()).width;
    fromLabel->setFrame(frame);
}

void WVSettingsSidebarController::updateLessonLabel() {
    // Fades the stack out and, once the fade ends, sizes the document for the mode now in force
    // and fades the stack back in.
    adjustScrollView();
    const LangData& language = currentLanguage();
    const bool automatic = language.difficultyAuto();
    View* shown = automatic ? automaticLessonContainer : manualLessonsContainer;
    View* hidden = automatic ? manualLessonsContainer : automaticLessonContainer;

    if (automatic) {
        const int64_t d = language.difficulty();
        // Difficulties 0 to 5 are numbered lessons, shown as d + 1: difficulty 2 reads as lesson
        // 3, with its letters in place of "$" in the symbols caption.
        if (d <= 5) {
            setCurrentLessonText(
                replaceAll(localized("sidebarLesson"), "#", std::to_string(d + 1)));
            const std::string letters = joinedCharacters(language.currentLevelLetters(), " ");
            currentCharactersLabel->setStringValue(
                replaceAll(localized("sidebarSymbols"), "$", letters));
            // The "from" caption's "#" is filled with 6, the count of numbered lessons.
            setFromLabelText(replaceAll(localized("sidebarLessonFrom"), "#", "6"));
            fromLabel->setHidden(false);
        } else {
            setCurrentLessonText(localized("sidebarLessonExpert"));
            currentCharactersLabel->setStringValue(localized("sidebarLessonAllLetters"));
            fromLabel->setHidden(true);
        }
    }

    // With the switcher at y 0 this is 78: automatic mode puts the parameters at 164 and the
    // typing section at 440; manual mode at 304 and 580.
    const double y0 = switcherContainer->frame().maxY();
    auto withY = [](View* view, double y) { return Point{view->frame().x(), y}; };
    // The two lower sections start the slide from the top in automatic mode.
    AnimationContext::withoutAnimation([&] {
        // Only automatic mode snaps the two lower sections to the top, without animation, before
        // the slide.
        if (!automatic) return;
        lessonParametersContainer->animator().setFrameOrigin(withY(lessonParametersContainer, 0));
        whileTypingContainer->animator().setFrameOrigin(withY(whileTypingContainer, 0));
    });
    AnimationContext::runGroup(
        [&](AnimationContext& context) {
            // Everything set through animator() inside this group slides over half a second;
            // hiding and alpha take effect at once.
            context.setDuration(0.5);
            hidden->setHidden(true);
            hidden->setAlphaValue(0);
            shown->setHidden(false);
            shown->setAlphaValue(1);
            shown->animator().setFrameOrigin(withY(shown, y0));
            lessonParametersContainer->animator().setFrameOrigin(
                withY(lessonParametersContainer, shown->frame().maxY()));
            whileTypingContainer->animator().setFrameOrigin(
                withY(whileTypingContainer, lessonParametersContainer->frame().maxY()));
        },
        [weak = std::weak_ptr<ViewController>(shared_from_this()), shown, hidden, y0] {
            // Does nothing when the controller is gone before the animation ends.
            auto controller = weak.lock();
            if (!controller) return;
            auto& self = static_cast<WVSettingsSidebarController&>(*controller);
            auto place = [](View* view, double y) {
                view->setFrameOrigin(Point{view->frame().x(), y});
            };
            // Both lesson sections are left at y0, so that whichever is shown later starts from
            // its usual place.
            place(hidden, y0);
            place(shown, y0);
            place(self.lessonParametersContainer, shown->frame().maxY());
            place(self.whileTypingContainer, self.lessonParametersContainer->frame().maxY());
        });
    // Keeps the checkmark on the lesson matching the current difficulty.
    updateLessonButtons();
}

double WVSettingsSidebarController::contentHeight() {
    // Counts only the lesson section for the current mode: 78 + 142 + 276 + 86 = 582 points in
    // automatic mode and 722 in manual mode.
    const View* lessons =
        currentLanguage().difficultyAuto() ? automaticLessonContainer : manualLessonsContainer;
    return switcherContainer->frame().height() + whileTypingContainer->frame().height() +
           lessonParametersContainer->frame().height() + lessons->frame().height();
}

void WVSettingsSidebarController::adjustScrollView() {
    // Fades the settings stack out, and resizes and scrolls only in the completion, after the fade
    // ends.
    AnimationContext::runGroup(
        [this](AnimationContext&) { settingsContainerView->setAlphaValue(0); },
        [weak = std::weak_ptr<ViewController>(shared_from_this())] {
            auto controller = weak.lock();
            if (!controller) return;
            auto& self = static_cast<WVSettingsSidebarController&>(*controller);
            View* document = self.scrollView->documentView();
            // The document keeps its width and takes the height of the sections now shown.
            document->setFrameSize(Size{document->bounds().width(), self.contentHeight()});
            // Sections that got shorter (automatic mode shows a panel instead of the lesson
            // buttons) would leave the view scrolled past their end, over empty space.
            self.scrollView->scrollToPoint(self.scrollView->documentVisibleRect().origin);
            // Puts the stack back at the document's top before fading it in.
            self.settingsContainerView->setFrameOrigin(Point{0, 0});
            self.settingsContainerView->animator().setAlphaValue(1);
        });
}

void registerSettingsSidebar() {
    // Each request for "settingsController" creates a new sidebar controller.
    MainStoryboard::shared().registerController(
        "settingsController", [] { return std::make_shared<WVSettingsSidebarController>(); });
}

}  // namespace wv::screens
