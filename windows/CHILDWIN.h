// The window of one sensor: an MDI child that shows the sensor record handed to it by its port
// thread on a dial, a segment display, three LEDs, its caption, its status bar and a chart.
#pragma once

#include <QSize>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "engine/owsensor.h"
#include "platform/messages.h"

class QCloseEvent;
class QFrame;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QSplitter;
class QTabWidget;
class TChart;
class TFastLineSeries;
class TILAngularGauge;
class TILLed;
class TILSegmentGauge;

namespace Ui {
class TMDIChild;
}

// What becomes of a window that closes.
enum TCloseAction { caNone, caHide, caFree, caMinimize };

class TMDIChild : public QWidget {
    Q_OBJECT

public:
    // Builds the window from its form, adds it to the area as a sub-window with a sizeable
    // frame and a title bar but no system menu and no buttons, shows it and registers its
    // handle.
    explicit TMDIChild(QMdiArea* area);
    // Unregisters the handle first, so that no message reaches a window being destroyed.
    ~TMDIChild() override;

    HWND Handle() const { return FHandle; }
    // The size the window opened with: the form's client size, and the few pixels more that
    // Panel1's arrangement needs under the tab bar at hand.
    QSize design_size() const { return FDesignSize; }
    QMdiSubWindow* sub_window() const;

    // WM_COPYDATA goes to WMCopyData; every other message is ignored. Returns 0. An exception
    // from the handling is reported in the standard error box (run_handler); the steps after the
    // failing one are skipped for that message.
    LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);
    // Shows the TOWSensor at the data address of the COPYDATASTRUCT at lParam and runs its
    // alarm operations. A message without a descriptor or a data address is ignored.
    void WMCopyData(WPARAM wParam, LPARAM lParam);
    // A closed sensor window is destroyed.
    void FormClose(QObject* Sender, TCloseAction& Action);

    // Status bar panel 0 to 3: "PORT:", the port name, "Serial number:", the serial number.
    QLabel* status_panel(int index) const;

    // The components of the form.
    QFrame* FStatusBar = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QFrame* Panel1 = nullptr;
    TILAngularGauge* ILAngularGauge1 = nullptr;
    TILSegmentGauge* ILSegmentGauge1 = nullptr;
    TILLed* FSendDataILLed = nullptr;
    TILLed* FAlarmMaximumLLed = nullptr;
    TILLed* FAlarmMinimumLLed = nullptr;
    QSplitter* Splitter1 = nullptr;
    QFrame* Panel2 = nullptr;
    TChart* Chart2 = nullptr;
    TFastLineSeries* Series1 = nullptr;
    TFastLineSeries* Series2 = nullptr;
    TFastLineSeries* Series3 = nullptr;

    // The record of the message being handled; nullptr again once its handling has ended,
    // however it ended.
    TOWSensor* FSensor = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void unregister();
    void fit_status_bar();

    std::unique_ptr<Ui::TMDIChild> ui;
    HWND FHandle = nullptr;
    QSize FPanelSize;  // Panel1's arrangement as placed
    QSize FDesignSize;
    bool FRegistered = false;
    // The caption the title was last set from: a caption that stays costs no conversion.
    std::optional<std::string> FTitleCaption;
};
