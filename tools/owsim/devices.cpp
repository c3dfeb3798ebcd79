#include "tools/owsim/devices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <sstream>

#include "owire/crc8.h"
#include "owire/ds2480.h"

namespace owsim {
namespace {

using namespace owire::ds2480;  // the 1-Wire command codes

constexpr uint8_t kReadRom = 0x33;

void seal(std::array<uint8_t, 9>& scratchpad) { scratchpad[8] = owire::crc8(scratchpad.data(), 8); }

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

bool parse_hex(const std::string& text, std::size_t digits, uint64_t& value) {
    if (text.size() != digits) return false;
    value = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return true;
}

bool parse_number(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(value);
}

}  // namespace

std::array<uint8_t, 8> make_rom(uint8_t family, uint64_t serial) {
    std::array<uint8_t, 8> rom{};
    rom[0] = family;
    for (int i = 0; i < 6; ++i) rom[1 + i] = static_cast<uint8_t>(serial >> (8 * i));
    rom[7] = owire::crc8(rom.data(), 7);
    return rom;
}

Device::Device(std::array<uint8_t, 8> rom, Temperature temperature, bool parasite)
    : rom_(rom), temperature_(std::move(temperature)), parasite_(parasite) {
    // Power-on scratchpads: 85 degrees until the first conversion.
    if (rom_[0] == 0x28) {
        scratchpad_ = {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0};
    } else {
        scratchpad_ = {0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10, 0};
    }
    seal(scratchpad_);
}

std::optional<Device> Device::parse(const std::string& text, std::string& why) {
    const auto options = split(text, ':');
    const auto fields = options.empty() ? std::vector<std::string>{} : split(options[0], '-');
    uint64_t family = 0;
    uint64_t serial = 0;
    if ((fields.size() != 2 && fields.size() != 3) || !parse_hex(fields[0], 2, family) ||
        !parse_hex(fields[1], 12, serial)) {
        why = "expected FF-SSSSSSSSSSSS[-CC]: " + text;
        return std::nullopt;
    }
    const auto rom = make_rom(static_cast<uint8_t>(family), serial);
    uint64_t crc = 0;
    if (fields.size() == 3 && (!parse_hex(fields[2], 2, crc) || crc != rom[7])) {
        char right[3];
        std::snprintf(right, sizeof right, "%02X", rom[7]);
        why = "wrong CRC in " + options[0] + " (the CRC is " + right + ")";
        return std::nullopt;
    }
    Temperature temperature = [](Nanos) { return 20.0; };
    bool parasite = false;
    for (std::size_t i = 1; i < options.size(); ++i) {
        const std::string& option = options[i];
        double value = 0;
        if (option == "parasite") {
            parasite = true;
        } else if (option.rfind("t=", 0) == 0 && parse_number(option.substr(2), value)) {
            temperature = [value](Nanos) { return value; };
        } else if (option.rfind("wave=", 0) == 0) {
            const auto numbers = split(option.substr(5), ',');
            double mean = 0;
            double amplitude = 0;
            double period = 0;
            if (numbers.size() != 3 || !parse_number(numbers[0], mean) ||
                !parse_number(numbers[1], amplitude) || !parse_number(numbers[2], period) ||
                period <= 0) {
                why = "expected wave=MEAN,AMPLITUDE,PERIOD_S: " + option;
                return std::nullopt;
            }
            temperature = [mean, amplitude, period](Nanos t) {
                const double seconds = std::chrono::duration<double>(t).count();
                return mean + amplitude * std::sin(2 * std::numbers::pi * seconds / period);
            };
        } else {
            why = "unknown device option: " + option;
            return std::nullopt;
        }
    }
    return Device(rom, std::move(temperature), parasite);
}

std::string Device::serial_text() const {
    char text[32];
    std::snprintf(text, sizeof text, "%02X-%02X%02X%02X%02X%02X%02X-%02X", rom_[0], rom_[6], rom_[5],
                  rom_[4], rom_[3], rom_[2], rom_[1], rom_[7]);
    return text;
}

void Device::store(double degrees) {
    degrees = std::fmin(125.0, std::fmax(-55.0, degrees));
    const long sixteenths = std::lround(degrees * 16);
    if (rom_[0] == 0x28) {
        const auto raw = static_cast<uint16_t>(static_cast<int16_t>(sixteenths));
        scratchpad_[0] = static_cast<uint8_t>(raw);
        scratchpad_[1] = static_cast<uint8_t>(raw >> 8);
    } else {
        // Half degrees in the register; the counts give the rest: the true value is
        // register/2 truncated, - 0.25, + (COUNT_PER_C - COUNT_REMAIN) / COUNT_PER_C.
        const long halves = static_cast<long>(std::floor((sixteenths + 4) / 8.0));
        const long whole = static_cast<long>(std::floor(halves / 2.0));
        const long remain = std::lround(12 - (sixteenths - 16 * whole));
        const auto raw = static_cast<uint16_t>(static_cast<int16_t>(halves));
        scratchpad_[0] = static_cast<uint8_t>(raw);
        scratchpad_[1] = static_cast<uint8_t>(raw >> 8);
        scratchpad_[6] = static_cast<uint8_t>(std::clamp(remain, 0L, 16L));
        scratchpad_[7] = 0x10;
    }
    seal(scratchpad_);
}

void Device::finish_conversion(Nanos t) {
    if (converting_ && t >= conversion_end_) {
        converting_ = false;
        store(conversion_value_);
    }
}

std::array<uint8_t, 9> Device::scratchpad(Nanos t) {
    finish_conversion(t);
    return scratchpad_;
}

void Device::unpowered(Nanos t) {
    if (parasite_ && converting_ && t < conversion_end_) converting_ = false;  // lost
}

void Device::reset() {
    state_ = muted ? State::idle : State::rom_command;
    command_ = 0;
    bits_ = 0;
}

void Device::after_rom() {
    state_ = thermometer() ? State::function : State::idle;
    command_ = 0;
    bits_ = 0;
}

void Device::function_command(uint8_t command, Nanos t) {
    bits_ = 0;
    switch (command) {
        case kConvertT:
            finish_conversion(t);
            converting_ = true;
            conversion_end_ = t + kConversionTime;
            conversion_value_ = temperature_(t);
            state_ = State::converting;
            break;
        case kReadScratchpad:
            reading_ = scratchpad(t);
            state_ = State::read_scratchpad;
            break;
        case kReadPowerSupply:
            state_ = State::read_power;
            break;
        default:
            state_ = State::idle;
            break;
    }
}

bool Device::slot(bool master_bit, Nanos t, std::mt19937& random, double bit_error_rate) {
    if (muted) return true;
    switch (state_) {
        case State::idle:
            return true;
        case State::rom_command:
        case State::function:
            command_ = static_cast<uint8_t>(command_ | (master_bit ? 1u << bits_ : 0u));
            if (++bits_ < 8) return true;
            if (state_ == State::function) {
                function_command(command_, t);
                return true;
            }
            bits_ = 0;
            switch (command_) {
                case kReadRom:
                    state_ = State::read_rom;
                    break;
                case kMatchRom:
                    state_ = State::match;
                    break;
                case kSearchRom:
                    state_ = State::search;
                    phase_ = 0;
                    break;
                case kSkipRom:
                    after_rom();
                    break;
                default:
                    state_ = State::idle;  // alarm search and others: not addressed
                    break;
            }
            return true;
        case State::match:
            if (master_bit != rom_bit(bits_)) {
                state_ = State::idle;
            } else if (++bits_ == 64) {
                after_rom();
            }
            return true;
        case State::search: {
            const bool bit = rom_bit(bits_);
            if (phase_ == 0) {
                phase_ = 1;
                return bit;
            }
            if (phase_ == 1) {
                phase_ = 2;
                return !bit;
            }
            phase_ = 0;
            if (master_bit != bit) {
                state_ = State::idle;
            } else if (++bits_ == 64) {
                after_rom();
            }
            return true;
        }
        case State::read_rom: {
            const bool bit = rom_bit(bits_);
            if (++bits_ == 64) after_rom();
            return bit;
        }
        case State::read_scratchpad: {
            if (bits_ >= 72) return true;
            bool bit = (reading_[bits_ / 8] >> (bits_ % 8)) & 1;
            ++bits_;
            if (bit_error_rate > 0 && std::bernoulli_distribution(bit_error_rate)(random)) bit = !bit;
            return bit;
        }
        case State::read_power:
            state_ = State::idle;
            return !parasite_;
        case State::converting:
            // An externally powered device reads 0 while it converts; a parasite one cannot.
            finish_conversion(t);
            return parasite_ || !converting_;
    }
    return true;
}

Bus::Reset Bus::reset(Nanos t) {
    if (shorted) return Reset::shorted;
    bool presence = false;
    for (Device& device : devices) {
        device.unpowered(t);
        device.reset();
        presence = presence || !device.muted;
    }
    return presence ? Reset::presence : Reset::none;
}

bool Bus::slot(bool master_bit, Nanos t) {
    if (shorted) return false;
    bool level = master_bit;
    for (Device& device : devices) {
        device.unpowered(t);
        // Every device sees every slot: no short-circuit.
        const bool driven = device.slot(master_bit, t, random, bit_error_rate);
        level = level && driven;
    }
    return level;
}

void Bus::idle(Nanos t) {
    if (pullup_on_) return;
    for (Device& device : devices) device.unpowered(t);
}

void Bus::pullup(bool on, Nanos t) {
    pullup_on_ = on;
    if (!on) {
        for (Device& device : devices) device.unpowered(t);
    }
}

}  // namespace owsim
