// The C interface of the library: a table of ports, each with its own lock, and the one
// enumeration whose state the library keeps.
#include "owire/owire_module.h"

#include <unistd.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "owire/adapter.h"
#include "owire/crc8.h"
#include "owire/port_map.h"

namespace {

using owire::Adapter;
using owire::BusResult;

struct Port {
    std::mutex mutex;
    bool opened = false;  // OW_OpenPort succeeded: calls may reopen the device when it is lost
    bool lost = false;    // the loss was reported; the return will be
    std::string name;
    std::string path;
    std::unique_ptr<Adapter> adapter;  // null while the device is lost
};

std::array<Port, 31> ports;  // index = port number, 1 to 30

struct Enumeration {
    std::mutex mutex;
    bool active = false;
    bool done = false;
    int32_t port = 0;  // bound by the first OW_SearchROM_Enum after the reset
    std::array<uint8_t, 8> rom{};
    int branch = -1;
};

Enumeration enumeration;

bool valid_port(int32_t n) { return n >= 1 && n <= 30; }

// One line on stderr, in one write so that lines of different threads do not mix.
void say(const std::string& text) {
    const std::string line = "owire: " + text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// Runs one bus operation on port n under the port's lock. A port whose device was lost is
// reopened first; a link error drops the device, so that the next call reopens it.
template <typename Operation>
BusResult on_port(int32_t n, Operation&& operation) {
    if (!valid_port(n)) return BusResult::link_error;
    Port& port = ports[n];
    std::lock_guard<std::mutex> lock(port.mutex);
    if (!port.opened) return BusResult::link_error;
    if (!port.adapter) {
        std::string why;
        port.adapter = Adapter::connect(port.path, why);
        if (!port.adapter) return BusResult::link_error;
        if (port.lost) say(port.name + ": " + port.path + ": adapter answers again");
        port.lost = false;
    }
    const BusResult result = operation(*port.adapter);
    if (result == BusResult::link_error) {
        port.adapter.reset();
        if (!port.lost) say(port.name + ": " + port.path + ": adapter lost; reopening on the next call");
        port.lost = true;
    }
    return result;
}

}  // namespace

extern "C" {

int32_t OW_OpenPort(const char* port_name, int32_t n) {
    if (port_name == nullptr || !valid_port(n)) return 0;
    Port& port = ports[n];
    std::lock_guard<std::mutex> lock(port.mutex);
    port.adapter.reset();  // a second open of the same port starts afresh
    port.opened = false;
    port.lost = false;
    port.name = port_name;
    port.path = owire::device_path(port.name, n);
    std::string why;
    port.adapter = Adapter::connect(port.path, why);
    if (!port.adapter) {
        say(port.name + ": " + port.path + ": " + why);
        return 0;
    }
    port.opened = true;
    return n;
}

int32_t OW_SearchROM_Reset(void) {
    std::lock_guard<std::mutex> lock(enumeration.mutex);
    enumeration.active = true;
    enumeration.done = false;
    enumeration.port = 0;
    enumeration.rom = {};
    enumeration.branch = -1;
    return 1;
}

bool OW_SearchROM_Enum(uint8_t* rom, int32_t n) {
    if (rom == nullptr || !valid_port(n)) return false;
    std::lock_guard<std::mutex> lock(enumeration.mutex);
    if (!enumeration.active || enumeration.done) return false;
    if (enumeration.port == 0) enumeration.port = n;
    if (enumeration.port != n) return false;  // the enumeration belongs to another port

    const auto path = owire::ds2480::search_path(enumeration.rom, enumeration.branch);
    owire::ds2480::SearchAnswer answer;
    bool found = false;
    // A pass spoilt by noise on the bus is tried again; a silent bus or a lost link ends it.
    for (int attempt = 0; attempt < 3 && !found; ++attempt) {
        const BusResult result =
            on_port(n, [&](Adapter& adapter) { return adapter.search_pass(path, answer); });
        if (result != BusResult::ok) break;
        found = owire::ds2480::search_found_device(answer, path, enumeration.branch);
    }
    if (!found) {
        enumeration.done = true;
        return false;
    }
    enumeration.rom = answer.rom;
    enumeration.branch = owire::ds2480::next_branch(answer);
    enumeration.done = enumeration.branch < 0;
    std::copy(answer.rom.begin(), answer.rom.end(), rom);
    return true;
}

bool OW_SkipROM(int32_t n) {
    return on_port(n, [](Adapter& adapter) { return adapter.skip_rom(); }) == BusResult::ok;
}

bool OW_ConvertT(int32_t n) {
    return on_port(n, [](Adapter& adapter) { return adapter.convert_t(); }) == BusResult::ok;
}

bool OW_SelectROM(const uint8_t* rom, int32_t n) {
    if (rom == nullptr) return false;
    return on_port(n, [rom](Adapter& adapter) { return adapter.select_rom(rom); }) == BusResult::ok;
}

bool OW_ReadRAM(uint8_t* buffer, int32_t n) {
    if (buffer == nullptr) return false;
    return on_port(n, [buffer](Adapter& adapter) { return adapter.read_scratchpad(buffer); }) ==
           BusResult::ok;
}

uint8_t OW_GetCRC(const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr || count <= 0) return 0;
    return owire::crc8(bytes, static_cast<std::size_t>(count));
}

}  // extern "C"
