#include "engine/owsensor.h"

#include <cstdio>
#include <cstring>

#include "engine/families.h"
#include "engine/line_writer.h"

const char* const kInitialCaption =
    "You super/best caption... See [\"serial_number_sensor\".ini\"]";

TOWSensor::TOWSensor()
    : temperature(0.0f),
      min_gui(0.0f),
      max_gui(100.0f),
      Caption(kInitialCaption),
      min_alarm(20.0f),
      max_alarm(30.0f),
      alarm_file_name(u"default.wav"),
      debug_log_output(true),
      measure_log_output(true),
      measure_database_output(true),
      measure_common_database_output(true),
      measure_common_txt_output(true),
      hwndGui(nullptr) {
    std::memset(rom, 0, sizeof rom);
    std::memset(scratchpad, 0, sizeof scratchpad);
}

void TOWSensor::write_debug_log(const std::string& text) const {
    if (!debug_log_output) return;
    log_to_file(serial_number + ".debug", text);
}

std::string serial_number_text(const uint8_t rom[8]) {
    char text[19];
    std::snprintf(text, sizeof text, "%02X-%02X%02X%02X%02X%02X%02X-%02X", rom[0], rom[6], rom[5],
                  rom[4], rom[3], rom[2], rom[1], rom[7]);
    return std::string(text);
}

std::string sensor_type_name(uint8_t family_code) {
    const ThermometerFamily* family = thermometer_family(family_code);
    return family != nullptr ? family->type_name : "Unknow";
}
