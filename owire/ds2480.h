// The DS2480B serial 1-Wire line driver: command codes, the encoding of one bus transaction
// into the bytes sent to the adapter, and the decoding of its answers.
//
// The adapter has two modes. In command mode each byte is a command (reset, single bit,
// configuration, search accelerator on/off, pulse); E1 enters data mode. In data mode each
// byte is written to the bus as eight time slots and answered with the eight bits read back;
// E3 returns to command mode, so a data byte E3 is sent twice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace owire::ds2480 {

// Commands at flexible speed (the pull-down slew rate, write-1 low time and sample offset
// set at detection apply).
constexpr uint8_t kCalibrate = 0xC1;  // first byte after a master reset: timing only
constexpr uint8_t kReset = 0xC5;      // 1-Wire reset, answered with the presence state
constexpr uint8_t kDataMode = 0xE1;
constexpr uint8_t kCommandMode = 0xE3;
constexpr uint8_t kSearchOn = 0xB5;   // search accelerator on (no answer)
constexpr uint8_t kSearchOff = 0xA5;  // search accelerator off (no answer)
constexpr uint8_t kEndPullup = 0xF1;  // ends a strong pull-up of infinite duration; its answer,
                                      // the pulse response byte, has no value fixed

// Configuration parameters and value codes.
constexpr uint8_t kParamSlewRate = 1;      // PDSRC: 3 = 1.37 V/us
constexpr uint8_t kParamPullupTime = 3;    // SPUD: 7 = infinite (until kEndPullup)
constexpr uint8_t kParamWrite1Low = 4;     // W1LD: 2 = 10 us
constexpr uint8_t kParamSampleOffset = 5;  // DSO: 5 = 8 us
constexpr uint8_t kParamBaud = 7;          // RBR: 0 = 9600 baud

constexpr uint8_t config_write(uint8_t param, uint8_t value) {
    return static_cast<uint8_t>((param << 4) | (value << 1) | 1);
}
constexpr uint8_t config_read(uint8_t param) { return static_cast<uint8_t>((param << 1) | 1); }
// A write is answered with its own code less bit 0; a read with the value code in bits 1..3.
constexpr uint8_t config_write_answer(uint8_t param, uint8_t value) {
    return static_cast<uint8_t>(config_write(param, value) & 0xFE);
}

// Single time slot (write 1 reads the bus); with pull-up the strong pull-up follows the slot.
constexpr uint8_t single_bit(bool value, bool pullup) {
    return static_cast<uint8_t>(0x85 | (value ? 0x10 : 0) | (pullup ? 0x02 : 0));
}
// The answer repeats bits 7..2 of the command; bits 1..0 both carry the bit read.
constexpr bool is_single_bit_answer(uint8_t command, uint8_t answer) {
    return (answer & 0xFC) == (command & 0xFC) && ((answer & 3) == 0 || (answer & 3) == 3);
}

enum class Presence { kShort, kPresent, kAlarm, kNone, kInvalid };
// Reset answer: bits 7..6 are 1; bits 1..0: 00 shorted bus, 01 presence, 10 alarming
// presence, 11 no presence (bits 5..2 carry the chip revision).
Presence decode_reset(uint8_t answer);

// Bytes for one transaction, one write, and the number of answer bytes it yields.
// It tracks the adapter's mode from the mode it starts in.
class Request {
public:
    explicit Request(bool data_mode = false) : data_mode_(data_mode) {}

    // A command-mode byte with its answer count; switches to command mode first.
    // Returns the offset of its answer in the reply.
    std::size_t command(uint8_t code, std::size_t answers);
    // Data bytes, each answered by one byte; switches to data mode first (E3 doubled).
    std::size_t data(const uint8_t* bytes, std::size_t count);
    std::size_t data(std::initializer_list<uint8_t> bytes);
    // Ends in command mode (E3 when in data mode; no answer).
    void to_command_mode();

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::size_t answer_size() const { return answers_; }
    bool data_mode() const { return data_mode_; }

private:
    std::vector<uint8_t> bytes_;
    std::size_t answers_ = 0;
    bool data_mode_;
};

using Rom = std::array<uint8_t, 8>;
using SearchBlock = std::array<uint8_t, 16>;

// Search accelerator input for the next search step: for each ROM bit i (two bits per ROM
// bit, four ROM bits per byte, least significant first) the direction taken where devices
// disagree: the previous ROM's bit below last_discrepancy, 1 at it, 0 above it. -1: first step.
SearchBlock search_directions(const Rom& previous, int last_discrepancy);

struct SearchStep {
    Rom rom{};
    int last_discrepancy = -1;  // highest bit where devices disagreed and 0 was taken; -1: none
};
// The accelerator's answer: per ROM bit a discrepancy flag (even bit) and the bit taken (odd bit).
SearchStep decode_search(const SearchBlock& answer);

}  // namespace owire::ds2480
