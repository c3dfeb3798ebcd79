// What the main-window and start-up tests share: the engine's fixture, recorded dialogs and a
// clock that ticks a millisecond per reading.
#pragma once

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QShowEvent>
#include <algorithm>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/datamodule.h"
#include "engine/owcomport.h"
#include "platform/format_settings.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_clock.h"
#include "windows/CHILDWIN.h"
#include "windows/MAIN.h"
#include "windows/dialogs.h"

// The main window without its start-up: for the window commands on their own.
class IdleMainForm : public TMainForm {
protected:
    void showEvent(QShowEvent* event) override { QMainWindow::showEvent(event); }
};

struct Dialog {
    std::string text;
    QMessageBox::StandardButton button;
    bool operator==(const Dialog&) const = default;
    friend void PrintTo(const Dialog& d, std::ostream* os) {
        *os << '"' << d.text << "\" button " << d.button;
    }
};

// Local time that moves one millisecond per reading, so that lines of different files can be
// put in the order they were written.
inline void set_ticking_clock() { set_test_clock(SYSTEMTIME{2024, 1, 1, 0, 0, 0, 1}, 1); }

class MainWindowTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        dialogs.clear();
        set_error_dialog_function([this](const QString& text, QMessageBox::StandardButton button) {
            dialogs.push_back({text.toStdString(), button});
        });
    }

    void TearDown() override {
        end_and_reset_monitoring();
        set_error_dialog_function({});
        delete WorkDataModule;
        WorkDataModule = nullptr;
        EngineFixture::TearDown();
    }

    // Runs the windows' events for a moment: between the polls of wait_until.
    static void serve_windows() { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }

    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    static QList<QMdiSubWindow*> windows(const TMainForm& form) {
        return form.client_area()->subWindowList(QMdiArea::CreationOrder);
    }

    static std::vector<std::string> titles(const TMainForm& form) {
        std::vector<std::string> result;
        for (QMdiSubWindow* w : windows(form)) result.push_back(w->windowTitle().toStdString());
        return result;
    }

    // The lines of the given files that contain `text`, in the order they were written, each as
    // "<file>: <text>".
    static std::vector<std::string> lines_in_order(const std::vector<std::string>& files,
                                                   const std::string& text) {
        std::vector<std::pair<std::string, std::string>> stamped;
        for (const std::string& file : files) {
            for (const TraceLine& line : read_lines(file)) {
                if (!line.stamp.empty() && line.text.find(text) != std::string::npos) {
                    stamped.emplace_back(line.stamp, file + ": " + line.text);
                }
            }
        }
        std::stable_sort(stamped.begin(), stamped.end());
        std::vector<std::string> result;
        for (auto& s : stamped) result.push_back(s.second);
        return result;
    }

    std::vector<Dialog> dialogs;
};
