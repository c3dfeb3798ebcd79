#include "engine/owcomport.h"

void TOWComPort::Execute() {}
void TOWComPort::start_thread() {
    write_debug_log("void TOWComPort::start_thread() [INPUT]");
    Resume();
    write_debug_log("void TOWComPort::start_thread() [OUTPUT]");
}
void TOWComPort::close_thread() {
    write_debug_log("void TOWComPort::close_thread() [INPUT]");
    Terminate();
    write_debug_log("void TOWComPort::close_thread() [OUTPUT]");
}
bool TOWComPort::PreparationOfComPort() { return false; }
void TOWComPort::UpdateSensors() {}
void TOWComPort::GuiInterfaceUpdate() {}
void TOWComPort::sendmessage_sensor_to_mdichildform(TOWSensor&) {}
