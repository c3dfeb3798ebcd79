// The link against an adapter that answers garbage: answers dropped, cut short, garbled, with
// extra bytes, and a line that hangs up. Every call must end within its timeout, report
// failure rather than crash, and stay within its buffers (the suite also runs under ASan).
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "owire/ds18x20.h"
#include "tests/owire/model_line.h"
#include "tests/support/test_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LinkFuzz : public TestDir {};

TEST_F(LinkFuzz, GarbageAndTruncatedAnswersNeverCrashOrHang) {
    const std::string link = dir + "/spoilt";
    std::mt19937 random(20240611);
    ModelLine peer(link, {device({0x28, 1, 2, 3, 4, 5, 6}), device({0x10, 0xE3, 2, 3, 4, 5, 6})},
                   99u);
    owire::Ds18x20Bus adapter;
    // The longest transaction (a search step) is well inside this; detection too.
    const auto bound = owire::Ds2480Link::timeout_for(64, 64) + 500ms;
    int opened = 0, succeeded = 0;
    const uint8_t rom[8] = {
        0x28, 1, 2, 3,
        4,    5, 6, owsim::crc8(std::vector<uint8_t>{0x28, 1, 2, 3, 4, 5, 6}.data(), 7)};
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        bool ok = false;
        if (!adapter.is_open()) {
            ok = adapter.open(link, nullptr);
            opened += ok;
        } else {
            uint8_t pad[9];
            owire::ds2480::SearchBlock directions{}, answer{};
            for (auto& b : directions) b = static_cast<uint8_t>(random());
            switch (random() % 5) {
                case 0:
                    ok = adapter.skip_rom();
                    break;
                case 1:
                    ok = adapter.convert_t();
                    break;
                case 2:
                    ok = adapter.select_rom(rom);
                    break;
                case 3:
                    ok = adapter.read_scratchpad(pad);
                    break;
                default:
                    ok = adapter.bus().search(directions, &answer) ==
                         owire::Bus::SearchResult::kFound;
                    break;
            }
            succeeded += ok;
        }
        ASSERT_LT(Clock::now() - start, bound) << "call " << i << " hung";
    }
    // The run met both sides: calls that worked and reopenings after failures.
    EXPECT_GT(opened, 1);
    EXPECT_GT(succeeded, 0);
}

}  // namespace
