// The C interface of the library over DS2480B adapters.
//
// Each port has its own record guarded by its own mutex, so calls for different ports run at
// the same time; the enumeration state is the library's own (one enumeration at a time).
// A port that OW_OpenPort opened stays open; when its device fails or vanishes, bus calls fail
// and the next call reopens it (see ReconnectingPort).
#include "owire/owire_module.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "owire/crc8.h"
#include "owire/port_map.h"
#include "owire/reconnect.h"
#include "owire/rom_search.h"

namespace {

using owire::Bus;
using owire::Ds18x20Bus;
namespace ds = owire::ds2480;

constexpr int32_t kMaxPort = 30;
// A search step that went wrong (line noise in its answer, a bridge that timed out, no presence
// once devices were found) is tried again with the same directions this many times before the
// enumeration ends: the engine enumerates once, and a device left out is missing for the whole
// run.
constexpr int kSearchRetries = 3;

struct Port {
    std::mutex mutex;
    owire::ReconnectingPort link;
};

struct Enumeration {
    std::mutex mutex;
    int32_t port = 0;  // the port of the first Enum call after the reset
    owire::RomSearch search;
};

// Never destroyed: a port thread may still be inside a call while the program ends.
Port* const g_ports = new Port[kMaxPort + 1];
Enumeration& g_enumeration = *new Enumeration;

Port* port_at(int32_t n) { return n >= 1 && n <= kMaxPort ? &g_ports[n] : nullptr; }

template <class Call>
bool on_port(int32_t n, Call&& call) {
    Port* port = port_at(n);
    if (port == nullptr) return false;
    std::lock_guard<std::mutex> lock(port->mutex);
    Ds18x20Bus* thermometers = port->link.ready();
    return thermometers != nullptr && call(*thermometers);
}

}  // namespace

extern "C" {

int32_t OW_OpenPort(const char* port_name, int32_t n) {
    Port* port = port_at(n);
    if (port == nullptr || port_name == nullptr || *port_name == '\0') {
        std::fprintf(stderr, "owire: %s: no such port (ports are COM1 to COM30)\n",
                     port_name ? port_name : "(null)");
        return 0;
    }
    std::lock_guard<std::mutex> lock(port->mutex);
    return port->link.open(port_name, owire::device_for_port(port_name, n)) ? n : 0;
}

int32_t OW_SearchROM_Reset(void) {
    std::lock_guard<std::mutex> lock(g_enumeration.mutex);
    g_enumeration.port = 0;
    g_enumeration.search.restart();
    return 1;
}

bool OW_SearchROM_Enum(uint8_t* rom, int32_t n) {
    if (rom == nullptr || port_at(n) == nullptr) return false;
    std::lock_guard<std::mutex> lock(g_enumeration.mutex);
    Enumeration& e = g_enumeration;
    if (!e.search.running() || (e.port != 0 && e.port != n)) return false;
    e.port = n;
    const ds::SearchBlock directions = e.search.directions();
    for (int attempt = 0; attempt <= kSearchRetries; ++attempt) {
        ds::SearchBlock answer{};
        auto result = Bus::SearchResult::kFailed;
        on_port(n, [&](Ds18x20Bus& thermometers) {
            result = thermometers.bus().search(directions, &answer);
            return true;
        });
        // No presence before anything was found: the bus is empty. Once devices answered, with
        // branches of the search still open, the presence was missed, not the devices gone.
        if (result == Bus::SearchResult::kNoDevice && !e.search.found_any()) {
            e.search.stop();
            return false;
        }
        ds::Rom found;
        if (result != Bus::SearchResult::kFound || !e.search.accept(answer, &found)) continue;
        std::copy(found.begin(), found.end(), rom);
        return true;
    }
    e.search.stop();
    Port& port = *port_at(n);
    std::lock_guard<std::mutex> lock_port(port.mutex);
    port.link.report_if_opened("the search went wrong " + std::to_string(kSearchRetries + 1) +
                               " times in a row; the enumeration ends early");
    return false;
}

bool OW_SkipROM(int32_t n) {
    return on_port(n, [](Ds18x20Bus& thermometers) { return thermometers.skip_rom(); });
}

bool OW_ConvertT(int32_t n) {
    return on_port(n, [](Ds18x20Bus& thermometers) { return thermometers.convert_t(); });
}

bool OW_SelectROM(const uint8_t* rom, int32_t n) {
    if (rom == nullptr) return false;
    return on_port(n, [rom](Ds18x20Bus& thermometers) { return thermometers.select_rom(rom); });
}

bool OW_ReadRAM(uint8_t* buffer, int32_t n) {
    if (buffer == nullptr) return false;
    return on_port(
        n, [buffer](Ds18x20Bus& thermometers) { return thermometers.read_scratchpad(buffer); });
}

uint8_t OW_GetCRC(const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr || count <= 0) return 0;
    return owire::crc8(bytes, static_cast<std::size_t>(count));
}

}  // extern "C"
