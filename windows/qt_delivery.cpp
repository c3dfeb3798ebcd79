#include "qt_delivery.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <utility>

#include "dialogs.h"
#include "platform/messages.h"

void install_qt_message_delivery() {
    // Never waits: a port thread's task is queued to the GUI thread, and its sender waits in
    // SendMessageW until the event loop has run it (or the program ends). A send made on the
    // GUI thread itself runs at once, as it would otherwise wait for itself. An error that
    // leaves a task is reported like any window handler's; none crosses the event loop.
    set_message_deliverer([](std::function<void()> task) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        if (QThread::currentThread() == app->thread()) {
            run_handler(task);
            return;
        }
        QMetaObject::invokeMethod(
            app, [task = std::move(task)] { run_handler(task); }, Qt::QueuedConnection);
    });
}
