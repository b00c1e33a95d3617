/*
 * One measurer is installed for the whole process, behind a mutex, and each thread can put its own
 * in front of it with OnThisThread; current() looks at the thread's own measurer first.
 * QtTextMeasurer lays the text out with laidOutText and measures the lines with linesRect,
 * converting layout units to points by dividing by kTextLayoutScale.
 */
#include "platform/ui/TextMeasurer.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <mutex>

#include "platform/ui/TextDocument.h"

namespace wv {

namespace {
std::mutex measurerMutex;
// Made on the first call; callers hold measurerMutex while reading or replacing it.
std::shared_ptr<const TextMeasurer>& installed() {
    static std::shared_ptr<const TextMeasurer> measurer = std::make_shared<QtTextMeasurer>();
    return measurer;
}

// The extent of the laid-out lines; the document's own size would include the trailing
// line spacing and the full container width. Lines below `maxHeight` do not fit into the
// container and are left out, except the first.
Rect linesRect(const QTextDocument& document, double maxHeight = 1e18) {
    double left = 1e18, right = -1e18, top = 1e18, bottom = -1e18;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        const QPointF offset = document.documentLayout()->blockBoundingRect(block).topLeft();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const double lineBottom = offset.y() + line.y() + line.ascent() + line.descent();
            // The first line always counts, because bottom is still at its sentinel. A later line
            // whose bottom passes maxHeight plus half a point ends that block's lines; for
            // example, maxHeight 20 cuts at 20.5 points.
            if (bottom > -1e18 && lineBottom > (maxHeight + 0.5) * kTextLayoutScale) break;
            const QRectF r = line.naturalTextRect().translated(offset);
            left = std::min(left, r.left());
            right = std::max(right, r.right());
            top = std::min(top, offset.y() + line.y());
            bottom = std::max(bottom, offset.y() + line.y() + line.ascent() + line.descent());
        }
    }
    // Text with no lines measures as an empty rectangle.
    if (left > right) return Rect();
    left = std::max(0.0, left);
    top = std::max(0.0, top);
    const double k = 1.0 / kTextLayoutScale;
    return Rect(left * k, top * k, (right - left) * k, (bottom - top) * k);
}
}  // namespace

namespace {
thread_local const TextMeasurer* onThisThread = nullptr;
}  // namespace

const TextMeasurer& TextMeasurer::current() {
    if (onThisThread) return *onThisThread;
    std::lock_guard lock(measurerMutex);
    return *installed();
}

TextMeasurer::OnThisThread::OnThisThread(std::shared_ptr<const TextMeasurer> measurer)
    : measurer_(std::move(measurer)), previous_(onThisThread) {
    // A null measurer leaves whatever this thread already had; the destructor restores previous_
    // either way, so nested holders unwind in reverse order.
    if (measurer_) onThisThread = measurer_.get();
}

TextMeasurer::OnThisThread::~OnThisThread() { onThisThread = previous_; }

std::shared_ptr<const TextMeasurer> TextMeasurer::shared() {
    std::lock_guard lock(measurerMutex);
    return installed();
}

std::shared_ptr<const TextMeasurer> TextMeasurer::setCurrent(std::shared_ptr<const TextMeasurer> measurer) {
    std::lock_guard lock(measurerMutex);
    auto previous = installed();
    // Null installs a fresh default measurer.
    installed() = measurer ? std::move(measurer) : std::make_shared<QtTextMeasurer>();
    return previous;
}

Size QtTextMeasurer::size(const AttributedString& text) const {
    const auto document = laidOutText(text);
    const Rect r = linesRect(*document);
    // The size runs to maxX and maxY, so any left or top offset of the lines counts toward it.
    return {r.maxX(), r.maxY()};
}

Rect QtTextMeasurer::usedRect(const AttributedString& text, Size container) const {
    const auto document = laidOutText(text, container.width);
    return linesRect(*document, container.height);
}

}  // namespace wv
