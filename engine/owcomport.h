// The object of one kept serial port: its settings, its sensor records and its polling thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/owsensor.h"
#include "platform/thread.h"

class TFDCommand;
class TFDConnection;

// Final: a port created running starts its thread as the last step of its constructor.
class TOWComPort final : public TThread {
public:
    TOWComPort(bool CreateSuspended, const std::string& port_name, int32_t port_number,
               int32_t port_handle);
    ~TOWComPort() override;

    bool common_log_output;
    bool debug_log_output;
    std::string port_name;
    int32_t port_number;
    int32_t port_handle;
    TFDCommand* port_command;
    std::vector<TOWSensor> sensors;
    int32_t Timeout;

    // Trace line into "_<port_name>.debug" while debug_log_output is on.
    void write_debug_log(const std::string& text) const;

    // Enumerates the port's devices into sensors.
    void SearchSensors();

    // The measurement cycle and its steps. start_thread and close_thread run in the main thread
    // with com_ports_mutex held.
    void start_thread();
    void close_thread();
    bool PreparationOfComPort();
    void UpdateSensors();
    void GuiInterfaceUpdate();
    void sendmessage_sensor_to_mdichildform(TOWSensor& ows);

    // Settings file "<exe folder>/" + "/_" + port_name + ".ini".
    std::string get_ini_file();
    void save_setting_to_ini_file();
    bool load_setting_from_ini_file();
    void load_sensors_setting_from_ini_file();

    void create_sensors_tables();

protected:
    void Execute() override;
};

// The kept ports in port-number order, filled by SearchComPorts.
extern std::vector<TOWComPort*> ComPorts;
// Guards ComPorts and the life of the port objects in it. Hold it to read or change the list and
// to call start_thread or close_thread (both expect it held, as the walk over the list does). A
// port object that frees itself (its thread ended) takes it in its destructor to take its own
// entry out, so whoever holds it only meets live port objects. Hence, while holding it, never
// delete a port nor wait for a port thread; nothing takes it twice.
extern std::mutex com_ports_mutex;

// What the program's end waits for the port threads: each ends once the step under way (a bus
// transaction, a line, a row, a hand-over) is done, which takes far less than this.
constexpr int kExitWaitMs = 1000;

// Ends the monitoring, however the program ends: from now on the program is ending (a port thread
// stops between two steps, in its wait too, and writes nothing more), the ports whose thread never
// ran are freed, every hand-over is released, then it waits at most wait_ms for the port threads.
// True when none is left. Runs in the main thread, without com_ports_mutex held.
bool end_monitoring(int wait_ms = kExitWaitMs);

// Probes COM1..COM30 and keeps every port with a DS18B20 or DS1820/DS18S20. Returns the count.
int32_t SearchComPorts(TFDConnection* connection);

// Thermometers (engine/families.h) in one enumeration of port n; 0 when none can be started.
int32_t count_temperature_sensors(int32_t n);
