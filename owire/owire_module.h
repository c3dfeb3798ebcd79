// The 1-Wire access library: every bus access of the monitor goes through these eight calls.
// n is the port number, 1 to 30. A failure is a false or zero result; nothing throws.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define OW_API __attribute__((visibility("default")))
#else
#define OW_API
#endif

extern "C" {

// Opens "COMn" (see owire_module.ini beside the library for the device it maps to). Nonzero: open.
OW_API int32_t OW_OpenPort(const char* port_name, int32_t n);

// Starts a new enumeration; the Enum calls that follow name the port. Zero: none can run now.
OW_API int32_t OW_SearchROM_Reset(void);

// Fills rom[0..7] with the next device's ROM code; false when no device is left.
OW_API bool OW_SearchROM_Enum(uint8_t* rom, int32_t n);

// Reset with presence, then Skip ROM: every device of the port is addressed.
OW_API bool OW_SkipROM(int32_t n);

// Convert T on the addressed devices; with a parasite-powered device on the bus the adapter's
// strong pull-up follows and lasts until the next call on the port.
OW_API bool OW_ConvertT(int32_t n);

// Reset with presence, then Match ROM with the 8-byte code.
OW_API bool OW_SelectROM(const uint8_t* rom, int32_t n);

// Read Scratchpad of the addressed device into buffer[0..8]; false when no device answered, the
// bus was held low (nine 00 bytes), or the bytes pass their CRC yet are no scratchpad that a
// device of the family selected can send (a temperature outside -55..+125 degrees, a fixed byte
// or bit that differs). A scratchpad that fails its CRC is returned as it came.
OW_API bool OW_ReadRAM(uint8_t* buffer, int32_t n);

// The 1-Wire CRC-8 (x^8 + x^5 + x^4 + 1) of count bytes.
OW_API uint8_t OW_GetCRC(const uint8_t* bytes, int32_t count);

}  // extern "C"
