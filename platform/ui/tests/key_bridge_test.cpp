#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QtTest/qtestkeyboard.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/EachTest.h"
#include "platform/ui/Application.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MenuItem.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/tests/OwnXServer.h"
#include "platform/ui/tests/TestApplication.h"

namespace wv {
namespace {

// XKB keycodes (evdev + 8) of the keys used here.
constexpr int kScanA = 38, kScanQ = 24, kScanLeftShift = 50, kScanRightShift = 62, kScanLeftAlt = 64,
              kScanRightAlt = 108, kScanCapsLock = 66, kScanLeftCtrl = 37, kScanRightCtrl = 105, kScanTab = 23,
              kScanDown = 116, kScanLeftSuper = 133;
constexpr quint32 kNativeShift = 0x1, kNativeLock = 0x2, kNativeControl = 0x4, kNativeAltGr = 0x80;

// A view that counts the keys Qt delivers to it; it takes them or lets them go to its parent.
class KeyCounter : public View {
public:
    explicit KeyCounter(bool accepts) : View(Rect(0, 0, 100, 100)), accepts_(accepts) {}
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        ++presses;
        if (accepts_)
            event->accept();
        else
            event->ignore();
    }

private:
    bool accepts_;
};

// Sends a key as the windowing system would: the shortcut map first, then the focus widget.
bool sendKey(QWidget* target, QEvent::Type type, int qtKey, Qt::KeyboardModifiers mods, int scanCode,
             quint32 nativeMods, const QString& text = {}) {
    QKeyEvent event(type, qtKey, mods, quint32(scanCode), 0, nativeMods, text);
    if (type == QEvent::KeyPress &&
        qt_sendShortcutOverrideEvent(target, event.timestamp(), qtKey, mods, text, false))
        return true;
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted();
}

class KeyBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::application();
        Application& app = Application::shared();
        token_ = app.addLocalMonitor(kKeyDownMask | kFlagsChangedMask, [this](const KeyEvent& e) -> std::optional<KeyEvent> {
            seen.push_back(e);
            if (consume && e.type == KeyEvent::Type::KeyDown && !(e.modifierFlags & 0x100000)) return std::nullopt;
            return e;
        });
        window = std::make_unique<Window>(Rect(0, 0, 300, 200));
        focused = new KeyCounter(true);
        window->contentView()->addSubview(focused);
        window->makeKeyAndOrderFront();
        window->makeFirstResponder(focused);
    }
    void TearDown() override {
        Application::shared().setLockStateForTesting(nullptr);
        Application::shared().removeMonitor(token_);
        window.reset();
        // A modifier a test left held is let go, as when the application loses the keyboard:
        // the next test starts with none.
        QEvent deactivated(QEvent::ApplicationDeactivate);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &deactivated);
    }

    std::vector<KeyEvent> seen;
    bool consume = false;
    std::unique_ptr<Window> window;
    KeyCounter* focused = nullptr;

private:
    Application::MonitorToken token_ = 0;
};

TEST_F(KeyBridgeTest, ModifierKeysBecomeFlagsWithTheirDeviceBits) {
    struct Case {
        int scan;
        int qtKey;
        quint32 native;
        std::uint16_t keyCode;
        std::uint64_t flagsDown;
    };
    const Case cases[] = {
        {kScanLeftShift, Qt::Key_Shift, 0, 56, 0x20002},
        {kScanRightShift, Qt::Key_Shift, 0, 60, 0x20004},
        {kScanLeftAlt, Qt::Key_Alt, 0, 58, 0x80020},
        {kScanRightAlt, Qt::Key_AltGr, 0, 61, 0x80040},
        {kScanLeftCtrl, Qt::Key_Control, 0, 55, 0x100008},   // Ctrl is Command, left device bit
        {kScanRightCtrl, Qt::Key_Control, 0, 54, 0x100010},  // and right
    };
    for (const Case& c : cases) {
        seen.clear();
        sendKey(focused, QEvent::KeyPress, c.qtKey, Qt::NoModifier, c.scan, c.native);
        sendKey(focused, QEvent::KeyRelease, c.qtKey, Qt::NoModifier, c.scan, c.native);
        ASSERT_EQ(seen.size(), 2u) << c.scan;
        EXPECT_EQ(seen[0].type, KeyEvent::Type::FlagsChanged);
        EXPECT_EQ(seen[0].keyCode, c.keyCode);
        EXPECT_EQ(seen[0].modifierFlags, c.flagsDown) << std::hex << seen[0].modifierFlags;
        EXPECT_EQ(seen[1].type, KeyEvent::Type::FlagsChanged);
        EXPECT_EQ(seen[1].modifierFlags, 0u) << "released";
    }
}

TEST_F(KeyBridgeTest, CapsLockFollowsTheNativeLockState) {
    sendKey(focused, QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier, kScanCapsLock, 0);
    sendKey(focused, QEvent::KeyRelease, Qt::Key_CapsLock, Qt::NoModifier, kScanCapsLock, kNativeLock);
    ASSERT_EQ(seen.size(), 1u) << "one flags change per toggle";
    EXPECT_EQ(seen[0].keyCode, 57);
    EXPECT_EQ(seen[0].modifierFlags, 0x10000u);
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, kNativeLock, "A");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].modifierFlags & 0x10000u, 0x10000u);
    // Switched off: the press still reports the lock set before it.
    sendKey(focused, QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier, kScanCapsLock, kNativeLock);
    sendKey(focused, QEvent::KeyRelease, Qt::Key_CapsLock, Qt::NoModifier, kScanCapsLock, kNativeLock);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].modifierFlags, 0u);
}

// The desktop may make the Caps Lock key something else (Control, Escape): pressing it then
// leaves the lock as the X server has it, and only a key that is Caps Lock switches it.
TEST_F(KeyBridgeTest, TheCapsLockKeyMadeAnotherKeyLeavesTheLockAsItIs) {
    struct Case {
        const char* name;
        int qtKey;
        bool lockBefore;
        bool lockAfter;
    };
    const Case cases[] = {
        {"Caps Lock, off", Qt::Key_CapsLock, false, true},
        {"Caps Lock, on", Qt::Key_CapsLock, true, false},
        {"made Control, off", Qt::Key_Control, false, false},
        {"made Control, on", Qt::Key_Control, true, true},
        {"made Escape, off", Qt::Key_Escape, false, false},
        {"made Escape, on", Qt::Key_Escape, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const quint32 before = c.lockBefore ? kNativeLock : 0;
        const quint32 after = c.lockAfter ? kNativeLock : 0;
        sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, before, "a");
        ASSERT_EQ(seen.back().modifierFlags, c.lockBefore ? 0x10000u : 0u);
        seen.clear();
        // A key's native state is the one before it; the release of a real Caps Lock shows the
        // lock still set whichever way it went.
        const Qt::KeyboardModifiers mods =
            c.qtKey == Qt::Key_Control ? Qt::ControlModifier : Qt::NoModifier;
        sendKey(focused, QEvent::KeyPress, c.qtKey, Qt::NoModifier, kScanCapsLock, before);
        sendKey(focused, QEvent::KeyRelease, c.qtKey, mods, kScanCapsLock,
                c.qtKey == Qt::Key_CapsLock ? kNativeLock : before);
        const std::uint64_t shown = seen.empty() ? (c.lockBefore ? 0x10000u : 0u)
                                                 : seen.back().modifierFlags;
        EXPECT_EQ(shown & 0x10000u, c.lockAfter ? 0x10000u : 0u)
            << "the keyboard shows the lock " << (shown & 0x10000u ? "on" : "off");
        sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, after, "a");
        EXPECT_EQ(seen.back().modifierFlags, c.lockAfter ? 0x10000u : 0u);
    }
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, 0, "a");  // off again
}

// The desktop may make a modifier key one that is no modifier (`ctrl:swapcaps` makes left Ctrl
// Caps Lock, `compose:ralt` right Alt Compose): held, it holds no modifier, or the keys typed
// with it would be Command shortcuts or go to another layer. Made Caps Lock, it switches the
// lock as the Caps Lock key does.
TEST_F(KeyBridgeTest, AModifierKeyTheDesktopMadeNoModifierHoldsNone) {
    struct Case {
        const char* name;
        int scan;
        int qtKey;  // what the desktop made the key
        bool lockBefore;
        bool lockAfter;
    };
    const Case cases[] = {
        {"left Ctrl made Caps Lock, off", kScanLeftCtrl, Qt::Key_CapsLock, false, true},
        {"left Ctrl made Caps Lock, on", kScanLeftCtrl, Qt::Key_CapsLock, true, false},
        {"left Ctrl made Escape", kScanLeftCtrl, Qt::Key_Escape, false, false},
        {"right Alt made Compose", kScanRightAlt, Qt::Key_Multi_key, false, false},
        {"right Ctrl made Compose", kScanRightCtrl, Qt::Key_Multi_key, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const quint32 before = c.lockBefore ? kNativeLock : 0;
        const quint32 after = c.lockAfter ? kNativeLock : 0;
        const std::uint64_t lockBefore = c.lockBefore ? 0x10000u : 0u,
                            lockAfter = c.lockAfter ? 0x10000u : 0u;
        sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, before, "a");
        ASSERT_EQ(seen.back().modifierFlags, lockBefore);
        seen.clear();
        sendKey(focused, QEvent::KeyPress, c.qtKey, Qt::NoModifier, c.scan, before);
        const std::uint64_t shown = seen.empty() ? lockBefore : seen.back().modifierFlags;
        EXPECT_EQ(shown, lockAfter) << "pressed: " << std::hex << shown;
        // Typed while it is held, a key comes with no modifier and the lock as the desktop has it.
        sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, after, "a");
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().type, KeyEvent::Type::KeyDown);
        EXPECT_EQ(seen.back().modifierFlags, lockAfter)
            << "typed: " << std::hex << seen.back().modifierFlags;
        // The release of a key made Caps Lock shows the lock still set, whichever way it went.
        sendKey(focused, QEvent::KeyRelease, c.qtKey, Qt::NoModifier, c.scan,
                c.qtKey == Qt::Key_CapsLock ? kNativeLock : after);
        EXPECT_EQ(seen.back().modifierFlags, lockAfter)
            << "let go: " << std::hex << seen.back().modifierFlags;
    }
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, 0, "a");  // off again
}

TEST_F(KeyBridgeTest, CharacterKeysCarryTheMacCodeAndHeldShift) {
    sendKey(focused, QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, kScanRightShift, 0);
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, kScanA, kNativeShift, "A");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].type, KeyEvent::Type::KeyDown);
    EXPECT_EQ(seen[1].keyCode, 0);
    EXPECT_EQ(seen[1].modifierFlags, 0x20004u);
    EXPECT_EQ(seen[1].characters, "A");
    EXPECT_EQ(seen[1].window, window.get());
}

TEST_F(KeyBridgeTest, ModifierReleasedElsewhereIsForgottenButAltGrIsKept) {
    sendKey(focused, QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, kScanLeftShift, 0);
    sendKey(focused, QEvent::KeyPress, Qt::Key_AltGr, Qt::ShiftModifier, kScanRightAlt, kNativeShift);
    // The Shift release went to another window; the next key comes without Shift.
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, 0, "a");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].modifierFlags, 0x80040u) << "Shift forgotten, right Option still held";
}

// A modifier down before the window had the keyboard (pressed in another window, held across a
// focus change) sent its press elsewhere; the key reports it held, and types on its layer with
// the left key of its kind shown held. The next key that no longer reports it lets it go.
TEST_F(KeyBridgeTest, AModifierHeldBeforeTheWindowHadTheKeyboardIsTakenUpFromTheKey) {
    struct Case {
        const char* name;
        Qt::KeyboardModifiers qtHeld;
        quint32 nativeHeld;
        std::uint64_t flagsHeld;
    };
    const Case cases[] = {
        {"Shift", Qt::ShiftModifier, kNativeShift, 0x20002},
        {"Alt", Qt::AltModifier, 0x8, 0x80020},
        {"Ctrl", Qt::ControlModifier, kNativeControl, 0x100008},
        {"Shift and Alt", Qt::ShiftModifier | Qt::AltModifier, kNativeShift | 0x8, 0xa0022},
        // Right Alt as AltGr gives Qt no Alt: the key carries the level-three shift's X
        // modifier, which Qt names only where the desktop binds that modifier to Mode_switch.
        {"AltGr", Qt::NoModifier, kNativeAltGr, 0x80040},
        {"AltGr Qt names", Qt::GroupSwitchModifier, 0, 0x80040},
        {"Shift and AltGr", Qt::ShiftModifier, kNativeShift | kNativeAltGr, 0xa0042},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        sendKey(focused, QEvent::KeyPress, Qt::Key_A, c.qtHeld, kScanA, c.nativeHeld, "A");
        sendKey(focused, QEvent::KeyRelease, Qt::Key_A, c.qtHeld, kScanA, c.nativeHeld, "A");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].type, KeyEvent::Type::KeyDown);
        EXPECT_EQ(seen[0].modifierFlags, c.flagsHeld) << std::hex << seen[0].modifierFlags;
        sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, 0, "a");
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].modifierFlags, 0u) << "let go: " << std::hex << seen[1].modifierFlags;
    }
}

// Which key of a taken-up modifier is down is not known: the release of either key of that
// modifier lets it go at once, and a modifier some held key gives already is not doubled.
TEST_F(KeyBridgeTest, ATakenUpModifierIsLetGoWithEitherOfItsKeys) {
    struct Case {
        const char* name;
        int scan;
        int qtKey;
        Qt::KeyboardModifiers qtHeld;
        quint32 nativeHeld = 0;
    };
    const Case cases[] = {
        {"left Shift", kScanLeftShift, Qt::Key_Shift, Qt::ShiftModifier},
        {"right Shift", kScanRightShift, Qt::Key_Shift, Qt::ShiftModifier},
        {"right Alt that is Alt", kScanRightAlt, Qt::Key_Alt, Qt::AltModifier},
        {"right Ctrl", kScanRightCtrl, Qt::Key_Control, Qt::ControlModifier},
        {"right Alt as AltGr", kScanRightAlt, Qt::Key_AltGr, Qt::NoModifier, kNativeAltGr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sendKey(focused, QEvent::KeyPress, Qt::Key_A, c.qtHeld, kScanA, c.nativeHeld, "A");
        ASSERT_NE(seen.back().modifierFlags, 0u);
        seen.clear();
        sendKey(focused, QEvent::KeyRelease, c.qtKey, c.qtHeld, c.scan, c.nativeHeld);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].type, KeyEvent::Type::FlagsChanged);
        EXPECT_EQ(seen[0].modifierFlags, 0u) << std::hex << seen[0].modifierFlags;
    }
    // Right Alt held as AltGr gives no Alt: its release leaves an Alt taken up held.
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::AltModifier, kScanA, 0, "a");
    sendKey(focused, QEvent::KeyPress, Qt::Key_AltGr, Qt::AltModifier, kScanRightAlt, 0);
    sendKey(focused, QEvent::KeyRelease, Qt::Key_AltGr, Qt::AltModifier, kScanRightAlt, 0);
    EXPECT_EQ(seen.back().modifierFlags, 0x80020u) << std::hex << seen.back().modifierFlags;
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, 0, "a");
    // Left Super made Alt is held here: the Alt a key reports is that one's.
    seen.clear();
    sendKey(focused, QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier, kScanLeftSuper, 0);
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::AltModifier, kScanA, 0, "a");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].modifierFlags, 0x40001u) << std::hex << seen[1].modifierFlags;
    sendKey(focused, QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier, kScanLeftSuper, 0);
    EXPECT_EQ(seen.back().modifierFlags, 0u);
}

// AltGr held here already gives the level-three shift a key reports, whichever key the desktop
// made AltGr: nothing more is taken up, and the next key without it keeps that key held. An
// AltGr taken up gives way to the Alt a later key reports instead.
TEST_F(KeyBridgeTest, AnAltGrTakenUpNeitherDoublesNorHidesAHeldOption) {
    struct Step {
        QEvent::Type type;
        int qtKey;
        int scan;
        Qt::KeyboardModifiers qtHeld;
        quint32 nativeHeld;
        std::uint64_t flags;  // after the step
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const QEvent::Type press = QEvent::KeyPress, release = QEvent::KeyRelease;
    const Case cases[] = {
        {"right Alt pressed here",
         {{press, Qt::Key_AltGr, kScanRightAlt, Qt::NoModifier, 0, 0x80040},
          {press, Qt::Key_A, kScanA, Qt::NoModifier, kNativeAltGr, 0x80040},
          {press, Qt::Key_A, kScanA, Qt::NoModifier, 0, 0x80040},
          {release, Qt::Key_AltGr, kScanRightAlt, Qt::NoModifier, kNativeAltGr, 0}}},
        {"left Alt the desktop made AltGr",
         {{press, Qt::Key_AltGr, kScanLeftAlt, Qt::NoModifier, 0, 0x80020},
          {press, Qt::Key_A, kScanA, Qt::NoModifier, kNativeAltGr, 0x80020},
          {release, Qt::Key_AltGr, kScanLeftAlt, Qt::NoModifier, kNativeAltGr, 0}}},
        {"Alt after AltGr let go elsewhere",
         {{press, Qt::Key_A, kScanA, Qt::NoModifier, kNativeAltGr, 0x80040},
          {press, Qt::Key_A, kScanA, Qt::AltModifier, 0x8, 0x80020},
          {press, Qt::Key_A, kScanA, Qt::NoModifier, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            seen.clear();
            sendKey(focused, step.type, step.qtKey, step.qtHeld, step.scan, step.nativeHeld,
                    step.qtKey == Qt::Key_A ? "a" : "");
            ASSERT_EQ(seen.size(), 1u) << "step " << i;
            EXPECT_EQ(seen[0].modifierFlags, step.flags)
                << "step " << i << ": " << std::hex << seen[0].modifierFlags;
        }
    }
}

// The desktop may lock Shift (`caps:shiftlock`): every key reports Shift, though its key was
// let go long ago, and the desktop types the Shift layer; so does the window, also after the
// learner pressed and let go a Shift key in it.
TEST_F(KeyBridgeTest, AShiftTheDesktopLocksTypesTheShiftLayer) {
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, kScanA, kNativeShift, "A");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].modifierFlags, 0x20002u) << std::hex << seen[0].modifierFlags;
    sendKey(focused, QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, kScanRightShift, kNativeShift);
    sendKey(focused, QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier, kScanRightShift, kNativeShift);
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, kScanA, kNativeShift, "A");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].type, KeyEvent::Type::KeyDown);
    EXPECT_EQ(seen[3].modifierFlags, 0x20002u) << std::hex << seen[3].modifierFlags;
    // Unlocked, the next key comes without Shift.
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, 0, "a");
    EXPECT_EQ(seen.back().modifierFlags, 0u);
}

// A menu open over the window takes the keyboard, yet a modifier let go in it is let go: kept
// held, it would keep the keyboard on its layer and type every key after the menu on it (right
// Option is never corrected by the next key). A modifier pressed in the menu is held after it.
TEST_F(KeyBridgeTest, ModifiersPressedAndLetGoWhileAMenuIsOpenAreFollowed) {
    struct Case {
        const char* name;
        int scan;
        int qtKey;
        Qt::KeyboardModifiers qtHeld;
        quint32 nativeHeld;
        std::uint64_t flagsHeld;
    };
    const Case cases[] = {
        {"right Alt", kScanRightAlt, Qt::Key_AltGr, Qt::NoModifier, kNativeAltGr, 0x80040},
        {"left Shift", kScanLeftShift, Qt::Key_Shift, Qt::ShiftModifier, kNativeShift, 0x20002},
        {"right Shift", kScanRightShift, Qt::Key_Shift, Qt::ShiftModifier, kNativeShift, 0x20004},
    };
    const auto openMenu = [&] {
        auto menu = std::make_unique<QMenu>(window->widget());
        menu->addAction("Item");
        menu->popup(QPoint(10, 10));
        return menu;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Held before the menu opens, let go in it.
        sendKey(focused, QEvent::KeyPress, c.qtKey, Qt::NoModifier, c.scan, 0);
        ASSERT_EQ(seen.back().modifierFlags, c.flagsHeld);
        auto menu = openMenu();
        ASSERT_EQ(QApplication::activePopupWidget(), menu.get());
        seen.clear();
        sendKey(menu.get(), QEvent::KeyRelease, c.qtKey, c.qtHeld, c.scan, c.nativeHeld);
        sendKey(menu.get(), QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, kScanDown, 0);
        menu->close();
        ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
        sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, 0, "a");
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().type, KeyEvent::Type::KeyDown);
        EXPECT_EQ(seen.back().modifierFlags, 0u) << "typed on the base layer: " << std::hex
                                                 << seen.back().modifierFlags;
        ASSERT_EQ(seen.size(), 2u)
            << "before it, the release alone reached the monitors, the menu's key not";
        EXPECT_EQ(seen[0].type, KeyEvent::Type::FlagsChanged);
        EXPECT_EQ(seen[0].modifierFlags, 0u) << "the keyboard left the layer as the key was let go";

        // Pressed in the menu, held after it.
        menu = openMenu();
        ASSERT_EQ(QApplication::activePopupWidget(), menu.get());
        sendKey(menu.get(), QEvent::KeyPress, c.qtKey, Qt::NoModifier, c.scan, 0);
        menu->close();
        seen.clear();
        sendKey(focused, QEvent::KeyPress, Qt::Key_A, c.qtHeld, kScanA, c.nativeHeld, "A");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].modifierFlags, c.flagsHeld) << std::hex << seen[0].modifierFlags;
        sendKey(focused, QEvent::KeyRelease, c.qtKey, c.qtHeld, c.scan, c.nativeHeld);
        ASSERT_EQ(seen.back().modifierFlags, 0u);
    }
}

// The desktop may make a modifier key another modifier (Alt and Super swapped, Ctrl and Alt
// swapped): the key stays held while Qt reports the modifier the desktop made it, and counts as
// let go elsewhere once Qt reports that one no longer. A key made one Qt reports no modifier
// for (Hyper, as AltGr) is not judged by the next key at all.
TEST_F(KeyBridgeTest, AModifierKeyTheDesktopMadeAnotherModifierStaysHeld) {
    struct Case {
        const char* name;
        int scan;
        int qtKey;  // what the desktop made the key
        Qt::KeyboardModifiers qtHeld;
        std::uint64_t flagsHeld;  // still those of the physical key
        bool judgedByTheNextKey;
    };
    const Case cases[] = {
        {"left Alt made Super", kScanLeftAlt, Qt::Key_Super_L, Qt::MetaModifier, 0x80020, true},
        {"left Super made Alt", kScanLeftSuper, Qt::Key_Alt, Qt::AltModifier, 0x40001, true},
        {"left Ctrl made Alt", kScanLeftCtrl, Qt::Key_Alt, Qt::AltModifier, 0x100008, true},
        {"left Alt made Ctrl", kScanLeftAlt, Qt::Key_Control, Qt::ControlModifier, 0x80020, true},
        {"right Alt made Alt", kScanRightAlt, Qt::Key_Alt, Qt::AltModifier, 0x80040, true},
        {"left Super made Hyper", kScanLeftSuper, Qt::Key_Hyper_L, Qt::NoModifier, 0x40001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        sendKey(focused, QEvent::KeyPress, c.qtKey, Qt::NoModifier, c.scan, 0);
        sendKey(focused, QEvent::KeyPress, Qt::Key_A, c.qtHeld, kScanA, 0, "a");
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].modifierFlags, c.flagsHeld) << std::hex << seen[1].modifierFlags;
        // Its release went to another window.
        sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, 0, "a");
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[2].modifierFlags, c.judgedByTheNextKey ? 0u : c.flagsHeld)
            << std::hex << seen[2].modifierFlags;
        sendKey(focused, QEvent::KeyRelease, c.qtKey, c.qtHeld, c.scan, 0);
    }
}

// Keys held as the application loses the keyboard are let go in another one; the monitors
// hear of it at once. Caps Lock is a lock, not a held key, and stays.
TEST_F(KeyBridgeTest, ModifiersHeldAsTheApplicationLosesTheKeyboardAreAnnouncedReleased) {
    sendKey(focused, QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier, kScanLeftAlt, kNativeLock);
    sendKey(focused, QEvent::KeyPress, Qt::Key_Shift, Qt::AltModifier, kScanLeftShift, kNativeLock);
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(seen[1].modifierFlags, 0x10000u | 0x20000u | 0x80000u | 0x2u | 0x20u);
    seen.clear();
    QEvent deactivated(QEvent::ApplicationDeactivate);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &deactivated);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, KeyEvent::Type::FlagsChanged);
    EXPECT_EQ(seen[0].modifierFlags, 0x10000u) << std::hex << seen[0].modifierFlags;
    QCoreApplication::sendEvent(QCoreApplication::instance(), &deactivated);
    EXPECT_EQ(seen.size(), 1u) << "nothing held, nothing to announce";
}

// The learner switched Caps Lock in another application: the keyboard comes back showing it
// before any key, as a Caps Lock press would have, both ways.
TEST_F(KeyBridgeTest, CapsLockSwitchedInAnotherApplicationIsAnnouncedAsTheKeyboardComesBack) {
    std::optional<bool> desktop;
    Application::shared().setLockStateForTesting([&] { return desktop; });
    QEvent deactivated(QEvent::ApplicationDeactivate), activated(QEvent::ApplicationActivate);
    const auto comeBack = [&] {
        QCoreApplication::sendEvent(QCoreApplication::instance(), &deactivated);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &activated);
    };
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, 0, "a");  // lock off
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        seen.clear();
        desktop = on;
        comeBack();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].type, KeyEvent::Type::FlagsChanged);
        EXPECT_EQ(seen[0].keyCode, 57) << "as the Caps Lock key gives it";
        EXPECT_EQ(seen[0].modifierFlags, on ? 0x10000u : 0u);
        comeBack();
        EXPECT_EQ(seen.size(), 1u) << "the lock as it was: nothing to announce";
        // The next key, with the same lock, changes nothing either.
        sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, on ? kNativeLock : 0,
                on ? "A" : "a");
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].modifierFlags, on ? 0x10000u : 0u);
    }
    // Where the lock cannot be read, what the last key told stays.
    sendKey(focused, QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier, kScanCapsLock, 0);
    seen.clear();
    desktop.reset();
    comeBack();
    EXPECT_TRUE(seen.empty());
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, 0, "a");  // off again
}

TEST_F(KeyBridgeTest, ConsumedKeyNeverReachesTheFocusedView) {
    consume = true;
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, 0, "a");
    EXPECT_EQ(focused->presses, 0);
    ASSERT_EQ(seen.size(), 1u);
    consume = false;
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, 0, "a");
    EXPECT_EQ(focused->presses, 1);
}

TEST_F(KeyBridgeTest, TabIsConsumedBeforeFocusMovesOn) {
    consume = true;
    sendKey(focused, QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, kScanTab, 0, "\t");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].keyCode, 48);
    EXPECT_EQ(window->widget()->focusWidget(), focused) << "focus did not move on";
    EXPECT_EQ(focused->presses, 0);
}

TEST_F(KeyBridgeTest, UnhandledKeyIsSeenOnceThoughEveryParentIsOfferedIt) {
    auto* outer = new KeyCounter(false);
    auto* inner = new KeyCounter(false);
    window->contentView()->addSubview(outer);
    outer->addSubview(inner);
    window->makeFirstResponder(inner);
    sendKey(inner, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, 0, "a");
    EXPECT_EQ(inner->presses, 1);
    EXPECT_EQ(outer->presses, 1) << "Qt offers the key to the parent";
    EXPECT_EQ(seen.size(), 1u) << "but the monitors see it once";
}

TEST_F(KeyBridgeTest, InputMethodsAreOffInTheTypingView) {
    EXPECT_FALSE(focused->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_FALSE(focused->inputMethodQuery(Qt::ImEnabled).toBool());
}

TEST_F(KeyBridgeTest, CtrlQStillReachesTheMenu) {
    consume = true;  // everything without Command is swallowed
    int quits = 0;
    Menu menu;
    auto app = std::make_shared<Menu>("Wovanu Typing");
    app->addItem(std::make_shared<MenuItem>("Quit", [&] { ++quits; }, "q"));
    auto top = std::make_shared<MenuItem>("Wovanu Typing");
    top->setSubmenu(app);
    menu.addItem(top);
    window->setMenu(&menu);
    QApplication::setActiveWindow(window->widget());

    sendKey(focused, QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, kScanLeftCtrl, 0);
    ASSERT_EQ(seen.back().modifierFlags, 0x100008u);
    sendKey(focused, QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, kScanQ, kNativeControl, "\x11");
    EXPECT_EQ(quits, 1);
    const int before = focused->presses;
    // A Command key that is no shortcut passes the monitor unchanged to the view.
    sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, kScanA, kNativeControl, "\x01");
    EXPECT_EQ(focused->presses, before + 1);
    EXPECT_EQ(seen.back().keyCode, 0);
    EXPECT_EQ(seen.back().modifierFlags & 0x100000u, 0x100000u);
}

// Run by the test below in a process of its own, on an X server of its own that no window of
// it has the keyboard of: the lock is switched as in another application, and the keyboard
// coming back reads it from the server.
TEST(KeyBridge, DISABLED_CapsLockSwitchedOnTheServer) {
    test::application();
    Application& app = Application::shared();
    std::vector<std::uint64_t> flags;
    const auto token =
        app.addLocalMonitor(kFlagsChangedMask, [&](const KeyEvent& e) -> std::optional<KeyEvent> {
            flags.push_back(e.modifierFlags);
            return e;
        });
    QEvent activated(QEvent::ApplicationActivate);
    for (int toggle = 0; toggle < 2; ++toggle) {
        ASSERT_EQ(std::system("xdotool key Caps_Lock"), 0) << "xdotool could not press Caps Lock";
        QCoreApplication::sendEvent(QCoreApplication::instance(), &activated);
    }
    app.removeMonitor(token);
    EXPECT_EQ(flags, (std::vector<std::uint64_t>{0x10000, 0}));
}

TEST(KeyBridge, CapsLockSwitchedElsewhereIsReadFromTheXServer) {
    test::OwnXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb could not be started";
    const auto run = test::runThisProgramAgain("KeyBridge.DISABLED_CapsLockSwitchedOnTheServer",
                                               "QT_QPA_PLATFORM=xcb DISPLAY=" + server.display());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// Run by the test below in a process of its own, on an X server of its own. Which X modifier
// AltGr sets is the server's to say: once it binds the level-three shift to Mod3 instead of
// Mod5, a key carrying Mod3 is typed with AltGr, and one carrying Mod5 is not.
TEST_F(KeyBridgeTest, DISABLED_AltGrIsTheModifierTheServerBindsTheLevelThreeShiftTo) {
    struct Case {
        const char* name;
        const char* remap;  // xmodmap's expressions, run before the window gets the keyboard
        quint32 nativeHeld;
        std::uint64_t flags;
    };
    constexpr quint32 kNativeMod3 = 0x20;
    const Case cases[] = {
        {"Mod5, as the server starts", nullptr, kNativeAltGr, 0x80040},
        {"Mod3 bound to nothing", nullptr, kNativeMod3, 0},
        {"Mod3, once the server binds it", "-e 'clear mod5' -e 'add mod3 = ISO_Level3_Shift'",
         kNativeMod3, 0x80040},
        {"Mod5, once the server binds Mod3", nullptr, kNativeAltGr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.remap)
            ASSERT_EQ(std::system((std::string("xmodmap ") + c.remap).c_str()), 0)
                << "xmodmap could not bind the level-three shift";
        QEvent activated(QEvent::ApplicationActivate);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &activated);
        seen.clear();
        sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, c.nativeHeld, "a");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].modifierFlags, c.flags) << std::hex << seen[0].modifierFlags;
        sendKey(focused, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, 0, "a");
        EXPECT_EQ(seen.back().modifierFlags, 0u) << std::hex << seen.back().modifierFlags;
    }
}

TEST(KeyBridge, AltGrIsReadFromTheXServer) {
    test::OwnXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb could not be started";
    const auto run = test::runThisProgramAgain(
        "KeyBridgeTest.DISABLED_AltGrIsTheModifierTheServerBindsTheLevelThreeShiftTo",
        "QT_QPA_PLATFORM=xcb DISPLAY=" + server.display());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace wv
