#pragma once

#include <QRegion>
#include <optional>

#include "platform/ui/Image.h"
#include "platform/ui/ImageScaling.h"
#include "platform/ui/View.h"

namespace wv {

// Shows one picture, centred and scaled as its scaling says.
class ImageView : public View {
  public:
    explicit ImageView(const Rect& frame = {}, ImagePtr image = nullptr);

    ImagePtr image() const { return image_; }
    void setImage(ImagePtr image);
    ImageScaling imageScaling() const { return scaling_; }
    void setImageScaling(ImageScaling scaling);
    // Where the picture has pixels now, in the view's coordinates (empty: nowhere).
    Rect drawnRect() const { return drawnRect(image_.get()); }
    // Where `image` would have pixels if the view showed it now.
    Rect drawnRect(const Image* image) const;
    // The same in the view's own pixels (y downward), kept closer for a picture that knows its
    // outline: bands a few rows high, each as wide as the outline is within it.
    QRegion drawnRegion(const Image* image) const;

  protected:
    void draw(QPainter& painter, const Rect& dirtyRect) override;
    void paintEvent(QPaintEvent* event) override;
    void viewWillMoveToWindow(Window* newWindow) override;
    void frameSizeChanged(Size oldSize) override;

  private:
    // Until its first paint, tells the picture the size it will be drawn at in `window`.
    void prepareImage(Window* window);
    // drawnRegion of the picture shown, kept for the paints that only touch the view: a finger
    // over the next key is handed a paint at every frame of its pulse.
    const QRegion& shownRegion();
    ImagePtr image_;
    ImageScaling scaling_ = ImageScaling::ProportionallyDown;
    bool painted_ = false;
    struct ShownRegion {
        ImagePtr image;  // held: a picture made at a freed one's address is another
        Size size;
        bool flipped = false;
        ImageScaling scaling = ImageScaling::ProportionallyDown;
        QRegion region;
    };
    std::optional<ShownRegion> shownRegion_;
};

}  // namespace wv
