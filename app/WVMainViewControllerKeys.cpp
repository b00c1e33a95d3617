// Key handling of the typing screen: the road of one key press from the key monitor into the
// line, the keys that steer the screen, the next-key hints, cloud settings and mouse clicks.
#include "app/WVKeyboardButton.h"
#include "app/WVKeyboardView.h"
#include "app/WVMainViewController.h"
#include "app/WVModifierButton.h"
#include "app/WVScreenControllers.h"
#include "engine/Model.h"
#include "languages/LangData.h"
#include "platform/foundation/Log.h"
#include "platform/keys/ScanCodeMap.h"
#include "platform/plist/Value.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "storage/Local.h"

namespace wv {

namespace {
constexpr std::uint64_t kCommandMask = 0x100000;
constexpr std::uint64_t kShiftMask = 0x20000;
constexpr std::uint64_t kCapsLockMask = 0x10000;
constexpr std::uint16_t kReturnCode = 36, kTabCode = 48, kDeleteCode = 51, kEscapeCode = 53;
}  // namespace

std::optional<KeyEvent> WVMainViewController::handleKeyDownEvent(const KeyEvent& event) {
    // A modifier let go while another window had the keyboard sends no flags change here; the
    // key says what is held now. Taken as a flags change first, it also sets the modifier
    // pictures, the captions and the layer the key types in.
    if (event.modifierFlags != viewModel.modifierFlagsChanged.value())
        viewModel.modifierFlagsChanged.onNext(event.modifierFlags);
    if (event.modifierFlags & kCommandMask) return event;
    Window* keyWindow = Application::shared().keyWindow();
    Window* ownWindow = view()->window();
    // Without a window manager no window is ever activated, yet the key still arrived at one
    // of ours: the window it was delivered to stands in for the key window then.
    if (!keyWindow) keyWindow = event.window;
    if ((!keyWindow && !ownWindow) || (keyWindow && ownWindow && keyWindow == ownWindow)) {
        processKeyEvent(event);
        return std::nullopt;
    }
    return event;
}

std::optional<KeyEvent> WVMainViewController::handleFlagsChanged(const KeyEvent& event) {
    viewModel.modifierFlagsChanged.onNext(event.modifierFlags);
    return event;
}

void WVMainViewController::processKeyEvent(const KeyEvent& event) {
    auto& cloudChanges = model().cloudKeyValue().didChange;
    if (!cloudChanges.isDisposed()) {
        cloudChanges.onCompleted();
        cloudChanges.dispose();
    }
    if (isSidebarOpened) {
        settingsController().dismissController();
        return;
    }
    if (isStatsOpened) {
        statisticsController().performKeyEquivalent(event);
        return;
    }
    if (event.keyCode == kTabCode) {
        if (WVKeyboardButton* tab = keyboard->tabKey()) tab->performKeyEquivalent(event);
        return;
    }
    if (event.keyCode == kEscapeCode) {
        Window* window = view()->window();
        if (window && (window->styleMask() & Window::kFullScreenStyleMask))
            window->toggleFullScreen();
        return;
    }
    // Key codes are positional; a layout drawn on an ISO keyboard has its own idea of key 50.
    const bool isoTable = currentLanguage().keys().layoutData().isIsoTable();
    processTypedKey(std::uint16_t(ScanCodeMap::forLayout(event.keyCode, isoTable)),
                    event.modifierFlags & kShiftMask, event.modifierFlags & kCapsLockMask);
}

bool WVMainViewController::processTypedKey(std::uint16_t keyCode, bool shift, bool capsLock) {
    WVTextLine& line = model().textLine();
    if (keyCode == kReturnCode) {
        // A line that left no record raised nothing (showTips says so too); asking would read
        // records not read yet, and wait for a file another program holds.
        if (isEnterHintShowing() && !model().stats().sessionSkipped &&
            model().learningAssist().isLevelRaised(currentLanguage())) {
            showTips();
            // Without a tip to replace it (automatic mode was turned off meanwhile) the Enter
            // tip would stay, and Return would never start the next line.
            if (!isEnterHintShowing()) return true;
        }
        newLine(line.isComplete() ? NewLineReason::OnLevelEnd : NewLineReason::OnRestart);
        return true;
    }
    if (line.isComplete()) return false;
    if (keyCode == kDeleteCode) {
        const bool moved = deleteLastCharacter();
        if (WVKeyboardButton* key = keyboard->deleteKey()) {
            key->isError = !moved;
            key->setAlternateImage(Image::named(moved ? "keyBorderCorrect" : "keyBorderError"));
        }
        return true;
    }

    LangData& language = currentLanguage();
    const bool option = viewModel.isOptionL || viewModel.isOptionR;
    const auto symbol = language.keys().symbolForKeyCode(keyCode, shift, capsLock, option);
    if (!symbol) return false;
    if (!line.typeCharacter(*symbol)) keyboard->flashKey(keyCode, true);
    followLineWithSpeedTimer();
    refreshLine();
    refreshTypingIndicators();
    return true;
}

bool WVMainViewController::deleteLastCharacter() {
    const bool moved = model().textLine().deleteBackward();
    refreshLine();
    return moved;
}

std::optional<int> WVMainViewController::nextKeyTarget(
    const std::optional<std::string>& character) {
    if (!character) return std::nullopt;
    const KeyMapBase& keys = currentLanguage().keys();
    const auto code = keys.keyCodeForSymbol(keys.lowercased(*character));
    if (!code) return std::nullopt;
    return keys.fingerForKeyCode(*code);
}

void WVMainViewController::highlightNextKey(const std::optional<std::string>& character) {
    const KeyMapBase& keys = currentLanguage().keys();
    std::optional<int> code;
    if (character) code = keys.keyCodeForSymbol(keys.lowercased(*character));
    if (!code) {
        // No hint (or hints turned off): every modifier a hint may have lit goes dark too.
        keyboard->clearKeyHints();
        keyboard->highlightedKey = nullptr;
        return;
    }
    keyboard->highlightKey(*code);
    const int zone = keys.fingerForKeyCode(*code);
    // The other hand holds the modifier: the left Shift for a key of the right hand.
    if (keys.isShiftSymbol(*character, *code))
        keyboard->showShiftKeys(zone > 3, zone < 4);
    else
        keyboard->showShiftKeys(false, false);
    if (keys.isAltSymbol(*character, *code))
        keyboard->showOptionKeys(zone > 3, zone < 4);
    else
        keyboard->showOptionKeys(false, false);
}

void WVMainViewController::applyCloudConfig(const std::vector<std::string>& changedKeys) {
    if (std::find(changedKeys.begin(), changedKeys.end(), "config") == changedKeys.end()) return;
    Log::print("WVCloudKeyValue: new config arrived");
    auto settings = model().cloudKeyValue().dictionaryForKey("config");
    if (!settings) return;
    // Each applied setting announces itself, and each announcement would save a half-applied
    // set (and offer it to the store as a change of this installation's): one save follows.
    Model& hub = model();
    const bool followedBefore = hub.config().sameLangOfUIAndTyping();
    const bool savingWasOff = hub.disableSaveUglyHack;
    hub.disableSaveUglyHack = true;
    hub.applyArrivedConfig(*settings);
    hub.disableSaveUglyHack = savingWasOff;
    hub.saveConfig();
    followInterfaceLanguageSetting(followedBefore);
    newLine(NewLineReason::OnFreshStart);
    updateSpeedCaption();
    updateModifierKeys();
    // The sidebar reads the settings only as it appears: left alone it would go on showing,
    // and acting on, those that were replaced.
    if (settingsController_ && settingsController_->isViewLoaded())
        settingsController_->showSettingsInForce();
    // The statistics screen works out its figures in the learner's unit only as a tab is chosen.
    if (statisticsController_ && statisticsController_->isViewLoaded())
        statisticsController_->showSettingsInForce();
    if (onCloudConfigApplied) onCloudConfigApplied();
}

void WVMainViewController::followInterfaceLanguageSetting(bool followedBefore) {
    // The learning language is applied before the switch that ties the interface to it, so a
    // change of that switch has not reached the interface yet. A start with these settings
    // would show the learning language's texts, or the system's.
    const bool follows = model().config().sameLangOfUIAndTyping();
    if (follows == followedBefore) return;
    if (follows)
        model().syncInterfaceLanguage();
    else
        Local::switchToSystemLanguage();
}

void WVMainViewController::mouseDown(const MouseEvent& event) {
    if (isSidebarOpened) {
        settingsController().dismissController();
        return;
    }
    if (event.clickCount == 2) {
        if (Window* window = view()->window()) window->toggleFullScreen();
    }
}

}  // namespace wv
