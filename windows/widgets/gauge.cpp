#include "widgets/gauge.h"

#include <cmath>

TILGauge::TILGauge(QWidget* parent) : QWidget(parent) {}

void TILGauge::setValue(double value) {
    if (std::isnan(value)) value = FMin;
    if (value > FMax) value = FMax;
    if (value < FMin) value = FMin;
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
    if (!(FMax > FMin)) return 0.0;
    const double f = (FValue - FMin) / (FMax - FMin);
    if (!(f >= 0)) return 0.0;
    return f > 1 ? 1.0 : f;
}

void TILGauge::changed() { update(); }
