// In-process test double of the OW_* interface: devices scripted per port, every call logged.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fake_owire {

struct Device {
    std::array<uint8_t, 8> rom{};
    std::array<uint8_t, 9> scratchpad{};
    bool select_ok = true;
    bool read_ok = true;
};

struct Port {
    bool present = false;  // OW_OpenPort succeeds
    int32_t handle = 0;    // what OW_OpenPort returns (0: the port number + 100)
    std::vector<Device> devices;
    // When not empty, the k-th enumeration of this port reports enumerations[k] (the last one
    // for later enumerations) instead of devices.
    std::vector<std::vector<Device>> enumerations;
    bool skip_ok = true;
    bool convert_ok = true;
};

// Forgets every port, the call log and the settings below.
void reset();

// The port n (1..30); scripted while no other thread calls in, read under the double's lock.
Port& port(int32_t n);
void add_device(int32_t n, const Device& device);

// OW_SearchROM_Reset answers this (default true).
void set_search_reset_ok(bool ok);

// Every call, one text each: "OW_OpenPort(COM3,3)", "OW_SearchROM_Reset()",
// "OW_SearchROM_Enum(3)", "OW_SkipROM(3)", "OW_ConvertT(3)", "OW_SelectROM(<serial>,3)",
// "OW_ReadRAM(3)", "OW_GetCRC(8)".
std::vector<std::string> calls();
void clear_calls();

// Called (outside the lock) with each call text, after the call is logged.
void set_on_call(std::function<void(const std::string&)> hook);

// A device with a valid ROM CRC: family, 48-bit serial.
Device make_device(uint8_t family, uint64_t serial);
// A 9-byte scratchpad with the temperature bytes and a valid CRC (DS18B20 layout for 0x28,
// DS18S20 layout otherwise).
std::array<uint8_t, 9> make_scratchpad(uint8_t family, int16_t raw);

}  // namespace fake_owire
