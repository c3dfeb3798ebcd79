// What the dial and the segment display share: a value held within a range. The value is
// held within the range in force when it is set; a range set later does not move it. A
// reversed or empty range holds nothing back: the value is kept as set, and the dial reads the
// range in ascending order, its needle pinned at the end the value passed.
#pragma once

#include <QWidget>

class TILGauge : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double min READ min WRITE setMin)
    Q_PROPERTY(double max READ max WRITE setMax)

public:
    explicit TILGauge(QWidget* parent = nullptr);

    double value() const { return FValue; }
    double min() const { return FMin; }
    double max() const { return FMax; }
    // Above the maximum shows the maximum, below the minimum the minimum, while the maximum is
    // above the minimum; otherwise the value as set. Not a number shows the minimum.
    void setValue(double value);
    void setMin(double min);
    void setMax(double max);

    // Where the value lies in the range as a scale draws it (drawable_range: ascending, an
    // empty one widened), from 0 to 1; beyond an end, that end.
    double fraction() const;

protected:
    // After every change of value or range; repaints by default.
    virtual void changed();

private:
    double FValue = 0.0;
    double FMin = 0.0;
    double FMax = 100.0;
};
