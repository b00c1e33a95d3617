/*
 * The clip view fills the scroll view, and the document sits inside it at a negative origin, so
 * the visible rectangle's origin is the document's frame origin negated. scrollToPoint is the one
 * place that moves the document, and it keeps the origin within the document's extent.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>

namespace wv {

ScrollView::ScrollView(const Rect& frame) : View(frame) {
    clip_ = new View(bounds());
    clip_->setAutoresizingMask(WidthSizable | HeightSizable);
    addSubview(clip_);
}

void ScrollView::setDocumentView(View* view) {
    if (document_ == view) return;
    // The previous document view is deleted even when the new one is null.
    delete document_;
    document_ = view;
    if (!view) return;
    clip_->setFlipped(view->isFlipped());
    clip_->addSubview(view);
    scrollToPoint(Point{0, 0});
}

Rect ScrollView::documentVisibleRect() const {
    const Size clip = clip_->frame().size;
    if (!document_) return Rect(Point{0, 0}, clip);
    return Rect(-document_->frame().x(), -document_->frame().y(), clip.width, clip.height);
}

void ScrollView::scrollToPoint(Point origin) {
    if (!document_) return;
    const Size clip = clip_->frame().size, doc = document_->frame().size;
    // For a document 500 wide in a clip 200 wide, x stays within 0 to 300; a document narrower
    // than the clip always sits at 0.
    origin.x = std::clamp(origin.x, 0.0, std::max(0.0, doc.width - clip.width));
    origin.y = std::clamp(origin.y, 0.0, std::max(0.0, doc.height - clip.height));
    document_->setFrameOrigin(Point{-origin.x, -origin.y});
}

ScrollView* ScrollView::enclosing(const View* view) {
    for (View* v = view ? view->superview() : nullptr; v; v = v->superview())
        if (auto* scroll = dynamic_cast<ScrollView*>(v)) return scroll;
    return nullptr;
}

void ScrollView::scrollWheel(const MouseEvent& event) {
    const Rect visible = documentVisibleRect();
    const double unit = event.hasPreciseScrollingDeltas ? 1.0 : lineScroll;
    const double dx = event.scrollingDeltaX * unit, dy = event.scrollingDeltaY * unit;
    // The vertical delta's sign follows the clip's flippedness, which setDocumentView copied from
    // the document.
    scrollToPoint(Point{visible.x() - dx, visible.y() + (clip_->isFlipped() ? -dy : dy)});
}

void ScrollView::frameSizeChanged(Size) {
    // Clamping the current origin again keeps a grown clip from showing past the document's end.
    if (document_) scrollToPoint(documentVisibleRect().origin);
}

}  // namespace wv
