#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/values/Color.h"
#include "platform/ui/values/Geometry.h"

class QMainWindow;
class QWidget;
class QWindow;

namespace wv {

class View;
class ViewController;
class Menu;

// Notifications a window posts on the default notification centre, with itself as sender.
inline constexpr const char* kWindowDidResizeNotification = "NSWindowDidResizeNotification";
inline constexpr const char* kWindowWillStartLiveResizeNotification = "NSWindowWillStartLiveResizeNotification";
inline constexpr const char* kWindowDidEndLiveResizeNotification = "NSWindowDidEndLiveResizeNotification";
inline constexpr const char* kWindowWillEnterFullScreenNotification = "NSWindowWillEnterFullScreenNotification";
inline constexpr const char* kWindowDidEnterFullScreenNotification = "NSWindowDidEnterFullScreenNotification";
inline constexpr const char* kWindowWillExitFullScreenNotification = "NSWindowWillExitFullScreenNotification";
inline constexpr const char* kWindowDidExitFullScreenNotification = "NSWindowDidExitFullScreenNotification";
inline constexpr const char* kWindowWillCloseNotification = "NSWindowWillCloseNotification";

// A top-level window with one content view that fills it. A run of resize steps counts as
// one live resize: it starts with the first step and ends once the size has rested for a
// moment, as dragging a window's edge would.
class Window {
public:
    static constexpr std::uint64_t kFullScreenStyleMask = 0x4000;

    explicit Window(const Rect& contentRect = Rect(0, 0, 1100, 620));
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    View* contentView() const;
    void setContentView(View* view);  // takes ownership
    ViewController* contentViewController() const { return contentController_.get(); }
    void setContentViewController(std::shared_ptr<ViewController> controller);

    Rect frame() const;  // size of the window; origin on the screen with y upward
    // The size the window gives its content view: its own, less its menu bar.
    Size contentLayoutSize() const;
    // Pixels per point of the screen the window is (or would be) shown on.
    double backingScaleFactor() const;
    // The part of the screen the window is on that windows may take, in points: the screen
    // less the panels the desktop keeps. A window not shown yet opens on its parent's screen,
    // or on the primary one. Empty where there is no screen.
    Size availableScreenSize() const;
    // While set, every window's screen offers this much (none: the real screens again).
    static void setAvailableScreenSizeForTesting(std::optional<Size> size);
    // Whether the screens are the offscreen platform's stand-ins, whose size is nothing a
    // window should fit (false while a test sets the room above).
    static bool screensAreStandIns();
    // What the window manager's title bar takes above a window, at most on the common desktops.
    static constexpr double kTitleBarAllowance = 40;
    // What the window manager's borders take beside a window, left and right together, at most
    // on the common desktops.
    static constexpr double kSideBordersAllowance = 10;
    void setContentSize(Size size);
    // A window that is not resizable keeps the size it is given (setContentSize still changes
    // it): the window manager offers the learner no edge to drag and no maximising, for content
    // laid out for one size only.
    void setResizable(bool resizable);
    bool isResizable() const { return resizable_; }
    // The smallest size the content may take; the window does not shrink below it.
    void setContentMinSize(Size size);
    Size contentMinSize() const { return contentMinSize_; }
    void setTitle(const std::string& title);
    Color backgroundColor() const { return background_; }
    void setBackgroundColor(const Color& color);
    // Remembered only: on Linux the window manager draws the title bar.
    void setTitlebarAppearsTransparent(bool transparent) { transparentTitlebar_ = transparent; }
    bool titlebarAppearsTransparent() const { return transparentTitlebar_; }
    // A press on the window's background that no view takes then moves the window.
    void setMovableByWindowBackground(bool movable) { movableByBackground_ = movable; }
    bool isMovableByWindowBackground() const { return movableByBackground_; }
    void setMenu(Menu* menu);  // shown as the window's menu bar; not owned
    // The window belongs to `parent` (none: to nobody): the window manager places it over its
    // parent and keeps it there, and it goes when its parent's window goes. Set before the
    // window is first shown.
    void setParentWindow(Window* parent);
    // Acts while this window is key: `key` is a character ("w") taken with Command (Ctrl, as
    // in the menus), or "\x1b" for Escape alone.
    void addKeyEquivalent(const std::string& key, std::function<void()> action);

    // Gives `view` the keyboard. Input methods stay off for it, so dead keys and composed
    // characters arrive as the raw key presses they are.
    void makeFirstResponder(View* view);
    void makeKeyAndOrderFront();
    void orderFront();
    void close();
    bool isVisible() const;
    bool isKeyWindow() const;
    std::uint64_t styleMask() const;
    bool isFullScreen() const;
    void toggleFullScreen();

    // The window's delegate, in callbacks.
    std::function<void()> onWillClose;
    std::function<void()> onDidResize;

    QMainWindow* widget() const;
    static Window* forContentView(const View* view);
    static Window* forWidget(const QWidget* widget);

private:
    class Widget;
    friend class Widget;
    friend class DestroyedWindowWatcher;
    // Another program destroyed the native window (see DestroyedWindowWatcher).
    void nativeWindowDestroyed();
    void resized();
    void liveResizeRested();
    // Ends the live resize `seconds` from now unless another resize comes first.
    void endLiveResizeAfterRest(double seconds);
    void prepareBackingStore();
    // Has the X server fill what Qt's picture of the window does not cover with its background.
    void setNativeBackground();
    // Watches the screen of the window's native window (made anew when the window gets a parent).
    void followScreenChanges();
    void screenChanged();

    QPointer<QMainWindow> widget_;
    QPointer<QWindow> followedHandle_;
    double pixelRatio_ = 1.0;
    std::shared_ptr<ViewController> contentController_;
    Color background_ = Color::rgb(0.93, 0.93, 0.93);
    Size contentMinSize_{0, 0};
    bool transparentTitlebar_ = false;
    bool resizable_ = true;
    bool movableByBackground_ = false;
    bool inLiveResize_ = false;
    bool backingStorePrepared_ = false;
    unsigned long resizeGeneration_ = 0;
};

}  // namespace wv
