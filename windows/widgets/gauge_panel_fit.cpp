#include "widgets/gauge_panel_fit.h"

#include <QEvent>
#include <QWidget>

namespace {

constexpr int kGap = 2;                 // between the dial, the display and the LEDs side by side
constexpr int kLeastDisplayWidth = 80;  // six digits that still read at the display's height
constexpr int kLeastLed = 10;

}  // namespace

GaugePanelFit::GaugePanelFit(QWidget* panel, QWidget* dial, QWidget* dial_led,
                             std::initializer_list<QWidget*> below)
    : QObject(panel),
      panel_(panel),
      dial_{dial, dial->geometry()},
      dial_led_{dial_led, dial_led->geometry()} {
    for (QWidget* widget : below) {
        below_.push_back({widget, widget->geometry()});
        design_height_ = qMax(design_height_, widget->geometry().bottom() + 1);
    }
    panel->installEventFilter(this);
    fit();
}

bool GaugePanelFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_ && event->type() == QEvent::Resize) fit();
    return QObject::eventFilter(watched, event);
}

int GaugePanelFit::missing_height() const { return qMax(0, design_height_ - panel_->height()); }

void GaugePanelFit::fit() {
    const int lack = missing_height();
    const int stacked_side = dial_.design.height() - lack;
    const int led = below_.size() > 1 ? below_[1].design.width() : 0;
    const int beside_side =
        qMin(panel_->height(), panel_->width() - kLeastDisplayWidth - led - 2 * kGap);
    if (lack == 0 || stacked_side >= beside_side) {
        fit_stacked(qMin(lack, dial_.design.height()));
    } else {
        fit_side_by_side(qMax(0, beside_side));
    }
}

void GaugePanelFit::fit_stacked(int lack) {
    const QRect dial = dial_.design;
    const int side = dial.height() - lack;
    const QRect fitted(dial.x() + (dial.width() - side) / 2, dial.y(), side, side);
    dial_.widget->setGeometry(fitted);

    // The LED's offset from the dial's corner shrinks with the dial.
    const QPoint offset = dial_led_.design.topLeft() - dial.topLeft();
    const QPoint scaled(offset.x() * side / dial.height(), offset.y() * side / dial.height());
    dial_led_.widget->setGeometry(QRect(fitted.topLeft() + scaled, dial_led_.design.size()));

    for (const Placed& placed : below_)
        placed.widget->setGeometry(placed.design.translated(0, -lack));
}

void GaugePanelFit::fit_side_by_side(int side) {
    const int height = panel_->height();
    const QRect dial(0, (height - side) / 2, side, side);
    dial_.widget->setGeometry(dial);

    // Over the dial's corner, no larger than its share of the placed dial.
    const QRect design_dial = dial_.design;
    const int dial_led = qMax(kLeastLed, dial_led_.design.width() * side / design_dial.width());
    const QPoint offset =
        (dial_led_.design.topLeft() - design_dial.topLeft()) * side / design_dial.height();
    dial_led_.widget->setGeometry(QRect(dial.topLeft() + offset, QSize(dial_led, dial_led)));

    if (below_.empty()) return;
    const QRect design = below_[0].design;
    const int leds = int(below_.size()) - 1;
    const int placed_led = leds > 0 ? below_[1].design.width() : 0;
    const int led =
        leds > 0 ? qBound(qMin(kLeastLed, height), (height - (leds - 1)) / leds, placed_led) : 0;
    const int display_height = qMin(design.height(), height);
    const int display_left = dial.right() + 1 + kGap;
    const int led_left = panel_->width() - led - kGap;
    below_[0].widget->setGeometry(display_left, (height - display_height) / 2,
                                  qMax(0, led_left - kGap - display_left), display_height);
    // The LEDs one under the other, their column centred on the display's centre line.
    const int column = leds * led + (leds - 1);
    for (int i = 0; i < leds; ++i) {
        below_[std::size_t(i) + 1].widget->setGeometry(
            led_left, (height - column) / 2 + i * (led + 1), led, led);
    }
}
