// Read-outs through the library that come before the conversion has ended, as a cycle with a
// short timeout makes them: each reads the last finished conversion, and a Convert T during a
// conversion leaves it running, so the readings follow the temperature one cycle late instead of
// staying at the power-on 85 degrees.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/owire/owsim_harness.h"
#include "tests/support/test_dir.h"

namespace {

using namespace std::chrono_literals;

class EarlyReadout : public TestDir {};

TEST_F(EarlyReadout, ReadsTheLastFinishedConversion) {
    Owsim sim(dir + "/ow",
              {"--device", "28-000005B51168,temp=19.5", "--device", "10-000801234567,temp=-4.5"});
    OwLibrary ow(dir, {{"COM1", dir + "/ow"}});
    ASSERT_NE(ow.OpenPort("COM1", 1), 0);
    const std::pair<const char*, double> devices[] = {{"28-000005B51168", 19.5},
                                                      {"10-000801234567", -4.5}};
    // Cycles of half the conversion time: the first reads the power-on value, the second the
    // conversion the first started (which the second's Convert T left running).
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(ow.SkipROM(1));
        ASSERT_TRUE(ow.ConvertT(1));
        const auto converted = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(450ms);
        for (const auto& [id, celsius_now] : devices) {
            const auto pad = ow.read(rom_of(id), 1);
            ASSERT_EQ(pad.size(), 9u);
            ASSERT_EQ(ow.GetCRC(pad.data(), 8), pad[8]);
            const double got = celsius(rom_of(id)[0], pad);
            if (cycle > 0) {
                EXPECT_EQ(got, celsius_now) << id;
            } else if (std::chrono::steady_clock::now() - converted <
                       700ms) {  // not late on a loaded machine
                EXPECT_EQ(got, 85.0) << id << ": still converting";
            }
        }
    }
}

}  // namespace
