#include "CHILDWIN.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QScopeGuard>
#include <QTabBar>

#include "dialogs.h"
#include "platform/format_settings.h"
#include "ui_CHILDWIN.h"
#include "widgets/angular_gauge.h"
#include "widgets/gauge_panel_fit.h"
#include "widgets/led.h"
#include "widgets/line_chart.h"
#include "widgets/segment_gauge.h"

namespace {

// The height that Panel1's dial, display and LEDs need at the least beside the tab and status
// bars, and the tab pane's frame.
constexpr int kLeastPanel = 36;
constexpr int kPanelWidth = 161;
constexpr int kPaneFrame = 4;
// The width (and height) the chart needs at the least for its lines and time labels.
constexpr int kLeastChart = 120;
// The status bar's panels as placed; the last one takes the rest.
constexpr int kStatusPanelWidths[] = {50, 50, 90, 50};

QString from_text(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

TMDIChild::TMDIChild(QMdiArea* area) : QWidget(nullptr), ui(std::make_unique<Ui::TMDIChild>()) {
    ui->setupUi(this);
    const QSize form_size = size();
    FStatusBar = ui->FStatusBar;
    PageControl1 = ui->PageControl1;
    TabSheet1 = ui->TabSheet1;
    Panel1 = ui->Panel1;
    ILAngularGauge1 = ui->ILAngularGauge1;
    ILSegmentGauge1 = ui->ILSegmentGauge1;
    FSendDataILLed = ui->FSendDataILLed;
    FAlarmMaximumLLed = ui->FAlarmMaximumLLed;
    FAlarmMinimumLLed = ui->FAlarmMinimumLLed;
    Splitter1 = ui->Splitter1;
    Panel2 = ui->Panel2;
    Chart2 = ui->Chart2;
    // Panel1 starts 161 wide and keeps that width when the window is resized; the splitter
    // moves it.
    Splitter1->setSizes({kPanelWidth, width() - kPanelWidth - Splitter1->handleWidth()});
    Splitter1->setStretchFactor(1, 1);
    // One background throughout, the button face: the tab's page would otherwise show the
    // lighter colour of the tab pane behind Panel1.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    TabSheet1->setAutoFillBackground(true);
    // In a window too short for Panel1's arrangement the dial gives up height, or goes beside
    // the value, so that the value and the alarm LEDs stay in sight.
    const auto* fit = new GaugePanelFit(Panel1, ILAngularGauge1, FSendDataILLed,
                                        {ILSegmentGauge1, FAlarmMaximumLLed, FAlarmMinimumLLed});
    FPanelSize = QSize(kPanelWidth, fit->design_height());

    // The chart's series: the data line, and the two alarm limits dashed in red.
    Series1 = Chart2->AddSeries(QStringLiteral("DataSeries"),
                                QPen(QColor(68, 102, 163), 2, Qt::SolidLine));
    Series2 = Chart2->AddSeries(QStringLiteral("MinimumSeries"), QPen(Qt::red, 2, Qt::DashLine));
    Series3 = Chart2->AddSeries(QStringLiteral("MaximumSeries"), QPen(Qt::red, 2, Qt::DashLine));

    QMdiSubWindow* frame =
        area->addSubWindow(this, Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    frame->setSystemMenu(nullptr);
    frame->show();
    // The form's height leaves Panel1 a few pixels short of its arrangement with a tab bar
    // taller than the one it was drawn with: the window opens that much taller.
    FDesignSize = form_size + QSize(0, fit->missing_height());
    frame->resize(frame->width(), frame->height() + fit->missing_height());

    // A message may be queued to the GUI thread while the window goes; the guard drops it.
    QPointer<TMDIChild> self(this);
    FHandle = register_window_handler([self](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        return self ? self->Dispatch(msg, wParam, lParam) : 0;
    });
    FRegistered = true;
}

TMDIChild::~TMDIChild() { unregister(); }

void TMDIChild::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (FPanelSize.isEmpty()) return;  // still being built
    // A window too short for the gauges below its tab bar and above its status bar gives up the
    // tab bar with the tab pane's frame first (so does one narrower than the tab), then the
    // status bar.
    const QSize tab_bar = PageControl1->tabBar()->sizeHint();
    const int status_bar = FStatusBar->maximumHeight();
    const bool tabs = height() - kPaneFrame - tab_bar.height() - status_bar >= kLeastPanel &&
                      width() >= tab_bar.width();
    const bool status =
        height() - (tabs ? kPaneFrame + tab_bar.height() : 0) - status_bar >= kLeastPanel;
    PageControl1->tabBar()->setVisible(tabs);
    if (PageControl1->documentMode() == tabs) PageControl1->setDocumentMode(!tabs);
    FStatusBar->setVisible(status);

    // The chart goes beside Panel1 where it gets kLeastChart pixels of width, else below where
    // it gets as much height; in a window with room for neither it goes, and Panel1 takes the
    // whole window.
    const int frame = tabs ? kPaneFrame : 0;
    const int room_width = width() - frame;
    const int room_height =
        height() - frame - (tabs ? tab_bar.height() : 0) - (status ? status_bar : 0);
    const int handle = Splitter1->handleWidth();
    const bool beside = room_width - FPanelSize.width() - handle >= kLeastChart;
    const bool below = !beside && room_height - FPanelSize.height() - handle >= kLeastChart;
    const Qt::Orientation orientation = below ? Qt::Vertical : Qt::Horizontal;
    const bool chart = beside || below;
    if (Splitter1->orientation() != orientation || Panel2->isHidden() == chart) {
        Splitter1->setOrientation(orientation);
        Panel2->setVisible(chart);
        const int panel = below ? FPanelSize.height() : FPanelSize.width();
        const int span = below ? room_height : room_width;
        Splitter1->setSizes({panel, qMax(0, span - panel - handle)});
    }

    fit_status_bar();
}

// A status bar too narrow for its panels narrows the panels before the serial number to their
// texts, then gives up the captions, "Serial number:" first. Run again when the texts change.
void TMDIChild::fit_status_bar() {
    QLabel* const panels[] = {ui->StatusPanel0, ui->StatusPanel1, ui->StatusPanel2,
                              ui->StatusPanel3};
    const auto text_width = [](const QLabel* label) {
        return label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->frameWidth() + 4;
    };
    const int spacing = FStatusBar->layout()->spacing();
    const int serial = qMax(kStatusPanelWidths[3], text_width(panels[3]));
    int needed = serial;
    for (int i = 0; i < 3; ++i) needed += kStatusPanelWidths[i] + spacing;
    const bool narrow = needed > width();
    int narrowed = serial;
    for (int i = 0; i < 3; ++i) {
        const int w = narrow ? text_width(panels[i]) : kStatusPanelWidths[i];
        panels[i]->setFixedWidth(w);
        narrowed += w + spacing;
    }
    panels[2]->setVisible(narrowed <= width());
    if (narrowed > width()) narrowed -= panels[2]->width() + spacing;
    panels[0]->setVisible(narrowed <= width());
}

void TMDIChild::unregister() {
    if (!FRegistered) return;
    FRegistered = false;
    unregister_window_handler(FHandle);
}

QMdiSubWindow* TMDIChild::sub_window() const {
    return qobject_cast<QMdiSubWindow*>(parentWidget());
}

QLabel* TMDIChild::status_panel(int index) const {
    switch (index) {
        case 0:
            return ui->StatusPanel0;
        case 1:
            return ui->StatusPanel1;
        case 2:
            return ui->StatusPanel2;
        case 3:
            return ui->StatusPanel3;
        default:
            return nullptr;
    }
}

LRESULT TMDIChild::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COPYDATA) run_handler([&] { WMCopyData(wParam, lParam); });
    return 0;
}

void TMDIChild::WMCopyData(WPARAM, LPARAM lParam) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (data == nullptr || data->lpData == nullptr) return;

    // The record is the port thread's, valid only while its send waits for this handler.
    const auto forget = qScopeGuard([this] { FSensor = nullptr; });
    FSensor = static_cast<TOWSensor*>(data->lpData);          // 1
    ILAngularGauge1->setValue(double(FSensor->temperature));  // 2
    ILAngularGauge1->setMin(double(FSensor->min_gui));
    ILAngularGauge1->setMax(double(FSensor->max_gui));
    ILSegmentGauge1->setValue(double(FSensor->temperature));  // 3
    ILSegmentGauge1->setMin(double(FSensor->min_gui));
    ILSegmentGauge1->setMax(double(FSensor->max_gui));
    FSendDataILLed->setValue(!FSendDataILLed->value());  // 4
    if (FTitleCaption != FSensor->Caption) {             // 5
        setWindowTitle(from_text(FSensor->Caption));
        FTitleCaption = FSensor->Caption;
    }
    const QString port = from_text(FSensor->port_name);  // 6
    const QString serial = from_text(FSensor->serial_number);
    const bool texts_changed =
        ui->StatusPanel1->text() != port || ui->StatusPanel3->text() != serial;
    ui->StatusPanel1->setText(port);
    ui->StatusPanel3->setText(serial);
    // The panels' widths follow their texts (the first message brings them).
    if (texts_changed && !FPanelSize.isEmpty()) fit_status_bar();
    const SYSTEMTIME now = GetLocalTime();   // 7
    Chart2->LeftAxis().setAutomatic(false);  // 8
    Chart2->LeftAxis().setMinimum(double(FSensor->min_gui));
    Chart2->LeftAxis().setMaximum(double(FSensor->max_gui));
    Series1->AddY(double(FSensor->temperature), from_text(TimeToStr(now)));  // 9
    Series2->AddY(double(FSensor->min_alarm));                               // 10
    Series3->AddY(double(FSensor->max_alarm));                               // 11
    FAlarmMaximumLLed->setValue(FSensor->check_max_alarm());                 // 12
    FAlarmMinimumLLed->setValue(FSensor->check_min_alarm());                 // 13
    FSensor->check_alarms();                                                 // 14
}

void TMDIChild::FormClose(QObject*, TCloseAction& Action) { Action = caFree; }

void TMDIChild::closeEvent(QCloseEvent* event) {
    TCloseAction action = caHide;
    FormClose(this, action);
    if (action == caFree) {
        unregister();
        if (QMdiSubWindow* frame = sub_window()) frame->setAttribute(Qt::WA_DeleteOnClose);
    }
    event->accept();
}
