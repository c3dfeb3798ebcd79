#include "dialogs.h"

#include <exception>
#include <utility>

namespace {

ErrorDialogFunction& replacement() {
    static ErrorDialogFunction function;
    return function;
}

}  // namespace

void show_error_dialog(const QString& text, QMessageBox::StandardButton button) {
    if (replacement()) {
        replacement()(text, button);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, button);
    box.exec();
}

void set_error_dialog_function(ErrorDialogFunction function) {
    replacement() = std::move(function);
}

void run_handler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        show_error_dialog(QString::fromLocal8Bit(e.what()), QMessageBox::Ok);
    } catch (...) {
        show_error_dialog(QStringLiteral("Unexpected error."), QMessageBox::Ok);
    }
}
