#include "engine/owcomport.h"

#include <algorithm>

#include "engine/line_writer.h"
#include "platform/database.h"
#include "platform/messages.h"

std::vector<TOWComPort*> ComPorts;
std::mutex com_ports_mutex;

TOWComPort::TOWComPort(bool CreateSuspended, const std::string& port_name_, int32_t port_number_,
                       int32_t port_handle_)
    : port_name(port_name_),
      port_number(port_number_),
      port_handle(port_handle_),
      port_command(new TFDCommand()),
      Timeout(750) {
    FreeOnTerminate = true;
    common_log_output = true;
    debug_log_output = true;
    if (!CreateSuspended) Resume();  // the last step: the class is final
}

TOWComPort::~TOWComPort() {
    {
        std::lock_guard<std::mutex> lock(com_ports_mutex);
        ComPorts.erase(std::remove(ComPorts.begin(), ComPorts.end(), this), ComPorts.end());
    }
    delete port_command;
    port_command = nullptr;
    sensors.clear();
    sensors.shrink_to_fit();
    port_name.clear();
}

void TOWComPort::write_debug_log(const std::string& text) const {
    if (!debug_log_output) return;
    log_to_file("_" + port_name + ".debug", text);
}

bool end_monitoring(int wait_ms) {
    TThread::end_program();  // a port thread in its wait stops there
    std::vector<TOWComPort*> never_started;
    {
        std::lock_guard<std::mutex> lock(com_ports_mutex);
        for (TOWComPort* port : ComPorts) {
            if (port->Suspended()) never_started.push_back(port);
        }
    }
    // Only the main thread starts a port, so these stay suspended; each takes the lock itself
    // to leave the list.
    for (TOWComPort* port : never_started) delete port;
    shutdown_messaging();
    return TThread::wait_for_all(wait_ms);
}
