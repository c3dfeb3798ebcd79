#include "widgets/gauge.h"

#include <algorithm>
#include <cmath>

#include "widgets/scale_ticks.h"

TILGauge::TILGauge(QWidget* parent) : QWidget(parent) {}

void TILGauge::setValue(double value) {
    if (std::isnan(value)) value = FMin;
    if (FMax > FMin) value = std::clamp(value, FMin, FMax);
    FValue = value;
    changed();
}

void TILGauge::setMin(double min) {
    FMin = min;
    changed();
}

void TILGauge::setMax(double max) {
    FMax = max;
    changed();
}

double TILGauge::fraction() const {
    const ScaleRange range = drawable_range(FMin, FMax);
    const double f = (FValue - range.lo) / (range.hi - range.lo);
    if (!(f >= 0)) return 0.0;
    return f > 1 ? 1.0 : f;
}

void TILGauge::changed() { update(); }
