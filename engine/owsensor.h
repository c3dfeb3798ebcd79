// The record of one device found on a 1-Wire port.
#pragma once

#include <cstdint>
#include <string>

#include "platform/messages.h"

class TFDCommand;

class TOWSensor {
public:
    TOWSensor();
    TOWSensor(const TOWSensor&) = default;
    TOWSensor& operator=(const TOWSensor&) = default;
    ~TOWSensor() = default;

    uint8_t rom[8];         // family code, six serial bytes (lowest first), CRC
    uint8_t scratchpad[9];  // last read; byte 8 is the CRC of bytes 0..7
    std::string sensor_type;
    std::string serial_number;
    std::string port_name;
    float temperature;
    float min_gui;
    float max_gui;
    std::string Caption;
    float min_alarm;
    float max_alarm;
    std::u16string alarm_file_name;
    bool debug_log_output;
    bool measure_log_output;
    bool measure_database_output;
    bool measure_common_database_output;
    bool measure_common_txt_output;
    HWND hwndGui;

    // Trace line into "<serial_number>.debug" while debug_log_output is on.
    void write_debug_log(const std::string& text) const;

    // Selects and reads the device; on a good CRC stores the temperature.
    void updateSensor(int32_t port_number);

    // "<serial_number>.measure" and "sensors.measure".
    void save_measure_to_txt_file();
    void save_measure_to_common_txt_file();

    // The sensor's own table, then "SENSORS"; failures are dropped.
    void create_tables(TFDCommand* fdc);
    void insert_into_table(TFDCommand* fdc);
    void save_measure_to_common_database_table(TFDCommand* FDCommand);

    // "<exe folder>/" + "/" + serial_number + ".ini"
    std::string get_ini_file();
    void save_setting_to_ini_file();
    bool load_setting_from_ini_file();

    bool check_min_alarm() const;
    bool check_max_alarm() const;
    bool is_alarm() const;
    void check_alarms();
};

// The initial window title of every record.
extern const char* const kInitialCaption;

// "28-000005B51168-E8": family, serial bytes 6..1, CRC; two upper-case hex digits each.
std::string serial_number_text(const uint8_t rom[8]);

// The type name of a thermometer family (engine/families.h), else "Unknow".
std::string sensor_type_name(uint8_t family_code);
