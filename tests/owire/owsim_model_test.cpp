// owsim's model of the adapter and its devices: timing, the one-byte buffer, parasite power,
// and the scratchpads the thermometers give.
#include <gtest/gtest.h>

#include <vector>

#include "owire/crc8.h"
#include "tools/owsim/adapter.h"

namespace {

using namespace std::chrono_literals;
using owsim::Nanos;

class AdapterModel : public ::testing::Test {
protected:
    AdapterModel() {
        adapter.power_on(t);
        send({0xC1, 0x3F});  // calibration; pull-up until terminated
    }

    // Sends bytes back to back on the line, as one write would; returns the answers.
    std::vector<owsim::Output> send(const std::vector<uint8_t>& bytes) {
        std::vector<owsim::Output> out;
        for (uint8_t b : bytes) adapter.receive(b, t += adapter.char_time(), out);
        return out;
    }
    std::vector<uint8_t> values(const std::vector<owsim::Output>& out) {
        std::vector<uint8_t> v;
        for (const auto& o : out) v.push_back(o.byte);
        return v;
    }
    void wait(Nanos d) { t += d; }

    owsim::Bus bus;
    owsim::Adapter adapter{bus};
    Nanos t{0};
};

TEST_F(AdapterModel, EveryStepCostsItsTime) {
    bus.devices.emplace_back(owsim::make_rom(0x28, 1), [](Nanos) { return 20.0; }, false);
    const Nanos c = adapter.char_time();
    EXPECT_EQ(c, Nanos(1'041'666));  // ten bits at 9600 baud
    const Nanos sent = t + c;
    auto out = send({0xC5});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].byte, 0xCD);
    EXPECT_EQ(out[0].done, sent + owsim::kResetTime + c);  // reset, then its answer on the line

    const Nanos data_sent = t + 2 * c;  // E1 and the data byte
    out = send({0xE1, 0xCC});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].done, data_sent + 8 * owsim::kSlotTime + c);

    // The conversion takes its time: read slots give 0 until it is done.
    send({0x44});
    EXPECT_EQ(values(send({0xFF})), std::vector<uint8_t>{0x00});
    wait(owsim::kConversionTime);
    EXPECT_EQ(values(send({0xFF})), std::vector<uint8_t>{0xFF});
}

TEST_F(AdapterModel, BytesFasterThanTheBusOverrunTheBuffer) {
    bus.devices.emplace_back(owsim::make_rom(0x28, 1), [](Nanos) { return 20.0; }, false);
    send({0xC5, 0xE1});
    const std::vector<uint8_t> ten(10, 0xFF);
    EXPECT_EQ(send(ten).size(), 10u);  // 9600 baud: the line is slower than the bus
    EXPECT_EQ(adapter.lost_bytes(), 0u);
    wait(10ms);
    send({0xE3, 0x75});  // 57600 baud
    wait(10ms);
    send({0xE1});
    wait(10ms);
    EXPECT_LT(send(ten).size(), 10u);
    EXPECT_GT(adapter.lost_bytes(), 0u);
}

TEST_F(AdapterModel, ParasiteDeviceConvertsOnlyUnderTheStrongPullup) {
    bus.devices.emplace_back(owsim::make_rom(0x28, 1), [](Nanos) { return 30.0; }, true);
    owsim::Device& device = bus.devices.back();
    const auto power_on = device.scratchpad(t);

    // Convert T as a data byte: no pull-up, the conversion is lost.
    send({0xC5, 0xE1, 0xCC, 0x44});
    wait(1s);
    EXPECT_EQ(device.scratchpad(t), power_on);

    // The last bit with the pull-up, ended too early: lost again.
    send({0xE3, 0xC5, 0xE1, 0xCC, 0xE3, 0x85, 0x85, 0x95, 0x85, 0x85, 0x85, 0x95, 0x87});
    wait(300ms);
    EXPECT_EQ(values(send({0xF1})).size(), 1u);  // the pulse ends with an answer
    wait(1s);
    EXPECT_EQ(device.scratchpad(t), power_on);

    // Held through the conversion: 30 degrees.
    send({0xC5, 0xE1, 0xCC, 0xE3, 0x85, 0x85, 0x95, 0x85, 0x85, 0x85, 0x95, 0x87});
    wait(800ms);
    send({0xF1});
    const auto pad = device.scratchpad(t);
    EXPECT_EQ(pad[0] | (pad[1] << 8), 30 * 16);
    EXPECT_EQ(owire::crc8(pad.data(), 8), pad[8]);
}

TEST(DeviceModel, ScratchpadsAsTheRealPartsGiveThem) {
    struct Case {
        uint8_t family;
        double degrees;
        std::array<uint8_t, 8> bytes;  // before the CRC
    };
    const Case cases[] = {
        {0x28, 85.0, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
        {0x28, -10.125, {0x5E, 0xFF, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
        {0x10, 85.0, {0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}},
        // DS18S20: half degrees, and COUNT_REMAIN for the rest:
        // 25.9 = 26 - 0.25 + (16 - 14) / 16 (rounded to sixteenths).
        {0x10, 25.9, {0x34, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0E, 0x10}},
        {0x10, -0.5, {0xFF, 0xFF, 0x4B, 0x46, 0xFF, 0xFF, 0x04, 0x10}},
    };
    for (const Case& c : cases) {
        owsim::Device device(owsim::make_rom(c.family, 7), [&](Nanos) { return c.degrees; }, false);
        owsim::Bus bus;
        bus.devices.push_back(device);
        // Skip ROM, Convert T, wait, read.
        bus.reset(Nanos(0));
        for (uint8_t byte : {0xCC, 0x44}) {
            for (int i = 0; i < 8; ++i) bus.slot((byte >> i) & 1, Nanos(1000));
        }
        const auto pad = bus.devices[0].scratchpad(Nanos(1s));
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), pad.begin())) << c.degrees;
        EXPECT_EQ(owire::crc8(pad.data(), 8), pad[8]);
    }
}

TEST(DeviceModel, ParsesDeviceTexts) {
    std::string why;
    auto device = owsim::Device::parse("28-000005B51168-E8:t=21.5:parasite", why);
    ASSERT_TRUE(device) << why;
    EXPECT_EQ(device->serial_text(), "28-000005B51168-E8");
    EXPECT_TRUE(device->parasite());
    for (const char* bad : {"28-000005B51168-E9", "28-5B51168", "zz-000005B51168", "28-000005B51168:wave=1,2",
                            "28-000005B51168:hot"}) {
        EXPECT_FALSE(owsim::Device::parse(bad, why)) << bad;
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
