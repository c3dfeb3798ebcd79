// A seven-segment numeric display of a value held within its range, with two decimals.
#pragma once

#include "widgets/gauge.h"

class QLCDNumber;

class TILSegmentGauge : public TILGauge {
    Q_OBJECT

public:
    explicit TILSegmentGauge(QWidget* parent = nullptr);

    // The text on the display.
    QString text() const;

    // The smallest size at which the display draws its six digits whole, 10 pixels tall; the
    // digits grow with the display's height as far as its width leaves room for six.
    QSize minimumSizeHint() const override;

protected:
    void changed() override;

private:
    QLCDNumber* FDigits;
};
