#include <algorithm>

#include "engine/owcomport.h"
#include "owire/owire_module.h"

namespace {

// After a failed conversion start: an unplugged adapter fails at once, and retrying straight
// away would spin the thread and flood the trace file with the preparation lines.
constexpr int32_t kMinimumRetryWait = 100;

// Once the program is ending, a port thread ends between two steps (a bus transaction, a line,
// a row, a hand-over), where the end of the process would have ended it: the step under way is
// finished, no further one begins.
template <class Step>
void each_sensor(std::vector<TOWSensor>& sensors, Step step) {
    for (auto& sensor : sensors) {
        TThread::stop_if_program_ending();
        step(sensor);
    }
}

}  // namespace

void TOWComPort::Execute() {
    write_debug_log("void __fastcall TOWComPort::Execute() [INPUT]");
    for (;;) {
        stop_if_program_ending();
        if (Terminated()) break;
        if (!PreparationOfComPort()) {
            Sleep(std::max(Timeout, kMinimumRetryWait));
            continue;
        }
        write_debug_log(
            "void __fastcall TOWComPort::Execute(), if ( PreparationOfComPort() )[INPUT]");
        // A stop request does not cut the wait short; the program's end does, and the conversion
        // that was not waited for is not read.
        Sleep(Timeout);  // a negative Timeout waits 0
        stop_if_program_ending();
        UpdateSensors();
        each_sensor(sensors, [](TOWSensor& s) { s.save_measure_to_txt_file(); });
        each_sensor(sensors, [](TOWSensor& s) { s.save_measure_to_common_txt_file(); });
        each_sensor(sensors, [this](TOWSensor& s) { s.insert_into_table(port_command); });
        each_sensor(sensors, [this](TOWSensor& s) {
            s.save_measure_to_common_database_table(port_command);
        });
        GuiInterfaceUpdate();
        write_debug_log(
            "void __fastcall TOWComPort::Execute(), if ( PreparationOfComPort() )[OUTPUT]");
    }
    write_debug_log("void __fastcall TOWComPort::Execute() [OUTPUT]");
}

// start_thread and close_thread run in the main thread with com_ports_mutex held, so a port thread
// that ends meanwhile cannot free the object (its destructor takes the same lock) before their
// closing trace line is written.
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

bool TOWComPort::PreparationOfComPort() {
    write_debug_log("TOWComPort::PreparationOfComPort() [INPUT]");
    if (!OW_SkipROM(port_number) || !OW_ConvertT(port_number)) {
        write_debug_log("TOWComPort::PreparationOfComPort() [OUTPUT] [FALSE]");
        return false;
    }
    write_debug_log("TOWComPort::PreparationOfComPort() [OUTPUT] [TRUE]");
    return true;
}

void TOWComPort::UpdateSensors() {
    write_debug_log("TOWComPort::UpdateSensors() [INPUT]");
    each_sensor(sensors, [this](TOWSensor& s) { s.updateSensor(port_number); });
    write_debug_log("TOWComPort::UpdateSensors() [OUTPUT]");
}

void TOWComPort::GuiInterfaceUpdate() {
    write_debug_log("void __fastcall TOWComPort::GuiInterfaceUpdate() [INPUT]");
    each_sensor(sensors, [this](TOWSensor& s) { sendmessage_sensor_to_mdichildform(s); });
    write_debug_log("void __fastcall TOWComPort::GuiInterfaceUpdate() [OUTPUT]");
}

// The window reads the record through lpData while this thread waits in SendMessageW.
void TOWComPort::sendmessage_sensor_to_mdichildform(TOWSensor& ows) {
    write_debug_log("void  TOWComPort::sendmessage_sensor_to_mdichildform(TOWSensor &ows) [INPUT]");
    if (ows.hwndGui != nullptr) {
        write_debug_log(
            "void  TOWComPort::sendmessage_sensor_to_mdichildform(TOWSensor &ows) [if ( "
            "ows.hwndGui != NULL)]");
        COPYDATASTRUCT cds;
        cds.dwData = 0;
        cds.cbData = sizeof(TOWSensor);
        cds.lpData = &ows;
        SendMessageW(ows.hwndGui, WM_COPYDATA, reinterpret_cast<WPARAM>(ows.hwndGui),
                     reinterpret_cast<LPARAM>(&cds));
    }
    write_debug_log(
        "void  TOWComPort::sendmessage_sensor_to_mdichildform(TOWSensor &ows) [OUTPUT]");
}
