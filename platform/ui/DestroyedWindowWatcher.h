#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <unordered_set>

namespace wv {

// Another X client may destroy a window of the program outright (`xdotool windowclose`, a
// kiosk or session tool) instead of asking it to close through the window manager. Qt is not
// told: the widget stays shown over a window that is gone, a modal run of it never ends, and
// showing it again maps nothing. The watcher hands such a window to its Window, which closes
// it as a window closed by the learner is closed and has it made anew at its next showing; it
// keeps to itself the errors the server answers to Qt's requests on the window that is gone.
// It reads X11 events only: on other window systems no other client can destroy the program's
// windows, and it does nothing. Main thread only.
class DestroyedWindowWatcher final : public QAbstractNativeEventFilter {
  public:
    // Installs the one watcher on the application (made already); later calls do nothing.
    static void install();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    DestroyedWindowWatcher() = default;

    // The X windows of the program that another client destroyed.
    std::unordered_set<std::uint32_t> gone_;
};

}  // namespace wv
