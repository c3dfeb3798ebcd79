// Round tick positions and their labels for a scale: the gauge's dial and the chart's axis.
#pragma once

#include <QString>
#include <vector>

struct ScaleRange {
    double lo;
    double hi;
};

// A range that a scale can draw: lo and hi swapped when reversed, widened by one on either
// side when empty, 0 to 1 when either end is not a finite number.
ScaleRange drawable_range(double lo, double hi);

// The smallest step of 1, 2, 2.5 or 5 times a power of ten that cuts the span into at most
// max_intervals intervals.
double nice_step(double span, int max_intervals);

// The multiples of step within [lo, hi].
std::vector<double> ticks_of(ScaleRange range, double step);

// The value with as many decimals as the step needs ("2.5" for a step of 2.5, "40" for 10);
// never "-0".
QString tick_label(double value, double step);
