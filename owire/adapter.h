// One DS2480B adapter on one serial device: detection and the bus transactions the library
// offers, each sent in one write and answered in one read. Not thread-safe: the caller holds
// the port's lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "owire/ds2480.h"
#include "owire/serial_link.h"

namespace owire {

enum class BusResult {
    ok,
    no_presence,  // reset found no device
    shorted,      // reset found the bus held low
    no_answer,    // nothing drove the bus where a device had to
    link_error,   // the adapter did not answer as it must: the link needs reopening
};

class Adapter {
public:
    // Opens the device, resets the adapter and checks that a DS2480B answers. Null with the
    // reason in why when it fails; bounded in time.
    static std::unique_ptr<Adapter> connect(const std::string& path, std::string& why);

    // Reset, Skip ROM; also learns whether a device on the bus draws parasite power.
    BusResult skip_rom();
    // Convert T on the addressed devices; with a parasite-powered device on the bus the
    // strong pull-up follows and lasts until the next transaction begins.
    BusResult convert_t();
    BusResult select_rom(const uint8_t* rom);
    BusResult read_scratchpad(uint8_t* scratchpad);
    // Reset, Search ROM, one pass of the search accelerator along path.
    BusResult search_pass(const std::array<uint8_t, 8>& path, ds2480::SearchAnswer& answer);

private:
    explicit Adapter(std::unique_ptr<SerialLink> link) : link_(std::move(link)) {}
    enum class Setup { ok, silent, wrong };
    bool detect();
    // Writes the flexible timing and the pull-up mode, reads back the baud rate, proves the
    // bus with one slot.
    Setup setup();
    BusResult run(const ds2480::Transaction& transaction, std::vector<uint8_t>& answers);

    enum class Power { unknown, external, parasite };

    std::unique_ptr<SerialLink> link_;
    ds2480::Mode mode_ = ds2480::Mode::command;
    bool pulse_on_ = false;
    Power power_ = Power::unknown;  // unknown counts as parasite: the pull-up harms nobody
};

}  // namespace owire
