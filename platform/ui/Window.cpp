#include "platform/ui/Window.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QBackingStore>
#include <QImage>
#include <QLayout>
#include <QWindow>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <cmath>

#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/MemoryWarmup.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/DestroyedWindowWatcher.h"
#include "platform/ui/Menu.h"
#include "platform/ui/QtConvert.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace wv {

namespace {
// How long the size must rest before a live resize counts as ended.
constexpr double kLiveResizeRest = 0.2;
// Longer: a window manager may take a moment before it resizes a window for full screen.
constexpr double kFullScreenRest = 0.5;
constexpr const char* kWindowProperty = "wvWindow";
std::optional<Size> availableScreenSizeForTesting;

// Qt gives a screen's room in points rounded to whole points: 1920 pixels at a scale of 1.9 come
// out as 1011 points, and a window that wide takes 1921 pixels, one more than the screen has.
// Qt keeps the screen's own pixels to itself, so they are taken as the fewest that round to
// `points` (the exact product where it is whole, as on a screen whose pixels the scale divides),
// and the room as the most whole points whose pixels, as Qt rounds a window's size, fit in them.
double wholePointsWithin(int points, double ratio) {
    if (points <= 0 || !(ratio > 0) || ratio == 1.0) return points;
    const double exact = points * ratio;
    double pixels = std::round(exact);
    if (std::abs(exact - pixels) > 1e-6) pixels = std::ceil((points - 0.5) * ratio - 1e-6);
    double fit = std::floor((pixels + 0.5) / ratio);
    while (fit > 0 && double(std::lround(fit * ratio)) > pixels) fit -= 1;
    return fit;
}
}  // namespace

class Window::Widget final : public QMainWindow {
public:
    explicit Widget(Window* owner) : owner_(owner) {}
    Window* owner_;
    // Qt makes a native window again when it next shows the widget.
    void forgetNativeWindow() { destroy(); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        if (owner_) owner_->prepareBackingStore();
        QMainWindow::resizeEvent(event);
        if (owner_) owner_->resized();
    }
    void showEvent(QShowEvent* event) override {
        QMainWindow::showEvent(event);
        if (owner_) {
            owner_->followScreenChanges();
            owner_->setNativeBackground();
        }
    }
    void closeEvent(QCloseEvent* event) override {
        if (owner_) {
            NotificationCenter::defaultCenter().post(kWindowWillCloseNotification, owner_);
            if (owner_->onWillClose) owner_->onWillClose();
        }
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override {
        // A press that no view took lands here: the window's background.
        if (owner_ && owner_->movableByBackground_ && event->button() == Qt::LeftButton && windowHandle()) {
            windowHandle()->startSystemMove();
            return;
        }
        QMainWindow::mousePressEvent(event);
    }
    void changeEvent(QEvent* event) override {
        QMainWindow::changeEvent(event);
        if (event->type() == QEvent::WindowStateChange && owner_) {
            const bool full = isFullScreen();
            if (full != wasFullScreen_) {
                wasFullScreen_ = full;
                NotificationCenter::defaultCenter().post(
                    full ? kWindowDidEnterFullScreenNotification : kWindowDidExitFullScreenNotification, owner_);
            }
        }
    }

private:
    bool wasFullScreen_ = false;
};

Window::Window(const Rect& contentRect) {
    DestroyedWindowWatcher::install();
    auto* widget = new Widget(this);
    widget_ = widget;
    widget->setProperty(kWindowProperty, QVariant::fromValue<void*>(this));
    widget->resize(int(std::lround(contentRect.width())), int(std::lround(contentRect.height())));
    setContentView(new View(Rect(0, 0, contentRect.width(), contentRect.height())));
    setBackgroundColor(background_);
}

Window::~Window() {
    if (auto* widget = static_cast<Widget*>(widget_.data())) {
        widget->owner_ = nullptr;
        delete widget;
    }
}

QMainWindow* Window::widget() const { return widget_.data(); }

View* Window::contentView() const { return widget_ ? dynamic_cast<View*>(widget_->centralWidget()) : nullptr; }

void Window::setContentView(View* view) {
    if (!widget_ || !view) return;
    view->removeFromSuperview();
    // A controller's view belongs to the controller: hand it back instead of deleting it.
    View* old = contentView();
    if (old && old != view) old->announceWindow(nullptr);
    if (old != view) view->announceWindow(this);
    if (old && old != view && old->viewController()) {
        widget_->takeCentralWidget();
        old->setProperty(kWindowProperty, QVariant());
        old->setParent(nullptr);
    }
    view->setProperty(kWindowProperty, QVariant::fromValue<void*>(this));
    widget_->setCentralWidget(view);  // deletes a previous content view of the window's own
    // The window's layout keeps the content at least this large, and so the window.
    view->setMinimumSize(int(std::ceil(contentMinSize_.width)),
                         int(std::ceil(contentMinSize_.height)));
    view->setFrame(Rect(0, 0, widget_->centralWidget()->width(), widget_->centralWidget()->height()));
}

Size Window::contentLayoutSize() const {
    if (!widget_) return {};
    // The window's layout would give the menu bar its height only as the window is shown.
    if (widget_->layout()) widget_->layout()->activate();
    const QWidget* content =
        widget_->centralWidget() ? widget_->centralWidget() : widget_.data();
    return Size{double(content->width()), double(content->height())};
}

double Window::backingScaleFactor() const { return widget_ ? widget_->devicePixelRatioF() : 1.0; }

Size Window::availableScreenSize() const {
    if (availableScreenSizeForTesting) return *availableScreenSizeForTesting;
    if (!widget_) return {};
    // Qt places a window with a parent over it, on its screen, when it first shows it.
    const QWidget* placed =
        widget_->isVisible() || !widget_->parentWidget() ? widget_.data() : widget_->parentWidget();
    QScreen* screen = placed->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    const QRect area = screen->availableGeometry();
    const double ratio = screen->devicePixelRatio();
    return Size{wholePointsWithin(area.width(), ratio), wholePointsWithin(area.height(), ratio)};
}

void Window::setAvailableScreenSizeForTesting(std::optional<Size> size) {
    availableScreenSizeForTesting = size;
}

bool Window::screensAreStandIns() {
    return !availableScreenSizeForTesting &&
           QGuiApplication::platformName() == QLatin1String("offscreen");
}

void Window::setContentViewController(std::shared_ptr<ViewController> controller) {
    contentController_ = std::move(controller);
    if (contentController_) {
        const QSize size = widget_->size();
        // Laid out now, the content is laid out at the size it is shown at before it enters the
        // window (and not again as the window is shown), and what it draws ahead for the window
        // is drawn at that size. A controller that makes its view at contentLayoutSize() has it
        // laid out once.
        const Size content = contentLayoutSize();
        View* view = contentController_->view();
        view->setFrame(Rect(0, 0, content.width, content.height));
        setContentView(view);
        widget_->resize(size);
    }
}

Rect Window::frame() const {
    if (!widget_) return {};
    const QRect g = widget_->frameGeometry();
    double screenHeight = g.height();
    if (auto* screen = widget_->screen()) screenHeight = screen->geometry().height();
    return Rect(g.x(), screenHeight - g.y() - g.height(), widget_->width(), widget_->height());
}

void Window::setContentMinSize(Size size) {
    contentMinSize_ = size;
    if (View* content = contentView())
        content->setMinimumSize(int(std::ceil(size.width)), int(std::ceil(size.height)));
}

void Window::setContentSize(Size size) {
    if (!widget_) return;
    const QSize pixels(int(std::lround(size.width)), int(std::lround(size.height)));
    if (resizable_)
        widget_->resize(pixels);
    else
        widget_->setFixedSize(pixels);
}

void Window::setResizable(bool resizable) {
    resizable_ = resizable;
    if (!widget_) return;
    // Qt hands the window manager the smallest and the largest size as hints; the same for
    // both is how a window says it has one size.
    if (!resizable) {
        widget_->setFixedSize(widget_->size());
    } else {
        widget_->setMinimumSize(0, 0);
        widget_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void Window::setTitle(const std::string& title) {
    if (widget_) widget_->setWindowTitle(toQString(title));
}

void Window::setBackgroundColor(const Color& color) {
    background_ = color;
    if (!widget_) return;
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Window, toQColor(color));
    widget_->setPalette(palette);
    widget_->setAutoFillBackground(true);
    setNativeBackground();
}

void Window::setNativeBackground() {
    // At a fractional scale the window manager may give the window a height in pixels that its
    // height in points does not reach (1002 pixels at 1.9 are 527 points, which take 1001.3):
    // Qt's picture of the window, as many pixels as the points take rounded, then ends a row
    // short, and the X server shows that row as it found it, black, under every paint. The
    // server fills it with the window's background instead. The X library is the one Qt's
    // platform plugin has loaded already (none on other platforms).
    if (!widget_ || !widget_->testAttribute(Qt::WA_WState_Created)) return;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    using Change = xcb_void_cookie_t (*)(xcb_connection_t*, xcb_window_t, uint32_t, const void*);
    static auto* change = [] {
        void* library = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
        return library ? reinterpret_cast<Change>(dlsym(library, "xcb_change_window_attributes"))
                       : nullptr;
    }();
    if (!change) return;
    const uint32_t pixel = toQColor(background_).rgb() & 0xffffffu;
    change(x11->connection(), xcb_window_t(widget_->winId()), XCB_CW_BACK_PIXEL, &pixel);
}

void Window::setMenu(Menu* menu) {
    if (!widget_ || !menu) return;
    QMenuBar* bar = widget_->menuBar();
    menu->attach(bar);
    bar->show();  // a bar made after the window was shown stays hidden, and so do its shortcuts
}

void Window::setParentWindow(Window* parent) {
    QWidget* owner = parent ? parent->widget() : nullptr;
    if (!widget_ || widget_->parentWidget() == owner) return;
    // A window with a parent widget is given that widget's window as its transient parent
    // when Qt makes its native window; but on X11 Qt tells the window manager so (the window's
    // WM_TRANSIENT_FOR) only for dialogs and other secondary kinds of window, never for a plain
    // one, which the window manager then places and stacks as a window of its own.
    const bool shown = widget_->isVisible();
    const Qt::WindowType kind = owner ? Qt::Dialog : Qt::Window;
    widget_->setParent(owner, (widget_->windowFlags() & ~Qt::WindowType_Mask) | kind);
    if (shown) widget_->show();
}

void Window::addKeyEquivalent(const std::string& key, std::function<void()> action) {
    if (!widget_) return;
    auto* equivalent = new QAction(widget_);
    equivalent->setShortcut(key == "\x1b" ? QKeySequence(Qt::Key_Escape)
                                          : QKeySequence("Ctrl+" + toQString(key).toUpper()));
    equivalent->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(equivalent, &QAction::triggered, widget_, [action = std::move(action)] {
        if (action) action();
    });
    widget_->addAction(equivalent);
}

void Window::makeFirstResponder(View* view) {
    if (!view) return;
    view->setAttribute(Qt::WA_InputMethodEnabled, false);
    view->setFocusPolicy(Qt::StrongFocus);
    view->setFocus(Qt::OtherFocusReason);
}

void Window::makeKeyAndOrderFront() {
    if (!widget_) return;
    widget_->show();
    widget_->raise();
    widget_->activateWindow();
}

void Window::orderFront() {
    if (!widget_) return;
    widget_->show();
    widget_->raise();
}

void Window::close() {
    if (widget_) widget_->close();
}

void Window::nativeWindowDestroyed() {
    auto* widget = static_cast<Widget*>(widget_.data());
    if (!widget) return;
    // Gone as a window the learner closes goes: its handlers run, a modal run of it ends, and
    // the program's other windows take input again.
    if (widget->isVisible()) widget->close();
    widget->forgetNativeWindow();
    backingStorePrepared_ = false;
}

bool Window::isVisible() const { return widget_ && widget_->isVisible(); }
bool Window::isKeyWindow() const { return widget_ && widget_->isActiveWindow(); }
bool Window::isFullScreen() const { return widget_ && widget_->isFullScreen(); }
std::uint64_t Window::styleMask() const { return isFullScreen() ? kFullScreenStyleMask : 0; }

void Window::toggleFullScreen() {
    if (!widget_) return;
    const bool entering = !widget_->isFullScreen();
    NotificationCenter::defaultCenter().post(
        entering ? kWindowWillEnterFullScreenNotification : kWindowWillExitFullScreenNotification, this);
    if (entering) {
        // Entering ends as a resize does once it rests, which is what takes away whatever stood
        // in for the content meanwhile. The window system may grant the state without a new
        // size (the window fills the screen already, or nothing manages windows), and then
        // only this rest ends it.
        inLiveResize_ = true;
        endLiveResizeAfterRest(kFullScreenRest);
        widget_->showFullScreen();
    } else {
        widget_->showNormal();
    }
}

void Window::resized() {
    if (View* content = contentView()) {
        const QSize size = content->size();
        if (!(content->frame().size == Size{double(size.width()), double(size.height())}))
            content->setFrame(Rect(0, 0, size.width(), size.height()));
    }
    if (!widget_ || !widget_->isVisible()) return;
    auto& center = NotificationCenter::defaultCenter();
    if (!inLiveResize_) {
        inLiveResize_ = true;
        center.post(kWindowWillStartLiveResizeNotification, this);
    }
    center.post(kWindowDidResizeNotification, this);
    if (onDidResize) onDidResize();
    endLiveResizeAfterRest(kLiveResizeRest);
}

void Window::followScreenChanges() {
    QWindow* handle = widget_ ? widget_->windowHandle() : nullptr;
    if (!handle || handle == followedHandle_) return;
    followedHandle_ = handle;
    pixelRatio_ = handle->devicePixelRatio();
    QObject::connect(handle, &QWindow::screenChanged, widget_, [this, handle](QScreen*) {
        if (followedHandle_ == handle) screenChanged();
    });
}

void Window::screenChanged() {
    QWindow* handle = followedHandle_;
    if (!widget_ || !handle) return;
    const qreal ratio = handle->devicePixelRatio();
    if (ratio == pixelRatio_) return;
    pixelRatio_ = ratio;
    // Qt keeps a window's size in pixels when it moves to a screen of another scale, and the
    // smallest and largest sizes the window manager holds stay in the old screen's pixels: on a
    // screen of a larger scale the window would be too small for its content, and the window
    // manager would keep it so. Asked for once more (Qt tells the window manager only sizes that
    // changed), they go out in the new screen's pixels; and the window takes back its size in
    // points, which its widget still has as the screen changes, before Qt hands it the new one.
    const QSize smallest = handle->minimumSize();
    handle->setMinimumSize(smallest.isEmpty() ? QSize(1, 1) : QSize(0, 0));
    handle->setMinimumSize(smallest);
    const Qt::WindowStates state = handle->windowStates();
    if (!(state & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        handle->resize(widget_->size());
}

void Window::endLiveResizeAfterRest(double seconds) {
    const unsigned long generation = ++resizeGeneration_;
    QPointer<QMainWindow> guard = widget_;
    MainQueue::shared().asyncAfter(seconds, [this, guard, generation] {
        if (guard && generation == resizeGeneration_) liveResizeRested();
    });
}

void Window::prepareBackingStore() {
    // Qt makes the window's picture when it first paints, and that paint then waits for the
    // kernel to back each of its pages: a few megabytes, the largest piece of fresh memory of
    // the start. Made as soon as the native window stands (its first resize comes from show(),
    // before the window is mapped), a thread of the pool has it backed while the views are laid
    // out. Qt's own resize at the paint then finds it at that size already.
    if (backingStorePrepared_ || !widget_ || !widget_->windowHandle()) return;
    QBackingStore* store = widget_->backingStore();
    if (!store) return;
    backingStorePrepared_ = true;
    if (store->size() != widget_->size()) store->resize(widget_->size());
    QPaintDevice* device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image) return;
    auto* picture = static_cast<QImage*>(device);
    void* pixels = const_cast<uchar*>(picture->constBits());
    const std::size_t bytes = std::size_t(picture->sizeInBytes());
    GlobalQueue::shared().async([pixels, bytes] { memory::backPages(pixels, bytes); });
}

void Window::liveResizeRested() {
    if (!inLiveResize_) return;
    inLiveResize_ = false;
    NotificationCenter::defaultCenter().post(kWindowDidEndLiveResizeNotification, this);
}

Window* Window::forWidget(const QWidget* widget) {
    // Asked at every frame a key is drawn in: a property is found by name through the whole
    // class chain of every widget on the way, a window's own widget by its type at the top.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w->isWindow())
            if (const auto* top = dynamic_cast<const Widget*>(w)) return top->owner_;
    // A content view not (or no longer) inside its window's widget.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kWindowProperty);
        if (v.isValid()) return static_cast<Window*>(v.value<void*>());
    }
    return nullptr;
}

Window* Window::forContentView(const View* view) {
    if (!view) return nullptr;
    const QVariant v = view->property(kWindowProperty);
    return v.isValid() ? static_cast<Window*>(v.value<void*>()) : nullptr;
}

}  // namespace wv
