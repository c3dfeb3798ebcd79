#include "engine/families.h"
#include "engine/owsensor.h"
#include "owire/owire_module.h"

namespace {

const std::string kTrace = "TOWSensor::updateSensor(TOWSensor & ows) ";

}  // namespace

void TOWSensor::updateSensor(int32_t port_number) {
    write_debug_log(kTrace + "[INPUT]");
    const ThermometerFamily* family = thermometer_family(rom[0]);
    if (family == nullptr) return;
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
    temperature = static_cast<float>(raw) * family->celsius_per_unit;
    write_debug_log(kTrace + "[OUTPUT]");
}
