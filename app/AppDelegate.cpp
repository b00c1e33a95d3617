/*
 * Implements the application delegate. It registers itself with LocalizedWindows when constructed
 * and builds the main menu, keeping raw pointers to items the menus own. It reacts to launch,
 * termination and cloud pushes. The launch steps run in order: applicationWillFinishLaunching
 * starts analytics before applicationDidFinishLaunching reads the model, hides the debug, update
 * and feedback items, and localizes the titles. Each interface-language action updates the config,
 * switches the localization, sets the check marks and posts the locale-change notification. A
 * small printer turns property-list values into log text for pushes.
 */
#include "app/AppDelegate.h"

#include "app/Analytics.h"
#include "app/MainStoryboard.h"
#include "engine/FakeStatistics.h"
#include "engine/Model.h"
#include "languages/LangData.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/plist/Value.h"
#include "platform/ui/Application.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MenuItem.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "storage/FS.h"
#include "storage/Local.h"
#include "storage/LocalizedWindows.h"

namespace wv {

namespace {

// Declared ahead because printedArray and printedValue call each other for nested arrays.
std::string printedValue(const plist::Value& value);

std::string printedArray(const plist::Array& array) {
    std::string out = "[";
    // The separator goes before every element but the first: an array of 1 and "a" prints [1,
    // "a"].
    for (size_t i = 0; i < array.size(); ++i) out += (i ? ", " : "") + printedValue(array[i]);
    return out + "]";
}

std::string printedValue(const plist::Value& value) {
    // The kinds are tried in order: string, bool, integer, double, array, dictionary. Any other
    // kind prints "<data>", and a bool prints as 1 or 0.
    if (auto* s = value.get<std::string>()) return "\"" + *s + "\"";
    if (auto* b = value.get<bool>()) return *b ? "1" : "0";
    if (auto* i = value.get<int64_t>()) return std::to_string(*i);
    // std::to_string prints six decimals, so 2.5 appears as 2.500000.
    if (auto* d = value.get<double>()) return std::to_string(*d);
    if (auto* a = value.get<plist::Array>()) return printedArray(*a);
    if (auto* dict = value.get<plist::Dictionary>()) return printedForm(*dict);
    return "<data>";
}

// The raw pointer is taken before the shared pointer moves into the menu. The menu then keeps the
// item alive, and the pointer is valid only while the menu holds it.
MenuItem* addItem(Menu& menu, std::shared_ptr<MenuItem> item) {
    MenuItem* raw = item.get();
    menu.addItem(std::move(item));
    return raw;
}

}  // namespace

std::string printedForm(const plist::Dictionary& dictionary) {
    // An empty dictionary prints "[:]", which tells it apart from an empty array's "[]".
    if (dictionary.empty()) return "[:]";
    std::string out = "[";
    bool first = true;
    for (const auto& [key, value] : dictionary) {
        // Entries follow the dictionary's iteration order: keys a→1 and b→true print as ["a": 1,
        // "b": 1].
        out += (first ? "\"" : ", \"") + key + "\": " + printedValue(value);
        first = false;
    }
    return out + "]";
}

AppDelegate::AppDelegate() { LocalizedWindows::shared().setApplicationDelegate(this); }

void AppDelegate::showAbout() {
    // The window is built only on the first call; later calls just raise it.
    if (!aboutWindow_) {
        auto controller = MainStoryboard::shared().instantiateController("aboutController");
        // Without the scene, no window is stored, so the next call tries again.
        if (!controller) return;
        View* content = controller->view();
        // The window takes the size of the content view's frame.
        auto window = std::make_unique<Window>(Rect(Point{0, 0}, content->frame().size));
        window->setTitle("Wovanu Typing");
        window->setResizable(false);  // the screen is laid out for its one size
        window->setTitlebarAppearsTransparent(true);
        window->setMovableByWindowBackground(true);
        window->setContentViewController(std::move(controller));
        window->setParentWindow(Application::shared().mainWindow());
        // The close handlers capture a raw pointer; they belong to the window itself, which
        // aboutWindow_ owns, so they cannot outlive it.
        Window* about = window.get();
        for (const char* key : {"\x1b", "w"})
            window->addKeyEquivalent(key, [about] { about->close(); });
        aboutWindow_ = std::move(window);
    }
    aboutWindow_->makeKeyAndOrderFront();
}

AppDelegate::~AppDelegate() {
    // The delegate is cleared only while it is still the registered one, so a delegate registered
    // later stays in place.
    if (LocalizedWindows::shared().applicationDelegate() == this)
        LocalizedWindows::shared().setApplicationDelegate(nullptr);
}

void AppDelegate::buildMainMenu(Menu& mainMenu) {
    auto appMenu = std::make_shared<Menu>("Wovanu Typing");
    menuItemAbout = addItem(*appMenu, std::make_shared<MenuItem>("About", [this] { showAbout(); }));
    appMenu->addItem(MenuItem::separator());

    auto languages = std::make_shared<Menu>("Interface language");
    menuItemLangSystem =
        addItem(*languages, std::make_shared<MenuItem>("System", [this] { setUILangSystem(); }));
    menuItemLangLearning = addItem(
        *languages, std::make_shared<MenuItem>("Learning", [this] { setUILangLearning(); }));
    auto languagesItem = std::make_shared<MenuItem>("Interface language");
    languagesItem->setSubmenu(languages);
    menuItemLangIterface = addItem(*appMenu, languagesItem);

    // The updater is kept alive by the item's action, which captures it.
    auto updater = std::make_shared<SUUpdater>();
    menuItemUpdates = addItem(*appMenu, std::make_shared<MenuItem>("Check for Updates", [updater] {
        updater->checkForUpdates();
    }));
    menuItemFeedback =
        addItem(*appMenu, std::make_shared<MenuItem>("Feedback", [this] { showFeedbackDialog(); }));
    menuItemBottomSeparator = addItem(*appMenu, MenuItem::separator());
    menuItemQuit = addItem(*appMenu, std::make_shared<MenuItem>(
                                         "Quit", [] { Application::shared().terminate(); }, "q"));
    auto appItem = std::make_shared<MenuItem>("Wovanu Typing");
    appItem->setSubmenu(appMenu);
    mainMenu.addItem(appItem);

    auto debug = std::make_shared<Menu>("Debug");
    debug->addItem(std::make_shared<MenuItem>("Test Crash", [this] { dbgTestCrash(); }));
    debug->addItem(std::make_shared<MenuItem>("Test Exception", [this] { dbgTestException(); }));
    debug->addItem(std::make_shared<MenuItem>("Print All Lesson Samples",
                                              [this] { dbgPrintAllLessonSample(); }));
    debug->addItem(std::make_shared<MenuItem>("Fake Statistics", [this] { fakeStatistics(); }));
    menuItemFakeFillText = addItem(*debug, std::make_shared<MenuItem>("Fake Fill Text"));
    menuItemDbgKeys = addItem(*debug, std::make_shared<MenuItem>("Debug Keys"));
    debug->addItem(std::make_shared<MenuItem>("Dump Unused Localisation Keys"));
    debug->addItem(std::make_shared<MenuItem>("Localisation Debug Keys"));
    debug->addItem(std::make_shared<MenuItem>("Delete Statistics"));
    auto debugItem = std::make_shared<MenuItem>("Debug");
    debugItem->setSubmenu(debug);
    menuItemDebug = addItem(mainMenu, debugItem);
}

void AppDelegate::applicationWillFinishLaunching() { Analytics::startAnalytics(); }

void AppDelegate::applicationDidFinishLaunching() {
    Log::print("file://" + FS::appSupportURL().string() + "/");
    // The debug menu is built but hidden at launch.
    if (menuItemDebug) menuItemDebug->setHidden(true);
    Model& hub = model();
    setLanguageCheckMarks(hub.config().sameLangOfUIAndTyping());
    // The update item, the feedback item and the separator below them are hidden together; null
    // checks cover a menu that was never built.
    for (MenuItem* item : {menuItemUpdates, menuItemFeedback, menuItemBottomSeparator})
        if (item) item->setHidden(true);
    localizeMenuItems();
}

void AppDelegate::applicationWillTerminate() {
    // The settings are saved before the waiting lines are stored and the SDK is told the
    // application is ending.
    model().saveConfig();
    // A line finished while another program held the statistics file has no next line to
    // go in ahead of.
    if (!model().stats().storeWaitingLessons())
        Log::system("Finished lines could not be written to the statistics file and are lost");
    Analytics::sdk()->applicationWillTerminate();
}

void AppDelegate::didReceiveRemoteNotification(const plist::Dictionary& userInfo) {
    Log::print("PUSH NOTIFICATION userInfo : " + printedForm(userInfo));
    // The payload is only logged; any push simply starts a fetch of cloud changes.
    model().cloud().fetchChanges();
}

void AppDelegate::setLanguageCheckMarks(bool followsLearningLanguage) {
    // Exactly one of the two items is checked, with state 1 meaning checked and 0 unchecked.
    if (menuItemLangSystem) menuItemLangSystem->setState(followsLearningLanguage ? 0 : 1);
    if (menuItemLangLearning) menuItemLangLearning->setState(followsLearningLanguage ? 1 : 0);
}

void AppDelegate::showInterfaceLanguageSetting() {
    setLanguageCheckMarks(model().config().sameLangOfUIAndTyping());
}

void AppDelegate::setUILangSystem() {
    Config& config = model().config();
    config.setSameLangOfUIAndTyping(false);
    // The settings change is announced before the localization switches and the locale
    // notification goes out.
    config.notifyChange(ConfigUpdate::Normal);
    Local::switchToSystemLanguage();
    setLanguageCheckMarks(false);
    NotificationCenter::defaultCenter().post(std::string(kCurrentLocaleDidChangeNotification));
}

void AppDelegate::setUILangLearning() {
    Config& config = model().config();
    config.setSameLangOfUIAndTyping(true);
    config.notifyChange(ConfigUpdate::Normal);
    // The interface language is set to the name of the configured learning language, then the open
    // windows are relocalized.
    Local::shared().setInterfaceLanguage(languageName(config.language()));
    Local::refreshLocalizedWindows();
    setLanguageCheckMarks(true);
    NotificationCenter::defaultCenter().post(std::string(kCurrentLocaleDidChangeNotification));
}

void AppDelegate::localizeMenuItems() {
    auto& local = Local::shared();
    // Each outlet is checked because buildMainMenu may not have run.
    if (menuItemAbout) menuItemAbout->setTitle(local.localize("menuAbout"));
    if (menuItemQuit) menuItemQuit->setTitle(local.localize("menuQuit"));
    if (menuItemLangIterface) menuItemLangIterface->setTitle(local.localize("menuLangInterface"));
    if (menuItemLangSystem) menuItemLangSystem->setTitle(local.localize("menuLangSystem"));
    if (menuItemLangLearning) menuItemLangLearning->setTitle(local.localize("menuLangLearning"));
}

void AppDelegate::showFeedbackDialog() { Log::print("Utils Stub: showFeedbackDialog()"); }

void AppDelegate::dbgTestCrash() {
    // This does nothing until the crash kit's self-test has been plugged in.
    if (crashKitCrash) crashKitCrash();
}

void AppDelegate::dbgTestException() {
    if (crashKitThrowException) crashKitThrowException();
}

void AppDelegate::dbgPrintAllLessonSample() {
    Model& hub = model();
    LangData& language = hub.langRoot().getLang(hub.config().language());
    // The difficulty is saved and restored, so printing samples leaves the user's lesson
    // unchanged. The loop covers difficulties 0 to 6 (lessons 1 to 7) at 20 lines each, 140 lines
    // in all.
    const int64_t saved = language.difficulty();
    for (int64_t difficulty = 0; difficulty <= 6; ++difficulty) {
        language.setDifficulty(difficulty);
        Log::print("Lesson #" + std::to_string(difficulty + 1));
        for (int i = 0; i < 20; ++i) {
            hub.textLine().generateNewLine(language, nullptr);
            Log::print(hub.textLine().text());
        }
    }
    language.setDifficulty(saved);
}

void AppDelegate::fakeStatistics() {
    Model& hub = model();
    // Statistics are generated for the language currently set in the config.
    generateFakeStatistics(hub.langRoot().getLang(hub.config().language()), hub.stats(), 50, true);
}

// This prints a log line only.
void SUUpdater::checkForUpdates() { Log::print("check for updates stub"); }

}  // namespace wv
