// The program: the main window, the About box and the idle data module, then the event loop.
// The monitor itself starts when the main window is first shown.
#include "windows/MAIN.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "engine/datamodule.h"
#include "engine/owcomport.h"
#include "platform/format_settings.h"
#include "windows/about.h"
#include "windows/qt_delivery.h"

namespace {

int g_signal_pipe[2] = {-1, -1};
bool g_end_requested = false;
// The program has begun to end: an end signal came, or the main window closed.
std::atomic<bool> g_ending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written in a signal handler");

extern "C" void on_end_signal(int signal_number) {
    // A second request while the program is ending ends it at once, saying how many rows are
    // lost with it.
    if (g_ending.exchange(true)) {
        say_unwritten_database_rows();
        ::_exit(128 + signal_number);
    }
    const char byte = 1;
    const ssize_t written = ::write(g_signal_pipe[1], &byte, 1);
    (void)written;
}

// SIGINT, SIGTERM and SIGHUP (the end of the session) end the program the way closing its
// window does: through the event loop, which the signal's byte on a pipe wakes.
void end_on_signals(QObject* parent) {
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
        char bytes[16];
        while (::read(g_signal_pipe[0], bytes, sizeof bytes) > 0) {
        }
        g_end_requested = true;
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    // A reader of standard error that has gone (a pipe into a pager or tee that ended first)
    // makes the program's lines fail, never ends it.
    ::signal(SIGPIPE, SIG_IGN);
    // The program takes no command-line options, Qt's own included.
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    app.setQuitOnLastWindowClosed(false);
    init_format_settings_from_locale();
    install_qt_message_delivery();
    end_on_signals(&app);
    // Qt itself may end the program with exit(), when the display goes away at the end of the
    // session: the port threads stop then too, before the program's objects go, and the rows
    // that wait are written and the database closed.
    std::atexit([] {
        end_monitoring();
        close_work_database();
    });

    MainForm = new TMainForm();
    AboutBox = new TAboutBox();
    myDataModule = new TmyDataModule(nullptr);

    // The main window is the application's window: its closing ends the program.
    QObject::connect(MainForm, &TMainForm::closed, &app, [] {
        g_ending = true;
        QCoreApplication::exit(0);
    });

    // Where no window manager maximises the window, it still covers the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        MainForm->setGeometry(screen->availableGeometry());
    }
    MainForm->showMaximized();  // runs the start-up routine before the window is drawn
    if (!g_end_requested) app.exec();
    g_ending = true;

    // No port thread may be left waiting or writing when the program's objects go. A thread
    // that is still inside a step after the short bound is ended with the process, once the
    // rows that wait are written and the database is closed (a row of that thread still to come
    // is refused by the closed connection).
    if (!end_monitoring()) {
        close_work_database();
        std::fflush(nullptr);
        ::_exit(0);
    }
    delete MainForm;
    MainForm = nullptr;
    delete AboutBox;
    AboutBox = nullptr;
    delete myDataModule;
    myDataModule = nullptr;
    delete WorkDataModule;
    WorkDataModule = nullptr;
    return 0;
}
