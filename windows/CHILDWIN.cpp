#include "CHILDWIN.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QScopeGuard>

#include "dialogs.h"
#include "platform/format_settings.h"
#include "ui_CHILDWIN.h"
#include "widgets/angular_gauge.h"
#include "widgets/gauge_panel_fit.h"
#include "widgets/led.h"
#include "widgets/line_chart.h"
#include "widgets/segment_gauge.h"

namespace {

QString FromText(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

TMDIChild::TMDIChild(QMdiArea* area) : QWidget(nullptr), ui(std::make_unique<Ui::TMDIChild>()) {
    ui->setupUi(this);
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
    Splitter1->setSizes({161, width() - 161 - Splitter1->handleWidth()});
    // In a window too short for Panel1's arrangement the dial gives up height, so that the
    // value and the alarm LEDs below it stay in sight.
    const auto* fit = new TGaugePanelFit(Panel1, ILAngularGauge1, FSendDataILLed,
                                         {ILSegmentGauge1, FAlarmMaximumLLed, FAlarmMinimumLLed});

    // The chart's series: the data line, and the two alarm limits dashed in red.
    Series1 = Chart2->AddSeries(QStringLiteral("DataSeries"), QPen(QColor(68, 102, 163), 2, Qt::SolidLine));
    Series2 = Chart2->AddSeries(QStringLiteral("MinimumSeries"), QPen(Qt::red, 2, Qt::DashLine));
    Series3 = Chart2->AddSeries(QStringLiteral("MaximumSeries"), QPen(Qt::red, 2, Qt::DashLine));

    QMdiSubWindow* frame =
        area->addSubWindow(this, Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    frame->setSystemMenu(nullptr);
    frame->show();
    // The form's height leaves Panel1 a few pixels short of its arrangement with a tab bar
    // taller than the one it was drawn with: the window opens that much taller.
    frame->resize(frame->width(), frame->height() + fit->Lack());

    // A message may be queued to the GUI thread while the window goes; the guard drops it.
    QPointer<TMDIChild> self(this);
    FHandle = RegisterWindowHandler([self](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        return self ? self->Dispatch(msg, wParam, lParam) : 0;
    });
    FRegistered = true;
}

TMDIChild::~TMDIChild() { Unregister(); }

void TMDIChild::Unregister() {
    if (!FRegistered) return;
    FRegistered = false;
    UnregisterWindowHandler(FHandle);
}

QMdiSubWindow* TMDIChild::SubWindow() const { return qobject_cast<QMdiSubWindow*>(parentWidget()); }

QLabel* TMDIChild::StatusPanel(int index) const {
    switch (index) {
        case 0: return ui->StatusPanel0;
        case 1: return ui->StatusPanel1;
        case 2: return ui->StatusPanel2;
        case 3: return ui->StatusPanel3;
        default: return nullptr;
    }
}

LRESULT TMDIChild::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COPYDATA) RunHandler([&] { WMCopyData(wParam, lParam); });
    return 0;
}

void TMDIChild::WMCopyData(WPARAM, LPARAM lParam) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (data == nullptr || data->lpData == nullptr) return;

    // The record is the port thread's, valid only while its send waits for this handler.
    const auto forget = qScopeGuard([this] { FSensor = nullptr; });
    FSensor = static_cast<TOWSensor*>(data->lpData);                       // 1
    ILAngularGauge1->setValue(double(FSensor->temperature));               // 2
    ILAngularGauge1->setMin(double(FSensor->min_gui));
    ILAngularGauge1->setMax(double(FSensor->max_gui));
    ILSegmentGauge1->setValue(double(FSensor->temperature));               // 3
    ILSegmentGauge1->setMin(double(FSensor->min_gui));
    ILSegmentGauge1->setMax(double(FSensor->max_gui));
    FSendDataILLed->setValue(!FSendDataILLed->value());                    // 4
    if (FTitleCaption != FSensor->Caption) {                               // 5
        setWindowTitle(FromText(FSensor->Caption));
        FTitleCaption = FSensor->Caption;
    }
    ui->StatusPanel1->setText(FromText(FSensor->port_name));               // 6
    ui->StatusPanel3->setText(FromText(FSensor->serial_number));
    const SYSTEMTIME now = GetLocalTime();                                 // 7
    Chart2->LeftAxis().setAutomatic(false);                                // 8
    Chart2->LeftAxis().setMinimum(double(FSensor->min_gui));
    Chart2->LeftAxis().setMaximum(double(FSensor->max_gui));
    Series1->AddY(double(FSensor->temperature), FromText(TimeToStr(now)));  // 9
    Series2->AddY(double(FSensor->min_alarm));                             // 10
    Series3->AddY(double(FSensor->max_alarm));                             // 11
    FAlarmMaximumLLed->setValue(FSensor->check_max_alarm());               // 12
    FAlarmMinimumLLed->setValue(FSensor->check_min_alarm());               // 13
    FSensor->check_alarms();                                               // 14
}

void TMDIChild::FormClose(QObject*, TCloseAction& Action) { Action = caFree; }

void TMDIChild::closeEvent(QCloseEvent* event) {
    TCloseAction action = caHide;
    FormClose(this, action);
    if (action == caFree) {
        Unregister();
        if (QMdiSubWindow* frame = SubWindow()) frame->setAttribute(Qt::WA_DeleteOnClose);
    }
    event->accept();
}
