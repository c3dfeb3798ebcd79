// owsim's adapter model in virtual time: line, bus and conversion times, the one-byte buffer,
// the strong pull-up that parasite-powered devices need, busy conversions and resolutions,
// pulses and bus speeds.
#include <gtest/gtest.h>

#include "tests/owire/model_host.h"
#include "tools/owsim/options.h"

namespace {

constexpr double kChar9600 = 10.0 / 9600;
constexpr double kSlot = 65e-6;

const std::vector<uint8_t> kSkipConvert = {0xC5, 0xE1, 0xCC, 0x44, 0xE3};

std::vector<uint8_t> read_scratchpad(ModelHost& host, double at) {
    const auto answer = host.send(
        {0xC5, 0xE1, 0xCC, 0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE3}, at);
    return answer.size() == 12 ? std::vector<uint8_t>(answer.begin() + 3, answer.end())
                               : std::vector<uint8_t>{};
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
    EXPECT_EQ(read_scratchpad(host, 0.5),
              (std::vector<uint8_t>{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C}));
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
        {9600, 0.0, false},       // the line is slower than the bus
        {115200, 0.0, true},      // a burst at 115200
        {115200, 0.6e-3, false},  // paced to the bus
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
            EXPECT_EQ(host.send({0xF1}, 1.0 + c.end_after), std::vector<uint8_t>{0xEC})
                << "the pulse answer";
        } else {
            host.send(kSkipConvert, 1.0);
        }
        const auto pad = read_scratchpad(host, 2.0);
        EXPECT_EQ(pad[0] | pad[1] << 8, c.converted ? 30 * 16 : 85 * 16);
    }
}

// Read slots after Convert T: 0 while an externally powered device converts, 1 once it is done;
// a parasite-powered one cannot signal. A Convert T (after a reset) during the conversion leaves
// it running, so its result lands when it ends.
TEST(OwsimModel, ConversionReadsBusyUntilItEnds) {
    struct Case {
        const char* what;
        owsim::DeviceSpec spec;
        uint8_t busy;  // the first read byte after Convert T
    };
    const Case cases[] = {
        {"DS18B20", device({0x28, 1, 2, 3, 4, 5, 6}, 21.0), 0x00},
        {"DS18S20", device({0x10, 1, 2, 3, 4, 5, 6}, 21.0), 0x00},
        {"parasite DS18B20", device({0x28, 1, 2, 3, 4, 5, 6}, 21.0, true), 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelHost host({c.spec});
        EXPECT_EQ(host.send({0xC5, 0xE1, 0xCC, 0x44, 0xFF}, 1.0),
                  (std::vector<uint8_t>{0xCD, 0xCC, 0x44, c.busy}));
        EXPECT_EQ(host.send({0xFF}, 1.5), std::vector<uint8_t>{c.busy});
        EXPECT_EQ(host.send({0xFF}, 1.8), std::vector<uint8_t>{0xFF});
    }

    ModelHost host({device({0x28, 1, 2, 3, 4, 5, 6}, 21.0)});
    host.send(kSkipConvert, 1.0);
    host.send(kSkipConvert, 1.5);  // still converting: the first conversion goes on
    EXPECT_EQ(host.send({0xC5, 0xE1, 0xCC, 0x44, 0xFF, 0xE3}, 1.6).back(), 0x00);
    const auto pad = read_scratchpad(host, 1.8);
    ASSERT_EQ(pad.size(), 9u);
    EXPECT_EQ(pad[0] | pad[1] << 8, 21 * 16) << "the conversion started at 1.0 ended at 1.75";
}

// Write Scratchpad sets TH, TL and the DS18B20's resolution, which sets the conversion time and
// leaves the undefined low bits 0.
TEST(OwsimModel, ResolutionSetsConversionTimeAndBits) {
    struct Case {
        uint8_t config;
        double time;  // seconds
        int raw;      // 23.9375 degrees at this resolution
    };
    const Case cases[] = {
        {0x1F, 0.09375, 0x178}, {0x3F, 0.1875, 0x17C}, {0x5F, 0.375, 0x17E}, {0x7F, 0.75, 0x17F}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        ModelHost host({device({0x28, 1, 2, 3, 4, 5, 6}, 23.9375)});
        // Bits other than the resolution's are fixed.
        host.send({0xC5, 0xE1, 0xCC, 0x4E, 0x12, 0xF0, static_cast<uint8_t>(c.config & 0x60), 0xE3},
                  1.0);
        host.send({0xC5, 0xE1, 0xCC, 0x44}, 2.0);
        const double start = host.t;
        EXPECT_EQ(host.send({0xFF}, start + c.time * 0.9), std::vector<uint8_t>{0x00});
        EXPECT_EQ(host.send({0xFF, 0xE3}, start + c.time * 1.1), std::vector<uint8_t>{0xFF});
        const auto pad = read_scratchpad(host, 3.0);
        ASSERT_EQ(pad.size(), 9u);
        EXPECT_EQ(pad[0] | pad[1] << 8, c.raw);
        EXPECT_EQ(pad[2], 0x12);
        EXPECT_EQ(pad[3], 0xF0);
        EXPECT_EQ(pad[4], c.config);
        EXPECT_EQ(owsim::crc8(pad.data(), 8), pad[8]);
    }
    // A DS18S20 takes TH and TL only, and converts in 750 ms.
    ModelHost s18({device({0x10, 1, 2, 3, 4, 5, 6}, 20.0)});
    s18.send({0xC5, 0xE1, 0xCC, 0x4E, 0x12, 0xF0, 0x1F, 0xE3}, 1.0);
    s18.send({0xC5, 0xE1, 0xCC, 0x44}, 2.0);
    EXPECT_EQ(s18.send({0xFF, 0xE3}, s18.t + 0.7), std::vector<uint8_t>{0x00});
    const auto pad = read_scratchpad(s18, 3.0);
    ASSERT_EQ(pad.size(), 9u);
    EXPECT_EQ((std::vector<uint8_t>(pad.begin(), pad.begin() + 5)),
              (std::vector<uint8_t>{40, 0, 0x12, 0xF0, 0xFF}));
}

// Pulses: one of infinite duration ends on F1 or on any other byte, which is then carried out; the
// 12 V programming pulse is timed by its own parameter (512 us at power-up, 32 us at code 0), the
// strong pull-up by its own (524 ms at power-up).
TEST(OwsimModel, PulsesEndAndLastAsConfigured) {
    struct Case {
        const char* what;
        std::vector<uint8_t> setup;
        uint8_t pulse;
        double length;  // negative: infinite, ended by `end`
        std::vector<uint8_t> end;
        std::vector<uint8_t> end_answer;
    };
    const Case cases[] = {
        {"strong pull-up", {}, 0xED, 0.524, {}, {}},
        {"programming pulse", {}, 0xFD, 512e-6, {}, {}},
        {"short programming pulse", {0x21}, 0xFD, 32e-6, {}, {}},
        {"infinite, ended by F1", {0x3F}, 0xED, -1, {0xF1}, {0xEC}},
        {"infinite, ended by a reset", {0x3F}, 0xED, -1, {0xC5}, {0xEC, 0xCD}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelHost host({device({0x28, 1, 2, 3, 4, 5, 6})});
        if (!c.setup.empty()) host.send(c.setup);
        const double start = 1.0;
        const auto answer = host.send({c.pulse}, start);
        if (c.length >= 0) {
            EXPECT_EQ(answer, std::vector<uint8_t>{static_cast<uint8_t>(c.pulse & 0xFC)});
            EXPECT_NEAR(host.t, start + kChar9600 + c.length + kChar9600, 1e-9);
        } else {
            EXPECT_TRUE(answer.empty()) << "the pulse runs";
            EXPECT_EQ(host.send(c.end, 2.0), c.end_answer);
        }
    }
}

// A reset at overdrive speed finds no thermometer (they have no overdrive); at regular or
// flexible speed it does.
TEST(OwsimModel, OverdriveResetFindsNoThermometer) {
    ModelHost host({device({0x28, 1, 2, 3, 4, 5, 6}), device({0x10, 1, 2, 3, 4, 5, 6})});
    EXPECT_EQ(host.send({0xC9}), std::vector<uint8_t>{0xCF});
    EXPECT_EQ(host.send({0xC1}), std::vector<uint8_t>{0xCD});
    EXPECT_EQ(host.send({0xC5}), std::vector<uint8_t>{0xCD});
}

}  // namespace

namespace {

TEST(OwsimOptions, DevicesAreParsedOrRefusedWithAReason) {
    owsim::DeviceSpec spec;
    std::string error;
    ASSERT_TRUE(owsim::parse_device(
        "28-000005B51168-E8,min=18,max=32,period=120,parasite,corrupt=0.5,stop=9,held-low", &spec,
        &error))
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
        {"28-000005B51168-E9", "wrong ROM CRC"},
        {"28-00000XB51168", "not hexadecimal"},
        {"28000005B51168", "expected"},
        {"28-000005B51168,min=3", "min <= max"},
        {"28-000005B51168,temp=hot", "bad option"},
    };
    for (const auto& [text, says] : refused) {
        EXPECT_FALSE(owsim::parse_device(text, &spec, &error)) << text;
        EXPECT_NE(error.find(says), std::string::npos) << error;
    }
}

}  // namespace
