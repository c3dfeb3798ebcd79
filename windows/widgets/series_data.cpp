#include "widgets/series_data.h"

#include <algorithm>
#include <cmath>

void TSeriesData::Add(double y, const QString& label) {
    if (FY.size() < kCapacity) {
        FY.push_back(y);
        FLabels.push_back(label);
    } else {
        FY[FHead] = y;
        FLabels[FHead] = label;
        FHead = (FHead + 1) % kCapacity;
    }
    ++FAdded;
}

void TSeriesData::WidenToValues(double& lo, double& hi) const {
    for (std::size_t i = 0; i < Count(); ++i) {
        lo = std::min(lo, YValue(i));
        hi = std::max(hi, YValue(i));
    }
}

QPolygonF SeriesLine(const TSeriesData& s, const TPlotMap& map) {
    QPolygonF line;
    const std::size_t n = s.Count();
    const QRectF& plot = map.plot;
    const auto px = [&](std::size_t i) {
        return plot.left() + (double(s.XValue(i)) - map.xlo) * map.xscale;
    };
    const auto py = [&](double y) { return plot.bottom() - (y - map.ylo) * map.yscale; };
    if (n <= std::size_t(2 * plot.width())) {
        line.reserve(qsizetype(n));
        for (std::size_t i = 0; i < n; ++i) line.append({px(i), py(s.YValue(i))});
        return line;
    }
    line.reserve(qsizetype(2 * plot.width() + 4));
    std::size_t i = 0;
    while (i < n) {
        const double column = std::floor(px(i));
        std::size_t lo = i, hi = i;
        for (++i; i < n && std::floor(px(i)) == column; ++i) {
            if (s.YValue(i) < s.YValue(lo)) lo = i;
            if (s.YValue(i) > s.YValue(hi)) hi = i;
        }
        const std::size_t first = std::min(lo, hi), second = std::max(lo, hi);
        line.append({column, py(s.YValue(first))});
        if (second != first) line.append({column, py(s.YValue(second))});
    }
    return line;
}
