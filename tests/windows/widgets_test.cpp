// Our widgets: the gauges' range, the scale, the series' bounded points and their line, the
// chart's drawing, the LEDs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <cmath>
#include <limits>
#include <numbers>

#include "pixels.h"
#include "windows/widgets/angular_gauge.h"
#include "windows/widgets/led.h"
#include "windows/widgets/line_chart.h"
#include "windows/widgets/scale_ticks.h"
#include "windows/widgets/segment_gauge.h"
#include "windows/widgets/series_data.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Gauge, HoldsTheValueWithinTheRangeInForceWhenSet) {
    struct Case {
        double min, max, value, shown;
    } cases[] = {
        {0, 100, 42.5, 42.5}, {0, 100, 100, 100},  {0, 100, 100.0625, 100}, {0, 100, -5, 0},
        {-10, 40, -5, -5},    {-10, 40, -55, -10}, {0, 100, kNaN, 0},       {10, 0, 5, 5},
        {10, 0, 50, 50},      {20, 20, 25, 25},
    };
    TILAngularGauge dial;
    TILSegmentGauge digits;
    for (TILGauge* gauge : {static_cast<TILGauge*>(&dial), static_cast<TILGauge*>(&digits)}) {
        for (const Case& c : cases) {
            gauge->setMin(c.min);
            gauge->setMax(c.max);
            gauge->setValue(c.value);
            EXPECT_EQ(gauge->value(), c.shown) << gauge->metaObject()->className() << " " << c.min
                                               << ".." << c.max << " set " << c.value;
        }
        // A range set after the value does not move it.
        gauge->setMin(0);
        gauge->setMax(100);
        gauge->setValue(70);
        gauge->setMax(40);
        gauge->setMin(80);
        EXPECT_EQ(gauge->value(), 70);
    }
    digits.setMin(-100);
    digits.setValue(-5);
    EXPECT_EQ(digits.text(), "-5.00");
}

TEST(Gauge, TheNeedleReadsAReversedOrEmptyRangeAscendingAndPinsAtTheEndPassed) {
    struct Case {
        double min, max, value, fraction;
    } cases[] = {
        {-10, 40, 15, 0.5}, {40, -10, 15, 0.5}, {40, -10, 60, 1}, {40, -10, -30, 0},
        {20, 20, 20, 0.5},  {20, 20, 25, 1},    {20, 20, 15, 0},  {0, 100, 150, 1},
    };
    TILAngularGauge dial;
    for (const Case& c : cases) {
        dial.setMin(c.min);
        dial.setMax(c.max);
        dial.setValue(c.value);
        EXPECT_DOUBLE_EQ(dial.fraction(), c.fraction)
            << c.min << ".." << c.max << " set " << c.value;
    }
}

TEST(Gauge, TheNeedlePointsAtTheValueOnTheDial) {
    // 0 lower left, 50 straight up, 100 lower right: 225 degrees to -45, clockwise.
    struct Case {
        double value, degrees;
    } cases[] = {{0, 225}, {25, 157.5}, {50, 90}, {75, 22.5}, {100, -45}};
    const QColor needle(200, 20, 20);
    TILAngularGauge dial;
    dial.resize(160, 160);
    for (const Case& c : cases) {
        dial.setValue(c.value);
        const QImage image = dial.grab().toImage();
        // The mean offset from the centre of the needle's pixels: its long arm dominates.
        QPointF sum;
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (pixels_near(image, QRect(x, y, 1, 1), needle, 60) == 0) continue;
                sum += QPointF(x + 0.5 - 80, y + 0.5 - 80);
                ++n;
            }
        }
        ASSERT_GT(n, 20) << c.value;
        const double rad = c.degrees * std::numbers::pi / 180;
        const QPointF arm = sum / n;
        const double along = arm.x() * std::cos(rad) - arm.y() * std::sin(rad);
        EXPECT_GT(along, 0.95 * std::hypot(arm.x(), arm.y())) << c.value;
        EXPECT_GT(along, 20) << c.value;
    }
}

// Every sign, digit and point of the text shows whole, from the display's least size up, at least
// 8 pixels tall where the text fits in six places; a longer one takes more places.
TEST(SegmentGauge, DrawsTheWholeTextFromItsLeastSizeUp) {
    struct Case {
        double value;
        int glyphs;  // signs, digits and points
        int places;
    } values[] = {{-15.25, 6, 5}, {125, 6, 5}, {0, 4, 3}, {-1000.5, 8, 7}};
    TILSegmentGauge digits;
    digits.setMin(-2000);
    digits.setMax(2000);
    const QSize least = digits.minimumSizeHint();
    for (QSize size : {least, QSize(108, 40), QSize(300, 16), QSize(60, 40)}) {
        digits.resize(size);
        for (const Case& c : values) {
            digits.setValue(c.value);
            const QImage image = digits.grab().toImage();
            const LitDigits lit = lit_digits(image, image.rect(), QColor(60, 255, 60));
            SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height() << " "
                                            << digits.text().toStdString());
            if (c.places <= 6 || size != least) {
                EXPECT_GE(lit.box.height(), 8);
            }
            EXPECT_EQ(lit.groups, c.glyphs);
            EXPECT_TRUE(image.rect().adjusted(1, 1, -1, -1).contains(lit.box));
        }
    }
}

TEST(Scale, StepsTicksAndLabels) {
    EXPECT_EQ(nice_step(100, 10), 10);
    EXPECT_EQ(nice_step(50, 10), 5);
    EXPECT_EQ(nice_step(1, 10), 0.1);
    EXPECT_EQ(nice_step(23, 10), 2.5);
    EXPECT_EQ(nice_step(0, 10), 1);

    const std::vector<double> ticks = ticks_of({-10, 40}, 10);
    EXPECT_EQ(ticks, (std::vector<double>{-10, 0, 10, 20, 30, 40}));
    EXPECT_EQ(ticks_of({0.05, 0.35}, 0.1).size(), 3u);

    EXPECT_EQ(tick_label(40, 10), "40");
    EXPECT_EQ(tick_label(-2.5, 2.5), "-2.5");
    EXPECT_EQ(tick_label(-0.0, 5), "0");
    EXPECT_EQ(tick_label(-1e-12, 0.1), "0.0");

    struct Case {
        double lo, hi, draw_lo, draw_hi;
    } ranges[] = {{-10, 40, -10, 40}, {40, -10, -10, 40}, {20, 20, 19, 21}, {kNaN, 5, 0, 1}};
    for (const Case& c : ranges) {
        const ScaleRange r = drawable_range(c.lo, c.hi);
        EXPECT_EQ(r.lo, c.draw_lo) << c.lo << ".." << c.hi;
        EXPECT_EQ(r.hi, c.draw_hi) << c.lo << ".." << c.hi;
    }
}

TEST(SeriesData, KeepsTheLastPointsWithTheirIndexAndLabel) {
    SeriesData s;
    const std::size_t total = SeriesData::kCapacity + 10;
    for (std::size_t i = 0; i < total; ++i) s.add(double(i), QString::number(i));

    EXPECT_EQ(s.count(), SeriesData::kCapacity);
    EXPECT_EQ(s.added(), total);
    EXPECT_EQ(s.x_value(0), 10u);
    EXPECT_EQ(s.y_value(0), 10.0);
    EXPECT_EQ(s.label(0), "10");
    const std::size_t last = s.count() - 1;
    EXPECT_EQ(s.x_value(last), total - 1);
    EXPECT_EQ(s.y_value(last), double(total - 1));
    EXPECT_EQ(s.label(last), QString::number(total - 1));

    // The extent is that of the points held: the dropped ones no longer count.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    s.widen_to_values(lo, hi);
    EXPECT_EQ(lo, 10.0);
    EXPECT_EQ(hi, double(total - 1));
}

TEST(SeriesData, DrawsOneMinMaxPairPerPixelColumnKeepingTheExtremes) {
    SeriesData s;
    for (std::size_t i = 0; i < SeriesData::kCapacity; ++i) {
        s.add(i == 1234 ? 100.0 : i == 2345 ? -100.0 : double(i % 7), QString());
    }
    const QRectF plot(10, 10, 300, 200);
    const PlotMap map{plot, 0, plot.width() / double(SeriesData::kCapacity - 1), -100, 1.0};
    const QPolygonF line = series_line(s, map);

    EXPECT_LE(line.size(), 2 * 301);
    EXPECT_GE(line.size(), 300);
    double top = 1e9, bottom = -1e9;
    for (const QPointF& point : line) {
        top = std::min(top, point.y());
        bottom = std::max(bottom, point.y());
    }
    EXPECT_DOUBLE_EQ(top, plot.bottom() - 200);  // the single high spike
    EXPECT_DOUBLE_EQ(bottom, plot.bottom());     // the single low spike

    // Few points: every point is drawn where it lies.
    SeriesData few;
    for (double y : {1.0, 5.0, 2.0}) few.add(y, QString());
    const QPolygonF short_line = series_line(few, {plot, 0, 100, 0, 10});
    ASSERT_EQ(short_line.size(), 3);
    EXPECT_EQ(short_line[1], QPointF(110, plot.bottom() - 50));
}

// Counts the paint events of one widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST(LineChart, PointsScheduleOneRepaintInsteadOfOneEach) {
    TChart chart;
    chart.resize(400, 200);
    TFastLineSeries* s = chart.AddSeries("DataSeries", QPen(Qt::blue, 2));
    chart.show();
    QApplication::processEvents();
    PaintCounter counter;
    chart.installEventFilter(&counter);

    for (int i = 0; i < 500; ++i) {
        s->AddY(std::sin(i / 10.0));
        chart.LeftAxis().setMinimum(-1);
    }
    EXPECT_EQ(counter.paints, 0);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
}

// The mean lightness of the pixels in the middle of an image.
double centre_lightness(const QImage& image) {
    double sum = 0;
    int n = 0;
    for (int y = image.height() / 3; y < 2 * image.height() / 3; ++y) {
        for (int x = image.width() / 3; x < 2 * image.width() / 3; ++x, ++n)
            sum += image.pixelColor(x, y).lightnessF();
    }
    return sum / n;
}

TEST(Led, LooksLitWhenOnAndDarkWhenOff) {
    for (QColor colour : {QColor(Qt::green), QColor(Qt::red)}) {
        TILLed led;
        led.resize(20, 20);
        led.setColor(colour);
        const double off = centre_lightness(led.grab().toImage());
        led.setValue(true);
        const QImage lit = led.grab().toImage();
        EXPECT_GT(centre_lightness(lit), off + 0.3) << colour.name().toStdString();
        EXPECT_EQ(lit.pixelColor(10, 12).hue(), colour.hue()) << colour.name().toStdString();
    }
}

TEST(LineChart, AShortChartStillDrawsItsLines) {
    const QColor data(68, 102, 163);
    for (QSize size : {QSize(600, 200), QSize(600, 50), QSize(300, 30), QSize(120, 14)}) {
        TChart chart;
        chart.resize(size);
        chart.LeftAxis().setAutomatic(false);
        chart.LeftAxis().setMinimum(0);
        chart.LeftAxis().setMaximum(40);
        TFastLineSeries* line = chart.AddSeries("DataSeries", QPen(data, 2));
        TFastLineSeries* limit = chart.AddSeries("MaximumSeries", QPen(Qt::red, 2, Qt::DashLine));
        for (int i = 0; i < 40; ++i) {
            line->AddY(12 + i % 3, "12:00:00");
            limit->AddY(30);
        }
        const QImage image = chart.grab().toImage();
        EXPECT_GE(pixels_near(image, image.rect(), data, 60), size.width() / 4)
            << size.width() << "x" << size.height();
        EXPECT_GE(pixels_near(image, image.rect(), Qt::red, 60), size.width() / 8)
            << size.width() << "x" << size.height();
    }
}

TEST(LineChart, PaintsAnyAxisRangeAndData) {
    struct Case {
        bool automatic;
        double min, max;
    } cases[] = {
        {false, -10, 40}, {false, 40, -10}, {false, 20, 20}, {false, kNaN, 100}, {true, 0, 100}};
    for (const Case& c : cases) {
        TChart chart;
        chart.resize(300, 160);
        TFastLineSeries* s = chart.AddSeries("DataSeries", QPen(Qt::blue, 2));
        chart.LeftAxis().setAutomatic(c.automatic);
        chart.LeftAxis().setMinimum(c.min);
        chart.LeftAxis().setMaximum(c.max);
        const QImage empty = chart.grab().toImage();
        for (int i = 0; i < 50; ++i) s->AddY(20 + i % 5, "12:00:00");
        const QImage drawn = chart.grab().toImage();
        EXPECT_NE(drawn, empty) << c.min << ".." << c.max;
    }
}

}  // namespace
