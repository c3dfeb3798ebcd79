// What a thermometer's scratchpad can hold. The CRC-8 lets about one corrupted scratchpad in 256
// through; the bytes and bits a DS18B20 or DS18S20 fixes catch most of those before they become
// a reading.
#pragma once

#include <cstdint>

namespace owire {

constexpr uint8_t kFamilyDS18S20 = 0x10;
constexpr uint8_t kFamilyDS18B20 = 0x28;

// True when a device of this family can send these nine bytes (its CRC is not looked at). A
// family of unknown layout passes (0: the device is unknown, as after Skip ROM: either of the two
// layouts passes).
//
// DS18B20: byte 4 (configuration) 0 R1 R0 1 1 1 1 1, byte 5 FF, byte 7 10; byte 6 is reserved
// with no value fixed. The temperature lies in -55..+125 degrees. At 9, 10 or 11 bits of
// resolution the lowest 3, 2 or 1 temperature bits are undefined: any value is accepted there.
// DS18S20: bytes 4 and 5 FF, byte 7 (COUNT_PER_C) 10, byte 6 (COUNT_REMAIN) at most 10, byte 1
// the sign of byte 0 (00 or FF), the temperature in -55..+125 degrees.
// The power-on 85 degrees is a real scratchpad of both.
bool scratchpad_possible(uint8_t family, const uint8_t pad[9]);

}  // namespace owire
