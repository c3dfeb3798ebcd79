// The C interface of the library over DS2480B adapters.
//
// Each port has its own record guarded by its own mutex, so calls for different ports run at
// the same time; the enumeration state is the library's own (one enumeration at a time).
// A port that OW_OpenPort opened stays open; when its device fails or vanishes, bus calls fail
// and the next call reopens and re-detects it, at most every kReopenInterval.
#include "owire/owire_module.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "owire/adapter.h"
#include "owire/crc8.h"
#include "owire/port_map.h"

namespace {

using owire::Adapter;
using owire::Clock;
namespace ds = owire::ds2480;

constexpr int32_t kMaxPort = 30;
// A port whose device is gone is retried no faster than this, so a caller that retries at
// once (the measurement cycle does) neither spins nor floods its trace.
constexpr std::chrono::milliseconds kReopenInterval{50};
// A search step that went wrong (line noise in its answer, a bridge that timed out, no presence
// once devices were found) is tried
// again with the same directions this many times before the enumeration ends: the engine
// enumerates once, and a device left out is missing for the whole run.
constexpr int kSearchRetries = 3;

struct Port {
    std::mutex mutex;
    std::string name;
    std::string device;
    bool opened = false;  // OW_OpenPort succeeded: bus calls may reopen the device
    bool down = false;    // the device failed and has not answered since (reported once)
    Clock::time_point last_attempt{};
    Adapter adapter;
};

struct Enumeration {
    std::mutex mutex;
    bool running = false;
    int32_t port = 0;  // the port of the first Enum call after the reset
    ds::Rom rom{};
    int last_discrepancy = -1;
    bool found = false;  // a device was found: a pass without presence is a failed pass
};

// Never destroyed: a port thread may still be inside a call while the program ends.
Port* const g_ports = new Port[kMaxPort + 1];
Enumeration& g_enumeration = *new Enumeration;

Port* port_at(int32_t n) { return n >= 1 && n <= kMaxPort ? &g_ports[n] : nullptr; }

void report(const Port& port, const std::string& text) {
    std::fprintf(stderr, "owire: %s: %s\n", port.name.c_str(), text.c_str());
}

// Reports text for port n unless it was never opened (calls for such a port fail silently).
void report_if_opened(int32_t n, const std::string& text) {
    Port& port = *port_at(n);
    std::lock_guard<std::mutex> lock(port.mutex);
    if (port.opened) report(port, text);
}

// The adapter of port n, reopened if needed, or null; the caller holds the port's mutex.
Adapter* ready(Port& port) {
    if (!port.opened) return nullptr;
    if (port.adapter.is_open()) return &port.adapter;
    if (!port.down) {
        port.down = true;
        report(port, port.device + ": " + port.adapter.failure() + "; reopening it when it answers");
    }
    const auto next = port.last_attempt + kReopenInterval;
    if (Clock::now() < next) std::this_thread::sleep_until(next);
    port.last_attempt = Clock::now();
    if (!port.adapter.open(port.device, nullptr)) return nullptr;
    port.down = false;
    report(port, port.device + ": the adapter answers again");
    return &port.adapter;
}

// A search step's ROM: right CRC, not all zeros (what a bus held low reads), no search error
// (the adapter answers 1 for both the bit taken and the discrepancy of bit 63 after one), and,
// after the first step, the path of the last step up to its discrepancy with 1 taken there (else
// the bus changed under the search, which could repeat devices).
bool valid_step(const Enumeration& e, const ds::SearchBlock& answer, const ds::SearchStep& step) {
    bool valid = owire::crc8(step.rom.data(), 8) == 0 && step.rom[0] != 0 && (answer[15] & 0xC0) != 0xC0;
    for (int i = 0; valid && i <= e.last_discrepancy; ++i) {
        const bool before = (e.rom[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
        const bool now = (step.rom[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
        valid = i < e.last_discrepancy ? before == now : now;
    }
    return valid;
}

template <class Call>
bool on_port(int32_t n, Call&& call) {
    Port* port = port_at(n);
    if (port == nullptr) return false;
    std::lock_guard<std::mutex> lock(port->mutex);
    Adapter* adapter = ready(*port);
    return adapter != nullptr && call(*adapter);
}

}  // namespace

extern "C" {

int32_t OW_OpenPort(const char* port_name, int32_t n) {
    Port* port = port_at(n);
    if (port == nullptr || port_name == nullptr || *port_name == '\0') {
        std::fprintf(stderr, "owire: %s: no such port (ports are COM1 to COM30)\n", port_name ? port_name : "(null)");
        return 0;
    }
    std::lock_guard<std::mutex> lock(port->mutex);
    port->name = port_name;
    port->device = owire::device_for_port(port->name, n);
    port->opened = false;
    port->down = false;
    std::string why;
    port->last_attempt = Clock::now();
    if (!port->adapter.open(port->device, &why)) {
        report(*port, why);
        return 0;
    }
    port->opened = true;
    return n;
}

int32_t OW_SearchROM_Reset(void) {
    std::lock_guard<std::mutex> lock(g_enumeration.mutex);
    g_enumeration.running = true;
    g_enumeration.port = 0;
    g_enumeration.rom = {};
    g_enumeration.last_discrepancy = -1;
    g_enumeration.found = false;
    return 1;
}

bool OW_SearchROM_Enum(uint8_t* rom, int32_t n) {
    if (rom == nullptr || port_at(n) == nullptr) return false;
    std::lock_guard<std::mutex> lock(g_enumeration.mutex);
    Enumeration& e = g_enumeration;
    if (!e.running || (e.port != 0 && e.port != n)) return false;
    e.port = n;
    const ds::SearchBlock directions = ds::search_directions(e.rom, e.last_discrepancy);
    for (int attempt = 0; attempt <= kSearchRetries; ++attempt) {
        ds::SearchBlock answer{};
        auto result = Adapter::SearchResult::kFailed;
        on_port(n, [&](Adapter& adapter) {
            result = adapter.search(directions, &answer);
            return true;
        });
        // No presence before anything was found: the bus is empty. Once devices answered, with
        // branches of the search still open, the presence was missed, not the devices gone.
        if (result == Adapter::SearchResult::kNoDevice && !e.found) {
            e.running = false;
            return false;
        }
        if (result != Adapter::SearchResult::kFound) continue;
        const ds::SearchStep step = ds::decode_search(answer);
        if (!valid_step(e, answer, step)) continue;
        std::copy(step.rom.begin(), step.rom.end(), rom);
        e.rom = step.rom;
        e.last_discrepancy = step.last_discrepancy;
        e.found = true;
        e.running = step.last_discrepancy >= 0;  // false: that was the last device
        return true;
    }
    e.running = false;
    report_if_opened(n, "the search went wrong " + std::to_string(kSearchRetries + 1) +
                            " times in a row; the enumeration ends early");
    return false;
}

bool OW_SkipROM(int32_t n) {
    return on_port(n, [](Adapter& adapter) { return adapter.skip_rom(); });
}

bool OW_ConvertT(int32_t n) {
    return on_port(n, [](Adapter& adapter) { return adapter.convert_t(); });
}

bool OW_SelectROM(const uint8_t* rom, int32_t n) {
    if (rom == nullptr) return false;
    return on_port(n, [rom](Adapter& adapter) { return adapter.select_rom(rom); });
}

bool OW_ReadRAM(uint8_t* buffer, int32_t n) {
    if (buffer == nullptr) return false;
    return on_port(n, [buffer](Adapter& adapter) { return adapter.read_scratchpad(buffer); });
}

uint8_t OW_GetCRC(const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr || count <= 0) return 0;
    return owire::crc8(bytes, static_cast<std::size_t>(count));
}

}  // extern "C"
