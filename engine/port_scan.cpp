#include <string>

#include "engine/families.h"
#include "engine/owcomport.h"
#include "owire/owire_module.h"
#include "platform/database.h"

int32_t count_temperature_sensors(int32_t n) {
    int32_t count = 0;
    if (OW_SearchROM_Reset() == 0) return 0;
    uint8_t rom[8] = {};
    while (OW_SearchROM_Enum(rom, n)) {
        if (thermometer_family(rom[0]) != nullptr) ++count;
    }
    return count;
}

int32_t SearchComPorts(TFDConnection* connection) {
    int32_t count = 0;
    for (int32_t n = 1; n <= 30; ++n) {
        const std::string name = "COM" + std::to_string(n);
        const int32_t handle = OW_OpenPort(name.c_str(), n);
        if (handle == 0) continue;
        if (count_temperature_sensors(n) == 0) continue;
        auto* port = new TOWComPort(true, name, n, handle);
        port->port_command->Connection = connection;
        port->SearchSensors();
        {
            std::lock_guard<std::mutex> lock(com_ports_mutex);
            ComPorts.push_back(port);
        }
        ++count;
    }
    return count;
}

void TOWComPort::SearchSensors() {
    write_debug_log("TOWComPort::SearchSensors() [INPUT]");
    if (OW_SearchROM_Reset() != 0) {
        write_debug_log("TOWComPort::SearchSensors() [1]");
        for (;;) {
            write_debug_log("TOWComPort::SearchSensors() [2]");
            TOWSensor fresh;
            if (!OW_SearchROM_Enum(fresh.rom, port_number)) break;
            write_debug_log("TOWComPort::SearchSensors() [3]");
            fresh.sensor_type = sensor_type_name(fresh.rom[0]);
            fresh.serial_number = serial_number_text(fresh.rom);
            fresh.port_name = port_name;
            sensors.push_back(fresh);
        }
    }
    write_debug_log("TOWComPort::SearchSensors() [OUTPUT]");
}
