#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/KeyEvent.h"

class QKeyEvent;

namespace wv {

class Application;
class KeyTranslator;

// The one application-wide event filter that stands in for local event monitors: it turns
// each Qt key event into a KeyEvent (macOS key code and modifier flags), hands it to the
// application's monitors, and swallows the key when a monitor consumed it. Qt offers an
// unaccepted key to every parent widget in turn, and application filters see each offer; the
// bridge handles a key once, on its first offer.
class KeyEventBridge : public QObject {
public:
    // Turns a Qt key event into our terms, or nothing for a key the bridge ignores.
    using Translator = std::function<std::optional<KeyEvent>(const QKeyEvent&)>;

    // Whether the desktop's Caps Lock is on now; nothing where it cannot be read.
    using LockState = std::function<std::optional<bool>()>;

    explicit KeyEventBridge(Application& application);  // with a KeyTranslator
    ~KeyEventBridge() override;

    void setTranslator(Translator translator) { translator_ = std::move(translator); }
    // Where the lock state is read as the application gets the keyboard back; an empty one
    // reads the X server's (the default).
    void setLockState(LockState lockState);
    // Installs the filter on the running QApplication (done once it exists).
    void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // With `flagsOnly`, only a modifier's flags change reaches the monitors, and nothing is
    // consumed (the key goes to an open menu).
    bool handle(QObject* watched, QKeyEvent& event, bool flagsOnly = false);
    // Forgets the modifiers held as the application loses the keyboard and announces it.
    void releaseHeldModifiers();
    // Announces a Caps Lock switched while another application had the keyboard.
    void followLock();

    Application& application_;
    std::shared_ptr<KeyTranslator> keys_;
    Translator translator_;
    LockState lockState_;
    bool installed_ = false;
    // The key event last handled, to recognise the same event offered to a parent widget.
    const QEvent* lastEvent_ = nullptr;
    QPointer<QObject> lastReceiver_;
    quint32 lastScanCode_ = 0;
    std::uint64_t lastTimestamp_ = 0;
    int lastType_ = 0;
    bool lastConsumed_ = false;
};

}  // namespace wv
