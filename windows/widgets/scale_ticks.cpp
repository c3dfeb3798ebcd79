#include "widgets/scale_ticks.h"

#include <cmath>
#include <utility>

ScaleRange drawable_range(double lo, double hi) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {0.0, 1.0};
    if (lo > hi) std::swap(lo, hi);
    if (lo == hi) return {lo - 1.0, hi + 1.0};
    return {lo, hi};
}

double nice_step(double span, int max_intervals) {
    if (!(span > 0) || max_intervals < 1) return 1.0;
    const double raw = span / max_intervals;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (;;) {
        for (double m : {1.0, 2.0, 2.5, 5.0}) {
            if (m * power >= raw * (1 - 1e-9)) return m * power;
        }
        power *= 10;
    }
}

std::vector<double> ticks_of(ScaleRange range, double step) {
    std::vector<double> ticks;
    if (!(step > 0)) return ticks;
    const double first = std::ceil(range.lo / step - 1e-9);
    const double last = std::floor(range.hi / step + 1e-9);
    for (double k = first; k <= last && ticks.size() < 1000; ++k) ticks.push_back(k * step);
    return ticks;
}

QString tick_label(double value, double step) {
    int decimals = 0;
    while (decimals < 6 && std::abs(step * std::pow(10.0, decimals) -
                                    std::round(step * std::pow(10.0, decimals))) > 1e-6) {
        ++decimals;
    }
    QString text = QString::number(value, 'f', decimals);
    if (text.startsWith('-') && text.count('0') + text.count('.') == text.size() - 1) {
        text.remove(0, 1);
    }
    return text;
}
