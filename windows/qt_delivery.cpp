#include "qt_delivery.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <utility>

#include "platform/messages.h"

namespace {

void run(const std::function<void()>& task) {
    try {
        task();
    } catch (...) {
        // A window reports its own errors; none may cross the event loop.
    }
}

}  // namespace

void InstallQtMessageDelivery() {
    // Never waits: a port thread's task is queued to the GUI thread, and its sender waits in
    // SendMessageW until the event loop has run it (or the program ends). A send made on the
    // GUI thread itself runs at once, as it would otherwise wait for itself.
    SetMessageDeliverer([](std::function<void()> task) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        if (QThread::currentThread() == app->thread()) {
            run(task);
            return;
        }
        QMetaObject::invokeMethod(app, [task = std::move(task)] { run(task); }, Qt::QueuedConnection);
    });
}
