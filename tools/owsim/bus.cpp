#include "tools/owsim/bus.h"

#include <algorithm>
#include <cmath>

namespace owsim {
namespace {

constexpr double kConversionTime = 0.75;  // 12-bit DS18B20, DS18S20
constexpr double kPowerOnCelsius = 85.0;

}  // namespace

uint8_t crc8(const uint8_t* bytes, std::size_t count) {
    uint8_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool mix = (crc ^ b) & 1;
            crc = static_cast<uint8_t>(crc >> 1);
            if (mix) crc ^= 0x8C;
            b = static_cast<uint8_t>(b >> 1);
        }
    }
    return crc;
}

Scratchpad scratchpad_for(uint8_t family, double celsius, uint8_t th, uint8_t tl, uint8_t config) {
    celsius = std::clamp(celsius, -55.0, 125.0);
    Scratchpad s{};
    if (family == 0x10) {
        // 9-bit value in half degrees; COUNT_REMAIN gives the 1/16 degree the device measured:
        // T = (raw >> 1) - 0.25 + (16 - COUNT_REMAIN) / 16.
        const long raw = std::lround(celsius * 2.0);
        const long sixteenths = std::lround(celsius * 16.0);
        const long whole = raw >> 1;  // the half-degree bit dropped, rounding down
        const long remain = std::clamp(16 - (sixteenths - whole * 16 + 4), 0L, 16L);
        s = {static_cast<uint8_t>(raw & 0xFF),
             static_cast<uint8_t>((raw >> 8) & 0xFF),
             th,
             tl,
             0xFF,
             0xFF,
             static_cast<uint8_t>(remain),
             0x10,
             0};
    } else {
        // Below 12 bits the lowest bits are left 0 (9 bits: half a degree, 10: a quarter, 11: an
        // eighth).
        const int bits = 9 + ((config >> 5) & 3);
        const long raw = std::lround(celsius * 16.0) & ~((1L << (12 - bits)) - 1);
        s = {static_cast<uint8_t>(raw & 0xFF),
             static_cast<uint8_t>((raw >> 8) & 0xFF),
             th,
             tl,
             config,
             0xFF,
             0x0C,
             0x10,
             0};
    }
    s[8] = crc8(s.data(), 8);
    return s;
}

double conversion_time(uint8_t family, uint8_t config) {
    if (family != 0x28) return kConversionTime;
    return kConversionTime / (1 << (3 - ((config >> 5) & 3)));
}

Device::Device(const DeviceSpec& spec)
    : spec_(spec), scratchpad_(scratchpad_for(spec.rom[0], kPowerOnCelsius)) {}

double Device::temperature_at(double now) const {
    if (spec_.swing == 0.0 || spec_.period <= 0.0) return spec_.temperature;
    return spec_.temperature + spec_.swing * std::sin(2.0 * M_PI * now / spec_.period);
}

const Scratchpad& Device::scratchpad(double now) {
    finish_conversion(now);
    return scratchpad_;
}

void Device::start_conversion(double now) {
    // A Convert T while one runs leaves that one running: each conversion that finishes puts
    // its own result in the temperature register.
    if (converting_) return;
    ++conversions_;
    converting_ = true;
    conversion_config_ = scratchpad_[4];
    conversion_end_ = now + conversion_time(spec_.rom[0], conversion_config_);
    conversion_value_ = temperature_at(now);
    awaiting_pullup_ = spec_.parasite;
    pullup_held_ = false;
}

void Device::finish_conversion(double now) {
    if (!converting_ || now < conversion_end_ || spec_.parasite) return;
    converting_ = false;
    store(conversion_value_);
}

void Device::pullup_start(double) {
    if (converting_ && awaiting_pullup_) pullup_held_ = true;
    awaiting_pullup_ = false;
}

void Device::pullup_end(double now) {
    if (!converting_ || !spec_.parasite) return;
    converting_ = false;
    // A parasite-powered device completes its conversion only on the pull-up's power.
    if (pullup_held_ && now >= conversion_end_) store(conversion_value_);
}

void Device::reset() {
    phase_ = Phase::kRomCommand;
    bit_ = 0;
    shift_ = 0;
    search_step_ = 0;
    out_.clear();
}

void Device::store(double celsius) {
    scratchpad_ =
        scratchpad_for(spec_.rom[0], celsius, scratchpad_[2], scratchpad_[3], conversion_config_);
}

void Device::write_register(uint8_t byte) {
    // TH, TL and (DS18B20) the configuration, whose bits other than the resolution are fixed.
    const int registers = spec_.rom[0] == 0x28 ? 3 : 2;
    if (written_ >= registers) return;
    const auto at = static_cast<std::size_t>(2 + written_++);
    scratchpad_[at] = at == 4 ? static_cast<uint8_t>((byte & 0x60) | 0x1F) : byte;
    scratchpad_[8] = crc8(scratchpad_.data(), 8);
}

bool Device::drive(double now) const {
    const auto rom_bit = [&](int i) {
        return ((spec_.rom[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1) != 0;
    };
    switch (phase_) {
        case Phase::kSearch:
            if (search_step_ == 0) return rom_bit(bit_);
            if (search_step_ == 1) return !rom_bit(bit_);
            return true;
        case Phase::kReadRom:
            return rom_bit(bit_);
        case Phase::kSend:
            if (spec_.held_low) return false;
            return bit_ < static_cast<int>(out_.size()) ? out_[static_cast<std::size_t>(bit_)]
                                                        : true;
        case Phase::kPower:
            return !spec_.parasite;
        // Read slots after Convert T: 0 while the conversion runs, 1 once it is done. A
        // parasite-powered device cannot signal (the strong pull-up holds the bus high).
        case Phase::kConvert:
            return spec_.parasite || !converting_ || now >= conversion_end_;
        default:
            return true;
    }
}

void Device::bus_activity() {
    if (converting_ && spec_.parasite && !pullup_held_) converting_ = false;
    awaiting_pullup_ = false;
}

void Device::slot(bool level, double now, std::mt19937& random) {
    const auto rom_bit = [&](int i) {
        return ((spec_.rom[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1) != 0;
    };
    switch (phase_) {
        case Phase::kRomCommand:
        case Phase::kFunction:
        case Phase::kWrite:
            if (level) shift_ = static_cast<uint8_t>(shift_ | (1 << bit_));
            if (++bit_ == 8) {
                const uint8_t code = shift_;
                bit_ = 0;
                shift_ = 0;
                command_complete(code, now, random);
            }
            break;
        case Phase::kSearch:
            if (search_step_ < 2) {
                ++search_step_;
            } else if (level != rom_bit(bit_)) {
                phase_ = Phase::kIdle;  // another branch was taken
            } else {
                search_step_ = 0;
                if (++bit_ == 64) phase_ = Phase::kFunction, bit_ = 0;
            }
            break;
        case Phase::kMatch:
            if (level != rom_bit(bit_)) {
                phase_ = Phase::kIdle;
            } else if (++bit_ == 64) {
                phase_ = Phase::kFunction;
                bit_ = 0;
            }
            break;
        case Phase::kReadRom:
            if (++bit_ == 64) phase_ = Phase::kFunction, bit_ = 0;
            break;
        case Phase::kSend:
            ++bit_;
            break;
        default:
            break;
    }
}

void Device::command_complete(uint8_t code, double now, std::mt19937& random) {
    if (phase_ == Phase::kWrite) {
        write_register(code);
        return;
    }
    if (phase_ == Phase::kRomCommand) {
        switch (code) {
            case 0xF0:
                phase_ = Phase::kSearch;
                search_step_ = 0;
                break;
            case 0x55:
                phase_ = Phase::kMatch;
                break;
            case 0xCC:
                phase_ = Phase::kFunction;
                break;
            case 0x33:
                phase_ = Phase::kReadRom;
                break;
            default:
                phase_ = Phase::kIdle;
                break;
        }
        return;
    }
    const uint8_t family = spec_.rom[0];
    const bool thermometer = family == 0x28 || family == 0x10;
    if (!thermometer) {
        phase_ = Phase::kIdle;
        return;
    }
    switch (code) {
        case 0x44:
            start_conversion(now);
            phase_ = Phase::kConvert;
            break;
        case 0x4E:
            written_ = 0;
            phase_ = Phase::kWrite;
            break;
        case 0xB4:
            phase_ = Phase::kPower;
            break;
        case 0xBE: {
            const Scratchpad& pad = scratchpad(now);
            std::bernoulli_distribution flip(std::clamp(spec_.corrupt_rate, 0.0, 1.0));
            out_.clear();
            for (uint8_t byte : pad) {
                for (int b = 0; b < 8; ++b) {
                    bool v = (byte >> b) & 1;
                    if (spec_.corrupt_rate > 0.0 && flip(random)) v = !v;
                    out_.push_back(v);
                }
            }
            phase_ = Phase::kSend;
            break;
        }
        default:
            phase_ = Phase::kIdle;
            break;
    }
}

Bus::Bus(std::vector<DeviceSpec> specs, bool shorted, unsigned seed)
    : shorted_(shorted), random_(seed) {
    for (const auto& spec : specs) devices_.emplace_back(spec);
}

Presence Bus::reset(double now) {
    if (shorted_) return Presence::kShort;
    if (overdrive_) return Presence::kNone;
    bool present = false;
    for (auto& d : devices_) {
        d.bus_activity();
        if (d.answers(now)) {
            d.reset();
            present = true;
        }
    }
    return present ? Presence::kPresent : Presence::kNone;
}

bool Bus::slot(bool bit, double now) {
    if (shorted_) return false;
    if (overdrive_) return bit;
    bool level = bit;
    for (const auto& d : devices_) {
        if (d.answers(now)) level = level && d.drive(now);
    }
    for (auto& d : devices_) {
        d.bus_activity();
        if (d.answers(now)) d.slot(level, now, random_);
    }
    return level;
}

uint64_t Bus::conversions() const {
    uint64_t sum = 0;
    for (const auto& d : devices_) sum += d.conversions();
    return sum;
}

void Bus::pullup_start(double now) {
    for (auto& d : devices_) d.pullup_start(now);
}

void Bus::pullup_end(double now) {
    for (auto& d : devices_) d.pullup_end(now);
}

}  // namespace owsim
