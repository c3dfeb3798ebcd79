// The virtual 1-Wire bus of owsim and the devices on it, modelled time slot by time slot:
// DS18B20 (0x28) and DS18S20 (0x10) thermometers, and devices of other families that only
// answer the ROM commands.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace owsim {

using Nanos = std::chrono::nanoseconds;  // model time since the simulator started

constexpr Nanos kConversionTime = std::chrono::milliseconds(750);

// Degrees Celsius at a model time.
using Temperature = std::function<double(Nanos)>;

class Device {
public:
    Device(std::array<uint8_t, 8> rom, Temperature temperature, bool parasite);

    // "28-000005B51168-E8[:option...]": family, the six serial bytes from the last to the
    // first, optionally the CRC (checked). Options: t=DEGREES, wave=MEAN,AMPLITUDE,PERIOD_S,
    // parasite. Empty on a malformed text, with the reason in why.
    static std::optional<Device> parse(const std::string& text, std::string& why);

    const std::array<uint8_t, 8>& rom() const { return rom_; }
    std::string serial_text() const;
    bool parasite() const { return parasite_; }

    bool muted = false;  // stops answering: no presence, drives nothing

    // Bus events. slot returns the level the device leaves on the bus (false: held low).
    void reset();
    bool slot(bool master_bit, Nanos t, std::mt19937& random, double bit_error_rate);
    // The strong pull-up is off at t: a parasite-powered conversion still running is lost.
    void unpowered(Nanos t);
    // The scratchpad as a read at t would give it (before bit errors).
    std::array<uint8_t, 9> scratchpad(Nanos t);

private:
    enum class State { idle, rom_command, match, search, read_rom, function, read_scratchpad,
                       read_power, converting };

    bool thermometer() const { return rom_[0] == 0x28 || rom_[0] == 0x10; }
    bool rom_bit(int n) const { return (rom_[n / 8] >> (n % 8)) & 1; }
    void after_rom();
    void function_command(uint8_t command, Nanos t);
    void finish_conversion(Nanos t);
    void store(double degrees);

    std::array<uint8_t, 8> rom_;
    Temperature temperature_;
    bool parasite_;
    std::array<uint8_t, 9> scratchpad_{};

    State state_ = State::idle;
    uint8_t command_ = 0;
    int bits_ = 0;   // bits of the current command, or the bit position
    int phase_ = 0;  // search: 0 bit, 1 complement, 2 the master's choice
    std::array<uint8_t, 9> reading_{};

    bool converting_ = false;
    Nanos conversion_end_{0};
    double conversion_value_ = 0;
};

class Bus {
public:
    enum class Reset { presence, none, shorted };

    std::vector<Device> devices;
    bool shorted = false;
    double bit_error_rate = 0;
    std::mt19937 random{1};

    Reset reset(Nanos t);
    bool slot(bool master_bit, Nanos t);
    // The bus rests after a step of the adapter: without the strong pull-up, a
    // parasite-powered device has no power to convert.
    void idle(Nanos t);
    // The adapter's strong pull-up: parasite-powered devices convert only while it is on.
    void pullup(bool on, Nanos t);
    bool pullup_on() const { return pullup_on_; }

private:
    bool pullup_on_ = false;
};

std::array<uint8_t, 8> make_rom(uint8_t family, uint64_t serial);

}  // namespace owsim
