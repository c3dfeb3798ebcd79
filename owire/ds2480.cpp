#include "owire/ds2480.h"

#include "owire/crc8.h"

namespace owire::ds2480 {
namespace {

using std::chrono::microseconds;

// Bus timing at flexible speed, with room to spare: a reset with its presence detect, one
// time slot.
constexpr microseconds kResetTime{1200};
constexpr microseconds kSlotTime{70};
constexpr microseconds kCharTime9600{1042};  // ten bits at 9600 baud

bool bit_of(const std::array<uint8_t, 8>& bits, int n) { return (bits[n / 8] >> (n % 8)) & 1; }

void set_bit(std::array<uint8_t, 8>& bits, int n, bool value) {
    const auto mask = static_cast<uint8_t>(1u << (n % 8));
    if (value) {
        bits[n / 8] |= mask;
    } else {
        bits[n / 8] &= static_cast<uint8_t>(~mask);
    }
}

}  // namespace

Presence presence_of(uint8_t answer) {
    switch (answer & 0x03) {
        case 0x00:
            return Presence::shorted;
        case 0x03:
            return Presence::none;
        default:
            return Presence::present;  // 01 presence, 10 alarming presence
    }
}

bool answer_fits(const Expect& expect, uint8_t answer) {
    switch (expect.kind) {
        case Expect::Kind::echo:
            return answer == expect.value;
        case Expect::Kind::reset:
            return (answer & 0xC0) == 0xC0;
        case Expect::Kind::bit:
            return (answer & 0xFC) == (expect.value & 0xFC);
        case Expect::Kind::pulse:
        case Expect::Kind::any:
            return true;
    }
    return false;
}

Transaction::Transaction(Mode mode, bool pulse_on) : mode_(mode) {
    if (pulse_on) {
        // The pull-up was started by a single bit in command mode, so the adapter is there.
        bytes_.push_back(kStopPulse);
        answers_.push_back({Expect::Kind::pulse, 0});
        mode_ = Mode::command;
    }
}

void Transaction::command_mode() {
    if (mode_ == Mode::data) {
        bytes_.push_back(kCommandMode);
        mode_ = Mode::command;
    }
}

void Transaction::data_mode() {
    if (mode_ == Mode::command) {
        bytes_.push_back(kDataMode);
        mode_ = Mode::data;
    }
}

void Transaction::data_byte(uint8_t byte) {
    bytes_.push_back(byte);
    if (byte == kCommandMode) bytes_.push_back(byte);  // a data byte E3 goes twice
}

std::size_t Transaction::reset() {
    command_mode();
    const std::size_t index = answers_.size();
    bytes_.push_back(kReset);
    answers_.push_back({Expect::Kind::reset, 0});
    bus_time_ += kResetTime;
    return index;
}

std::size_t Transaction::write(const uint8_t* bytes, std::size_t count) {
    data_mode();
    const std::size_t index = answers_.size();
    for (std::size_t i = 0; i < count; ++i) {
        data_byte(bytes[i]);
        answers_.push_back({Expect::Kind::echo, bytes[i]});
    }
    bus_time_ += kSlotTime * 8 * static_cast<int>(count);
    return index;
}

std::size_t Transaction::read(std::size_t count) {
    data_mode();
    const std::size_t index = answers_.size();
    for (std::size_t i = 0; i < count; ++i) {
        data_byte(0xFF);
        answers_.push_back({Expect::Kind::any, 0});
    }
    bus_time_ += kSlotTime * 8 * static_cast<int>(count);
    return index;
}

std::size_t Transaction::single_bit(bool value, bool pullup) {
    command_mode();
    const std::size_t index = answers_.size();
    const auto code = static_cast<uint8_t>((value ? kBit1 : kBit0) | (pullup ? kBitPullup : 0));
    bytes_.push_back(code);
    answers_.push_back({Expect::Kind::bit, code});
    bus_time_ += kSlotTime;
    return index;
}

std::size_t Transaction::write_bits(uint8_t byte, bool pullup_after) {
    const std::size_t index = answers_.size();
    for (int i = 0; i < 8; ++i) single_bit((byte >> i) & 1, pullup_after && i == 7);
    return index;
}

std::size_t Transaction::search_pass(const std::array<uint8_t, 16>& request) {
    command_mode();
    bytes_.push_back(kSearchOn);
    data_mode();
    const std::size_t index = answers_.size();
    for (uint8_t byte : request) {
        data_byte(byte);
        answers_.push_back({Expect::Kind::any, 0});
    }
    command_mode();
    bytes_.push_back(kSearchOff);
    bus_time_ += kSlotTime * 3 * 64;
    return index;
}

std::chrono::microseconds Transaction::adapter_time() const {
    // The answer of the last byte trails the write by one processing step and one character.
    return kCharTime9600 * static_cast<int>(bytes_.size() + 2) + bus_time_;
}

std::array<uint8_t, 16> search_request(const std::array<uint8_t, 8>& path) {
    std::array<uint8_t, 16> request{};
    for (int n = 0; n < 64; ++n) {
        if (bit_of(path, n)) request[n / 4] |= static_cast<uint8_t>(1u << (2 * (n % 4) + 1));
    }
    return request;
}

SearchAnswer decode_search(const uint8_t* answer16) {
    SearchAnswer answer;
    for (int n = 0; n < 64; ++n) {
        const uint8_t byte = answer16[n / 4];
        set_bit(answer.discrepancies, n, (byte >> (2 * (n % 4))) & 1);
        set_bit(answer.rom, n, (byte >> (2 * (n % 4) + 1)) & 1);
    }
    return answer;
}

bool search_found_device(const SearchAnswer& answer, const std::array<uint8_t, 8>& path,
                         int branch) {
    for (int n = 0; n <= branch; ++n) {
        if (bit_of(answer.rom, n) != bit_of(path, n)) return false;
    }
    // Once no device answers, the adapter reports every later bit as 1 with its flag set.
    if (bit_of(answer.rom, 63) && bit_of(answer.discrepancies, 63)) return false;
    if (answer.rom[0] == 0) return false;  // no family 0; also what a bus held low gives
    return crc8(answer.rom.data(), answer.rom.size()) == 0;
}

std::array<uint8_t, 8> search_path(const std::array<uint8_t, 8>& previous, int branch) {
    std::array<uint8_t, 8> path{};
    for (int n = 0; n < branch; ++n) set_bit(path, n, bit_of(previous, n));
    if (branch >= 0) set_bit(path, branch, true);
    return path;
}

int next_branch(const SearchAnswer& answer) {
    for (int n = 63; n >= 0; --n) {
        if (bit_of(answer.discrepancies, n) && !bit_of(answer.rom, n)) return n;
    }
    return -1;
}

}  // namespace owire::ds2480
