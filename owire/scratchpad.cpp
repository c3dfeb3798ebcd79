#include "owire/scratchpad.h"

namespace owire {
namespace {

int16_t raw_temperature(const uint8_t pad[9]) {
    return static_cast<int16_t>(static_cast<uint16_t>(pad[1] << 8 | pad[0]));
}

bool ds18b20_possible(const uint8_t pad[9]) {
    // 1/16 degree per step: -55 is -880, +125 is 2000.
    const int raw = raw_temperature(pad);
    return (pad[4] & 0x9F) == 0x1F && pad[5] == 0xFF && pad[7] == 0x10 && raw >= -880 && raw <= 2000;
}

bool ds18s20_possible(const uint8_t pad[9]) {
    // Half a degree per step: -55 is -110, +125 is 250 (so byte 1 is 00 or FF, the sign).
    const int raw = raw_temperature(pad);
    return pad[4] == 0xFF && pad[5] == 0xFF && pad[6] <= 0x10 && pad[7] == 0x10 && raw >= -110 &&
           raw <= 250;
}

}  // namespace

bool scratchpad_possible(uint8_t family, const uint8_t pad[9]) {
    switch (family) {
        case kFamilyDS18B20: return ds18b20_possible(pad);
        case kFamilyDS18S20: return ds18s20_possible(pad);
        case 0: return ds18b20_possible(pad) || ds18s20_possible(pad);
        default: return true;
    }
}

}  // namespace owire
