// The thermometer families the monitor knows: the scan keeps a port for them, the read-out turns
// their scratchpad into degrees Celsius, and a record shows their type name.
#pragma once

#include <cstdint>

struct ThermometerFamily {
    uint8_t code;            // the first byte of the device's ROM
    const char* type_name;   // the bytes a record and its table show (Windows-1251)
    float celsius_per_unit;  // the value of one unit of the scratchpad's signed 16-bit reading
};

inline constexpr ThermometerFamily kThermometerFamilies[] = {
    {0x28, "DS18B20", 0.0625f},
    {0x10, "DS1820 \xE8\xEB\xE8 DS18S20", 0.5f},
};

// The family of the given code; nullptr for a device that is no thermometer of these.
constexpr const ThermometerFamily* thermometer_family(uint8_t code) {
    for (const ThermometerFamily& family : kThermometerFamilies) {
        if (family.code == code) return &family;
    }
    return nullptr;
}
