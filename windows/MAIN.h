// The main window: the frame that holds the sensor windows, its commands, and the start-up
// routine that sets the monitor going when the window is first shown.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QPointer>
#include <QRect>
#include <array>
#include <memory>

class QAction;
class QMdiArea;
class QMdiSubWindow;

namespace Ui {
class TMainForm;
}

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // The client area that holds the sensor windows.
    QMdiArea* client_area() const;

    // Runs once, inside the window's first showing and before it is drawn: the start-up routine,
    // then Tile Horizontally. A window manager may give the window its final size only after
    // that: the first resize of the client area that follows tiles the windows again, unless a
    // window command has run or a sensor window has been moved or resized since.
    void FormShow();
    void StartMonitoring();

    // Closes the window, which ends the program. Inside the first showing the close is carried
    // out as soon as the event loop takes over.
    void Close();

public slots:
    void FileExit1Execute();
    void HelpAbout1Execute();

    // The window commands.
    void Cascade();
    void tile_horizontally();
    void tile_vertically();
    void minimize_all();
    void arrange_all();

    // Enables the five window commands while at least one sensor window is open.
    void update_window_actions();

signals:
    // The window has closed: the program ends.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void list_windows();
    // Restores the window if it is minimised and makes it the active one.
    void show_window(QMdiSubWindow* window);
    // The five window commands.
    std::array<QAction*, 5> window_actions() const;
    void retile_after_first_resize();
    // A restored window whose frame does not fit the screen's available area gets three quarters
    // of it, centred.
    void restore_inside_screen();

    std::unique_ptr<Ui::TMainForm> ui;
    QElapsedTimer restored_;       // since the last restore from maximised
    QList<QAction*> window_list_;  // the Window menu's entries of the open windows
    bool shown_ = false;
    bool in_first_show_ = false;
    // The sensor windows and their places as the first showing tiled them; emptied by the
    // client area's first resize after it, or by a window command.
    QList<QPair<QPointer<QMdiSubWindow>, QRect>> startup_tiling_;
};

extern TMainForm* MainForm;
