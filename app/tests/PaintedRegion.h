#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

namespace wv::test {

// Where the paint events of `reference`'s window fall while it lives, in `reference`'s
// coordinates: what the window drew again, whichever of its widgets Qt handed the paint to.
class PaintedRegion : public QObject {
  public:
    explicit PaintedRegion(QWidget* reference) : reference_(reference) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaintedRegion() override { QCoreApplication::instance()->removeEventFilter(this); }
    QRegion painted;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            QWidget* window = reference_->window();
            if (widget->window() == window)
                painted += static_cast<QPaintEvent*>(event)->region().translated(
                    widget->mapTo(window, QPoint(0, 0)) - reference_->mapTo(window, QPoint(0, 0)));
        }
        return false;
    }

  private:
    QWidget* reference_;
};

}  // namespace wv::test
