#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/owsensor.h"
#include "owire/crc8.h"
#include "tests/support/engine_fixture.h"

namespace {

constexpr int32_t kPort = 3;
const std::string kTrace = "TOWSensor::updateSensor(TOWSensor & ows) ";

std::vector<std::string> trace(std::initializer_list<const char*> markers) {
    std::vector<std::string> lines;
    for (const char* m : markers) lines.push_back(kTrace + m);
    return lines;
}

}  // namespace

class Readout : public EngineFixture {
protected:
    // A record for a device on kPort that answers with the given scratchpad.
    TOWSensor attach(uint8_t family, const std::array<uint8_t, 9>& scratchpad) {
        fake_owire::Device device = fake_owire::make_device(family, 0x05B51168);
        device.scratchpad = scratchpad;
        fake_owire::port(kPort).devices.clear();
        fake_owire::add_device(kPort, device);
        TOWSensor sensor;
        std::memcpy(sensor.rom, device.rom.data(), 8);
        sensor.serial_number = serial_number_text(sensor.rom);
        return sensor;
    }

    fake_owire::Device& device() { return fake_owire::port(kPort).devices.front(); }
};

// The data sheets' tables, the extremes of the signed 16-bit value, and the worked values.
TEST_F(Readout, TemperatureFromTheRawValue) {
    struct Case {
        uint8_t family;
        uint16_t raw;
        float celsius;
    };
    const Case cases[] = {
        {0x28, 0x07D0, 125.0f},    {0x28, 0x0550, 85.0f},      {0x28, 0x0191, 25.0625f},
        {0x28, 0x00A2, 10.125f},   {0x28, 0x0008, 0.5f},       {0x28, 0x0000, 0.0f},
        {0x28, 0xFFF8, -0.5f},     {0x28, 0xFF5E, -10.125f},   {0x28, 0xFE6F, -25.0625f},
        {0x28, 0xFC90, -55.0f},    {0x28, 0x7FFF, 2047.9375f}, {0x28, 0x8000, -2048.0f},
        {0x28, 0xFFFF, -0.0625f},  {0x10, 0x00AA, 85.0f},      {0x10, 0x0032, 25.0f},
        {0x10, 0x0001, 0.5f},      {0x10, 0x0000, 0.0f},       {0x10, 0xFFFF, -0.5f},
        {0x10, 0xFFCE, -25.0f},    {0x10, 0xFF92, -55.0f},     {0x10, 0x7FFF, 16383.5f},
        {0x10, 0x8000, -16384.0f},
    };
    for (const auto& c : cases) {
        TOWSensor sensor =
            attach(c.family, fake_owire::make_scratchpad(c.family, static_cast<int16_t>(c.raw)));
        sensor.temperature = 999.0f;
        sensor.updateSensor(kPort);
        EXPECT_EQ(sensor.temperature, c.celsius) << std::hex << int(c.family) << " raw " << c.raw;
    }
}

// Scratchpads as devices send them, each with its own CRC.
TEST_F(Readout, RealScratchpads) {
    struct Case {
        uint8_t family;
        std::array<uint8_t, 9> bytes;
        float celsius;
    };
    const Case cases[] = {
        {0x28, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C}, 85.0f},  // power-on value
        {0x28, {0x72, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0E, 0x10, 0x57}, 23.125f},
        {0x28, {0xED, 0xFE, 0x4B, 0x46, 0x7F, 0xFF, 0x03, 0x10, 0xE4}, -17.1875f},
        {0x28, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0f},  // the CRC of eight zero bytes is 0
    };
    for (const auto& c : cases) {
        TOWSensor sensor = attach(c.family, c.bytes);
        sensor.temperature = 999.0f;
        sensor.updateSensor(kPort);
        EXPECT_EQ(sensor.temperature, c.celsius);
        EXPECT_EQ(std::memcmp(sensor.scratchpad, c.bytes.data(), 9), 0);
    }

    // DS18S20: the count bytes 6 and 7 do not enter the value.
    for (uint8_t count : {0x00, 0x07, 0x0C, 0xFF}) {
        auto bytes = fake_owire::make_scratchpad(0x10, -1);
        bytes[6] = count;
        bytes[7] = static_cast<uint8_t>(0x10 ^ count);
        bytes[8] = owire::crc8(bytes.data(), 8);
        TOWSensor sensor = attach(0x10, bytes);
        sensor.updateSensor(kPort);
        EXPECT_EQ(sensor.temperature, -0.5f) << int(count);
    }
}

// Every way the read-out can stop: the record's state, the trace lines and the bus calls.
TEST_F(Readout, EachFailureKeepsTheLastValue) {
    const auto good = fake_owire::make_scratchpad(0x28, 0x0191);
    std::array<uint8_t, 9> bad_crc = good;
    bad_crc[8] ^= 0x01;
    const std::array<uint8_t, 9> all_ff = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::array<uint8_t, 9> old = {1, 2, 3, 4, 5, 6, 7, 8, 9};

    struct Case {
        const char* what;
        uint8_t family;
        std::array<uint8_t, 9> answer;
        bool select_ok;
        bool read_ok;
        float celsius;
        std::array<uint8_t, 9> scratchpad;
        std::vector<std::string> lines;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"other family", 0x01, good, true, true, 42.0f, old, trace({"[INPUT]"}), {}},
        {"select fails",
         0x28,
         good,
         false,
         true,
         42.0f,
         old,
         trace({"[INPUT]", "[1]"}),
         {"select"}},
        {"read fails",
         0x28,
         good,
         true,
         false,
         42.0f,
         old,
         trace({"[INPUT]", "[1]", "[2]"}),
         {"select", "OW_ReadRAM(3)"}},
        {"crc mismatch",
         0x28,
         bad_crc,
         true,
         true,
         42.0f,
         bad_crc,
         trace({"[INPUT]", "[1]", "[2]", "[3]"}),
         {"select", "OW_ReadRAM(3)", "OW_GetCRC(8)"}},
        {"nine FF bytes",
         0x28,
         all_ff,
         true,
         true,
         42.0f,
         all_ff,
         trace({"[INPUT]", "[1]", "[2]", "[3]"}),
         {"select", "OW_ReadRAM(3)", "OW_GetCRC(8)"}},
        {"accepted",
         0x28,
         good,
         true,
         true,
         25.0625f,
         good,
         trace({"[INPUT]", "[1]", "[2]", "[3]", "[4]", "[OUTPUT]"}),
         {"select", "OW_ReadRAM(3)", "OW_GetCRC(8)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TOWSensor sensor = attach(c.family, c.answer);
        device().select_ok = c.select_ok;
        device().read_ok = c.read_ok;
        sensor.temperature = 42.0f;
        std::memcpy(sensor.scratchpad, old.data(), 9);
        std::remove((sensor.serial_number + ".debug").c_str());
        fake_owire::clear_calls();

        sensor.updateSensor(kPort);

        EXPECT_EQ(sensor.temperature, c.celsius);
        EXPECT_EQ(std::memcmp(sensor.scratchpad, c.scratchpad.data(), 9), 0);
        EXPECT_EQ(read_texts(sensor.serial_number + ".debug"), c.lines);
        std::vector<std::string> expected_calls;
        for (const auto& call : c.calls) {
            expected_calls.push_back(
                call == "select" ? "OW_SelectROM(" + sensor.serial_number + ",3)" : call);
        }
        EXPECT_EQ(fake_owire::calls(), expected_calls);
    }
}

TEST_F(Readout, TracingOffChangesNothingButTheTrace) {
    TOWSensor sensor = attach(0x28, fake_owire::make_scratchpad(0x28, -162));
    sensor.debug_log_output = false;
    sensor.updateSensor(kPort);
    EXPECT_EQ(sensor.temperature, -10.125f);
    EXPECT_FALSE(file_exists(sensor.serial_number + ".debug"));

    // A failed read in a later cycle keeps the value, still without a trace.
    device().read_ok = false;
    sensor.updateSensor(kPort);
    EXPECT_EQ(sensor.temperature, -10.125f);
    EXPECT_FALSE(file_exists(sensor.serial_number + ".debug"));
}
