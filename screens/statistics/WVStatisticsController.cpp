/*
 * Builds the statistics screen in code and keeps its tabs, chart and lesson tray in step with the
 * stored lesson tree. loadView lays out the fixed 1100 x 620 design, and viewDidLoad hands the
 * tray and chart frame to the child controllers and wires both switchers to modelView's selection
 * values. Each appearance reads the lesson tree once into shownTree_, fills the language tabs and
 * subscribes to both selections. A language choice refills the layout tabs and picks that
 * language's current layout; a layout choice rebuilds the bars, speed scale and lesson averages
 * from the tree. Window notifications, registered per appearance and removed on disappearance,
 * resize the diagram and rescale the tray.
 */
#include "screens/statistics/WVStatisticsController.h"

#include <algorithm>

#include "app/Analytics.h"
#include "app/MainStoryboard.h"
#include "engine/Model.h"
#include "languages/LangData.h"
#include "languages/Language.h"
#include "platform/foundation/Text.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Window.h"
#include "screens/controls/WVGradientView.h"
#include "screens/statistics/WVDiagrammView.h"
#include "screens/statistics/WVLessonAverageView.h"
#include "screens/statistics/WVLessonAverageViewController.h"
#include "screens/statistics/WVLessonDetailsViewController.h"
#include "screens/statistics/WVStatisticsView.h"
#include "screens/statistics/WVStatisticsViewController.h"
#include "screens/statistics/WVSwitcher.h"
#include "storage/Local.h"

namespace wv::screens {

namespace {

// Design size of the root view; frames below are placed against it, with y counted up from the
// bottom (the tray sits at 24, the title at 556).
constexpr double kWidth = 1100, kHeight = 620;
constexpr double kSideMargin = 30;
// Width left free to the right of the scroll view inside the chart frame, for the speed captions.
constexpr double kCaptionColumn = 56;
constexpr double kTrayBottom = 24, kTrayHeight = 96;
// Layout tag under which the tree files lessons of no known layout; its tab is titled "UNKNOWN".
constexpr int kUnknownLayoutTag = -1;
constexpr int kEscapeKeyCode = 53;

// Makes a text field with the given font, colour, alignment and autoresizing mask, adds it to
// parent and returns it; parent holds it from then on, so the caller keeps only a raw pointer.
TextField* addScreenLabel(View* parent, const Rect& frame, double size, const Color& color,
                          unsigned mask, TextAlignment alignment = TextAlignment::Left,
                          FontWeight weight = FontWeight::Regular) {
    auto* field = new TextField(frame);
    field->setFont(Font::system(size, weight));
    field->setTextColor(color);
    field->setAlignment(alignment);
    field->setAutoresizingMask(mask);
    parent->addSubview(field);
    return field;
}

}  // namespace

WVStatisticsController::WVStatisticsController()
    : statisticsViewController(std::make_unique<WVStatisticsViewController>()),
      lessonGeneralViewController(std::make_unique<WVLessonAverageViewController>()),
      modelView(std::make_unique<WVLangSwitcherModelView>()) {}

// Observer tokens are removed first, so no window notification can call didResizeUI on a destroyed
// screen.
WVStatisticsController::~WVStatisticsController() {
    for (auto token : observers_) NotificationCenter::defaultCenter().removeObserver(token);
    // The child controllers' views belong to this screen's view; they must not delete them.
    statisticsViewController->setView(nullptr);
    lessonGeneralViewController->setView(nullptr);
}

const std::shared_ptr<WVLessonDetailsViewController>&
WVStatisticsController::lessonDetailsViewController() {
    // Created once and cached. If the storyboard scene is missing or is not a
    // WVLessonDetailsViewController, a plain one made in code is used instead, so the reference
    // returned is never empty.
    if (!lessonDetailsViewController_) {
        lessonDetailsViewController_ = std::dynamic_pointer_cast<WVLessonDetailsViewController>(
            MainStoryboard::shared().instantiateController("lessonDetailsController"));
        if (!lessonDetailsViewController_)
            lessonDetailsViewController_ = std::make_shared<WVLessonDetailsViewController>();
    }
    return lessonDetailsViewController_;
}

void WVStatisticsController::loadView() {
    // Every control in the upper rows uses this flexible lower margin, which keeps them at a fixed
    // distance from the top as the window grows.
    const unsigned top = View::MinYMargin;
    auto* root = new WVGradientView(Rect(0, 0, kWidth, kHeight));
    setView(root);

    statsTitle = addScreenLabel(root, Rect(kSideMargin, 556, 500, 36), 26, Color::white(),
                                top | View::MaxXMargin, TextAlignment::Left, FontWeight::Light);
    // At x 1044 and 32 wide, the button ends 24 points from the right edge. Its key equivalent is
    // Escape, which performKeyEquivalent also maps by key code.
    closeButton = new Button(Rect(kWidth - 56, 560, 32, 32));
    closeButton->setAutoresizingMask(View::MinXMargin | top);
    closeButton->setAttributedTitle(AttributedString(
        "\u2715",
        TextAttributes{
            Font::system(18), Color::white(0.8), {}, ParagraphStyle{TextAlignment::Center, 0}}));
    closeButton->setKeyEquivalent("\x1b");
    closeButton->action = [this](Control&) { closePressed(); };
    root->addSubview(closeButton);

    // Labels take x 30 to 170, right-aligned, and switchers start at 180, so each switcher is 1100
    // - 180 - 30 = 890 wide and stretches with the window.
    const double switcherX = kSideMargin + 150;
    const double switcherWidth = kWidth - switcherX - kSideMargin;
    forLanguageLabel = addScreenLabel(root, Rect(kSideMargin, 522, 140, 18), 13, Color::white(0.7),
                                      top, TextAlignment::Right);
    languageSwitcher = new WVSwitcher(Rect(switcherX, 518, switcherWidth, 26));
    languageSwitcher->setAutoresizingMask(View::WidthSizable | top);
    root->addSubview(languageSwitcher);
    forLayoutLabel = addScreenLabel(root, Rect(kSideMargin, 488, 140, 18), 13, Color::white(0.7),
                                    top, TextAlignment::Right);
    layoutSwitcher = new WVSwitcher(Rect(switcherX, 484, switcherWidth, 26));
    layoutSwitcher->setAutoresizingMask(View::WidthSizable | top);
    root->addSubview(layoutSwitcher);

    statsRecentLessons = addScreenLabel(root, Rect(kSideMargin, 446, 400, 18), 13,
                                        Color::white(0.9), top | View::MaxXMargin);
    // Legend row at the right, pinned to the right edge: speed swatch at 838, its label 854 to
    // 954, typos swatch at 960, its label 976 to 1070, which is kWidth - kSideMargin.
    const unsigned legend = View::MinXMargin | top;
    auto* speedSwatch = new ImageView(Rect(kWidth - 262, 448, 10, 14), Image::named("bar1"));
    speedSwatch->setImageScaling(ImageScaling::AxesIndependently);
    speedSwatch->setAutoresizingMask(legend);
    root->addSubview(speedSwatch);
    statsSpeed =
        addScreenLabel(root, Rect(kWidth - 246, 446, 100, 18), 13, Color::white(0.9), legend);
    auto* typoSwatch = new ImageView(Rect(kWidth - 140, 448, 10, 14), Image::named("barErrors"));
    typoSwatch->setImageScaling(ImageScaling::AxesIndependently);
    typoSwatch->setAutoresizingMask(legend);
    root->addSubview(typoSwatch);
    statsTypos =
        addScreenLabel(root, Rect(kWidth - 124, 446, 94, 18), 13, Color::white(0.9), legend);

    // Chart frame 30 to 1070 wide and 140 to 436 high, just under the legend row at 446. The
    // scroll view inside is 1040 - 56 = 984 wide and leaves the caption column free. The diagram
    // is its document view.
    auto* frameView = new WVStatisticsView(Rect(kSideMargin, 140, kWidth - 2 * kSideMargin, 296));
    frameView->setAutoresizingMask(View::WidthSizable | View::HeightSizable);
    root->addSubview(frameView);
    statisticsView = frameView;
    scrollView = new ScrollView(
        Rect(0, 0, frameView->frame().width() - kCaptionColumn, frameView->frame().height()));
    scrollView->setAutoresizingMask(View::WidthSizable | View::HeightSizable);
    frameView->addSubview(scrollView);
    diagrammView = new WVDiagrammView(scrollView->bounds());
    scrollView->setDocumentView(diagrammView);

    const double trayWidth = WVLessonAverageViewController::trayWidth();
    // Centred horizontally and 24 up from the bottom; at 96 high it ends at 120, below the chart
    // frame's bottom at 140. layoutTray later shrinks it for narrow windows.
    lessonsTray = new View(Rect((kWidth - trayWidth) / 2, kTrayBottom, trayWidth, kTrayHeight));
    lessonsTray->setAutoresizingMask(View::MinXMargin | View::MaxXMargin | View::MaxYMargin);
    root->addSubview(lessonsTray);

    // Captions the screen shows as they are; nothing writes them.
    resultsOfLastLessons =
        addScreenLabel(root, Rect(kSideMargin, 0, 0, 0), 13, Color::white(), top);
    statsRecords = addScreenLabel(root, Rect(kSideMargin, 0, 0, 0), 13, Color::white(), top);
}

void WVStatisticsController::viewDidLoad() {
    wv::WVStatisticsController::viewDidLoad();
    // The tray view built in loadView becomes the averages controller's view; the destructor
    // detaches it again because the root view owns it.
    lessonGeneralViewController->setView(lessonsTray);
    attachChildControllers();
    // A fresh model view replaces the one made in the constructor, so selections and tab lists
    // start empty each time the view loads.
    modelView = std::make_unique<WVLangSwitcherModelView>();
    // A tap only writes the tag into modelView; the actual work runs through the subscriptions
    // made in bindSelection.
    languageSwitcher->onSelected = [this](int tag) { modelView->selectedLang.setValue(tag); };
    layoutSwitcher->onSelected = [this](int tag) { modelView->selectedLayout.setValue(tag); };
}

void WVStatisticsController::attachChildControllers() {
    // view() is called so the details controller is loaded before its lesson is cleared and it is
    // given to the diagram as pop-over content.
    const auto& details = lessonDetailsViewController();
    details->view();
    details->setLesson(nullptr);
    diagrammView->popoverContentController = details;
    statisticsViewController->setView(statisticsView);
    statisticsViewController->diagrammView = diagrammView;
    forLanguageLabel->setVisible(true);
}

void WVStatisticsController::viewWillAppear() {
    wv::WVStatisticsController::viewWillAppear();
    // Tokens from an earlier appearance are dropped first, so repeated openings never register the
    // same notification twice.
    for (auto token : observers_) NotificationCenter::defaultCenter().removeObserver(token);
    observers_.clear();
    for (const char* name :
         {kWindowDidResizeNotification, kWindowDidEndLiveResizeNotification,
          kWindowDidEnterFullScreenNotification, kWindowDidExitFullScreenNotification}) {
        observers_.push_back(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const Notification&) { didResizeUI(); }));
    }

    // Language tabs are rebuilt from the tree on every appearance; each tab carries the language's
    // raw value as its tag.
    modelView->languages.clear();
    Model& hub = model();
    const LangData& current = hub.langRoot().getLang(hub.config().language());
    // Read once for the whole opening, the tabs and the chart below included: a read of a file
    // another program holds waits for it, and the window with it.
    shownTree_ = &lessonsTree();
    const std::vector<Language> languages = shownTree_->languages(current.type());
    for (Language language : languages)
        modelView->languages.push_back({statsLanguageName(language), rawValue(language)});
    showLanguageTabs();
    // The current interface language is chosen in the model before bindSelection subscribes, and
    // selectTag only marks the segment; it does not call onSelected.
    modelView->selectedLang.setValue(rawValue(current.type()));
    languageSwitcher->selectTag(rawValue(current.type()));
    bindSelection();
}

void WVStatisticsController::showLanguageTabs() {
    std::vector<std::pair<std::string, int>> buttons;
    for (const auto& tab : modelView->languages) buttons.emplace_back(tab.title, tab.tag);
    languageSwitcher->setButtons(buttons);
}

void WVStatisticsController::bindSelection() {
    // Assigning a new bag disposes of the previous appearance's subscriptions.
    bag = rx::DisposeBag();
    // weak_from_this is empty when the controller is not owned by a shared_ptr; then lock fails
    // and neither handler runs.
    std::weak_ptr<ViewController> weak = weak_from_this();
    bag.insert(modelView->selectedLang.subscribe([this, weak](const int& tag) {
        if (weak.lock()) languageSelected(tag);
    }));
    bag.insert(modelView->selectedLayout.subscribe([this, weak](const int& tag) {
        if (weak.lock()) layoutSelected(tag);
    }));
}

void WVStatisticsController::languageSelected(int tag) {
    // A tag that maps to no language leaves the layout tabs and figures unchanged.
    const std::optional<Language> language = languageFromRawValue(tag);
    if (!language) return;
    const LangData& data = model().langRoot().getLang(*language);
    fillLayoutTabs(*language);
    std::vector<std::pair<std::string, int>> buttons;
    for (const auto& tab : modelView->layouts) buttons.emplace_back(tab.title, tab.tag);
    layoutSwitcher->setButtons(buttons);
    // Writing the language's current layout index reaches layoutSelected through the subscription,
    // which builds the figures. fillLayoutTabs guarantees that this index has a tab.
    modelView->selectedLayout.setValue(data.keys().currentLayoutIndex());
}

void WVStatisticsController::fillLayoutTabs(Language language) {
    // Tab order: "UNKNOWN" first if the tree has such lessons, then the language's layouts in
    // their index order when they have records, then the current layout if still absent. Example:
    // names A, B, C, tree layouts {-1, 2}, current 0 gives UNKNOWN(-1), C(2), then the current
    // layout under tag 0. A language missing from the tree gets only the current layout's tab.
    modelView->layouts.clear();
    const LangData& data = model().langRoot().getLang(language);
    const LessonsTree& tree = shownTree();
    if (const auto leaf = tree.langLeafs.find(language); leaf != tree.langLeafs.end()) {
        const auto& layouts = leaf->second.layoutLeafs;
        if (layouts.count(kUnknownLayoutTag))
            modelView->layouts.push_back({"UNKNOWN", kUnknownLayoutTag});
        const std::vector<std::string> names = data.keys().layoutNames();
        for (size_t i = 0; i < names.size(); ++i)
            if (layouts.count(int(i))) modelView->layouts.push_back({names[i], int(i)});
    }
    const int current = data.keys().currentLayoutIndex();
    const bool listed =
        std::any_of(modelView->layouts.begin(), modelView->layouts.end(),
                    [&](const TabButtonModelView& tab) { return tab.tag == current; });
    if (!listed) modelView->layouts.push_back({data.keys().layoutData().name(), current});
}

void WVStatisticsController::layoutSelected(int tag) {
    // The language comes from the held selection, not the tab, so a layout choice always applies
    // to the language currently chosen.
    const std::optional<Language> language = languageFromRawValue(modelView->selectedLang.value());
    if (!language) return;
    // Marks the tab here as well, because the selection may have come from languageSelected or
    // showSettingsInForce rather than a tap.
    layoutSwitcher->selectTag(tag);
    buildLessonAverages(*language, tag);
}

void WVStatisticsController::buildLessonAverages(Language language, int layoutTag) {
    const LangData& data = model().langRoot().getLang(language);
    // Defaults for a language or layout with no records: an empty lesson list, a speed scale from
    // 150, a typo scale of 5 and ten placeholder averages with indices 0 to 9.
    int maxSpeed = 150;
    int maxTypos = 5;
    std::vector<LessonInfoPtr> records;
    std::vector<LessonAverageInfo> averages;
    for (int idx = 0; idx < 10; ++idx) averages.push_back({idx, 0, false, &data});
    const LessonsTree& tree = shownTree();
    if (const auto leaf = tree.langLeafs.find(data.type()); leaf != tree.langLeafs.end()) {
        if (const auto layout = leaf->second.layoutLeafs.find(layoutTag);
            layout != leaf->second.layoutLeafs.end()) {
            // The tree's top speed is converted for the language before scaling. setMaxSpeed
            // rounds it up to the next multiple of 50, e.g. 173 gives 200 and the default 150 also
            // gives 200, with 100 as the middle caption.
            maxSpeed = displaySpeed(int(layout->second.speedMaxCPM), language);
            maxTypos = int(layout->second.typosMax);
            records = layout->second.lessons;
            averages = layout->second.lessonAverages(&data);
        }
    }
    statisticsViewController->setMaxSpeed(maxSpeed);
    // The typo maximum goes to the diagram only if the controller already has it attached, and
    // always to the controller itself.
    if (statisticsViewController->diagrammView)
        statisticsViewController->diagrammView->maxTyposCount = maxTypos;
    statisticsViewController->maxTyposCount = maxTypos;
    // The lessons are set before the bars are generated and the averages before the rows refresh.
    // Sizing comes last, once the diagram holds the new lessons.
    diagrammView->lessons = std::move(records);
    diagrammView->generateRandomBars();
    lessonGeneralViewController->lessonsAverage = std::move(averages);
    lessonGeneralViewController->refreshRows();
    updateContentSize();
}

void WVStatisticsController::updateContentSize() {
    // Before loadView there is no scroll view to measure, so nothing happens.
    if (!isViewLoaded()) return;
    const double visible = scrollView->bounds().width();
    const double needed = diagrammView->diagramWidth();
    // The document is never narrower than the visible area. Example: visible 984 and needed 1500
    // give 1500 and a scrollable chart; needed 600 gives 984.
    const double w = visible <= needed ? needed : visible;
    const double h = scrollView->bounds().height();
    if (View* document = scrollView->documentView()) document->setFrameSize(Size{w, h});
    diagrammView->setFrameSize(Size{w, h});
    // After resizing, the view scrolls to the end of the chart.
    diagrammView->scrollToEnd();
}

const LessonsTree& WVStatisticsController::lessonsTree() const {
    return model().stats().lessonsTree();
}

const LessonsTree& WVStatisticsController::shownTree() const {
    // Inside an opening the tree read in viewWillAppear is used; outside one, each call reads it
    // anew.
    return shownTree_ ? *shownTree_ : lessonsTree();
}

void WVStatisticsController::didResizeUI() {
    updateContentSize();
    layoutTray();
}

void WVStatisticsController::layoutTray() {
    if (!isViewLoaded()) return;
    // The tray keeps the chart's margins: narrower than that, it is drawn smaller, all ten
    // groups in view; it never grows past its own size.
    const double width = view()->frame().width();
    const double full = WVLessonAverageViewController::trayWidth();
    // Example with a full tray width of 1000: a window 800 wide gives (800 - 60) / 1000 = 0.74.
    // The tray is then 740 by 71.04, at y 24 + (96 - 71.04) / 2 = 36.48, keeping its vertical
    // centre. The scale never goes below 0.1.
    const double scale = std::clamp((width - 2 * kSideMargin) / full, 0.1, 1.0);
    // setScale is called only when the scale differs from the current one.
    if (scale != lessonGeneralViewController->scale())
        lessonGeneralViewController->setScale(scale);
    const double height = kTrayHeight * scale;
    lessonsTray->setFrame(Rect((width - full * scale) / 2,
                               kTrayBottom + (kTrayHeight - height) / 2, full * scale, height));
}

void WVStatisticsController::viewDidAppear() {
    wv::WVStatisticsController::viewDidAppear();
    // The presentation gives the screen the typing screen's size only after the data was
    // handed over; no window notification follows, so the diagram is sized here once more.
    updateContentSize();
    layoutTray();
    // Captions and tab titles are set on every appearance, so a change of interface language made
    // while the screen was closed shows up.
    localizeCaptions();
    // Logs the screen view with the interface language's name as its only parameter.
    Analytics::logContentView("Statistics", std::nullopt, std::nullopt,
                              {{"lang", std::string(languageName(model().config().language()))}});
}

void WVStatisticsController::viewWillDisappear() {
    wv::WVStatisticsController::viewWillDisappear();
    // The pop-over lives in the main window's content view; it goes with the screen.
    if (diagrammView) diagrammView->mouseExited(MouseEvent{});
    for (auto token : observers_) NotificationCenter::defaultCenter().removeObserver(token);
    observers_.clear();
    // Cleared so the next opening reads the tree afresh and shownTree falls back to a direct read
    // meanwhile.
    shownTree_ = nullptr;
}

std::string WVStatisticsController::statsLanguageName(Language language) {
    // Indexed by the language's raw value, so this order must follow the enum's. A raw value
    // outside the table gives an empty title.
    static const char* const keys[] = {
        "statsEnglish", "statsUkrainian", "statsRussian", "statsGerman",  "statsSpanish",
        "statsFrench",  "statsGreek",     "statsTurkish", "statsItalian", "statsPortuguese"};
    const int raw = rawValue(language);
    if (raw < 0 || raw >= int(std::size(keys))) return {};
    return Local::shared().valueForKey(keys[raw]);
}

void WVStatisticsController::localizeCaptions() {
    // Loads the tray controller's view before its rows are walked. Rows that are not
    // WVLessonAverageView are skipped.
    lessonGeneralViewController->view();
    for (View* sub : lessonsTray->subviews())
        if (auto* row = dynamic_cast<WVLessonAverageView*>(sub)) row->showLessonInfo();
    lessonDetailsViewController()->fillDetails();
    Local& local = Local::shared();
    forLanguageLabel->setStringValue(local.localize("statsFor"));
    // The layout label shows the sidebar's word for layout in lower case.
    forLayoutLabel->setStringValue(text::lower(local.localize("sidebarLayout")));
    statsTitle->setStringValue(local.localize("statsTitle"));
    statsSpeed->setStringValue(local.localize("statsSpeed"));
    statsTypos->setStringValue(local.localize("statsTypos"));
    statsRecentLessons->setStringValue(local.localize("statsRecentLessons"));
    // The language tabs are named in the interface language too, or an open screen reads
    // "für" before "German" until it is opened again; the language the learner is looking at
    // stays chosen. Layout tabs need nothing: their names are the same in every language.
    for (auto& tab : modelView->languages)
        if (const auto language = languageFromRawValue(tab.tag))
            tab.title = statsLanguageName(*language);
    showLanguageTabs();
    // setButtons rebuilt the segments, so the chosen language is marked again from the held value.
    languageSwitcher->selectTag(modelView->selectedLang.value());
}

bool WVStatisticsController::performKeyEquivalent(const KeyEvent& event) {
    // Without a close button the view has not loaded and the key is not handled.
    if (!closeButton) return false;
    KeyEvent key = event;
    // Keys are read by their place on the keyboard; what the desktop's layout calls the key
    // is not to be relied on, so Escape is recognised by its key code.
    if (key.keyCode == kEscapeKeyCode) key.characters = "\x1b";
    return closeButton->performKeyEquivalent(key);
}

void WVStatisticsController::showSettingsInForce() {
    // The tabs the learner chose stay; only what they show follows the settings.
    modelView->selectedLayout.setValue(modelView->selectedLayout.value());
}

// Both the button and Escape end here.
void WVStatisticsController::closePressed() { dismissController(); }

}  // namespace wv::screens
