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

    // The measurement cycle and its steps.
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

// The kept ports in port-number order, filled by SearchComPorts. A port object that frees itself
// (its thread ended) takes its own entry out under ComPortsMutex, so whoever walks the list under
// that lock only meets live port objects.
extern std::vector<TOWComPort*> ComPorts;
extern std::recursive_mutex ComPortsMutex;

// Probes COM1..COM30 and keeps every port with a DS18B20 or DS1820/DS18S20. Returns the count.
int32_t SearchComPorts(TFDConnection* connection);

// Devices of family 0x10 or 0x28 in one enumeration of port n; 0 when none can be started.
int32_t count_temperature_sensors(int32_t n);
