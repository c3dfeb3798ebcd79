// The DS2480B serial 1-Wire line driver: its command codes, and the encoding of bus work into
// one write of bytes with the answers it must bring back. Pure functions, no I/O.
//
// The adapter has two modes. In command mode every byte is a command (reset, single bit,
// search accelerator on/off, configuration, pulse); in data mode every byte is written to the
// bus LSB first and its answer is the byte read back. E1 enters data mode, E3 returns to command
// mode, and a data byte E3 is sent twice. We use the flexible speed codes throughout, with the
// flexible timing written at detection.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace owire::ds2480 {

// Mode switches and pulse termination: no answer.
constexpr uint8_t kDataMode = 0xE1;
constexpr uint8_t kCommandMode = 0xE3;
constexpr uint8_t kStopPulse = 0xF1;

// Commands at flexible speed.
constexpr uint8_t kReset = 0xC5;             // answer 110xxxrr: rr 01 presence, 10 alarm, 11 none, 00 short
constexpr uint8_t kCalibrate = 0xC1;         // the first byte after a master reset: no answer
constexpr uint8_t kSearchOn = 0xB5;          // accelerator on: no answer
constexpr uint8_t kSearchOff = 0xA5;         // accelerator off: no answer
constexpr uint8_t kBit0 = 0x85;              // single write-0 slot
constexpr uint8_t kBit1 = 0x95;              // single write-1 (read) slot
constexpr uint8_t kBitPullup = 0x02;         // single bit: strong pull-up after the slot

// Configuration: write 0ppp vvv1 (answered with bit 0 cleared), read 0000 ppp1 (answered 0000vvv0).
constexpr uint8_t kSlewRate137 = 0x17;       // pull-down slew rate 1.37 V/us
constexpr uint8_t kWrite1Low10 = 0x45;       // write-1 low time 10 us
constexpr uint8_t kSampleOffset8 = 0x5B;     // data sample offset 8 us
constexpr uint8_t kPullupInfinite = 0x3F;    // strong pull-up until the termination command
constexpr uint8_t kReadBaud = 0x0F;          // read the baud rate parameter: 00 is 9600

// 1-Wire ROM and function commands.
constexpr uint8_t kMatchRom = 0x55;
constexpr uint8_t kSkipRom = 0xCC;
constexpr uint8_t kSearchRom = 0xF0;
constexpr uint8_t kConvertT = 0x44;
constexpr uint8_t kReadScratchpad = 0xBE;
constexpr uint8_t kReadPowerSupply = 0xB4;

enum class Mode { command, data };

enum class Presence { present, none, shorted };

// The meaning of a reset answer.
Presence presence_of(uint8_t answer);

// What one answer byte must be.
struct Expect {
    enum class Kind { echo, reset, bit, pulse, any } kind;
    uint8_t value;  // echo: the byte itself; bit: the command whose upper six bits come back
};
bool answer_fits(const Expect& expect, uint8_t answer);

// One transaction: the bytes of one write and the answers of one read, in order.
class Transaction {
public:
    // mode: the adapter's mode before the write; pulse_on: a strong pull-up runs and must end.
    Transaction(Mode mode, bool pulse_on);

    // Each adder returns the index of its first answer.
    std::size_t reset();
    std::size_t write(const uint8_t* bytes, std::size_t count);  // data bytes, echoed
    std::size_t read(std::size_t count);                         // FF slots, any answer
    std::size_t single_bit(bool value, bool pullup);             // one slot in command mode
    std::size_t write_bits(uint8_t byte, bool pullup_after);     // a byte as eight single bits
    std::size_t search_pass(const std::array<uint8_t, 16>& request);  // accelerator, 16 answers
    void command_mode();

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    const std::vector<Expect>& answers() const { return answers_; }
    Mode mode() const { return mode_; }

    // How long the adapter needs for it at 9600 baud: the line both ways and the bus time.
    std::chrono::microseconds adapter_time() const;

private:
    void data_mode();
    void data_byte(uint8_t byte);

    Mode mode_;
    std::vector<uint8_t> bytes_;
    std::vector<Expect> answers_;
    std::chrono::microseconds bus_time_{0};
};

// The search accelerator's 16 bytes: ROM bit n goes to bit 2(n mod 4)+1 of byte n/4, the
// other bits are zero. The answer has the same layout with the discrepancy flag of bit n at
// bit 2(n mod 4).
std::array<uint8_t, 16> search_request(const std::array<uint8_t, 8>& path);

struct SearchAnswer {
    std::array<uint8_t, 8> rom{};            // the path taken: the ROM code of the device found
    std::array<uint8_t, 8> discrepancies{};  // bit n set where devices differed or none answered
};
SearchAnswer decode_search(const uint8_t* answer16);

// True when the pass addressed a device: it followed the path up to the branch bit, no
// answer was lost at the last bit, and the ROM CRC is good. Following the path makes every
// ROM found greater than the one before (bit 0 counting highest), so a search ends.
bool search_found_device(const SearchAnswer& answer, const std::array<uint8_t, 8>& path,
                         int branch);

// The path of the next pass: the previous ROM below the branch bit, 1 at it, 0 above it.
// branch -1 gives the first pass (all zeros).
std::array<uint8_t, 8> search_path(const std::array<uint8_t, 8>& previous, int branch);

// The branch bit of the next pass: the highest discrepancy where this pass took the 0 path;
// -1 when the pass found the last device.
int next_branch(const SearchAnswer& answer);

}  // namespace owire::ds2480
