// A fast line chart: series of y values whose x is the point's index in its series, a left
// axis with a fixed or automatic range, a bottom axis that spans the points held and shows
// the first series' labels turned 90 degrees. A short chart draws its lines without the labels.
//
// Each series' points are a SeriesData, which holds the last points only; a paint draws at
// most one min/max pair per pixel column. Adding a point schedules a repaint (update()), which
// Qt coalesces.
#pragma once

#include <QPen>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "widgets/scale_ticks.h"
#include "widgets/series_data.h"

class TChart;

// A series as the chart shows it: its title, its pen and its points.
class TFastLineSeries {
public:
    TFastLineSeries(TChart* chart, const QString& title, const QPen& pen);

    QString title() const { return FTitle; }
    QPen pen() const { return FPen; }

    // Appends a point with the next index as x (SeriesData::add) and schedules a repaint of
    // the chart.
    void AddY(double y, const QString& label = QString());

    const SeriesData& data() const { return FData; }

private:
    TChart* FChart;
    QString FTitle;
    QPen FPen;
    SeriesData FData;
};

class TChartAxis {
public:
    explicit TChartAxis(TChart* chart) : FChart(chart) {}

    bool automatic() const { return FAutomatic; }
    double minimum() const { return FMinimum; }
    double maximum() const { return FMaximum; }
    // Automatic: the axis spans the y values held; otherwise minimum to maximum.
    void setAutomatic(bool automatic);
    void setMinimum(double minimum);
    void setMaximum(double maximum);

private:
    TChart* FChart;
    bool FAutomatic = true;
    double FMinimum = 0.0;
    double FMaximum = 100.0;
};

class TChart : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool leftAxisAutomatic READ leftAxisAutomatic WRITE setLeftAxisAutomatic)
    Q_PROPERTY(double leftAxisMinimum READ leftAxisMinimum WRITE setLeftAxisMinimum)
    Q_PROPERTY(double leftAxisMaximum READ leftAxisMaximum WRITE setLeftAxisMaximum)

public:
    explicit TChart(QWidget* parent = nullptr);
    ~TChart() override;

    TChartAxis& LeftAxis() { return FLeftAxis; }
    const TChartAxis& LeftAxis() const { return FLeftAxis; }

    // A new series, drawn over those before it. The bottom axis shows the labels of the first
    // series that holds points.
    TFastLineSeries* AddSeries(const QString& title, const QPen& pen);
    const std::vector<std::unique_ptr<TFastLineSeries>>& Series() const { return FSeries; }

    // The left axis settings as properties, for the form.
    bool leftAxisAutomatic() const { return FLeftAxis.automatic(); }
    double leftAxisMinimum() const { return FLeftAxis.minimum(); }
    double leftAxisMaximum() const { return FLeftAxis.maximum(); }
    void setLeftAxisAutomatic(bool on) { FLeftAxis.setAutomatic(on); }
    void setLeftAxisMinimum(double v) { FLeftAxis.setMinimum(v); }
    void setLeftAxisMaximum(double v) { FLeftAxis.setMaximum(v); }

    QSize sizeHint() const override { return {400, 200}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The left axis's range as drawn.
    ScaleRange y_range() const;
    // The plot within the chart, with or without room for the value labels on its left and
    // the time labels below it.
    QRectF plot_rect(bool value_labels, int value_label_width, bool time_labels,
                     int time_label_width) const;

    TChartAxis FLeftAxis{this};
    std::vector<std::unique_ptr<TFastLineSeries>> FSeries;
};
