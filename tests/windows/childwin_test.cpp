// The sensor window: its form, its frame, the handling of the sensor record and its closing.
#include "windows/CHILDWIN.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "pixels.h"
#include "platform/format_settings.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_dir.h"
#include "tests/support/wait.h"
#include "windows/dialogs.h"
#include "windows/qt_delivery.h"
#include "windows/widgets/angular_gauge.h"
#include "windows/widgets/led.h"
#include "windows/widgets/line_chart.h"
#include "windows/widgets/segment_gauge.h"

namespace {

// The moment the chart's time labels are taken from: 07:05:09.
const SYSTEMTIME kFixedMoment{2024, 3, 3, 7, 5, 9, 0};

SYSTEMTIME FailingClock() { throw std::runtime_error("The clock cannot be read."); }

// The part of the widget's rect that its parents leave in sight, in its own coordinates.
QRect rect_in_sight(const QWidget* widget) {
    QRect sight = widget->rect();
    QPoint origin;  // the widget's, in the coordinates of the parent at hand
    for (const QWidget* w = widget; w->parentWidget() != nullptr; w = w->parentWidget()) {
        origin += w->pos();
        sight &= w->parentWidget()->rect().translated(-origin);
    }
    return sight;
}

class ChildWindow : public TestDir {
protected:
    void SetUp() override {
        TestDir::SetUp();
        area.resize(900, 400);
        area.show();
        child = new TMDIChild(&area);
        sensor.serial_number = "28-000005B51168-E8";
        sensor.port_name = "COM3";
        sensor.Caption = "Boiler room";
        sensor.temperature = 21.5f;
        sensor.debug_log_output = false;
    }
    void TearDown() override {
        delete child.data();
        set_error_dialog_function({});
        set_message_deliverer(nullptr);
        TestDir::TearDown();
    }

    // Error dialogs are recorded instead of shown.
    void record_errors() {
        set_error_dialog_function([this](const QString& text, QMessageBox::StandardButton button) {
            errors.push_back(text.toStdString());
            EXPECT_EQ(button, QMessageBox::Ok);
        });
    }

    // Hands the record over from another thread, as a port thread does, and serves the GUI
    // thread's events until that send has returned. False when it never returns.
    bool send_from_port_thread() {
        COPYDATASTRUCT data;
        data.cbData = sizeof(TOWSensor);
        data.lpData = &sensor;
        const HWND handle = child->Handle();
        auto sent = std::async(std::launch::async, [&] {
            return SendMessageW(handle, WM_COPYDATA, reinterpret_cast<WPARAM>(handle),
                                reinterpret_cast<LPARAM>(&data));
        });
        const bool done = wait_until(
            [&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
        if (!done) return false;
        EXPECT_EQ(sent.get(), 0);
        return true;
    }

    // Hands the record to the window as its port thread does.
    void Send() {
        COPYDATASTRUCT data;
        data.cbData = sizeof(TOWSensor);
        data.lpData = &sensor;
        EXPECT_EQ(child->Dispatch(WM_COPYDATA, reinterpret_cast<WPARAM>(child->Handle()),
                                  reinterpret_cast<LPARAM>(&data)),
                  0);
    }

    QMdiArea area;
    QPointer<TMDIChild> child;
    TOWSensor sensor;
    std::vector<std::string> errors;
};

TEST_F(ChildWindow, OpensWithItsComponentsEmptyAndOff) {
    EXPECT_EQ(child->windowTitle(), "MDI Child");
    EXPECT_TRUE(child->isVisible());
    for (QObject* component :
         {static_cast<QObject*>(child->FStatusBar), static_cast<QObject*>(child->PageControl1),
          static_cast<QObject*>(child->TabSheet1), static_cast<QObject*>(child->Panel1),
          static_cast<QObject*>(child->ILAngularGauge1),
          static_cast<QObject*>(child->ILSegmentGauge1),
          static_cast<QObject*>(child->FSendDataILLed),
          static_cast<QObject*>(child->FAlarmMaximumLLed),
          static_cast<QObject*>(child->FAlarmMinimumLLed), static_cast<QObject*>(child->Splitter1),
          static_cast<QObject*>(child->Panel2), static_cast<QObject*>(child->Chart2)}) {
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(child->findChild<QObject*>(component->objectName()), component);
    }

    const QStringList panels = {"PORT:", "", "Serial number:", ""};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(child->status_panel(i)->text(), panels[i]) << i;
    EXPECT_EQ(child->status_panel(0)->width(), 50);
    EXPECT_EQ(child->status_panel(2)->width(), 90);
    EXPECT_EQ(child->FStatusBar->height(), 19);
    EXPECT_EQ(child->PageControl1->count(), 1);
    EXPECT_EQ(child->PageControl1->tabText(0), "Angular gauge");

    EXPECT_EQ(child->ILAngularGauge1->geometry(), QRect(0, 0, 160, 160));
    EXPECT_EQ(child->ILSegmentGauge1->geometry(), QRect(26, 166, 108, 40));
    EXPECT_EQ(child->FSendDataILLed->geometry(), QRect(4, 6, 20, 20));
    EXPECT_EQ(child->FAlarmMaximumLLed->geometry(), QRect(135, 166, 20, 20));
    EXPECT_EQ(child->FAlarmMinimumLLed->geometry(), QRect(135, 186, 20, 20));
    EXPECT_EQ(child->FSendDataILLed->color(), QColor(0, 255, 0));
    EXPECT_EQ(child->FAlarmMaximumLLed->color(), QColor(255, 0, 0));
    EXPECT_EQ(child->Panel1->width(), 161);
    const int chart_width = child->Chart2->width();
    child->sub_window()->resize(child->sub_window()->width() + 200,
                                child->sub_window()->height() - 40);
    EXPECT_EQ(child->Panel1->width(), 161);  // the chart takes what the window gains
    EXPECT_EQ(child->Chart2->width(), chart_width + 200);
    child->Splitter1->setSizes({240, child->Splitter1->width() - 240});
    EXPECT_EQ(child->Panel1->width(), 240);
    EXPECT_EQ(child->Splitter1->handleWidth(), 3);

    for (double v : {child->ILAngularGauge1->value(), child->ILSegmentGauge1->value()})
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(child->ILAngularGauge1->max(), 100.0);
    EXPECT_EQ(child->ILSegmentGauge1->max(), 100.0);
    for (TILLed* led :
         {child->FSendDataILLed, child->FAlarmMaximumLLed, child->FAlarmMinimumLLed}) {
        EXPECT_FALSE(led->value()) << led->objectName().toStdString();
    }
    EXPECT_FALSE(child->Chart2->LeftAxis().automatic());
    EXPECT_EQ(child->Chart2->LeftAxis().minimum(), 0.0);
    EXPECT_EQ(child->Chart2->LeftAxis().maximum(), 100.0);

    ASSERT_EQ(child->Chart2->Series().size(), 3u);
    const TFastLineSeries* series[] = {child->Series1, child->Series2, child->Series3};
    const QString titles[] = {"DataSeries", "MinimumSeries", "MaximumSeries"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(series[i]->title(), titles[i]);
        EXPECT_EQ(series[i]->data().count(), 0u);
        EXPECT_EQ(series[i]->pen().width(), 2);
    }
    EXPECT_EQ(child->Series1->pen().color(), QColor(68, 102, 163));
    EXPECT_EQ(child->Series1->pen().style(), Qt::SolidLine);
    for (const TFastLineSeries* limit : {child->Series2, child->Series3}) {
        EXPECT_EQ(limit->pen().color(), QColor(Qt::red));
        EXPECT_EQ(limit->pen().style(), Qt::DashLine);
    }
}

TEST_F(ChildWindow, AShortWindowShrinksTheDialSoThatTheValueAndTheAlarmLedsStayInSight) {
    const QWidget* below_the_dial[] = {child->ILSegmentGauge1, child->FAlarmMaximumLLed,
                                       child->FAlarmMinimumLLed};
    QMdiSubWindow* frame = child->sub_window();
    const QSize opened_size = frame->size();
    for (int height : {200, 240}) {
        frame->resize(opened_size.width(), height);
        const QRect dial = child->ILAngularGauge1->geometry();
        const QRect digits = child->ILSegmentGauge1->geometry();
        const QRect max_led = child->FAlarmMaximumLLed->geometry();
        const QRect min_led = child->FAlarmMinimumLLed->geometry();
        ASSERT_LT(child->Panel1->height(), 206) << height;
        EXPECT_EQ(dial.width(), dial.height()) << height;
        EXPECT_GE(dial.height(), 80) << height;
        for (const QWidget* below : below_the_dial) {
            EXPECT_EQ(rect_in_sight(below), below->rect())
                << height << below->objectName().toStdString();
            EXPECT_GT(below->y(), dial.bottom()) << height << below->objectName().toStdString();
        }
        // The display with the two LEDs stacked at its right, as in a tall window.
        EXPECT_EQ(digits.size(), QSize(108, 40));
        EXPECT_EQ(max_led.top(), digits.top());
        EXPECT_GT(max_led.left(), digits.right());
        EXPECT_EQ(min_led.topLeft(), max_led.bottomLeft() + QPoint(0, 1));
        // The data LED sits over the dial's upper-left corner.
        const QRect data_led = child->FSendDataILLed->geometry();
        EXPECT_TRUE(dial.contains(data_led.topLeft())) << height;
        EXPECT_LT(data_led.center().x(), dial.center().x()) << height;
        EXPECT_LT(data_led.center().y(), dial.center().y()) << height;
    }

    // At the size it opened with, the window has room for the arrangement as placed, also after
    // a client area so small that everything but the value and the alarm LEDs went.
    frame->resize(QSize(60, 14) + frame->size() - child->size());
    ASSERT_EQ(child->size(), QSize(60, 14));
    EXPECT_FALSE(child->ILAngularGauge1->isVisibleTo(child));
    EXPECT_FALSE(child->Panel2->isVisibleTo(child));
    frame->resize(opened_size);
    for (const QWidget* gone : {static_cast<const QWidget*>(child->ILAngularGauge1),
                                static_cast<const QWidget*>(child->FSendDataILLed),
                                static_cast<const QWidget*>(child->PageControl1->tabBar()),
                                static_cast<const QWidget*>(child->FStatusBar),
                                static_cast<const QWidget*>(child->Panel2)}) {
        EXPECT_TRUE(gone->isVisibleTo(child)) << gone->metaObject()->className();
    }
    EXPECT_FALSE(child->PageControl1->documentMode());
    EXPECT_EQ(child->Panel1->width(), 161);
    for (const QWidget* below : below_the_dial) EXPECT_EQ(rect_in_sight(below), below->rect());
    EXPECT_EQ(child->ILAngularGauge1->geometry(), QRect(0, 0, 160, 160));
    EXPECT_EQ(child->ILSegmentGauge1->geometry(), QRect(26, 166, 108, 40));
    EXPECT_EQ(child->FSendDataILLed->geometry(), QRect(4, 6, 20, 20));
    EXPECT_EQ(child->FAlarmMaximumLLed->geometry(), QRect(135, 166, 20, 20));
    EXPECT_EQ(child->FAlarmMinimumLLed->geometry(), QRect(135, 186, 20, 20));
}

// Sensor windows tiled one above the other in the client area that a 1920 x 1080 screen leaves
// the main window, each shown a few readings.
class TiledWindows : public ::testing::Test {
protected:
    // One above the other (stacked) or side by side.
    void tile(int count, bool stacked = true) {
        area.resize(1920, 990);
        area.show();
        for (int i = 0; i < count; ++i) {
            auto* child = new TMDIChild(&area);
            const int span = stacked ? area.height() : area.width();
            const int from = span * i / count, to = span * (i + 1) / count;
            child->sub_window()->setGeometry(stacked ? QRect(0, from, area.width(), to - from)
                                                     : QRect(from, 0, to - from, area.height()));
            children.push_back(child);
        }
        set_test_clock(kFixedMoment);
        TOWSensor sensor;
        sensor.debug_log_output = false;
        sensor.serial_number = "28-000005B51168-E8";
        sensor.port_name = "COM3";
        sensor.min_gui = 0;
        sensor.max_gui = 40;
        sensor.min_alarm = 10;
        sensor.max_alarm = 30;
        COPYDATASTRUCT data;
        data.cbData = sizeof(TOWSensor);
        data.lpData = &sensor;
        for (int message = 0; message < 30; ++message) {
            sensor.temperature = float(18 + message % 4);
            for (TMDIChild* child : children)
                child->Dispatch(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        }
        QCoreApplication::processEvents();
    }

    // Where a component of the window lies within it.
    static QRect rect_in(const TMDIChild* child, const QWidget* component) {
        return QRect(component->mapTo(child, QPoint(0, 0)), component->size());
    }

    static void expect_apart(const TMDIChild* child, std::vector<const QWidget*> components) {
        for (std::size_t i = 0; i < components.size(); ++i) {
            EXPECT_EQ(rect_in_sight(components[i]), components[i]->rect())
                << components[i]->objectName().toStdString();
            EXPECT_GE(components[i]->width(), 10) << components[i]->objectName().toStdString();
            for (std::size_t j = i + 1; j < components.size(); ++j) {
                EXPECT_FALSE(
                    rect_in(child, components[i]).intersects(rect_in(child, components[j])))
                    << components[i]->objectName().toStdString() << " "
                    << components[j]->objectName().toStdString();
            }
        }
    }

    QMdiArea area;
    std::vector<TMDIChild*> children;
};

const QColor kNeedle(200, 20, 20);
const QColor kDigits(60, 255, 60);
const QColor kDataLine(68, 102, 163);

TEST_F(TiledWindows, EightShowTheirDialValueLedsAndChartLines) {
    tile(8);
    for (TMDIChild* child : children) {
        const QImage image = child->grab().toImage();
        const QRect dial = rect_in(child, child->ILAngularGauge1);
        EXPECT_EQ(rect_in_sight(child->ILAngularGauge1), child->ILAngularGauge1->rect());
        EXPECT_GE(dial.height(), 40);
        EXPECT_GE(pixels_near(image, dial, kNeedle, 60), 8);
        EXPECT_GE(pixels_near(image, rect_in(child, child->ILSegmentGauge1), kDigits, 30), 20);
        expect_apart(child, {child->ILSegmentGauge1, child->FSendDataILLed,
                             child->FAlarmMaximumLLed, child->FAlarmMinimumLLed});
        expect_apart(child,
                     {child->ILAngularGauge1, child->ILSegmentGauge1, child->FAlarmMaximumLLed});
        const QRect chart = rect_in(child, child->Chart2);
        EXPECT_GE(chart.height(), 30);
        EXPECT_GE(pixels_near(image, chart, kDataLine, 60), chart.width() / 2);
        EXPECT_GE(pixels_near(image, chart, Qt::red, 60), chart.width() / 4);
        // The tab and the status bar with the serial number stay.
        EXPECT_TRUE(child->PageControl1->tabBar()->isVisible());
        EXPECT_TRUE(child->FStatusBar->isVisible());
        EXPECT_EQ(rect_in_sight(child->status_panel(3)), child->status_panel(3)->rect());
    }
}

TEST_F(TiledWindows, EightSideBySideShowTheChartBelowTheGaugesAndTheWholeSerialNumber) {
    tile(8, false);
    for (TMDIChild* child : children) {
        const QImage image = child->grab().toImage();
        const QRect dial = rect_in(child, child->ILAngularGauge1);
        const QRect chart = rect_in(child, child->Chart2);
        EXPECT_EQ(child->ILAngularGauge1->size(), QSize(160, 160));
        EXPECT_GT(chart.top(), rect_in(child, child->ILSegmentGauge1).bottom());
        EXPECT_GE(chart.width(), child->width() - 10);
        EXPECT_GE(pixels_near(image, dial, kNeedle, 60), 8);
        EXPECT_GE(pixels_near(image, chart, kDataLine, 60), chart.height() / 8);
        const QLabel* serial = child->status_panel(3);
        EXPECT_EQ(rect_in_sight(serial), serial->rect());
        // The port and the serial number came with the first message, after the tiling.
        for (const QLabel* panel : {static_cast<const QLabel*>(child->status_panel(1)), serial}) {
            EXPECT_TRUE(panel->isVisible());
            EXPECT_GE(panel->contentsRect().width(),
                      panel->fontMetrics().horizontalAdvance(panel->text()))
                << panel->text().toStdString();
        }
    }
    // Back at full width, the chart goes beside the gauges again.
    children[0]->sub_window()->resize(area.width(), area.height() / 2);
    EXPECT_EQ(children[0]->Splitter1->orientation(), Qt::Horizontal);
    EXPECT_EQ(children[0]->Panel1->width(), 161);
    EXPECT_EQ(children[0]->status_panel(2)->width(), 90);
}

TEST_F(TiledWindows, SixteenKeepTheValueTheLedsAndTheDataLine) {
    tile(16);
    for (TMDIChild* child : children) {
        const QImage image = child->grab().toImage();
        EXPECT_GE(pixels_near(image, rect_in(child, child->ILSegmentGauge1), kDigits, 30), 10);
        expect_apart(child,
                     {child->ILSegmentGauge1, child->FAlarmMaximumLLed, child->FAlarmMinimumLLed});
        EXPECT_GE(pixels_near(image, rect_in(child, child->Chart2), kDataLine, 60),
                  child->Chart2->width() / 2);
    }
}

// The pixels of rect whose red outweighs twice their green and blue: an LED lit or unlit.
int reddish_pixels(const QImage& image, const QRect& rect) {
    int n = 0;
    const QRect within = rect & image.rect();
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() >= 40 && c.red() > 2 * (c.green() + c.blue())) ++n;
        }
    }
    return n;
}

// In every sensor window whose client area is at least 60 x 14, the value shows whole in digits
// at least 8 pixels tall and both alarm LEDs apart from each other and from the display, the
// lit one lit; a dial that shows is whole. Windows of a client size of their own, and the
// tilings of the client areas a main window has on 1366 x 768 (without a window manager and
// under one, whose title bar takes 19 pixels) and on 1920 x 1080.
TEST(EveryWindowSize, ShowsTheValueWholeAndBothAlarmLeds) {
    struct Case {
        const char* what;
        QSize area;
        int count;
        bool stacked;
        QSize client;  // empty: as tiled
    } cases[] = {
        {"the least client area", {600, 400}, 1, true, {60, 14}},
        {"narrow and short", {600, 400}, 1, true, {147, 60}},
        {"narrow and tall", {600, 500}, 1, true, {60, 400}},
        {"wide and short", {900, 400}, 1, true, {700, 16}},
        {"short beside a chart", {900, 400}, 1, true, {400, 40}},
        {"the form's size", {900, 400}, 1, true, {664, 256}},
        {"16 tiled on 1366 x 768", {1366, 699}, 16, true, {}},
        {"16 tiled on 1366 x 768 under a window manager", {1366, 680}, 16, true, {}},
        {"13 tiled vertically on 1920 x 1080", {1920, 1011}, 13, false, {}},
        {"16 tiled vertically on 1920 x 1080", {1920, 1011}, 16, false, {}},
    };
    set_test_clock(kFixedMoment);
    TOWSensor sensor;
    sensor.debug_log_output = false;
    sensor.serial_number = "28-000005B51168-E8";
    sensor.port_name = "COM3";
    sensor.min_gui = -55;
    sensor.max_gui = 125;
    sensor.min_alarm = 20;
    sensor.max_alarm = 30;
    sensor.temperature = -15.25f;  // below the lower limit: the lower alarm LED lights
    COPYDATASTRUCT data;
    data.cbData = sizeof(TOWSensor);
    data.lpData = &sensor;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMdiArea area;
        area.resize(c.area);
        area.show();
        std::vector<TMDIChild*> children;
        for (int i = 0; i < c.count; ++i) {
            auto* child = new TMDIChild(&area);
            QMdiSubWindow* frame = child->sub_window();
            if (!c.client.isEmpty()) {
                frame->resize(c.client + frame->size() - child->size());
            } else {
                const QSize room = area.viewport()->size();
                const int span = c.stacked ? room.height() : room.width();
                const int from = span * i / c.count, to = span * (i + 1) / c.count;
                frame->setGeometry(c.stacked ? QRect(0, from, room.width(), to - from)
                                             : QRect(from, 0, to - from, room.height()));
            }
            children.push_back(child);
        }
        for (TMDIChild* child : children) {
            // The range is in force from the second message on.
            for (int message = 0; message < 2; ++message)
                child->Dispatch(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        }
        QCoreApplication::processEvents();

        for (TMDIChild* child : children) {
            SCOPED_TRACE(testing::Message()
                         << "client area " << child->width() << " x " << child->height());
            if (!c.client.isEmpty()) {
                ASSERT_EQ(child->size(), c.client);
            }
            ASSERT_GE(child->width(), 60);
            ASSERT_GE(child->height(), 14);
            const QImage image = child->grab().toImage();
            const auto in_child = [child](const QWidget* component) {
                return QRect(component->mapTo(child, QPoint(0, 0)), component->size());
            };

            const TILSegmentGauge* display = child->ILSegmentGauge1;
            EXPECT_EQ(rect_in_sight(display), display->rect());
            const QRect display_rect = in_child(display);
            const LitDigits digits = lit_digits(image, display_rect, kDigits);
            EXPECT_GE(digits.box.height(), 8);
            EXPECT_GE(digits.groups, 5);  // "-15.25": the sign and four digits
            EXPECT_TRUE(display_rect.adjusted(1, 1, -1, -1).contains(digits.box));

            const TILLed* leds[] = {child->FAlarmMaximumLLed, child->FAlarmMinimumLLed};
            for (const TILLed* led : leds) {
                SCOPED_TRACE(led->objectName().toStdString());
                EXPECT_EQ(rect_in_sight(led), led->rect());
                EXPECT_GE(led->width(), 5);
                EXPECT_GE(reddish_pixels(image, in_child(led)), led->width() * led->height() / 5);
                EXPECT_FALSE(in_child(led).intersects(display_rect));
            }
            EXPECT_FALSE(in_child(leds[0]).intersects(in_child(leds[1])));
            // The upper limit's LED above the lower one's, or right of it when side by side (low
            // comes first, as on the dial).
            const QRect upper = in_child(leds[0]);
            const QRect lower = in_child(leds[1]);
            EXPECT_TRUE(upper.bottom() < lower.top() || upper.left() > lower.right())
                << "upper " << upper.x() << "," << upper.y() << " lower " << lower.x() << ","
                << lower.y();
            EXPECT_EQ(pixels_near(image, in_child(leds[0]), Qt::red, 60), 0);
            EXPECT_GE(pixels_near(image, in_child(leds[1]), Qt::red, 60), 1);

            const TILAngularGauge* dial = child->ILAngularGauge1;
            if (dial->isVisible()) {
                EXPECT_EQ(rect_in_sight(dial), dial->rect());
                EXPECT_EQ(dial->width(), dial->height());
                EXPECT_GE(pixels_near(image, in_child(dial), kNeedle, 60), 3);
            }
        }
        for (TMDIChild* child : children) delete child;
    }
}

TEST_F(ChildWindow, FrameHasTitleBarOnlyAndFollowsTheCaption) {
    QMdiSubWindow* frame = child->sub_window();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->mdiArea(), &area);
    EXPECT_TRUE(area.subWindowList().contains(frame));
    const Qt::WindowFlags flags = frame->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    for (Qt::WindowType absent : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                  Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint}) {
        EXPECT_FALSE(flags & absent) << absent;
    }
    EXPECT_EQ(frame->systemMenu(), nullptr);
    EXPECT_TRUE(frame->isVisible());

    child->setWindowTitle("28-000005B51168-E8");
    EXPECT_EQ(frame->windowTitle(), "28-000005B51168-E8");
}

TEST_F(ChildWindow, FirstMessageSetsCaptionPanelsAxisAndOnePointPerSeries) {
    set_test_clock(kFixedMoment);
    sensor.min_gui = -10;
    sensor.max_gui = 40;
    sensor.min_alarm = 18.5f;
    sensor.max_alarm = 31.25f;
    Send();

    EXPECT_EQ(child->FSensor, nullptr);  // the record is not kept past its message
    EXPECT_EQ(child->windowTitle(), "Boiler room");
    EXPECT_EQ(child->sub_window()->windowTitle(), "Boiler room");
    EXPECT_EQ(child->status_panel(0)->text(), "PORT:");
    EXPECT_EQ(child->status_panel(1)->text(), "COM3");
    EXPECT_EQ(child->status_panel(2)->text(), "Serial number:");
    EXPECT_EQ(child->status_panel(3)->text(), "28-000005B51168-E8");
    EXPECT_FALSE(child->Chart2->LeftAxis().automatic());
    EXPECT_EQ(child->Chart2->LeftAxis().minimum(), -10.0);
    EXPECT_EQ(child->Chart2->LeftAxis().maximum(), 40.0);

    ASSERT_EQ(child->Series1->data().count(), 1u);
    EXPECT_EQ(child->Series1->data().y_value(0), 21.5);
    EXPECT_EQ(child->Series1->data().label(0), "07:05:09");
    EXPECT_EQ(child->Series2->data().y_value(0), 18.5);
    EXPECT_EQ(child->Series3->data().y_value(0), 31.25);
    for (const TFastLineSeries* s : {child->Series1, child->Series2, child->Series3})
        EXPECT_EQ(s->data().x_value(0), 0u);
    EXPECT_TRUE(child->Series2->data().label(0).isEmpty());

    // A second message adds the next x to every series and sets the same texts again.
    sensor.temperature = 22.0f;
    Send();
    for (const TFastLineSeries* s : {child->Series1, child->Series2, child->Series3}) {
        ASSERT_EQ(s->data().count(), 2u);
        EXPECT_EQ(s->data().x_value(1), 1u);
    }
    EXPECT_EQ(child->Series1->data().y_value(1), 22.0);
    EXPECT_EQ(child->windowTitle(), "Boiler room");
    EXPECT_EQ(child->status_panel(1)->text(), "COM3");
}

// The title follows the caption whenever the caption changes, to an empty one or to one of 1 MiB
// as well; a caption that stays is not converted and set again with every message.
TEST_F(ChildWindow, TitleIsSetWhenTheCaptionChanges) {
    Send();
    EXPECT_EQ(child->windowTitle(), "Boiler room");
    child->setWindowTitle("set elsewhere");
    Send();
    EXPECT_EQ(child->windowTitle(), "set elsewhere") << "the same caption was set again";

    sensor.Caption = "";
    Send();
    EXPECT_EQ(child->windowTitle(), "");
    sensor.Caption = std::string(1 << 20, 'c');
    Send();
    EXPECT_EQ(child->windowTitle(), QString(1 << 20, 'c'));
    sensor.Caption = "Boiler room";
    Send();
    EXPECT_EQ(child->sub_window()->windowTitle(), "Boiler room");
}

TEST_F(ChildWindow, AFailingStepIsReportedInTheErrorBoxAndSkipsTheStepsAfterIt) {
    record_errors();
    install_qt_message_delivery();
    sensor.min_gui = -10;
    sensor.max_gui = 40;
    sensor.min_alarm = 20;
    sensor.max_alarm = 30;
    sensor.temperature = 35;  // beyond the maximum: its LED would light
    set_local_time_source(FailingClock);
    ASSERT_TRUE(send_from_port_thread());

    EXPECT_EQ(errors, std::vector<std::string>{"The clock cannot be read."});
    // The steps before the clock ran.
    EXPECT_EQ(child->ILAngularGauge1->max(), 40.0);
    EXPECT_TRUE(child->FSendDataILLed->value());
    EXPECT_EQ(child->windowTitle(), "Boiler room");
    EXPECT_EQ(child->status_panel(1)->text(), "COM3");
    // The steps after it did not: axis, series and alarm LEDs are as they were.
    EXPECT_EQ(child->Chart2->LeftAxis().minimum(), 0.0);
    for (const TFastLineSeries* s : {child->Series1, child->Series2, child->Series3})
        EXPECT_EQ(s->data().count(), 0u);
    EXPECT_FALSE(child->FAlarmMaximumLLed->value());
    EXPECT_FALSE(child->FAlarmMinimumLLed->value());
    EXPECT_EQ(child->FSensor, nullptr);

    // The window handles the next message in full.
    set_test_clock(kFixedMoment);
    ASSERT_TRUE(send_from_port_thread());
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(child->FAlarmMaximumLLed->value());
    EXPECT_EQ(child->Series1->data().count(), 1u);
    EXPECT_EQ(child->Chart2->LeftAxis().minimum(), -10.0);
    EXPECT_EQ(child->FSensor, nullptr);
}

TEST_F(ChildWindow, DataLedTogglesWithEveryMessage) {
    for (int message = 1; message <= 5; ++message) {
        Send();
        EXPECT_EQ(child->FSendDataILLed->value(), message % 2 == 1) << "after message " << message;
    }
}

TEST_F(ChildWindow, GaugesClampToTheRangeInForceWhenTheValueIsSet) {
    sensor.min_gui = -10;
    sensor.max_gui = 40;
    sensor.temperature = -5;
    Send();  // the value comes before the range: -5 meets the range 0 to 100
    EXPECT_EQ(child->ILAngularGauge1->value(), 0.0);
    EXPECT_EQ(child->ILSegmentGauge1->value(), 0.0);
    EXPECT_EQ(child->ILSegmentGauge1->min(), -10.0);
    EXPECT_EQ(child->ILAngularGauge1->max(), 40.0);
    EXPECT_EQ(child->Chart2->LeftAxis().minimum(), -10.0);
    EXPECT_EQ(child->Series1->data().y_value(0), -5.0);  // the chart keeps the true reading

    Send();
    EXPECT_EQ(child->ILAngularGauge1->value(), -5.0);
    EXPECT_EQ(child->ILSegmentGauge1->value(), -5.0);

    sensor.temperature = 55;
    Send();
    EXPECT_EQ(child->ILAngularGauge1->value(), 40.0);
    EXPECT_EQ(child->ILSegmentGauge1->value(), 40.0);
}

TEST_F(ChildWindow, AReversedOrEmptyRangeShowsTheReadingAndReadsTheRangeAscending) {
    struct Case {
        float min, max, temperature, fraction;
    } cases[] = {{40, -10, 15, 0.5f},
                 {40, -10, 65, 1},
                 {40, -10, -30, 0},
                 {20, 20, 20, 0.5f},
                 {20, 20, 21, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " reading " << c.temperature);
        sensor.min_gui = c.min;
        sensor.max_gui = c.max;
        sensor.temperature = c.temperature;
        Send();
        Send();  // the range is in force from the second message on
        EXPECT_EQ(child->ILSegmentGauge1->text(), QString::number(c.temperature, 'f', 2));
        EXPECT_DOUBLE_EQ(child->ILAngularGauge1->fraction(), c.fraction);
    }
    // The chart's axis runs from -10 at the bottom to 40 at the top: 15 is drawn half-way up.
    sensor.min_gui = 40;
    sensor.max_gui = -10;
    sensor.min_alarm = -100;
    sensor.max_alarm = 100;
    for (int i = 0; i < 20; ++i) {
        sensor.temperature = 15;
        Send();
    }
    const QImage chart = child->Chart2->grab().toImage();
    int lowest = -1, highest = chart.height();
    for (int y = 0; y < chart.height(); ++y) {
        if (pixels_near(chart, QRect(0, y, chart.width(), 1), QColor(68, 102, 163), 30) < 5)
            continue;
        highest = std::min(highest, y);
        lowest = std::max(lowest, y);
    }
    ASSERT_GE(lowest, 0);
    EXPECT_NEAR((highest + lowest) / 2.0, chart.height() / 2.0, chart.height() / 4.0);
}

TEST_F(ChildWindow, OneBackgroundColourThroughout) {
    const QImage image = child->grab().toImage();
    const QColor face = child->palette().color(QPalette::Button);
    const QPoint points[] = {child->Panel1->mapTo(child, QPoint(8, 190)),
                             child->Panel1->mapTo(child, QPoint(158, 2)),
                             child->Chart2->mapTo(child, QPoint(2, 2)),
                             child->status_panel(1)->mapTo(child, QPoint(25, 9))};
    for (QPoint at : points) EXPECT_EQ(image.pixelColor(at), face) << at.x() << "," << at.y();
}

TEST_F(ChildWindow, AlarmLedsLightOnlyBeyondTheirLimits) {
    struct Case {
        float temperature;
        bool max_led, min_led;
    } cases[] = {
        {25.0f, false, false}, {30.0f, false, false},   {30.0625f, true, false},
        {20.0f, false, false}, {19.9375f, false, true}, {-55.0f, false, true},
        {125.0f, true, false},
    };
    sensor.min_alarm = 20;
    sensor.max_alarm = 30;
    for (const Case& c : cases) {
        sensor.temperature = c.temperature;
        Send();
        EXPECT_EQ(child->FAlarmMaximumLLed->value(), c.max_led) << c.temperature;
        EXPECT_EQ(child->FAlarmMinimumLLed->value(), c.min_led) << c.temperature;
    }
}

TEST_F(ChildWindow, HandleDeliversToTheWindowUntilItCloses) {
    const HWND handle = child->Handle();
    ASSERT_NE(handle, nullptr);
    COPYDATASTRUCT data;
    data.cbData = sizeof(TOWSensor);
    data.lpData = &sensor;
    SendMessageW(handle, WM_COPYDATA, reinterpret_cast<WPARAM>(handle),
                 reinterpret_cast<LPARAM>(&data));
    EXPECT_TRUE(child->FSendDataILLed->value());
    EXPECT_EQ(child->windowTitle(), "Boiler room");

    // Closed: unregistered at once, even before the deferred deletion has run.
    ASSERT_TRUE(child->sub_window()->close());
    ASSERT_FALSE(child.isNull());
    EXPECT_EQ(SendMessageW(handle, WM_COPYDATA, reinterpret_cast<WPARAM>(handle),
                           reinterpret_cast<LPARAM>(&data)),
              0);
    EXPECT_TRUE(child->FSendDataILLed->value());  // not toggled: the message went nowhere
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(child.isNull());
}

TEST_F(ChildWindow, IgnoresOtherMessagesAndCopyDataWithoutARecord) {
    sensor.temperature = 50;
    COPYDATASTRUCT data;
    data.lpData = &sensor;
    EXPECT_EQ(child->Dispatch(WM_COPYDATA + 1, 0, reinterpret_cast<LPARAM>(&data)), 0);
    EXPECT_EQ(child->Dispatch(WM_COPYDATA, 0, 0), 0);
    COPYDATASTRUCT empty;
    EXPECT_EQ(child->Dispatch(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&empty)), 0);

    EXPECT_EQ(child->FSensor, nullptr);
    EXPECT_EQ(child->ILAngularGauge1->value(), 0.0);
    EXPECT_FALSE(child->FSendDataILLed->value());
    EXPECT_EQ(child->Series1->data().count(), 0u);
    EXPECT_EQ(child->windowTitle(), "MDI Child");
}

TEST_F(ChildWindow, ClosingTheFrameDestroysTheWindow) {
    TCloseAction action = caHide;
    child->FormClose(child, action);
    EXPECT_EQ(action, caFree);

    QMdiSubWindow* frame = child->sub_window();
    QPointer<QMdiSubWindow> frame_guard(frame);
    EXPECT_TRUE(frame->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(child.isNull());
    EXPECT_TRUE(frame_guard.isNull());
    EXPECT_TRUE(area.subWindowList().isEmpty());
}

}  // namespace
