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

protected:
    void changed() override;

private:
    QLCDNumber* FDigits;
};
