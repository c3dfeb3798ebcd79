// The virtual 1-Wire bus: devices that answer resets, ROM commands (search, match, skip, read)
// and the function commands of thermometers (Convert T, Read Scratchpad, Write Scratchpad,
// Read Power Supply), time slot by time slot. Times are seconds since the simulator started.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace owsim {

using Rom = std::array<uint8_t, 8>;
using Scratchpad = std::array<uint8_t, 9>;

struct DeviceSpec {
    Rom rom{};
    double temperature = 25.0;  // fixed temperature, or the curve's middle
    double swing = 0.0;         // half the curve's span; 0: fixed
    double period = 0.0;        // seconds for one turn of the curve
    bool parasite = false;      // powered from the bus: converts only under strong pull-up
    double corrupt_rate = 0.0;  // chance of each scratchpad bit read being flipped
    double stop_after = -1.0;   // seconds after start from which it no longer answers
    bool held_low = false;      // holds the bus low while it sends its scratchpad
};

// The scratchpad a thermometer gives for a temperature (DS18B20 layout for family 0x28, at the
// resolution its configuration byte selects; DS18S20 with its count bytes for 0x10), with the
// alarm registers th and tl and its CRC. The defaults are the registers of a new device.
Scratchpad scratchpad_for(uint8_t family, double celsius, uint8_t th = 0x4B, uint8_t tl = 0x46,
                          uint8_t config = 0x7F);
// How long a conversion takes: 750 ms at 12 bits (and on a DS18S20), halved for each bit less.
double conversion_time(uint8_t family, uint8_t config);
uint8_t crc8(const uint8_t* bytes, std::size_t count);

enum class Presence { kPresent, kNone, kShort };

class Device {
public:
    explicit Device(const DeviceSpec& spec);

    const DeviceSpec& spec() const { return spec_; }
    bool answers(double now) const { return spec_.stop_after < 0 || now < spec_.stop_after; }
    double temperature_at(double now) const;
    const Scratchpad& scratchpad(double now);  // finishes a conversion that is due

    void reset();
    // Any reset or slot: a parasite-powered conversion without its pull-up is lost.
    void bus_activity();
    // The level the device drives in the slot at now (true: released).
    bool drive(double now) const;
    // The slot's level as everyone saw it.
    void slot(bool level, double now, std::mt19937& random);
    void pullup_start(double now);
    void pullup_end(double now);
    // Conversions this device started (a Convert T during one does not start another).
    uint64_t conversions() const { return conversions_; }

private:
    enum class Phase {
        kIdle,
        kRomCommand,
        kSearch,
        kMatch,
        kReadRom,
        kFunction,
        kSend,
        kPower,
        kConvert,
        kWrite
    };
    void start_conversion(double now);  // counts in conversions_ when one starts
    void finish_conversion(double now);
    void store(double celsius);  // a finished conversion's result into the scratchpad
    void write_register(uint8_t byte);
    void command_complete(uint8_t code, double now, std::mt19937& random);

    DeviceSpec spec_;
    Scratchpad scratchpad_;
    Phase phase_ = Phase::kIdle;
    int bit_ = 0;          // bit position within the current phase
    int search_step_ = 0;  // 0: send the bit, 1: send its complement, 2: read the direction
    uint8_t shift_ = 0;
    std::vector<bool> out_;  // bits to send in kSend
    int written_ = 0;        // bytes taken by Write Scratchpad

    // Conversion under way.
    bool converting_ = false;
    double conversion_end_ = 0.0;
    double conversion_value_ = 0.0;
    uint8_t conversion_config_ = 0x7F;  // the configuration (resolution) it started with
    bool awaiting_pullup_ = false;      // parasite: the pull-up must follow the command's last slot
    bool pullup_held_ = false;
    uint64_t conversions_ = 0;
};

class Bus {
public:
    explicit Bus(std::vector<DeviceSpec> specs, bool shorted = false, unsigned seed = 1);

    Presence reset(double now);
    // One time slot: the master writes bit (true also reads); returns the level on the bus.
    bool slot(bool bit, double now);
    // Resets and slots at overdrive speed: thermometers have no overdrive, so they neither see
    // them nor answer (a reset finds no presence).
    void set_overdrive(bool on) { overdrive_ = on; }
    void pullup_start(double now);
    void pullup_end(double now);

    std::vector<Device>& devices() { return devices_; }
    uint64_t conversions() const;  // of all devices

private:
    std::vector<Device> devices_;
    bool shorted_;
    bool overdrive_ = false;
    std::mt19937 random_;
};

}  // namespace owsim
