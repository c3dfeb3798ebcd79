// The encoding of bus work for the DS2480B, checked byte by byte and against the adapter
// model of owsim.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "owire/crc8.h"
#include "owire/ds2480.h"
#include "tools/owsim/adapter.h"

namespace {

using namespace owire::ds2480;
using Bytes = std::vector<uint8_t>;

// Sends a transaction's bytes through owsim's adapter model at 9600 baud and returns the
// answers, after the calibration byte and the setup a detected adapter has had.
class Loopback {
public:
    Loopback() {
        adapter_.power_on(t_);
        run({kCalibrate, kSlewRate137, kWrite1Low10, kSampleOffset8, kPullupInfinite});
    }
    owsim::Bus bus;

    Bytes run(const Bytes& bytes) {
        std::vector<owsim::Output> out;
        for (uint8_t b : bytes) adapter_.receive(b, t_ += adapter_.char_time(), out);
        Bytes answers;
        for (const auto& o : out) answers.push_back(o.byte);
        t_ = std::max(t_, adapter_.busy_until());
        return answers;
    }
    Bytes run(const Transaction& t) { return run(t.bytes()); }

private:
    owsim::Adapter adapter_{bus};
    owsim::Nanos t_{0};
};

TEST(Ds2480Encoding, DataBytesE3GoTwiceAndAreAnsweredOnce) {
    const uint8_t rom[8] = {0x28, 0xE3, 0x11, 0xE3, 0x05, 0x00, 0x00, 0x2B};
    Transaction t(Mode::command, false);
    t.reset();
    t.write(&kMatchRom, 1);
    t.write(rom, 8);
    EXPECT_EQ(t.bytes(), (Bytes{0xC5, 0xE1, 0x55, 0x28, 0xE3, 0xE3, 0x11, 0xE3, 0xE3, 0x05, 0x00,
                                0x00, 0x2B}));
    ASSERT_EQ(t.answers().size(), 10u);  // the reset, then one echo per byte
    EXPECT_EQ(t.answers()[2].value, 0x28);
    EXPECT_EQ(t.answers()[3].value, 0xE3);
    EXPECT_EQ(t.mode(), Mode::data);

    // The model adapter takes the doubled byte as one E3 on the bus and stays in data mode.
    Loopback loop;
    loop.bus.devices.emplace_back(owsim::make_rom(0x28, 0x000005E311E3), nullptr, false);
    const Bytes answers = loop.run(t);
    ASSERT_EQ(answers.size(), 10u);
    EXPECT_EQ(answers[0], 0xCD);
    EXPECT_EQ(Bytes(answers.begin() + 2, answers.end()), Bytes(rom, rom + 8));
}

TEST(Ds2480Encoding, ModeSwitchesAndPulseEndOnlyWhereNeeded) {
    struct Case {
        Mode mode;
        bool pulse;
        Bytes bytes;
        std::size_t answers;
    };
    const Case cases[] = {
        {Mode::command, false, {0xE1, 0xBE, 0xFF, 0xFF}, 3},
        {Mode::data, false, {0xBE, 0xFF, 0xFF}, 3},
        // A running pull-up is ended first; its end brings one answer.
        {Mode::command, true, {0xF1, 0xE1, 0xBE, 0xFF, 0xFF}, 4},
    };
    for (const Case& c : cases) {
        Transaction t(c.mode, c.pulse);
        t.write(&kReadScratchpad, 1);
        t.read(2);
        EXPECT_EQ(t.bytes(), c.bytes);
        EXPECT_EQ(t.answers().size(), c.answers);
    }
}

TEST(Ds2480Encoding, ConvertWithPullupGoesAsSingleBits) {
    Transaction t(Mode::data, false);
    t.write_bits(kConvertT, true);
    // 0x44 LSB first: 0 0 1 0 0 0 1 0, the last slot followed by the strong pull-up.
    EXPECT_EQ(t.bytes(), (Bytes{0xE3, 0x85, 0x85, 0x95, 0x85, 0x85, 0x85, 0x95, 0x87}));
    EXPECT_TRUE(answer_fits(t.answers()[7], 0x84));
    EXPECT_FALSE(answer_fits(t.answers()[7], 0x94));
}

TEST(Ds2480Encoding, ResetAnswers) {
    EXPECT_EQ(presence_of(0xCD), Presence::present);
    EXPECT_EQ(presence_of(0xCE), Presence::present);  // alarming presence
    EXPECT_EQ(presence_of(0xED), Presence::present);
    EXPECT_EQ(presence_of(0xCF), Presence::none);
    EXPECT_EQ(presence_of(0xCC), Presence::shorted);
    const Expect reset{Expect::Kind::reset, 0};
    EXPECT_TRUE(answer_fits(reset, 0xCD));
    EXPECT_FALSE(answer_fits(reset, 0x4D));
}

TEST(Ds2480Search, AcceleratorBytesCarryOneRomBitInEveryOddBit) {
    std::array<uint8_t, 8> path{};
    path[0] = 0x01;  // bit 0
    path[0] |= 0x20; // bit 5
    path[7] = 0x80;  // bit 63
    const auto request = search_request(path);
    std::array<uint8_t, 16> expected{};
    expected[0] = 0x02;   // bit 0 -> byte 0, bit 1
    expected[1] = 0x08;   // bit 5 -> byte 1, bit 3
    expected[15] = 0x80;  // bit 63 -> byte 15, bit 7
    EXPECT_EQ(request, expected);

    // The answer: ROM bits in the odd bits, discrepancy flags in the even ones.
    std::array<uint8_t, 16> answer = request;
    answer[1] |= 0x04;  // discrepancy at bit 5
    const SearchAnswer decoded = decode_search(answer.data());
    EXPECT_EQ(decoded.rom, path);
    std::array<uint8_t, 8> flags{};
    flags[0] = 0x20;
    EXPECT_EQ(decoded.discrepancies, flags);
    EXPECT_EQ(next_branch(decoded), -1);  // the only discrepancy already took the 1 path
}

TEST(Ds2480Search, FindsEveryDeviceOnTheModelBusInOrder) {
    std::mt19937_64 random(42);
    Loopback loop;
    std::set<std::array<uint8_t, 8>> expected;
    for (int i = 0; i < 25; ++i) {
        const uint8_t family = i % 3 == 0 ? 0x28 : (i % 3 == 1 ? 0x10 : 0x01);
        loop.bus.devices.emplace_back(owsim::make_rom(family, random() & 0xFFFFFFFFFFFF), nullptr,
                                      false);
        expected.insert(loop.bus.devices.back().rom());
    }
    std::vector<std::array<uint8_t, 8>> found;
    std::array<uint8_t, 8> previous{};
    int branch = -1;
    Mode mode = Mode::command;
    do {
        const auto path = search_path(previous, branch);
        Transaction t(mode, false);
        t.reset();
        t.write(&kSearchRom, 1);
        const std::size_t first = t.search_pass(search_request(path));
        const Bytes answers = loop.run(t);
        ASSERT_EQ(answers.size(), t.answers().size());
        const SearchAnswer answer = decode_search(answers.data() + first);
        ASSERT_TRUE(search_found_device(answer, path, branch));
        found.push_back(answer.rom);
        previous = answer.rom;
        branch = next_branch(answer);
        mode = t.mode();
        ASSERT_LE(found.size(), expected.size());
    } while (branch >= 0);
    const std::set<std::array<uint8_t, 8>> found_set(found.begin(), found.end());
    EXPECT_EQ(found_set, expected);
    EXPECT_EQ(found.size(), expected.size());
}

TEST(Ds2480Search, EmptyOrCorruptPassesFindNothing) {
    std::array<uint8_t, 16> silent;
    silent.fill(0xFF);  // nobody answered: every bit 1 with its flag
    EXPECT_FALSE(search_found_device(decode_search(silent.data()), {}, -1));

    Loopback loop;
    loop.bus.devices.emplace_back(owsim::make_rom(0x28, 0x123456), nullptr, false);
    Transaction t(Mode::command, false);
    t.reset();
    t.write(&kSearchRom, 1);
    const std::size_t first = t.search_pass(search_request({}));
    Bytes answers = loop.run(t);
    EXPECT_TRUE(search_found_device(decode_search(answers.data() + first), {}, -1));
    answers[first + 3] ^= 0x02;  // one ROM bit wrong: the CRC no longer fits
    EXPECT_FALSE(search_found_device(decode_search(answers.data() + first), {}, -1));
}

}  // namespace
