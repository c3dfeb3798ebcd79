// The DS2480B encoding of the library: command codes, mode switching, E3 doubling, the search
// accelerator's 16 bytes, checked against the codes themselves and against owsim's model.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "owire/crc8.h"
#include "owire/ds2480.h"
#include "tests/owire/model_host.h"

namespace {

using namespace owire::ds2480;

TEST(Ds2480Encoding, CommandCodesAreTheAdapters) {
    // Detection as the adapter expects it, and single bits at flexible speed.
    EXPECT_EQ(config_write(kParamSlewRate, 3), 0x17);
    EXPECT_EQ(config_write(kParamWrite1Low, 2), 0x45);
    EXPECT_EQ(config_write(kParamSampleOffset, 5), 0x5B);
    EXPECT_EQ(config_write_answer(kParamSampleOffset, 5), 0x5A);
    EXPECT_EQ(config_read(kParamBaud), 0x0F);
    EXPECT_EQ(single_bit(true, false), 0x95);
    EXPECT_EQ(single_bit(false, true), 0x87);
    EXPECT_TRUE(is_single_bit_answer(0x95, 0x97));
    EXPECT_TRUE(is_single_bit_answer(0x95, 0x94));
    EXPECT_FALSE(is_single_bit_answer(0x95, 0x96));
    EXPECT_FALSE(is_single_bit_answer(0x95, 0x87));

    const std::pair<uint8_t, Presence> resets[] = {
        {0xCD, Presence::kPresent}, {0xED, Presence::kPresent}, {0xCF, Presence::kNone},
        {0xCC, Presence::kShort},   {0xCE, Presence::kAlarm},   {0x16, Presence::kInvalid},
    };
    for (const auto& [answer, presence] : resets)
        EXPECT_EQ(decode_reset(answer), presence) << int(answer);
}

TEST(Ds2480Encoding, RequestSwitchesModesAndDoublesE3InData) {
    Request r;
    EXPECT_EQ(r.command(kReset, 1), 0u);
    EXPECT_EQ(r.data({0x55, 0xE3, 0x01, 0xE3}), 1u);
    r.command(kSearchOn, 0);
    EXPECT_EQ(r.data({0xE3}), 5u);
    r.to_command_mode();
    r.to_command_mode();  // already there: nothing
    const std::vector<uint8_t> expected = {0xC5, 0xE1, 0x55, 0xE3, 0xE3, 0x01, 0xE3,
                                           0xE3, 0xE3, 0xB5, 0xE1, 0xE3, 0xE3, 0xE3};
    EXPECT_EQ(r.bytes(), expected);
    EXPECT_EQ(r.answer_size(), 6u) << "each data byte is answered once, doubled or not";
    EXPECT_FALSE(r.data_mode());

    Request in_data(true);  // starting where the last request left the adapter
    in_data.data({0xBE});
    EXPECT_EQ(in_data.bytes(), std::vector<uint8_t>{0xBE});
}

TEST(Ds2480Encoding, DirectionsFollowTheLastDiscrepancy) {
    const Rom previous = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(search_directions(previous, -1), SearchBlock{})
        << "first step: 0 wherever devices disagree";
    // ROM bits 0..4 as before (1), bit 5 takes 1, bits above 0: bytes hold r in odd bits.
    const SearchBlock expected = {0xAA, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(search_directions(previous, 5), expected);

    SearchBlock answer{};
    answer[0] = 0x02 | 0x04 | 0x20;  // bit 0 taken 1; bit 1 discrepancy, 0 taken; bit 2 taken 1
    answer[15] = 0x01 | 0x80;        // bit 60 discrepancy (0 taken); bit 63 taken 1
    const SearchStep step = decode_search(answer);
    EXPECT_EQ(step.rom[0], 0x05);
    EXPECT_EQ(step.rom[7], 0x80);
    EXPECT_EQ(step.last_discrepancy, 60);
}

// The whole search through owsim's accelerator: every device found once, however close their
// ROMs, with 16 bytes each way per device and E3 doubled where the directions hold one.
TEST(Ds2480Encoding, SearchThroughTheAcceleratorFindsEveryDevice) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<owsim::DeviceSpec> devices;
        std::set<Rom> expected;
        const int count = 1 + round % 9;
        while (static_cast<int>(devices.size()) < count) {
            // Few random bits: ROMs that share long prefixes, and direction bytes of E3.
            auto spec = device({static_cast<uint8_t>(round % 2 ? 0x28 : 0x10),
                                static_cast<uint8_t>(random() % 8), 0xE3, 0, 0,
                                static_cast<uint8_t>(random() % 2), 0});
            Rom rom;
            std::copy(spec.rom.begin(), spec.rom.end(), rom.begin());
            if (expected.insert(rom).second) devices.push_back(spec);
        }
        ModelHost host(devices);
        std::set<Rom> found;
        Rom last{};
        int discrepancy = -1;
        for (int step = 0; step < 20; ++step) {
            Request r;
            const std::size_t reset = r.command(kReset, 1);
            r.data({0xF0});
            r.command(kSearchOn, 0);
            const std::size_t block = r.data(search_directions(last, discrepancy).data(), 16);
            r.command(kSearchOff, 0);
            const auto answer = host.send(r.bytes());
            ASSERT_EQ(answer.size(), r.answer_size());
            ASSERT_EQ(decode_reset(answer[reset]), Presence::kPresent);
            SearchBlock got;
            std::copy_n(answer.begin() + static_cast<long>(block), 16, got.begin());
            const SearchStep result = decode_search(got);
            EXPECT_EQ(owire::crc8(result.rom.data(), 8), 0);
            EXPECT_TRUE(found.insert(result.rom).second) << "found twice";
            last = result.rom;
            discrepancy = result.last_discrepancy;
            if (discrepancy < 0) break;
        }
        EXPECT_EQ(found, expected) << "round " << round;
        EXPECT_EQ(host.adapter.counters().lost, 0u);
    }
}

}  // namespace
