// Fits a panel's dial, the segment display below it and the LEDs beside the display into the
// panel's height. With room for the arrangement as placed, everything keeps its place and size.
// In a shorter panel the dial shrinks, square and on the same centre line, by as much as the panel
// lacks; the display and the LEDs beside it move up by as much, and the LED over the dial's
// upper-left corner keeps that corner. Once the dial would come out smaller that way than beside
// the display, the three go side by side across the panel's width, centred on its height: the
// dial as tall as the panel allows, the display (at most its placed height) and the column of
// the LEDs beside it (smaller LEDs where the panel is shorter than two); the LED over the dial's
// corner shrinks with the dial, so that the dial's face stays in sight.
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
    void fit_stacked(int lack);
    void fit_side_by_side(int side);

    QWidget* panel_;
    Placed dial_;
    Placed dial_led_;
    std::vector<Placed> below_;
    int design_height_ = 0;  // the bottom of the lowest widget below the dial
};
