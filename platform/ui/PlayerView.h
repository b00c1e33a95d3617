#pragma once

#include <memory>

#include "platform/ui/Player.h"
#include "platform/ui/View.h"

namespace wv {

// Shows the latest frame of a Player, scaled to fit its bounds and centred, with nothing
// behind it. It paints the frame itself rather than handing the window to a video surface,
// so alpha, hiding, moving and snapshots act on it as on any other view. While the view is not
// on screen (hidden, its window minimised or not exposed) its player waits where it stands:
// decoding frames nobody sees kept the main thread busy. It goes on once the view is shown or
// drawn again.
class PlayerView : public View {
  public:
    explicit PlayerView(const Rect& frame = {});
    ~PlayerView() override;

    const std::shared_ptr<Player>& player() const { return player_; }
    // Shows `player`'s frames from now on (none: shows nothing); the view keeps it alive.
    void setPlayer(std::shared_ptr<Player> player);

  protected:
    void draw(QPainter& painter, const Rect& dirtyRect) override;
    void showEvent(QShowEvent* event) override;

  private:
    void frameArrived();
    void resumeIfSeen();

    std::shared_ptr<Player> player_;
    // The view paused its player for being off screen (not the player's owner).
    bool pausedUnseen_ = false;
};

}  // namespace wv
