#include "platform/ui/PlayerView.h"

#include <QPointer>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/ImageScaling.h"

namespace wv {

PlayerView::PlayerView(const Rect& frame) : View(frame) {}

PlayerView::~PlayerView() {
    // The player may outlive the view in someone else's hands; it must not call back here.
    if (player_) player_->setFrameObserver(nullptr);
}

void PlayerView::setPlayer(std::shared_ptr<Player> player) {
    if (player_ == player) return;
    if (player_) player_->setFrameObserver(nullptr);
    player_ = std::move(player);
    pausedUnseen_ = false;
    if (player_) player_->setFrameObserver([this] { frameArrived(); });
    setNeedsDisplay();
}

void PlayerView::frameArrived() {
    if (!isOnScreen() && player_->isPlaying()) {
        player_->pause();
        pausedUnseen_ = true;
    }
    // Asked for also while unseen: a window exposed again repaints what is asked for, which
    // is how the view learns it is seen once more when no show event comes (a window the
    // windowing system unmapped without minimising it).
    setNeedsDisplay();
}

void PlayerView::showEvent(QShowEvent* event) {
    View::showEvent(event);
    resumeIfSeen();
}

void PlayerView::resumeIfSeen() {
    if (!pausedUnseen_ || !player_ || !isOnScreen()) return;
    pausedUnseen_ = false;
    player_->play();
}

void PlayerView::draw(QPainter& painter, const Rect&) {
    // Not from inside the paint: starting the stream again is no drawing.
    if (pausedUnseen_) {
        QPointer<PlayerView> self(this);
        MainQueue::shared().async([self] {
            if (self) self->resumeIfSeen();
        });
    }
    if (!player_ || player_->currentImage().isNull()) return;
    const QImage& frame = player_->currentImage();
    const Rect target = scaledImageRect(Size{double(frame.width()), double(frame.height())},
                                        bounds(), ImageScaling::ProportionallyUpOrDown);
    Graphics::upright(painter, target,
                      [&frame](QPainter& p, const QRectF& local) { p.drawImage(local, frame); });
}

}  // namespace wv
