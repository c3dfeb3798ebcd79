// The points of one chart series, apart from any widget that draws them: y values whose x is
// the point's index in its series, each with a label. Only the last kCapacity points are held,
// in a ring, so that memory and the work of a paint stay flat however long the series runs.
#pragma once

#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

class SeriesData {
public:
    static constexpr std::size_t kCapacity = 4096;

    // Appends a point with the next index as x; beyond kCapacity the oldest point goes.
    void add(double y, const QString& label);

    // Points held (at most kCapacity) and points ever added.
    std::size_t count() const { return y_.size(); }
    std::uint64_t added() const { return added_; }
    // The held points, 0 the oldest: x, y and label.
    std::uint64_t x_value(std::size_t i) const { return added_ - y_.size() + i; }
    double y_value(std::size_t i) const { return y_[slot(i)]; }
    const QString& label(std::size_t i) const { return labels_[slot(i)]; }

    // Widens lo and hi to take in the y values held (a value that is not a number leaves them).
    void widen_to_values(double& lo, double& hi) const;

private:
    std::size_t slot(std::size_t i) const { return (head_ + i) % y_.size(); }

    std::vector<double> y_;
    std::vector<QString> labels_;
    std::size_t head_ = 0;  // slot of the oldest point once the ring is full
    std::uint64_t added_ = 0;
};

// From series coordinates to the pixels of a plot rectangle.
struct PlotMap {
    QRectF plot;
    double xlo, xscale;  // x at the left edge, pixels per unit of x
    double ylo, yscale;  // y at the bottom edge, pixels per unit of y
};

// The line of one series in pixels: every point while there are few per pixel column, else
// for each column the lowest and the highest value in it, in the order they came.
QPolygonF series_line(const SeriesData& data, const PlotMap& map);
