// One DS2480B adapter on a serial device: detection, and the bus transactions of the library,
// each sent as one write and answered in one read.
//
// A link failure (no answer in time, a short or malformed answer, the device gone) closes the
// device: the adapter's mode is then unknown, and the next open starts it afresh. A bus
// failure (no presence, shorted bus, an echo that differs) fails the call and keeps the link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "owire/ds2480.h"
#include "owire/serial_port.h"

namespace owire {

class Adapter {
public:
    // Opens the device and detects the adapter; on failure *why says why, in words.
    bool open(const std::string& path, std::string* why);
    void close();
    bool is_open() const { return port_.is_open(); }
    // Why the link was last closed by a failure (empty when it was not).
    const std::string& failure() const { return failure_; }

    // Reset with presence, Read Power Supply, reset, Skip ROM: every device is addressed.
    bool skip_rom();
    // Convert T on the addressed devices; with the strong pull-up when an addressed device is
    // parasite-powered (the pull-up ends at the start of the next transaction). After Skip ROM
    // that is any device of the bus; after Match ROM the device is asked first (one more
    // transaction).
    bool convert_t();
    // Reset with presence, Match ROM.
    bool select_rom(const uint8_t rom[8]);
    // Read Scratchpad of the addressed device: false when nothing answered, the bus was held low,
    // or the scratchpad passes its CRC yet is none that a device of the selected family can send.
    bool read_scratchpad(uint8_t out[9]);

    enum class SearchResult { kFound, kNoDevice, kFailed };
    // One step of the search (accelerator on): reset, Search ROM, 16 bytes each way.
    SearchResult search(const ds2480::SearchBlock& directions, ds2480::SearchBlock* answer);

    // The worst time one transaction of out bytes and in answer bytes may take before the
    // link counts as failed, on a link that answers latency late.
    static Clock::duration timeout_for(std::size_t out, std::size_t in,
                                       Clock::duration latency = Clock::duration::zero());

private:
    ds2480::Request begin();
    // Sends the request and reads its whole answer; false (and the link closed) on failure.
    bool transact(const ds2480::Request& request, std::vector<uint8_t>* answer);
    bool detect(std::string* why);
    // Read Power Supply of the device Match ROM addressed, which is then addressed again.
    bool read_power_of_matched();
    void fail(const std::string& why);
    // Checks the reset answer at offset; a malformed one is a link failure.
    bool presence_at(const std::vector<uint8_t>& answer, std::size_t offset);

    SerialPort port_;
    std::string path_;
    std::string failure_;
    bool adapter_seen_ = false;  // an adapter answered on path_ since it was first opened
    bool data_mode_ = false;
    bool pullup_on_ = false;  // a conversion's strong pull-up is still on
    bool addressed_ = false;  // a Skip ROM or Match ROM was the last thing on the bus
    bool parasite_ = false;   // the last Read Power Supply found a parasite-powered device
    bool matched_ = false;    // the addressing was Match ROM, of matched_rom_
    ds2480::Rom matched_rom_{};
    uint8_t family_ = 0;
    Clock::duration latency_{};  // what the link added to the line time at detection      // of the device Match ROM addressed; 0 after Skip ROM
};

}  // namespace owire
