// The DS18S20 and DS18B20 thermometers: their families, what their scratchpad can hold, and
// their functions on a bus: the power supply query, Convert T (with the adapter's strong pull-up
// when a thermometer is parasite-powered) and Read Scratchpad.
#pragma once

#include <cstdint>
#include <string>

#include "owire/bus.h"

namespace owire {

constexpr uint8_t kFamilyDS18S20 = 0x10;
constexpr uint8_t kFamilyDS18B20 = 0x28;

// True when a device of this family can send these nine bytes (its CRC is not looked at). A
// family of unknown layout passes (0: the device is unknown, as after Skip ROM: either of the two
// layouts passes).
//
// The CRC-8 lets about one corrupted scratchpad in 256 through; the bytes and bits a thermometer
// fixes catch most of those before they become a reading.
// DS18B20: byte 4 (configuration) 0 R1 R0 1 1 1 1 1, byte 5 FF, byte 7 10; byte 6 is reserved
// with no value fixed. The temperature lies in -55..+125 degrees. At 9, 10 or 11 bits of
// resolution the lowest 3, 2 or 1 temperature bits are undefined: any value is accepted there.
// DS18S20: bytes 4 and 5 FF, byte 7 (COUNT_PER_C) 10, byte 6 (COUNT_REMAIN) at most 10, byte 1
// the sign of byte 0 (00 or FF), the temperature in -55..+125 degrees.
// The power-on 85 degrees is a real scratchpad of both.
bool scratchpad_possible(uint8_t family, const uint8_t pad[9]);

// The thermometer functions on one bus, in the order the library's calls use them: address
// (Skip ROM or Match ROM), Convert T, address again, Read Scratchpad.
class Ds18x20Bus {
public:
    // Opens the device and detects the adapter; on failure *why says why, in words.
    bool open(const std::string& path, std::string* why);
    void close();
    bool is_open() const { return bus_.is_open(); }
    const std::string& failure() const { return bus_.failure(); }
    Bus& bus() { return bus_; }

    // Reset with presence, Read Power Supply, reset, Skip ROM: every device is addressed.
    bool skip_rom();
    // Reset with presence, Match ROM.
    bool select_rom(const uint8_t rom[8]);
    // Convert T on the addressed devices; with the strong pull-up when an addressed device is
    // parasite-powered (the pull-up ends at the start of the next transaction). After Skip ROM
    // that is any device of the bus; after Match ROM the device is asked first (one more
    // transaction).
    bool convert_t();
    // Read Scratchpad of the addressed device: false when nothing answered, the bus was held low,
    // or the scratchpad passes its CRC yet is none that a device of the selected family can send.
    bool read_scratchpad(uint8_t out[9]);

private:
    // Read Power Supply of the device Match ROM addressed, which is then addressed again.
    bool read_power_of_matched();

    Bus bus_;
    bool parasite_ = false;  // the last Read Power Supply found a parasite-powered device
};

}  // namespace owire
