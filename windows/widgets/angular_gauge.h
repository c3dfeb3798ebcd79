// A round dial: a scale of 270 degrees from min (lower left) to max (lower right), labelled
// major ticks, minor ticks and a needle at the value.
#pragma once

#include "widgets/gauge.h"

class TILAngularGauge : public TILGauge {
    Q_OBJECT

public:
    explicit TILAngularGauge(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {160, 160}; }

protected:
    // Bezel, scale, labels and needle, each painted on its own about the dial's centre.
    void paintEvent(QPaintEvent* event) override;
};
