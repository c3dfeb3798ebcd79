#include "engine/owsensor.h"
#include "owire/owire_module.h"

namespace {

const std::string kTrace = "TOWSensor::updateSensor(TOWSensor & ows) ";

}  // namespace

void TOWSensor::updateSensor(int32_t port_number) {
    write_debug_log(kTrace + "[INPUT]");
    const uint8_t family = rom[0];
    if (family != 0x10 && family != 0x28) return;
    write_debug_log(kTrace + "[1]");
    if (!OW_SelectROM(rom, port_number)) return;
    write_debug_log(kTrace + "[2]");
    if (!OW_ReadRAM(scratchpad, port_number)) return;
    write_debug_log(kTrace + "[3]");
    if (OW_GetCRC(scratchpad, 8) != scratchpad[8]) return;
    write_debug_log(kTrace + "[4]");
    // Two's complement, low byte first; both products are exact in single precision.
    const auto raw =
        static_cast<int16_t>(static_cast<uint16_t>(scratchpad[1] << 8 | scratchpad[0]));
    const float factor = family == 0x28 ? 0.0625f : 0.5f;
    temperature = static_cast<float>(raw) * factor;
    write_debug_log(kTrace + "[OUTPUT]");
}
