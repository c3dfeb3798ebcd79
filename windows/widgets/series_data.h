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

class TSeriesData {
public:
    static constexpr std::size_t kCapacity = 4096;

    // Appends a point with the next index as x; beyond kCapacity the oldest point goes.
    void Add(double y, const QString& label);

    // Points held (at most kCapacity) and points ever added.
    std::size_t Count() const { return FY.size(); }
    std::uint64_t Added() const { return FAdded; }
    // The held points, 0 the oldest: x, y and label.
    std::uint64_t XValue(std::size_t i) const { return FAdded - FY.size() + i; }
    double YValue(std::size_t i) const { return FY[Slot(i)]; }
    const QString& Label(std::size_t i) const { return FLabels[Slot(i)]; }

    // Widens lo and hi to take in the y values held (a value that is not a number leaves them).
    void WidenToValues(double& lo, double& hi) const;

private:
    std::size_t Slot(std::size_t i) const { return (FHead + i) % FY.size(); }

    std::vector<double> FY;
    std::vector<QString> FLabels;
    std::size_t FHead = 0;  // slot of the oldest point once the ring is full
    std::uint64_t FAdded = 0;
};

// From series coordinates to the pixels of a plot rectangle.
struct TPlotMap {
    QRectF plot;
    double xlo, xscale;  // x at the left edge, pixels per unit of x
    double ylo, yscale;  // y at the bottom edge, pixels per unit of y
};

// The line of one series in pixels: every point while there are few per pixel column, else
// for each column the lowest and the highest value in it, in the order they came.
QPolygonF SeriesLine(const TSeriesData& data, const TPlotMap& map);
