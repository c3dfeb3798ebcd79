#include "owire/ds18x20.h"

#include <algorithm>

#include "owire/crc8.h"

namespace owire {

using namespace ds2480;

namespace {

constexpr uint8_t kConvertT = 0x44;
constexpr uint8_t kReadScratchpad = 0xBE;
constexpr uint8_t kReadPowerSupply = 0xB4;

int16_t raw_temperature(const uint8_t pad[9]) {
    return static_cast<int16_t>(static_cast<uint16_t>(pad[1] << 8 | pad[0]));
}

bool ds18b20_layout(const uint8_t pad[9]) {
    return (pad[4] & 0x9F) == 0x1F && pad[5] == 0xFF && pad[7] == 0x10;
}

bool ds18s20_layout(const uint8_t pad[9]) {
    return pad[4] == 0xFF && pad[5] == 0xFF && pad[6] <= 0x10 && pad[7] == 0x10;
}

struct Family {
    uint8_t code;
    int steps_per_degree;  // of the raw temperature in bytes 0 and 1
    bool (*layout)(const uint8_t pad[9]);
};

constexpr Family kFamilies[] = {
    {kFamilyDS18B20, 16, ds18b20_layout},
    {kFamilyDS18S20, 2, ds18s20_layout},
};

// The temperature a thermometer measures lies in -55..+125 degrees (for a DS18S20 that leaves
// byte 1 00 or FF, the sign).
bool possible(const Family& family, const uint8_t pad[9]) {
    const int raw = raw_temperature(pad);
    return family.layout(pad) && raw >= -55 * family.steps_per_degree &&
           raw <= 125 * family.steps_per_degree;
}

// A parasite-powered device pulls the slot after Read Power Supply low.
bool parasite_answer(uint8_t read) { return (read & 1) == 0; }

}  // namespace

bool scratchpad_possible(uint8_t family, const uint8_t pad[9]) {
    if (family == 0) {
        return std::any_of(std::begin(kFamilies), std::end(kFamilies),
                           [pad](const Family& f) { return possible(f, pad); });
    }
    for (const Family& f : kFamilies) {
        if (f.code == family) return possible(f, pad);
    }
    return true;
}

bool Ds18x20Bus::open(const std::string& path, std::string* why) {
    parasite_ = false;
    return bus_.open(path, why);
}

void Ds18x20Bus::close() {
    bus_.close();
    parasite_ = false;
}

bool Ds18x20Bus::skip_rom() {
    Transaction transaction(bus_);
    transaction.skip_rom();
    transaction.write({kReadPowerSupply});
    const std::size_t power = transaction.read(1);
    transaction.skip_rom();
    if (!transaction.run()) return false;
    parasite_ = parasite_answer(*transaction.answer(power));
    return true;
}

bool Ds18x20Bus::select_rom(const uint8_t rom[8]) {
    Rom code;
    std::copy_n(rom, code.size(), code.begin());
    Transaction transaction(bus_);
    transaction.match_rom(code);
    return transaction.run();
}

bool Ds18x20Bus::read_power_of_matched() {
    // Read Power Supply ends what Match ROM began, so the device is addressed once more after it.
    const Rom rom = *bus_.matched();
    Transaction transaction(bus_);
    transaction.match_rom(rom);
    transaction.write({kReadPowerSupply});
    const std::size_t power = transaction.read(1);
    transaction.match_rom(rom);
    if (!transaction.run()) return false;
    parasite_ = parasite_answer(*transaction.answer(power));
    return true;
}

bool Ds18x20Bus::convert_t() {
    if (!bus_.addressed()) return false;
    if (bus_.matched() && !read_power_of_matched()) return false;
    Transaction transaction(bus_);
    if (parasite_) {
        // Convert T bit by bit in command mode; the last slot starts the strong pull-up.
        for (int bit = 0; bit < 8; ++bit) transaction.bit((kConvertT >> bit) & 1, bit == 7);
    } else {
        transaction.write({kConvertT});
    }
    return transaction.run();
}

bool Ds18x20Bus::read_scratchpad(uint8_t out[9]) {
    if (!bus_.addressed()) return false;
    const Rom* matched = bus_.matched();
    const uint8_t family = matched ? (*matched)[0] : 0;
    Transaction transaction(bus_);
    transaction.write({kReadScratchpad});
    const std::size_t data = transaction.read(9);
    transaction.to_command_mode();
    if (!transaction.run()) return false;
    std::copy_n(transaction.answer(data), 9, out);
    // Nine FF: nothing answered. Nine 00: the bus was held low; their CRC is 0 all the same, but
    // no thermometer's scratchpad is all zero (it has bytes and bits fixed at 1).
    const auto all = [out](uint8_t value) {
        return std::all_of(out, out + 9, [value](uint8_t b) { return b == value; });
    };
    if (all(0xFF) || all(0x00)) return false;
    // A scratchpad that fails its CRC goes to the caller, whose check rejects it; one that passes
    // it by chance (about one corrupted scratchpad in 256 does) yet holds what the device cannot
    // send is no reading either.
    return crc8(out, 8) != out[8] || scratchpad_possible(family, out);
}

}  // namespace owire
