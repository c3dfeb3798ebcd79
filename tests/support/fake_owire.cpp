#include "tests/support/fake_owire.h"

#include <map>
#include <mutex>

#include "engine/owsensor.h"
#include "owire/crc8.h"
#include "owire/owire_module.h"

namespace fake_owire {
namespace {

struct State {
    std::recursive_mutex mutex;
    std::map<int32_t, Port> ports;
    std::map<int32_t, int> enumeration_count;
    bool search_reset_ok = true;
    bool enumeration_started = false;
    int32_t enum_port = 0;
    std::size_t enum_index = 0;
    std::vector<Device> enum_devices;
    std::map<int32_t, const Device*> selected;  // per port, into ports[n]'s device list
    std::vector<std::string> calls;
    std::function<void(const std::string&)> on_call;
};

State& state() {
    static State s;
    return s;
}

void log_call(const std::string& text) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        state().calls.push_back(text);
        hook = state().on_call;
    }
    if (hook) hook(text);
}

const std::vector<Device>& current_devices(Port& p, int32_t n) {
    if (p.enumerations.empty()) return p.devices;
    const int k = state().enumeration_count[n];
    const std::size_t index =
        std::min<std::size_t>(static_cast<std::size_t>(k), p.enumerations.size() - 1);
    return p.enumerations[index];
}

}  // namespace

void reset() {
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    state().ports.clear();
    state().enumeration_count.clear();
    state().search_reset_ok = true;
    state().enumeration_started = false;
    state().enum_port = 0;
    state().enum_index = 0;
    state().enum_devices.clear();
    state().selected.clear();
    state().calls.clear();
    state().on_call = nullptr;
}

Port& port(int32_t n) {
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    Port& p = state().ports[n];
    return p;
}

void add_device(int32_t n, const Device& device) {
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    Port& p = state().ports[n];
    p.present = true;
    p.devices.push_back(device);
}

void set_search_reset_ok(bool ok) {
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    state().search_reset_ok = ok;
}

std::vector<std::string> calls() {
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    return state().calls;
}

void clear_calls() {
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    state().calls.clear();
}

void set_on_call(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    state().on_call = std::move(hook);
}

Device make_device(uint8_t family, uint64_t serial) {
    Device d;
    d.rom[0] = family;
    for (int i = 1; i <= 6; ++i) d.rom[i] = static_cast<uint8_t>(serial >> (8 * (i - 1)));
    d.rom[7] = owire::crc8(d.rom.data(), 7);
    d.scratchpad = make_scratchpad(family, 0);
    return d;
}

std::array<uint8_t, 9> make_scratchpad(uint8_t family, int16_t raw) {
    std::array<uint8_t, 9> s{};
    const auto value = static_cast<uint16_t>(raw);
    s[0] = static_cast<uint8_t>(value & 0xFF);
    s[1] = static_cast<uint8_t>(value >> 8);
    if (family == 0x28) {
        s[2] = 0x4B;
        s[3] = 0x46;
        s[4] = 0x7F;
        s[5] = 0xFF;
        s[6] = 0x0C;
        s[7] = 0x10;
    } else {
        s[2] = 0x4B;
        s[3] = 0x46;
        s[4] = 0xFF;
        s[5] = 0xFF;
        s[6] = 0x0C;
        s[7] = 0x10;
    }
    s[8] = owire::crc8(s.data(), 8);
    return s;
}

}  // namespace fake_owire

using namespace fake_owire;

extern "C" {

int32_t OW_OpenPort(const char* port_name, int32_t n) {
    log_call("OW_OpenPort(" + std::string(port_name ? port_name : "") + "," + std::to_string(n) +
             ")");
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    auto it = state().ports.find(n);
    if (it == state().ports.end() || !it->second.present) return 0;
    return it->second.handle != 0 ? it->second.handle : n + 100;
}

int32_t OW_SearchROM_Reset(void) {
    log_call("OW_SearchROM_Reset()");
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    state().enumeration_started = state().search_reset_ok;
    state().enum_port = 0;
    state().enum_index = 0;
    state().enum_devices.clear();
    return state().search_reset_ok ? 1 : 0;
}

bool OW_SearchROM_Enum(uint8_t* rom, int32_t n) {
    log_call("OW_SearchROM_Enum(" + std::to_string(n) + ")");
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    State& s = state();
    if (!s.enumeration_started) return false;
    if (s.enum_port != n) {
        auto it = s.ports.find(n);
        if (it == s.ports.end()) return false;
        s.enum_port = n;
        s.enum_index = 0;
        s.enum_devices = current_devices(it->second, n);
        s.enumeration_count[n]++;
    }
    if (s.enum_index >= s.enum_devices.size()) {
        s.enumeration_started = false;
        return false;
    }
    const Device& d = s.enum_devices[s.enum_index++];
    for (int i = 0; i < 8; ++i) rom[i] = d.rom[static_cast<std::size_t>(i)];
    return true;
}

bool OW_SkipROM(int32_t n) {
    log_call("OW_SkipROM(" + std::to_string(n) + ")");
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    auto it = state().ports.find(n);
    return it != state().ports.end() && it->second.present && it->second.skip_ok;
}

bool OW_ConvertT(int32_t n) {
    log_call("OW_ConvertT(" + std::to_string(n) + ")");
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    auto it = state().ports.find(n);
    return it != state().ports.end() && it->second.present && it->second.convert_ok;
}

bool OW_SelectROM(const uint8_t* rom, int32_t n) {
    log_call("OW_SelectROM(" + serial_number_text(rom) + "," + std::to_string(n) + ")");
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    State& s = state();
    s.selected[n] = nullptr;
    auto it = s.ports.find(n);
    if (it == s.ports.end() || !it->second.present) return false;
    for (const Device& d : it->second.devices) {
        if (std::equal(d.rom.begin(), d.rom.end(), rom)) {
            if (!d.select_ok) return false;
            s.selected[n] = &d;
            return true;
        }
    }
    return false;
}

bool OW_ReadRAM(uint8_t* buffer, int32_t n) {
    log_call("OW_ReadRAM(" + std::to_string(n) + ")");
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    const Device* d = state().selected[n];
    if (d == nullptr || !d->read_ok) return false;
    for (int i = 0; i < 9; ++i) buffer[i] = d->scratchpad[static_cast<std::size_t>(i)];
    return true;
}

uint8_t OW_GetCRC(const uint8_t* bytes, int32_t count) {
    log_call("OW_GetCRC(" + std::to_string(count) + ")");
    if (bytes == nullptr || count <= 0) return 0;
    return owire::crc8(bytes, static_cast<std::size_t>(count));
}

}  // extern "C"
