// What the main-window and start-up tests share: a fresh folder, the OW_* double, recorded
// dialogs, a clock that ticks a millisecond per reading, and a clean stop of the port threads.
#pragma once

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QShowEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <ostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/datamodule.h"
#include "engine/owcomport.h"
#include "platform/format_settings.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "tests/support/fake_owire.h"
#include "tests/support/test_dir.h"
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
    friend void PrintTo(const Dialog& d, std::ostream* os) { *os << '"' << d.text << "\" button " << d.button; }
};

inline std::atomic<int> g_tick{0};

// Local time that moves one millisecond per reading, so that lines of different files can be
// put in the order they were written.
inline SYSTEMTIME ticking_clock() {
    const int t = ++g_tick;
    SYSTEMTIME s;
    s.wYear = 2024;
    s.wHour = t / 3600000;
    s.wMinute = t / 60000 % 60;
    s.wSecond = t / 1000 % 60;
    s.wMilliseconds = t % 1000;
    return s;
}

class MainWindowTest : public TestDir {
protected:
    void SetUp() override {
        TestDir::SetUp();
        fake_owire::reset();
        ResetMessagingForTesting();
        dialogs.clear();
        SetErrorDialogFunction([this](const QString& text, QMessageBox::StandardButton button) {
            dialogs.push_back({text.toStdString(), button});
        });
    }

    void TearDown() override {
        stop_port_threads();
        SetErrorDialogFunction({});
        delete WorkDataModule;
        WorkDataModule = nullptr;
        ResetMessagingForTesting();
        TestDir::TearDown();
    }

    // Stops every port as the program's end does, but keeps serving the hand-over meanwhile.
    static void stop_port_threads() {
        {
            std::lock_guard<std::recursive_mutex> lock(ComPortsMutex);
            const std::vector<TOWComPort*> ports = ComPorts;
            for (TOWComPort* port : ports) {
                if (port->Suspended()) {
                    delete port;
                } else {
                    port->Terminate();
                }
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (TThread::RunningCount() > 0 && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ASSERT_EQ(TThread::RunningCount(), 0);
    }

    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    static QList<QMdiSubWindow*> windows(const TMainForm& form) {
        return form.ClientArea()->subWindowList(QMdiArea::CreationOrder);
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
            const std::string content = read_file(file);
            std::size_t pos = 0;
            while (pos < content.size()) {
                std::size_t end = content.find("\r\n", pos);
                if (end == std::string::npos) end = content.size();
                const std::string line = content.substr(pos, end - pos);
                const auto tab = line.find("]\t");
                if (tab != std::string::npos && line.find(text) != std::string::npos) {
                    stamped.emplace_back(line.substr(0, tab), file + ": " + line.substr(tab + 2));
                }
                pos = end + 2;
            }
        }
        std::stable_sort(stamped.begin(), stamped.end());
        std::vector<std::string> result;
        for (auto& s : stamped) result.push_back(s.second);
        return result;
    }

    std::vector<Dialog> dialogs;
};
