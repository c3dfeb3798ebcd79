#include "widgets/series_data.h"

#include <algorithm>
#include <cmath>

void SeriesData::add(double y, const QString& label) {
    if (y_.size() < kCapacity) {
        y_.push_back(y);
        labels_.push_back(label);
    } else {
        y_[head_] = y;
        labels_[head_] = label;
        head_ = (head_ + 1) % kCapacity;
    }
    ++added_;
}

void SeriesData::widen_to_values(double& lo, double& hi) const {
    for (std::size_t i = 0; i < count(); ++i) {
        lo = std::min(lo, y_value(i));
        hi = std::max(hi, y_value(i));
    }
}

QPolygonF series_line(const SeriesData& s, const PlotMap& map) {
    QPolygonF line;
    const std::size_t n = s.count();
    const QRectF& plot = map.plot;
    const auto px = [&](std::size_t i) {
        return plot.left() + (double(s.x_value(i)) - map.xlo) * map.xscale;
    };
    const auto py = [&](double y) { return plot.bottom() - (y - map.ylo) * map.yscale; };
    if (n <= std::size_t(2 * plot.width())) {
        line.reserve(qsizetype(n));
        for (std::size_t i = 0; i < n; ++i) line.append({px(i), py(s.y_value(i))});
        return line;
    }
    line.reserve(qsizetype(2 * plot.width() + 4));
    std::size_t i = 0;
    while (i < n) {
        const double column = std::floor(px(i));
        std::size_t lo = i, hi = i;
        for (++i; i < n && std::floor(px(i)) == column; ++i) {
            if (s.y_value(i) < s.y_value(lo)) lo = i;
            if (s.y_value(i) > s.y_value(hi)) hi = i;
        }
        const std::size_t first = std::min(lo, hi), second = std::max(lo, hi);
        line.append({column, py(s.y_value(first))});
        if (second != first) line.append({column, py(s.y_value(second))});
    }
    return line;
}
