// The program's error dialogs and the guard around every window handler.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

// Shows a modal error dialog (error icon, the text, the single button) and returns when the
// user has closed it.
void show_error_dialog(const QString& text, QMessageBox::StandardButton button);

// Replaces the dialog (tests record text and button instead of running a modal loop); an empty
// function puts the real dialog back.
using ErrorDialogFunction = std::function<void(const QString& text, QMessageBox::StandardButton)>;
void set_error_dialog_function(ErrorDialogFunction function);

// Runs a window handler. An exception that leaves it is reported in the standard error box
// (its message, OK) instead of crossing the event loop, and the program runs on.
void run_handler(const std::function<void()>& handler);
