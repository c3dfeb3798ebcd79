// 1-Wire bus transactions on a DS2480B: resets with presence, the ROM commands that address the
// devices (Skip ROM, Match ROM, Search ROM), and bytes and time slots written and read back.
//
// A transaction goes to the adapter as one write and comes back as one read: the answers stream
// back while the bytes go out, so a transaction costs its line time once, where a write per step
// would wait a link round trip (and a USB-serial bridge's latency timer) for each. Whatever must
// happen together on the bus is therefore built into one Transaction.
//
// A bus failure (no presence, a shorted bus, a byte that reads back other than written) fails
// the transaction and keeps the link; a link failure closes it (see Ds2480Link).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "owire/ds2480.h"
#include "owire/ds2480_link.h"

namespace owire {

class Bus {
public:
    bool open(const std::string& path, std::string* why);
    void close();
    bool is_open() const { return link_.is_open(); }
    // Why the link was last closed by a failure (empty when it was not).
    const std::string& failure() const { return link_.failure(); }

    // A Skip ROM or Match ROM ended the last transaction: the devices it chose await a function
    // command.
    bool addressed() const { return addressed_; }
    // The ROM code of the device Match ROM addressed; null when Skip ROM addressed every device.
    const ds2480::Rom* matched() const { return addressed_ && matched_ ? &matched_rom_ : nullptr; }

    enum class SearchResult { kFound, kNoDevice, kFailed };
    // One step of the search (accelerator on): reset, Search ROM, 16 bytes each way.
    SearchResult search(const ds2480::SearchBlock& directions, ds2480::SearchBlock* answer);

private:
    friend class Transaction;

    Ds2480Link link_;
    bool addressed_ = false;
    bool matched_ = false;  // the addressing was Match ROM, of matched_rom_
    ds2480::Rom matched_rom_{};
};

// One transaction, built piece by piece, then run: sent in one write, its answer checked.
class Transaction {
public:
    explicit Transaction(Bus& bus) : bus_(bus), request_(bus.link_.begin()) {}

    // Reset with presence.
    void reset();
    // Reset with presence, then Skip ROM: every device is addressed.
    void skip_rom();
    // Reset with presence, then Match ROM: the device of rom is addressed.
    void match_rom(const ds2480::Rom& rom);
    // Bytes written, each read back as written.
    void write(const uint8_t* bytes, std::size_t count);
    void write(std::initializer_list<uint8_t> bytes) { write(bytes.begin(), bytes.size()); }
    // count bytes read (ones written); returns where the first lies in the answer.
    std::size_t read(std::size_t count);
    // One time slot writing value, read back as written (a 1 reads 0 when the bus is held low).
    // pullup: the adapter's strong pull-up follows the slot and runs until the next transaction.
    void bit(bool value, bool pullup);
    // The search accelerator's 16 direction bytes; returns where its 16 answer bytes lie.
    std::size_t search_block(const ds2480::SearchBlock& directions);
    // Ends in command mode: free after data bytes, as it goes out while their answers come back.
    void to_command_mode() { request_.to_command_mode(); }

    // Sends the transaction and checks its answer: every reset met a presence, every byte and
    // slot written read back as written. When it did, a Skip ROM or Match ROM that ended the
    // transaction leaves its devices addressed.
    bool run();
    // The run failed at a reset that no device answered.
    bool no_presence() const { return no_presence_; }
    const uint8_t* answer(std::size_t at) const { return answer_.data() + at; }

private:
    bool presence_at(std::size_t at);
    void piece_done(bool addresses) { ends_addressing_ = addresses; }

    Bus& bus_;
    ds2480::Request request_;
    std::vector<std::size_t> resets_;
    std::vector<std::pair<std::size_t, uint8_t>> echoes_;  // answer offset, byte written
    std::vector<std::pair<std::size_t, uint8_t>> slots_;   // answer offset, single-bit command
    bool pullup_ = false;
    bool ends_addressing_ = false;
    bool matches_ = false;  // the last ROM command was Match ROM, of rom_
    ds2480::Rom rom_{};
    std::vector<uint8_t> answer_;
    bool no_presence_ = false;
};

}  // namespace owire
