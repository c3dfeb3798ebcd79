#include "dialogs.h"

#include <exception>
#include <utility>

namespace {

ErrorDialogFunction& replacement() {
    static ErrorDialogFunction function;
    return function;
}

}  // namespace

void ShowErrorDialog(const QString& text, QMessageBox::StandardButton button) {
    if (replacement()) {
        replacement()(text, button);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, button);
    box.exec();
}

void SetErrorDialogFunction(ErrorDialogFunction function) { replacement() = std::move(function); }

void RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowErrorDialog(QString::fromLocal8Bit(e.what()), QMessageBox::Ok);
    } catch (...) {
        ShowErrorDialog(QStringLiteral("Unexpected error."), QMessageBox::Ok);
    }
}
