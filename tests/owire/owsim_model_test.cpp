// owsim's adapter model in virtual time: line, bus and conversion times, the one-byte buffer,
// and the strong pull-up that parasite-powered devices need.
#include <gtest/gtest.h>

#include "tests/owire/model_host.h"
#include "tools/owsim/options.h"

namespace {

constexpr double kChar9600 = 10.0 / 9600;
constexpr double kSlot = 65e-6;

const std::vector<uint8_t> kSkipConvert = {0xC5, 0xE1, 0xCC, 0x44, 0xE3};

std::vector<uint8_t> read_scratchpad(ModelHost& host, double at) {
    const auto answer = host.send({0xC5, 0xE1, 0xCC, 0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE3}, at);
    return answer.size() == 12 ? std::vector<uint8_t>(answer.begin() + 3, answer.end()) : std::vector<uint8_t>{};
}

TEST(OwsimModel, EachByteCostsItsLineAndBusTime) {
    ModelHost host({device({0x28, 1, 2, 3, 4, 5, 6})});
    // A reset: the character in, 1.1 ms on the bus, the answer's character out.
    EXPECT_EQ(host.send({0xC5}, 1.0), std::vector<uint8_t>{0xCD});
    EXPECT_NEAR(host.t, 1.0 + kChar9600 + 1.1e-3 + kChar9600, 1e-9);
    // A data byte: eight slots.
    EXPECT_EQ(host.send({0xE1, 0xCC}, 2.0), std::vector<uint8_t>{0xCC});
    EXPECT_NEAR(host.t, 2.0 + 2 * kChar9600 + 8 * kSlot + kChar9600, 1e-9);
    // Answers stream back while the request goes out: ten data bytes at 9600 take the line's time.
    host.send(std::vector<uint8_t>(10, 0xFF), 3.0);
    EXPECT_NEAR(host.t, 3.0 + 10 * kChar9600 + 8 * kSlot + kChar9600, 1e-9);

    ModelHost late({device({0x28, 1, 2, 3, 4, 5, 6})}, 0.004);  // a USB-serial bridge's latency
    late.send({0xC5}, 1.0);
    EXPECT_NEAR(late.t, 1.0 + kChar9600 + 1.1e-3 + kChar9600 + 0.004, 1e-9);
}

TEST(OwsimModel, ConversionTakesItsTimeAndPowerOnValueIsRead) {
    ModelHost host({device({0x28, 1, 2, 3, 4, 5, 6}, 23.0)});
    EXPECT_EQ(read_scratchpad(host, 0.5), (std::vector<uint8_t>{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C}));
    host.send(kSkipConvert, 1.0);
    EXPECT_EQ(read_scratchpad(host, 1.5)[0], 0x50) << "still converting";
    const auto pad = read_scratchpad(host, 1.8);
    EXPECT_EQ(pad[0] | pad[1] << 8, 23 * 16);
    EXPECT_EQ(owsim::crc8(pad.data(), 8), pad[8]);
}

TEST(OwsimModel, BytesFasterThanTheBusOverrunTheOneByteBuffer) {
    struct Case {
        int baud;
        double spacing;  // seconds between the host's writes of single bytes; 0: one burst
        bool lost;
    };
    const Case cases[] = {
        {9600, 0.0, false},      // the line is slower than the bus
        {115200, 0.0, true},     // a burst at 115200
        {115200, 0.6e-3, false}, // paced to the bus
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        ModelHost host({device({0x28, 1, 2, 3, 4, 5, 6})});
        if (c.baud != 9600) {
            host.send({0x77});  // baud rate 115200; the host follows
            host.adapter.set_host_baud(c.baud);
        }
        host.send({0xE1});
        const std::vector<uint8_t> bytes(12, 0xFF);
        std::vector<uint8_t> answers;
        if (c.spacing == 0.0) {
            answers = host.send(bytes);
        } else {
            const double start = host.t;
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                const auto a = host.send({bytes[i]}, start + static_cast<double>(i) * c.spacing);
                answers.insert(answers.end(), a.begin(), a.end());
            }
        }
        EXPECT_EQ(host.adapter.counters().lost > 0, c.lost);
        EXPECT_EQ(answers.size() + host.adapter.counters().lost, bytes.size());
    }
    // A host on the wrong baud rate is not understood at all.
    ModelHost wrong({device({0x28, 1, 2, 3, 4, 5, 6})});
    wrong.adapter.set_host_baud(19200);
    EXPECT_TRUE(wrong.send({0xC5}).empty());
}

TEST(OwsimModel, ParasiteDeviceConvertsOnlyUnderAPullupThatLasts) {
    // Convert T as single bits in command mode, the last with the strong pull-up.
    const std::vector<uint8_t> pullup_convert = {0xC5, 0xE1, 0xCC, 0xE3, 0x3F,  // pull-up until F1
                                                 0x85, 0x85, 0x95, 0x85, 0x85, 0x85, 0x95, 0x87};
    struct Case {
        const char* what;
        bool pullup;
        double end_after;  // when F1 ends the pull-up
        bool converted;
    };
    const Case cases[] = {
        {"no pull-up", false, 0, false},
        {"pull-up ended too soon", true, 0.3, false},
        {"pull-up through the conversion", true, 0.8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelHost host({device({0x28, 1, 2, 3, 4, 5, 6}, 30.0, true)});
        if (c.pullup) {
            const auto answer = host.send(pullup_convert, 1.0);
            ASSERT_EQ(answer.size(), 1u + 1u + 1u + 8u);
            EXPECT_EQ(answer.back(), 0x84) << "the last slot wrote 0";
            EXPECT_EQ(host.send({0xF1}, 1.0 + c.end_after), std::vector<uint8_t>{0xEC}) << "the pulse answer";
        } else {
            host.send(kSkipConvert, 1.0);
        }
        const auto pad = read_scratchpad(host, 2.0);
        EXPECT_EQ(pad[0] | pad[1] << 8, c.converted ? 30 * 16 : 85 * 16);
    }
}

}  // namespace

namespace {

TEST(OwsimOptions, DevicesAreParsedOrRefusedWithAReason) {
    owsim::DeviceSpec spec;
    std::string error;
    ASSERT_TRUE(owsim::parse_device("28-000005B51168-E8,min=18,max=32,period=120,parasite,corrupt=0.5,stop=9,held-low", &spec, &error))
        << error;
    EXPECT_EQ(spec.rom, (owsim::Rom{0x28, 0x68, 0x11, 0xB5, 0x05, 0x00, 0x00, 0xE8}));
    EXPECT_TRUE(spec.parasite);
    EXPECT_EQ(spec.corrupt_rate, 0.5);
    EXPECT_EQ(spec.stop_after, 9.0);
    EXPECT_TRUE(spec.held_low);
    // The curve: from the middle, up to max a quarter turn later, down to min.
    const owsim::Device curve(spec);
    EXPECT_DOUBLE_EQ(curve.temperature_at(0), 25.0);
    EXPECT_DOUBLE_EQ(curve.temperature_at(30), 32.0);
    EXPECT_DOUBLE_EQ(curve.temperature_at(90), 18.0);

    const std::pair<const char*, const char*> refused[] = {
        {"28-000005B51168-E9", "wrong ROM CRC"}, {"28-00000XB51168", "not hexadecimal"},
        {"28000005B51168", "expected"},          {"28-000005B51168,min=3", "min <= max"},
        {"28-000005B51168,temp=hot", "bad option"},
    };
    for (const auto& [text, says] : refused) {
        EXPECT_FALSE(owsim::parse_device(text, &spec, &error)) << text;
        EXPECT_NE(error.find(says), std::string::npos) << error;
    }
}

}  // namespace
