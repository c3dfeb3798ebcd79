// A seven-segment numeric display of a value held within its range, with two decimals: light
// green digits on a dark face, right-aligned in six places (more where the text needs them), a
// decimal point in the gap after its digit. The digits are as tall as the face allows, down to
// 8 pixels; their segments join below 16 pixels, so that small digits stay whole.
#pragma once

#include "widgets/gauge.h"

class TILSegmentGauge : public TILGauge {
    Q_OBJECT

public:
    explicit TILSegmentGauge(QWidget* parent = nullptr);

    // The text on the display.
    QString text() const;

    QSize sizeHint() const override { return {108, 40}; }
    // The smallest size at which the display draws its six places 8 pixels tall.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
