// The bytes each call of the thermometer layer puts on the line to the adapter, exactly: the
// layers below it (bus transactions, the adapter's framing) may be rearranged, the line may not.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "owire/ds18x20.h"
#include "tests/owire/model_line.h"
#include "tests/support/test_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

class LineBytes : public TestDir {};

TEST_F(LineBytes, EachCallSendsItsTransactionsAndNothingElse) {
    const std::string link = dir + "/line";
    // A parasite-powered DS18S20, and a DS18B20 whose ROM holds E3 (sent twice in data mode).
    const owire::ds2480::Rom s20 = {0x10, 0xC4, 0xB3, 0xA2, 0x01, 0x08, 0x00, 0xCA};
    const owire::ds2480::Rom b20 = {0x28, 0xE3, 0xE3, 0xE3, 0xE3, 0x00, 0x00, 0x18};
    ModelLine peer(link, {device({0x10, 0xC4, 0xB3, 0xA2, 0x01, 0x08, 0x00}, 25.0, true),
                          device({0x28, 0xE3, 0xE3, 0xE3, 0xE3, 0x00, 0x00})});
    owire::Ds18x20Bus thermometers;
    ASSERT_TRUE(thermometers.open(link, nullptr));
    peer.clear();  // the detection

    uint8_t pad[9];
    owire::ds2480::SearchBlock answer{};
    const Bytes match_b20 = {0xC5, 0xE1, 0x55, 0x28, 0xE3, 0xE3, 0xE3, 0xE3,
                             0xE3, 0xE3, 0xE3, 0xE3, 0x00, 0x00, 0x18};
    Bytes power_of_b20 = {0xE3};
    power_of_b20.insert(power_of_b20.end(), match_b20.begin(), match_b20.end());
    power_of_b20.insert(power_of_b20.end(), {0xB4, 0xFF, 0xE3});
    power_of_b20.insert(power_of_b20.end(), match_b20.begin(), match_b20.end());
    power_of_b20.push_back(0x44);  // then Convert T as a data byte: the device has its own supply
    Bytes search = {0xE3, 0xC5, 0xE1, 0xF0, 0xE3, 0xB5, 0xE1};
    search.insert(search.end(), 16, 0x00);
    search.insert(search.end(), {0xE3, 0xA5});
    const Bytes skip = {0xC5, 0xE1, 0xCC, 0xB4, 0xFF, 0xE3, 0xC5, 0xE1, 0xCC};

    struct Step {
        const char* what;
        std::function<bool()> call;
        Bytes bytes;
    };
    const Step steps[] = {
        {"Skip ROM with the power supply query", [&] { return thermometers.skip_rom(); }, skip},
        {"Convert T bit by bit, the strong pull-up after the last slot",
         [&] { return thermometers.convert_t(); },
         {0xE3, 0x85, 0x85, 0x95, 0x85, 0x85, 0x85, 0x95, 0x87}},
        {"Match ROM, the pull-up ended first",
         [&] { return thermometers.select_rom(s20.data()); },
         {0xF1, 0xC5, 0xE1, 0x55, 0x10, 0xC4, 0xB3, 0xA2, 0x01, 0x08, 0x00, 0xCA}},
        {"Read Scratchpad, back in command mode at the end",
         [&] { return thermometers.read_scratchpad(pad); },
         {0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE3}},
        {"Match ROM of a ROM with E3", [&] { return thermometers.select_rom(b20.data()); },
         match_b20},
        {"Convert T after Match ROM asks the device for its power supply first",
         [&] { return thermometers.convert_t(); }, power_of_b20},
        {"a search step",
         [&] { return thermometers.bus().search({}, &answer) == owire::Bus::SearchResult::kFound; },
         search},
        {"Skip ROM from command mode", [&] { return thermometers.skip_rom(); }, skip},
    };
    for (const Step& step : steps) {
        EXPECT_TRUE(step.call()) << step.what;
        EXPECT_EQ(peer.take(step.bytes.size()), step.bytes) << step.what;
    }
    EXPECT_TRUE(peer.take(1, std::chrono::milliseconds(200)).empty()) << "bytes after the last";
}

}  // namespace
