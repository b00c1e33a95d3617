/*
 * Slides a presented controller's view in from just beyond the right edge of the presenting view,
 * and back out past that edge on dismissal. Each direction runs one animation group and then a
 * completion. Presentation places the view off-edge and transparent, then slides it to x 0 while
 * fading it in. Dismissal slides it back out and then removes it from its superview. The
 * completions hold only guarded views and a weak controller, and they check whether the controller
 * is still or again presented, so a dismissal and presentation that overlap do not undo each
 * other.
 */
#include "app/SlideStatsPresentationAnimator.h"

#include <QPointer>

#include "platform/ui/AnimationContext.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace wv {

void SlideStatsPresentationAnimator::animatePresentation(ViewController& presented,
                                                         ViewController& from) {
    View* host = from.view();
    View* view = presented.view();
    if (!host || !view) return;
    QPointer<View> guardHost = host;
    QPointer<View> guard = view;
    // Weak so a pending completion does not keep the controller alive; shared_from_this needs
    // `presented` to be owned by a shared_ptr already.
    std::weak_ptr<ViewController> controller = presented.shared_from_this();
    AnimationContext::runGroup(
        [&](AnimationContext&) { placeBeyondRightEdge(*view, *host); },
        // Dismissed while it waited beyond the edge, it is not to slide in over the typing
        // screen (nor count as open) on its way out.
        [guardHost, guard, controller, opened = onOpenedChanged] {
            auto stillPresented = controller.lock();
            // Skips the slide when either view is gone, the view now sits under another superview,
            // or the controller is released or no longer presented.
            if (!guardHost || !guard || guard->superview() != guardHost || !stillPresented ||
                !stillPresented->presentingViewController())
                return;
            slideIn(*guard, opened);
        });
}

void SlideStatsPresentationAnimator::placeBeyondRightEdge(View& view, View& host) {
    const Rect b = host.bounds();
    host.addSubview(&view);
    view.animator().setAlphaValue(0.0);
    // Same size as the host, with its left edge on the host's right edge: host bounds (0, 0, 800,
    // 600) give a frame of (800, 0, 800, 600).
    view.setFrame(Rect(b.maxX(), b.y(), b.width(), b.height()));
    // Lets the view follow the host's size while it waits and after it has slid in.
    view.setAutoresizingMask(View::WidthSizable | View::HeightSizable);
}

void SlideStatsPresentationAnimator::slideIn(View& view, const OpenedChanged& openedChanged) {
    AnimationContext::runGroup([&](AnimationContext&) {
        view.animator().setAlphaValue(1.0);
        const Rect f = view.frame();
        // Only x moves, to 0; y and size are kept, and the view reports itself open from inside
        // the group, as the slide starts.
        view.animator().setFrame(Rect(0, f.y(), f.width(), f.height()));
        if (openedChanged) openedChanged(true);
    });
}

void SlideStatsPresentationAnimator::animateDismissal(ViewController& presented, ViewController&) {
    View* view = presented.view();
    if (!view) return;
    QPointer<View> guard = view;
    std::weak_ptr<ViewController> controller = presented.shared_from_this();
    AnimationContext::runGroup([&](AnimationContext&) { slideOut(*view); },
                               [guard, controller, opened = onOpenedChanged] {
                                   // Presented again while it slid out (the statistics button
                                   // right after Escape): the new presentation owns the view.
                                   auto presentedAgain = controller.lock();
                                   if (presentedAgain && presentedAgain->presentingViewController())
                                       return;
                                   if (guard) finishDismissal(*guard, opened);
                               });
}

void SlideStatsPresentationAnimator::slideOut(View& view) {
    // Kept fully opaque, so the view slides out without fading.
    view.animator().setAlphaValue(1.0);
    if (View* superview = view.superview()) {
        const Rect f = view.frame();
        // Ends one superview width to the right, at y 0; without a superview nothing moves.
        view.animator().setFrame(Rect(superview->bounds().maxX(), 0, f.width(), f.height()));
    }
}

void SlideStatsPresentationAnimator::finishDismissal(View& view,
                                                     const OpenedChanged& openedChanged) {
    // Removed before reporting closed, so a listener sees the view already detached.
    view.removeFromSuperview();
    if (openedChanged) openedChanged(false);
}

}  // namespace wv
