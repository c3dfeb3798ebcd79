// The C interface of the library. Bus calls answer "no adapter" for now.
#include "owire/owire_module.h"

#include "owire/crc8.h"

extern "C" {

int32_t OW_OpenPort(const char* /*port_name*/, int32_t /*n*/) { return 0; }
int32_t OW_SearchROM_Reset(void) { return 0; }
bool OW_SearchROM_Enum(uint8_t* /*rom*/, int32_t /*n*/) { return false; }
bool OW_SkipROM(int32_t /*n*/) { return false; }
bool OW_ConvertT(int32_t /*n*/) { return false; }
bool OW_SelectROM(const uint8_t* /*rom*/, int32_t /*n*/) { return false; }
bool OW_ReadRAM(uint8_t* /*buffer*/, int32_t /*n*/) { return false; }

uint8_t OW_GetCRC(const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr || count <= 0) return 0;
    return owire::crc8(bytes, static_cast<std::size_t>(count));
}

}  // extern "C"
