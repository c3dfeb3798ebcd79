#include "widgets/gauge_panel_fit.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>

namespace {

constexpr int kGap = 2;        // between the dial, the display and the LEDs side by side
constexpr int kLeastLed = 10;  // LEDs one under the other that would be smaller go side by side
constexpr int kLeastDial = 20;
constexpr int kRoomyDisplayWidth = 80;  // six digits 18 pixels tall: the dial may not take more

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

int GaugePanelFit::display_width(int height) const {
    if (below_.empty()) return 0;
    const QSize least = below_[0].widget->minimumSizeHint();
    const int row = qMin(below_[0].design.height(), height);
    return qBound(least.width(), least.width() * row / qMax(1, least.height()),
                  qMax(least.width(), kRoomyDisplayWidth));
}

int GaugePanelFit::column_led(int height) const {
    const int leds = int(below_.size()) - 1;
    if (leds <= 0) return 0;
    const int row = qMin(below_[0].design.height(), height);
    return qBound(1, (row - (leds - 1)) / leds, below_[1].design.width());
}

int GaugePanelFit::row_width(int height) const {
    return display_width(height) + kGap + column_led(height) + kGap;
}

void GaugePanelFit::fit() {
    const QSize panel = panel_->size();
    // One above the other: the dial as placed, shrunk by what the panel lacks in height and no
    // wider than the panel. Side by side: as tall as the panel, the display keeping its width.
    const int stacked_side = qMin(dial_.design.height() - missing_height(), panel.width());
    const int beside_side = qMin(panel.height(), panel.width() - kGap - row_width(panel.height()));
    if (stacked_side >= beside_side && stacked_side >= kLeastDial) {
        fit_stacked(stacked_side);
    } else if (beside_side >= kLeastDial) {
        fit_side_by_side(beside_side);
    } else {
        show_dial(false);
        place_row(QRect(kGap, 0, panel.width() - kGap, panel.height()));
    }
}

void GaugePanelFit::show_dial(bool shown) {
    dial_.widget->setVisible(shown);
    dial_led_.widget->setVisible(shown);
}

void GaugePanelFit::fit_stacked(int side) {
    show_dial(true);
    const QRect dial = dial_.design;
    const int width = panel_->width();
    const int left =
        width >= dial.width() ? dial.x() + (dial.width() - side) / 2 : (width - side) / 2;
    const QRect fitted(left, dial.y(), side, side);
    dial_.widget->setGeometry(fitted);

    place_dial_led(fitted);

    // The display and the LEDs as placed, as far up as the dial shrank, where the panel is wide
    // enough for them; otherwise across the panel's width.
    const int up = dial.height() - side;
    int right = 0;
    for (const Placed& placed : below_) right = qMax(right, placed.design.right() + 1);
    if (right <= width) {
        for (const Placed& placed : below_)
            placed.widget->setGeometry(placed.design.translated(0, -up));
    } else if (!below_.empty()) {
        const QRect display = below_[0].design.translated(0, -up);
        const QRect row(kGap, display.y(), width - kGap, display.height());
        // LEDs that would come out small beside the display go below it, side by side at the
        // right, where the panel has the height.
        const int leds = int(below_.size()) - 1;
        const int beside =
            qMin(column_led(row.height()),
                 row.width() - below_[0].widget->minimumSizeHint().width() - 2 * kGap);
        const int below = std::min({below_.size() > 1 ? below_[1].design.width() : 0,
                                    panel_->height() - row.bottom() - 1 - kGap,
                                    (row.width() - kGap - (leds - 1)) / qMax(1, leds)});
        if (leds > 0 && beside < kLeastLed && below > beside) {
            below_[0].widget->setGeometry(row.adjusted(0, 0, -kGap, 0));
            place_leds_across(row.right() + 1 - kGap - leds * below - (leds - 1),
                              row.bottom() + 1 + kGap, below);
        } else {
            place_row(row);
        }
    }
}

void GaugePanelFit::fit_side_by_side(int side) {
    show_dial(true);
    const int height = panel_->height();
    const QRect dial(0, (height - side) / 2, side, side);
    dial_.widget->setGeometry(dial);

    place_dial_led(dial);

    const int left = dial.right() + 1 + kGap;
    place_row(QRect(left, 0, panel_->width() - left, height));
}

void GaugePanelFit::place_dial_led(const QRect& dial) {
    // Its offset from the dial's corner and its size shrink with the dial, down to kLeastLed.
    const QRect design = dial_.design;
    const int side = dial.height();
    const int led = qMax(kLeastLed, dial_led_.design.width() * side / design.width());
    const QPoint offset = (dial_led_.design.topLeft() - design.topLeft()) * side / design.height();
    dial_led_.widget->setGeometry(QRect(dial.topLeft() + offset, QSize(led, led)));
}

void GaugePanelFit::place_row(const QRect& area) {
    if (below_.empty()) return;
    const int row = qMin(below_[0].design.height(), area.height());
    const int leds = int(below_.size()) - 1;
    // One under the other, or side by side where they come out larger that way and the display
    // keeps the width its digits need; no wider than the display's least width leaves them.
    const int least_display = below_[0].widget->minimumSizeHint().width();
    const int spare = area.width() - least_display - 2 * kGap;
    int led = qMin(column_led(area.height()), qMax(1, spare));
    bool side_by_side = false;
    if (leds > 1 && led < kLeastLed) {
        const int larger =
            qMin(row, (area.width() - display_width(row) - 2 * kGap - (leds - 1)) / leds);
        side_by_side = larger > led;
        if (side_by_side) led = qMin(larger, below_[1].design.width());
    }
    const int across = side_by_side ? leds * led + (leds - 1) : led;
    const int down = side_by_side ? led : leds * led + (leds - 1);
    const int led_left = area.right() + 1 - kGap - across;
    const int led_top = area.top() + (area.height() - down) / 2;
    if (side_by_side) {
        place_leds_across(led_left, led_top, led);
    } else {
        // One under the other, the upper limit's LED on top.
        for (int i = 0; i < leds; ++i)
            below_[std::size_t(i) + 1].widget->setGeometry(led_left, led_top + i * (led + 1), led,
                                                           led);
    }
    below_[0].widget->setGeometry(area.left(), area.top() + (area.height() - row) / 2,
                                  qMax(0, led_left - kGap - area.left()), row);
}

void GaugePanelFit::place_leds_across(int left, int top, int side) {
    // The lower limit's LED first, as low comes first on the dial.
    const int leds = int(below_.size()) - 1;
    for (int i = 0; i < leds; ++i) {
        below_[std::size_t(i) + 1].widget->setGeometry(left + (leds - 1 - i) * (side + 1), top,
                                                       side, side);
    }
}
