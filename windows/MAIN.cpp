#include "MAIN.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <utility>

#include "CHILDWIN.h"
#include "about.h"
#include "dialogs.h"
#include "engine/datamodule.h"
#include "engine/owcomport.h"
#include "glyphs.h"
#include "platform/application.h"
#include "platform/exception.h"
#include "ui_MAIN.h"

TMainForm* MainForm = nullptr;

namespace {

// How long after a restore from maximised the window system's resizes are still taken as the
// restore's.
constexpr int kRestoreSettleMs = 2000;

QList<QMdiSubWindow*> windows_of(const QMdiArea* area) {
    return area->subWindowList(QMdiArea::CreationOrder);
}

// Lays the minimised windows in rows along the bottom of the area, in creation order, left to
// right, a new row above when one is full. Returns the height the rows take.
int arrange_icons(QMdiArea* area) {
    const QRect room = area->viewport()->rect();
    int x = room.left();
    int bottom = room.bottom() + 1;
    int row_height = 0;
    int used = 0;
    for (QMdiSubWindow* w : windows_of(area)) {
        if (!w->isMinimized()) continue;
        const QSize size = w->size();
        if (x > room.left() && x + size.width() > room.right() + 1) {
            bottom -= row_height;
            x = room.left();
            row_height = 0;
        }
        w->move(x, bottom - size.height());
        x += size.width();
        row_height = std::max(row_height, size.height());
        used = room.bottom() + 1 - (bottom - row_height);
    }
    return used;
}

// The windows neither minimised nor hidden, in creation order.
QList<QMdiSubWindow*> open_windows_of(const QMdiArea* area) {
    QList<QMdiSubWindow*> open;
    for (QMdiSubWindow* w : windows_of(area)) {
        if (!w->isMinimized() && !w->isHidden()) open << w;
    }
    return open;
}

// Lays out the minimised windows' rows (arrange_icons) and returns the room left above them.
QRect room_above_icons(QMdiArea* area) {
    QRect room = area->viewport()->rect();
    room.setBottom(room.bottom() - arrange_icons(area));
    return room;
}

// Shares the area above the minimised windows' row among the open windows, in creation order:
// one above the other at full width (stacked), or side by side at full height.
void tile(QMdiArea* area, bool stacked) {
    const QList<QMdiSubWindow*> open = open_windows_of(area);
    if (open.isEmpty()) return;
    const QRect room = room_above_icons(area);
    const int n = static_cast<int>(open.size());
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow* w = open[i];
        if (w->isMaximized()) w->showNormal();
        if (stacked) {
            const int top = room.top() + room.height() * i / n;
            const int next = room.top() + room.height() * (i + 1) / n;
            w->setGeometry(room.left(), top, room.width(), next - top);
        } else {
            const int left = room.left() + room.width() * i / n;
            const int next = room.left() + room.width() * (i + 1) / n;
            w->setGeometry(left, room.top(), next - left, room.height());
        }
    }
}

}  // namespace

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::TMainForm>()) {
    ui->setupUi(this);

    // Each menu's hint shows in the status bar while the pointer is on its title.
    for (QMenu* menu : {ui->File1, ui->Window1, ui->Help1}) {
        menu->menuAction()->setStatusTip(menu->statusTip());
    }
    for (QAction* a : findChildren<QAction*>()) {
        const QVariant index = a->property("imageIndex");
        if (index.isValid()) a->setIcon(ImageList1(index.toInt()));
    }
    // The tool bar's buttons are named like the form's other components.
    const std::pair<QAction*, const char*> buttons[] = {{ui->WindowCascade1, "ToolButton8"},
                                                        {ui->WindowTileHorizontal1, "ToolButton10"},
                                                        {ui->WindowTileVertical1, "ToolButton11"}};
    for (const auto& [command, name] : buttons) {
        if (QWidget* button = ui->ToolBar2->widgetForAction(command))
            button->setObjectName(QLatin1String(name));
    }

    // Each command runs as a window handler; a window command also ends the start-up tiling's
    // claim on the windows.
    const std::pair<QAction*, void (TMainForm::*)()> commands[] = {
        {ui->FileExit1, &TMainForm::FileExit1Execute},
        {ui->HelpAbout1, &TMainForm::HelpAbout1Execute},
        {ui->WindowCascade1, &TMainForm::Cascade},
        {ui->WindowTileHorizontal1, &TMainForm::tile_horizontally},
        {ui->WindowTileVertical1, &TMainForm::tile_vertically},
        {ui->WindowMinimizeAll1, &TMainForm::minimize_all},
        {ui->WindowArrangeAll1, &TMainForm::arrange_all}};
    for (const auto& command : commands) {
        const auto execute = command.second;
        connect(command.first, &QAction::triggered, this,
                [this, execute] { run_handler([this, execute] { (this->*execute)(); }); });
    }
    for (QAction* command : window_actions()) {
        connect(command, &QAction::triggered, this, [this] { startup_tiling_.clear(); });
    }

    connect(ui->Window1, &QMenu::aboutToShow, this, [this] {
        update_window_actions();
        list_windows();
    });
    connect(ui->ClientArea, &QMdiArea::subWindowActivated, this, &TMainForm::update_window_actions);
    ui->ClientArea->viewport()->installEventFilter(this);
    update_window_actions();
}

TMainForm::~TMainForm() {
    // The sensor windows go after this destructor, when the form's widgets are hidden and
    // deleted: their activation changes must no longer reach this form.
    ui->ClientArea->viewport()->removeEventFilter(this);
    for (QMdiSubWindow* w : windows_of(ui->ClientArea)) w->removeEventFilter(this);
    ui->ClientArea->disconnect(this);
}

QMdiArea* TMainForm::client_area() const { return ui->ClientArea; }

std::array<QAction*, 5> TMainForm::window_actions() const {
    return {ui->WindowCascade1, ui->WindowTileHorizontal1, ui->WindowTileVertical1,
            ui->WindowMinimizeAll1, ui->WindowArrangeAll1};
}

void TMainForm::update_window_actions() {
    const bool any = !ui->ClientArea->subWindowList().isEmpty();
    for (QAction* command : window_actions()) command->setEnabled(any);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // A sensor window came or went: the area's own list follows once the event is through.
    if (watched == ui->ClientArea->viewport() &&
        (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved)) {
        QTimer::singleShot(0, this, &TMainForm::update_window_actions);
        if (event->type() == QEvent::ChildAdded)
            static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
    }
    // A double-click on a minimised window's icon restores it. The area does that only for a
    // window with a minimise button, which the sensor windows do not have.
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        auto* window = qobject_cast<QMdiSubWindow*>(watched);
        if (window && window->mdiArea() == ui->ClientArea && window->isMinimized()) {
            show_window(window);
            return true;
        }
    }
    // Seen before the area itself lays out its windows and scroll bars for the new size.
    if (watched == ui->ClientArea->viewport() && event->type() == QEvent::Resize)
        retile_after_first_resize();
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::retile_after_first_resize() {
    const auto tiled = std::exchange(startup_tiling_, {});
    if (tiled.isEmpty()) return;
    for (const auto& [window, geometry] : tiled) {
        if (!window || window->geometry() != geometry) return;  // the user has placed them
    }
    tile_horizontally();
}

void TMainForm::list_windows() {
    for (QAction* a : std::as_const(window_list_)) delete a;
    window_list_.clear();
    const QList<QMdiSubWindow*> windows = windows_of(ui->ClientArea);
    if (windows.isEmpty()) return;
    window_list_ << ui->Window1->addSeparator();
    const QMdiSubWindow* active = ui->ClientArea->activeSubWindow();
    int number = 0;
    for (QMdiSubWindow* w : windows) {
        ++number;
        QString title = w->windowTitle();
        title.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction* entry =
            ui->Window1->addAction(number < 10 ? QStringLiteral("&%1 %2").arg(number).arg(title)
                                               : QStringLiteral("%1 %2").arg(number).arg(title));
        // Only the active window's entry carries a mark.
        entry->setCheckable(w == active);
        entry->setChecked(w == active);
        QPointer<QMdiSubWindow> target(w);
        connect(entry, &QAction::triggered, this, [this, target] {
            if (target) show_window(target);
        });
        window_list_ << entry;
    }
}

void TMainForm::show_window(QMdiSubWindow* window) {
    if (window->isMinimized()) window->showNormal();
    ui->ClientArea->setActiveSubWindow(window);
}

void TMainForm::Cascade() {
    const QList<QMdiSubWindow*> open = open_windows_of(ui->ClientArea);
    const QRect room = room_above_icons(ui->ClientArea);
    // Each window a title bar further down and right than the one before, at its design size
    // as far as the area holds it; one that would not fit whole starts again at the top left.
    QPoint at = room.topLeft();
    for (QMdiSubWindow* w : open) {
        if (w->isMaximized()) w->showNormal();
        QSize size = w->size();
        int step = 0;
        if (const auto* child = qobject_cast<TMDIChild*>(w->widget())) {
            const QSize frame = w->size() - child->size();
            size = child->design_size() + frame;
            step = child->mapTo(w, QPoint(0, 0)).y();
        }
        size = size.boundedTo(room.size());
        if (at.x() + size.width() > room.right() + 1 ||
            at.y() + size.height() > room.bottom() + 1) {
            at = room.topLeft();
        }
        w->setGeometry(QRect(at, size));
        at += QPoint(step, step);
    }
    if (open.isEmpty()) return;
    // The last window is the active one. The area raises the window that loses the activation
    // (as if it had been restored), so the stacking follows the cascade only after that: each
    // window above the one before, every title bar in sight.
    ui->ClientArea->setActiveSubWindow(open.last());
    for (QMdiSubWindow* w : open) w->raise();
}

void TMainForm::tile_horizontally() { tile(ui->ClientArea, true); }
void TMainForm::tile_vertically() { tile(ui->ClientArea, false); }
void TMainForm::arrange_all() { arrange_icons(ui->ClientArea); }

void TMainForm::minimize_all() {
    const QList<QMdiSubWindow*> windows = windows_of(ui->ClientArea);
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) (*it)->showMinimized();
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    in_first_show_ = true;
    run_handler([this] { FormShow(); });
    in_first_show_ = false;
    for (QMdiSubWindow* w : windows_of(ui->ClientArea)) startup_tiling_.append({w, w->geometry()});
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const Qt::WindowStates now = windowState();
    if (!(change->oldState() & Qt::WindowMaximized) ||
        (now & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))) {
        return;
    }
    // Restored from maximised: a window that opened maximised has the whole screen as its
    // restored size, which puts its frame off the screen. It gets a size of its own instead,
    // now and as the window system carries out the restore.
    restored_.start();
    restore_inside_screen();
    QTimer::singleShot(100, this, &TMainForm::restore_inside_screen);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (restored_.isValid() && restored_.elapsed() < kRestoreSettleMs) restore_inside_screen();
}

void TMainForm::restore_inside_screen() {
    if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) return;
    const QScreen* screen = this->screen();
    if (screen == nullptr) return;
    const QRect available = screen->availableGeometry();
    const QRect frame = frameGeometry();
    const QSize margins = frame.size() - size();
    if (available.contains(frame) && frame.width() < available.width() &&
        frame.height() < available.height()) {
        return;
    }
    const QSize restored = (available.size() * 3 / 4 - margins).expandedTo(minimumSizeHint());
    QRect placed(QPoint(0, 0), restored + margins);
    placed.moveCenter(available.center());
    setGeometry(QRect(placed.topLeft() + (geometry().topLeft() - frame.topLeft()), restored));
}

void TMainForm::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    emit closed();
}

void TMainForm::Close() {
    if (in_first_show_) {
        // The window is still being shown: closing it now would be undone by the showing.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    close();
}

void TMainForm::FormShow() {
    StartMonitoring();
    update_window_actions();
    ui->WindowTileHorizontal1->trigger();
}

void TMainForm::StartMonitoring() {
    // 1. The database beside the executable.
    const std::string database_path = ExtractFilePath(ExeName()) + "kelvara.mdb";
    try {
        WorkDataModule = new TmyDataModule(nullptr);
        WorkDataModule->FDConnection.Params.Database = database_path;
        WorkDataModule->FDConnection.LoginPrompt = false;
        WorkDataModule->FDConnection.SetConnected(true);
    } catch (const Exception&) {
        show_error_dialog(QStringLiteral("Error while connecting. Error open database..."),
                          QMessageBox::Ok);
        // The monitor runs on without a database: the ports get no connection, so their
        // statements fail and are dropped.
        delete WorkDataModule;
        WorkDataModule = nullptr;
    }

    // 2. The ports and their sensors.
    try {
        if (SearchComPorts(WorkDataModule ? &WorkDataModule->FDConnection : nullptr) < 1) {
            show_error_dialog(QStringLiteral("Sensors not found. Exit..."), QMessageBox::Abort);
            Close();
        }
    } catch (const Exception&) {
    }

    // Until step 6 no port thread runs; the lock keeps the list still for the walks below, and
    // step 6 needs it held.
    std::lock_guard<std::mutex> lock(com_ports_mutex);

    // 3. The settings of every port, then of every sensor.
    try {
        for (TOWComPort* port : ComPorts) port->load_setting_from_ini_file();
        for (TOWComPort* port : ComPorts) port->load_sensors_setting_from_ini_file();
    } catch (const Exception&) {
    }

    // 4. The tables.
    try {
        for (TOWComPort* port : ComPorts) port->create_sensors_tables();
    } catch (const Exception&) {
    }

    // 5. One window per sensor, titled with its serial number.
    for (TOWComPort* port : ComPorts) {
        for (TOWSensor& sensor : port->sensors) {
            auto* child = new TMDIChild(ui->ClientArea);
            child->setWindowTitle(QString::fromLocal8Bit(
                sensor.serial_number.data(), static_cast<qsizetype>(sensor.serial_number.size())));
            sensor.hwndGui = child->Handle();
        }
    }

    // 6. The port threads.
    try {
        for (TOWComPort* port : ComPorts) port->start_thread();
    } catch (const Exception&) {
    }
}

void TMainForm::FileExit1Execute() {
    {
        std::lock_guard<std::mutex> lock(com_ports_mutex);
        for (TOWComPort* port : ComPorts) port->close_thread();
    }
    Close();
}

void TMainForm::HelpAbout1Execute() {
    if (AboutBox) AboutBox->exec();
}
