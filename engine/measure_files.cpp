#include <charconv>

#include "engine/line_writer.h"
#include "engine/owsensor.h"

namespace {

// "[23.0625]": four decimals and a point, whatever the process locale.
std::string bracketed_temperature(float temperature) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(temperature),
                      std::chars_format::fixed, 4);
    return "[" + std::string(buffer, result.ptr) + "]";
}

}  // namespace

void TOWSensor::save_measure_to_txt_file() {
    if (!measure_log_output) return;
    log_to_file(serial_number + ".measure", bracketed_temperature(temperature));
}

void TOWSensor::save_measure_to_common_txt_file() {
    if (!measure_common_txt_output) return;
    log_to_file("sensors.measure",
                "[" + serial_number + "]\t" + bracketed_temperature(temperature));
}
