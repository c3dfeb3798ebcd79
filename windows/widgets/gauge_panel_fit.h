// Fits a panel's dial, the segment display below it and the LEDs beside the display into the
// panel. With room for the arrangement as placed, everything keeps its place and size. The value
// on the display and the LEDs beside it stay in sight whole in any panel that can hold the
// display at its least size (minimumSizeHint) beside LEDs of a few pixels; the dial gives way:
// - in a panel shorter than the arrangement, the dial shrinks, square and on the same centre
//   line, by as much as the panel lacks, and the display and the LEDs move up by as much; in a
//   panel narrower than the dial, the dial shrinks to the panel's width and the display narrows,
//   the LEDs at its right;
// - once the dial would come out smaller that way than beside the display, the three go side by
//   side across the panel's width, centred on its height: the dial as tall as the panel allows
//   while the display keeps the width its digits need at that height;
// - a dial that would be smaller than 20 pixels goes, with the LED over its corner, and the
//   display and the LEDs take the whole panel.
// The display is at most its placed height; the LEDs beside it stand one under the other, or,
// where that would make them smaller than 10 pixels, side by side if the display keeps its
// width; in a narrow panel with height to spare they go below the display, side by side. The LED
// over the dial's corner shrinks with the dial, so that the dial's face stays in sight.
#pragma once

#include <QObject>
#include <QRect>
#include <initializer_list>
#include <vector>

class QWidget;

class GaugePanelFit : public QObject {
    Q_OBJECT

public:
    // Takes the current geometry of the widgets, all children of panel, as the arrangement
    // to keep when there is room; below is the display and then the LEDs beside it, top first.
    GaugePanelFit(QWidget* panel, QWidget* dial, QWidget* dial_led,
                  std::initializer_list<QWidget*> below);

    // How much height the panel lacks for the arrangement as placed; 0 when it has room.
    int missing_height() const;
    // The height of the arrangement as placed.
    int design_height() const { return design_height_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Placed {
        QWidget* widget;
        QRect design;
    };

    void fit();
    void fit_stacked(int side);
    void fit_side_by_side(int side);
    // The LED over the corner of the dial as placed at dial.
    void place_dial_led(const QRect& dial);
    // The display and the LEDs in area, the display at most its placed height and centred on
    // the area's height, the LEDs at the area's right.
    void place_row(const QRect& area);
    // The alarm LEDs side by side from (left, top), each side pixels square.
    void place_leds_across(int left, int top, int side);
    // The width the display needs for digits as tall as a display of that height draws them, up
    // to a width at which they read well.
    int display_width(int height) const;
    // The least width of the display and the LEDs one under the other at that height.
    int row_width(int height) const;
    // The LEDs' size one under the other beside a display of that height.
    int column_led(int height) const;
    void show_dial(bool shown);

    QWidget* panel_;
    Placed dial_;
    Placed dial_led_;
    std::vector<Placed> below_;
    int design_height_ = 0;  // the bottom of the lowest widget below the dial
};
