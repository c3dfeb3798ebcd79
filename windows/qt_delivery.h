// The Qt side of the hand-over: sends from the port threads are handled on the GUI thread.
#pragma once

// Installs the deliverer that queues each hand-over to the application's thread. Call once
// the QApplication exists.
void install_qt_message_delivery();
