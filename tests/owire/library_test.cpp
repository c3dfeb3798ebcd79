// The library end to end against owsim on pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "owire/serial_port.h"
#include "tests/owire/owsim_harness.h"
#include "tests/support/test_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A noise seed whose run has corrupted scratchpads pass their CRC within the reads.
const char* const kNoisySeed = "1";
constexpr int kNoisyReads = 300;

class OwireLibrary : public TestDir {
protected:
    std::string path(const std::string& name) const { return dir + "/" + name; }

    static bool crc_ok(const OwLibrary& ow, const std::vector<uint8_t>& pad) {
        return pad.size() == 9 && ow.GetCRC(pad.data(), 8) == pad[8];
    }
    static void convert(const OwLibrary& ow, int32_t n) {
        ASSERT_TRUE(ow.SkipROM(n));
        ASSERT_TRUE(ow.ConvertT(n));
        std::this_thread::sleep_for(800ms);
    }
    // Opens COMn, converts, and expects device id to read the temperature it measures.
    static void expect_open_and_read(const OwLibrary& ow, int32_t n, const char* id,
                                     double expected) {
        ASSERT_NE(ow.OpenPort(("COM" + std::to_string(n)).c_str(), n), 0);
        expect_read(ow, n, id, expected);
    }
    static void expect_read(const OwLibrary& ow, int32_t n, const char* id, double expected) {
        convert(ow, n);
        const auto pad = ow.read(rom_of(id), n);
        ASSERT_TRUE(crc_ok(ow, pad));
        EXPECT_EQ(celsius(rom_of(id)[0], pad), expected);
    }
};

TEST_F(OwireLibrary, EnumeratesEveryFamilyAndReadsWhatTheDevicesMeasure) {
    struct Case {
        const char* id;
        const char* temp;
        double celsius;  // after a conversion
    };
    const Case cases[] = {
        {"28-000005B51168", "21.5", 21.5},  {"28-000005B51169", "-10.125", -10.125},
        {"28-0000061C2A3B", "85", 85.0},    {"10-000801234567", "-3.5", -3.5},
        {"10-000801234566", "25.25", 25.5}, {"01-0000000ABCDE", "", 0.0},
    };
    std::vector<std::string> args;
    std::vector<std::vector<uint8_t>> expected;
    for (const auto& c : cases) {
        args.insert(args.end(), {"--device", std::string(c.id) +
                                                 (*c.temp ? std::string(",temp=") + c.temp : "")});
        expected.push_back(rom_of(c.id));
    }
    Owsim sim(path("ow3"), args);
    OwLibrary ow(dir, {{"COM3", path("ow3")}});
    ASSERT_NE(ow.OpenPort("COM3", 3), 0);

    auto roms = ow.enumerate(3);
    EXPECT_EQ(ow.enumerate(3), roms)
        << "a second enumeration reports the same devices in the same order";
    std::sort(roms.begin(), roms.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(roms, expected);

    // Before the first conversion a thermometer holds its power-on 85 degrees.
    const auto first = ow.read(rom_of("28-000005B51168"), 3);
    ASSERT_TRUE(crc_ok(ow, first));
    EXPECT_EQ(celsius(0x28, first), 85.0);

    convert(ow, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto rom = rom_of(c.id);
        const auto pad = ow.read(rom, 3);
        if (rom[0] == 0x01) {
            EXPECT_TRUE(pad.empty()) << "a device without a scratchpad reads nothing";
            continue;
        }
        ASSERT_TRUE(crc_ok(ow, pad));
        EXPECT_EQ(celsius(rom[0], pad), c.celsius);
        if (rom[0] == 0x10) {
            EXPECT_EQ(pad[7], 0x10) << "COUNT_PER_C";
        }
    }
    // The DS18S20's count bytes carry what the half-degree value leaves out: 25.25 reads 25.5
    // with COUNT_REMAIN 8, -3.5 with 4.
    EXPECT_EQ(ow.read(rom_of("10-000801234566"), 3)[6], 8);
    EXPECT_EQ(ow.read(rom_of("10-000801234567"), 3)[6], 4);

    // A ROM that is not on the bus: the others answer the reset, nothing answers the read.
    uint8_t pad[9];
    EXPECT_TRUE(ow.SelectROM(rom_of("28-00000000FFFF").data(), 3));
    EXPECT_FALSE(ow.ReadRAM(pad, 3));
    // A read or a conversion needs the devices addressed just before.
    EXPECT_FALSE(ow.ReadRAM(pad, 3));
    EXPECT_FALSE(ow.ConvertT(3));
    // Calls for a port that was never opened, or out of range, fail.
    EXPECT_FALSE(ow.SkipROM(4));
    EXPECT_FALSE(ow.SkipROM(0));
    EXPECT_FALSE(ow.SkipROM(31));
}

// Noise in a search pass's answer (its ROM fails the CRC), or a presence missed once devices
// were found, costs a retry of that pass, not the devices after it; only a pass that keeps going
// wrong ends the enumeration, with one line.
TEST_F(OwireLibrary, SearchPassThatGoesWrongIsTriedAgain) {
    struct Case {
        const char* option;
        const char* value;
        std::size_t found;  // by the first enumeration
        std::size_t lines;  // on standard error
    };
    const Case cases[] = {
        {"--bad-searches", "1", 3, 0},    {"--bad-searches", "3", 3, 0},
        {"--bad-searches", "4", 0, 1},    {"--lost-presence", "2,1", 3, 0},
        {"--lost-presence", "3,3", 3, 0}, {"--lost-presence", "2,4", 1, 1},
    };
    std::vector<std::vector<uint8_t>> all = {rom_of("28-000005B51168"), rom_of("28-000005B51169"),
                                             rom_of("10-000801234567")};
    std::sort(all.begin(), all.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        Owsim sim(path("ows"), {c.option, c.value, "--device", "28-000005B51168", "--device",
                                "28-000005B51169", "--device", "10-000801234567"});
        OwLibrary ow(dir, {{"COM1", path("ows")}});
        ASSERT_NE(ow.OpenPort("COM1", 1), 0);
        testing::internal::CaptureStderr();
        auto roms = ow.enumerate(1);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(roms.size(), c.found);
        EXPECT_EQ(static_cast<std::size_t>(std::count(said.begin(), said.end(), '\n')), c.lines)
            << said;
        roms = ow.enumerate(1);
        std::sort(roms.begin(), roms.end());
        EXPECT_EQ(roms, all) << "the next enumeration, without noise, finds them all";
    }
}

TEST_F(OwireLibrary, OneReadOutIsTwoRoundTrips) {
    Owsim sim(path("ow1"), {"--device", "28-000005B51168", "--device", "28-0000000000E3"});
    OwLibrary ow(dir, {{"COM1", path("ow1")}});
    ASSERT_NE(ow.OpenPort("COM1", 1), 0);  // detection: one round trip
    // The second ROM holds E3 bytes, which go out doubled.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ow.read(rom_of("28-000005B51168"), 1).size(), 9u);
        EXPECT_EQ(ow.read(rom_of("28-0000000000E3"), 1).size(), 9u);
    }
    const auto counters = sim.stop();
    EXPECT_EQ(counters.round_trips, 1u + 2u * 10u);
    EXPECT_EQ(counters.lost, 0u);
}

TEST_F(OwireLibrary, CorruptedScratchpadBitsFailTheCrcOfThatDeviceOnly) {
    Owsim sim(path("ow2"),
              {"--device", "28-000005B51168,corrupt=1", "--device", "28-000005B51169,temp=19"});
    OwLibrary ow(dir, {{"COM2", path("ow2")}});
    ASSERT_NE(ow.OpenPort("COM2", 2), 0);
    convert(ow, 2);
    const auto bad = ow.read(rom_of("28-000005B51168"), 2);
    ASSERT_EQ(bad.size(), 9u) << "the read itself succeeds";
    EXPECT_NE(ow.GetCRC(bad.data(), 8), bad[8]);
    const auto good = ow.read(rom_of("28-000005B51169"), 2);
    ASSERT_TRUE(crc_ok(ow, good));
    EXPECT_EQ(celsius(0x28, good), 19.0);
}

// Nine 00 bytes pass the CRC (the CRC of zeros is 0) and would read as 0 degrees.
TEST_F(OwireLibrary, ScratchpadOfABusHeldLowIsNoReading) {
    Owsim sim(path("ow0"),
              {"--device", "28-000005B51168,held-low", "--device", "28-000005B51169,temp=0"});
    OwLibrary ow(dir, {{"COM1", path("ow0")}});
    ASSERT_NE(ow.OpenPort("COM1", 1), 0);
    convert(ow, 1);
    uint8_t pad[9];
    ASSERT_TRUE(ow.SelectROM(rom_of("28-000005B51168").data(), 1));
    EXPECT_FALSE(ow.ReadRAM(pad, 1));
    EXPECT_EQ(std::count(pad, pad + 9, 0), 9) << "what the bus gave";
    const auto zero = ow.read(rom_of("28-000005B51169"), 1);
    ASSERT_TRUE(crc_ok(ow, zero)) << "a real 0 degrees reads";
    EXPECT_EQ(celsius(0x28, zero), 0.0);
}

// Under heavy line noise about one corrupted scratchpad in 256 passes the CRC; the library
// rejects those that no thermometer of the family can send, so no reading the caller accepts
// (read, right CRC) lies outside what the device can measure.
TEST_F(OwireLibrary, NoisyScratchpadThatPassesTheCrcByChanceIsNoReading) {
    Owsim sim(path("own"), {"--seed", kNoisySeed, "--device", "28-000005B51168,temp=25,corrupt=0.1",
                            "--device", "10-000801234567,temp=-3.5,corrupt=0.1"});
    OwLibrary ow(dir, {{"COM1", path("own")}});
    ASSERT_NE(ow.OpenPort("COM1", 1), 0);
    int accepted = 0, failed_crc = 0, rejected_by_check = 0;
    testing::internal::CaptureStderr();
    for (int i = 0; i < kNoisyReads; ++i) {
        const auto rom = rom_of(i % 2 ? "10-000801234567" : "28-000005B51168");
        if (!ow.SelectROM(rom.data(), 1)) continue;  // a link failure under load: reopened
        std::vector<uint8_t> pad(9, 0xFF);
        const bool read = ow.ReadRAM(pad.data(), 1);
        if (std::count(pad.begin(), pad.end(), 0xFF) == 9) continue;  // nothing came
        if (!crc_ok(ow, pad)) {
            EXPECT_TRUE(read) << "a scratchpad that fails its CRC is the caller's to reject";
            ++failed_crc;
        } else if (!read) {
            ++rejected_by_check;
        } else {
            ++accepted;
            const double value = celsius(rom[0], pad);
            EXPECT_TRUE(value >= -55.0 && value <= 125.0) << value;
        }
    }
    EXPECT_GT(failed_crc, kNoisyReads / 2);
    // A link failure (a loaded machine) shifts which bits the noise hits.
    if (testing::internal::GetCapturedStderr().empty()) {
        EXPECT_GT(rejected_by_check, 0) << "this seed's noise makes a scratchpad pass its CRC";
    }
}

TEST_F(OwireLibrary, DeviceThatStopsAnsweringIsNoLongerReadOrFound) {
    const auto started = Clock::now();
    Owsim sim(path("ow5"),
              {"--device", "28-000005B51168,stop=1", "--device", "10-000801234567,temp=20"});
    Owsim lone(path("ow6"), {"--device", "28-000005B51170,stop=1"});
    OwLibrary ow(dir, {{"COM5", path("ow5")}, {"COM6", path("ow6")}});
    ASSERT_NE(ow.OpenPort("COM5", 5), 0);
    ASSERT_NE(ow.OpenPort("COM6", 6), 0);
    ASSERT_EQ(ow.enumerate(5).size(), 2u);
    ASSERT_EQ(ow.read(rom_of("28-000005B51170"), 6).size(), 9u);
    std::this_thread::sleep_until(started + 1500ms);

    EXPECT_TRUE(ow.read(rom_of("28-000005B51168"), 5).empty());
    EXPECT_EQ(ow.read(rom_of("10-000801234567"), 5).size(), 9u);
    EXPECT_EQ(ow.enumerate(5), std::vector<std::vector<uint8_t>>{rom_of("10-000801234567")});
    // Alone on its bus, it leaves no presence: the select fails.
    EXPECT_FALSE(ow.SelectROM(rom_of("28-000005B51170").data(), 6));
}

TEST_F(OwireLibrary, BusWithoutPresenceOrShortedFailsEveryBusCall) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--short"}}) {
        SCOPED_TRACE(args.empty() ? "no device" : "shorted");
        Owsim sim(path("ow7"), args);
        OwLibrary ow(dir, {{"COM7", path("ow7")}});
        ASSERT_NE(ow.OpenPort("COM7", 7), 0) << "the adapter itself answers";
        EXPECT_TRUE(ow.enumerate(7).empty());
        EXPECT_FALSE(ow.SkipROM(7));
        EXPECT_FALSE(ow.SelectROM(rom_of("28-000005B51168").data(), 7));
    }
}

TEST_F(OwireLibrary, ParasitePoweredDeviceConvertsUnderTheStrongPullup) {
    // The byte that answers the end of the pull-up only confirms it: whatever it is, the link
    // holds.
    for (const char* pulse_answer : {"", "00", "5A"}) {
        SCOPED_TRACE(*pulse_answer ? pulse_answer : "owsim's usual pulse answer");
        std::vector<std::string> args = {"--device", "28-000005B51168,parasite,temp=30.5",
                                         "--device", "10-000801234567,temp=20"};
        if (*pulse_answer) args.insert(args.end(), {"--pulse-answer", pulse_answer});
        Owsim sim(path("ow8"), args);
        OwLibrary ow(dir, {{"COM8", path("ow8")}});
        ASSERT_NE(ow.OpenPort("COM8", 8), 0);
        testing::internal::CaptureStderr();
        // The pull-up of the first cycle ends before the second.
        for (int cycle = 0; cycle < 2; ++cycle) {
            convert(ow, 8);
            const auto parasite = ow.read(rom_of("28-000005B51168"), 8);
            ASSERT_TRUE(crc_ok(ow, parasite));
            EXPECT_EQ(celsius(0x28, parasite), 30.5);
            const auto powered = ow.read(rom_of("10-000801234567"), 8);
            ASSERT_TRUE(crc_ok(ow, powered));
            EXPECT_EQ(celsius(0x10, powered), 20.0);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the port was never reopened";
        EXPECT_EQ(sim.stop().lost, 0u);
    }
}

// One device addressed by Match ROM converts under the pull-up if it is parasite-powered, and
// without one otherwise, on a bus of both kinds.
TEST_F(OwireLibrary, SelectedParasitePoweredDeviceConvertsUnderTheStrongPullup) {
    Owsim sim(path("owp"), {"--device", "28-000005B51168,parasite,temp=30.5", "--device",
                            "10-000801234567,temp=20"});
    OwLibrary ow(dir, {{"COM1", path("owp")}});
    ASSERT_NE(ow.OpenPort("COM1", 1), 0);
    testing::internal::CaptureStderr();
    for (const auto& [id, expected] :
         {std::pair{"28-000005B51168", 30.5}, std::pair{"10-000801234567", 20.0}}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(ow.SelectROM(rom_of(id).data(), 1));
        ASSERT_TRUE(ow.ConvertT(1));
        std::this_thread::sleep_for(800ms);
        const auto pad = ow.read(rom_of(id), 1);
        ASSERT_TRUE(crc_ok(ow, pad));
        EXPECT_EQ(celsius(rom_of(id)[0], pad), expected) << "85: the conversion did not complete";
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the port was never reopened";
    EXPECT_EQ(sim.stop().lost, 0u);
}

// Noise on the answer of the slot that starts the strong pull-up fails the conversion, yet the
// pull-up is on: the next call must end it, or the adapter drops everything sent to it.
TEST_F(OwireLibrary, PullupOfAConversionThatFailedIsEndedByTheNextCall) {
    Owsim sim(path("owg"),
              {"--garble-pullup", "1", "--device", "28-000005B51168,parasite,temp=24"});
    OwLibrary ow(dir, {{"COM1", path("owg")}});
    ASSERT_NE(ow.OpenPort("COM1", 1), 0);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ow.SkipROM(1));
    EXPECT_FALSE(ow.ConvertT(1)) << "its answer was garbled";
    EXPECT_EQ(ow.read(rom_of("28-000005B51168"), 1).size(), 9u);
    convert(ow, 1);
    const auto pad = ow.read(rom_of("28-000005B51168"), 1);
    ASSERT_TRUE(crc_ok(ow, pad));
    EXPECT_EQ(celsius(0x28, pad), 24.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the port was never reopened";
    EXPECT_EQ(sim.stop().lost, 0u);
}

// The last user left the adapter mid-way (the program ended during a conversion's pull-up or a
// transaction) and the bridge cannot send a break: the next open finds it as it was left.
TEST_F(OwireLibrary, AdapterLeftMidWayIsDetectedWithoutABreak) {
    struct Case {
        const char* left;
        std::vector<uint8_t> bytes;  // from power-up: the timing byte, then what the last user sent
        std::size_t answers;         // what the adapter answered them
    };
    const Case cases[] = {
        {"in command mode", {0xC1, 0xC5}, 1},
        {"in data mode, in a transaction", {0xC1, 0xC5, 0xE1, 0xCC, 0xBE}, 3},
        {"in a strong pull-up of infinite duration", {0xC1, 0x3F, 0x97}, 2},
        {"in data mode with the search accelerator on", {0xC1, 0xC5, 0xB5, 0xE1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        Owsim sim(path("owl"), {"--ignore-break", "--latency", "16", "--device",
                                "28-000005B51168,parasite,temp=26"});
        {
            const int fd = ::open(path("owl").c_str(), O_RDWR | O_NOCTTY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()),
                      static_cast<ssize_t>(c.bytes.size()));
            std::vector<uint8_t> answer(c.answers);
            std::size_t got = 0;
            for (pollfd p{fd, POLLIN, 0}; got < answer.size() && ::poll(&p, 1, 5000) > 0;) {
                const ssize_t n = ::read(fd, answer.data() + got, answer.size() - got);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            ::close(fd);
            ASSERT_EQ(got, c.answers) << "owsim took the last user's bytes";
        }
        OwLibrary ow(dir, {{"COM1", path("owl")}});
        ASSERT_NE(ow.OpenPort("COM1", 1), 0);
        EXPECT_EQ(ow.enumerate(1), std::vector<std::vector<uint8_t>>{rom_of("28-000005B51168")});
        expect_read(ow, 1, "28-000005B51168", 26.0);
    }
}

// Adapters that answer late are detected and used:
// - behind a USB-serial bridge that holds answers back for its latency timer (16 ms by default),
//   with the host's scheduling adding to that: detection waits long enough for both;
// - behind a slow link (network or Bluetooth serial) that answers up to 100 ms late: the first
//   detection attempt's answer comes during the second and is not taken for the second's, and
//   the transactions wait as long as the link needs, so the port is never reopened;
// - powered from DTR and RTS, coming up some time after the open raised them: a short time is
//   waited out, a longer one costs the second detection attempt.
TEST_F(OwireLibrary, AdapterThatAnswersLateIsDetected) {
    const std::pair<const char*, const char*> cases[] = {
        {"--latency", "16"},  {"--latency", "24"}, {"--latency", "47"}, {"--latency", "55"},
        {"--latency", "100"}, {"--cold", "15"},    {"--cold", "50"}};
    for (const auto& [option, ms] : cases) {
        SCOPED_TRACE(std::string(option) + " " + ms);
        Owsim sim(path("owb"), {option, ms, "--device", "28-000005B51168,temp=17"});
        OwLibrary ow(dir, {{"COM1", path("owb")}});
        testing::internal::CaptureStderr();
        expect_open_and_read(ow, 1, "28-000005B51168", 17.0);
        EXPECT_EQ(ow.enumerate(1), std::vector<std::vector<uint8_t>>{rom_of("28-000005B51168")});
        expect_read(ow, 1, "28-000005B51168", 17.0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the port was never reopened";
        // A cold adapter drops what comes while it powers up; a warm one drops nothing.
        if (std::string(option) == "--latency") {
            EXPECT_EQ(sim.stop().lost, 0u);
        }
    }
}

TEST(SerialPort, ClosingLeavesTheAdapterPowered) {
    int master = -1, slave = -1;
    char line[256];
    ASSERT_EQ(::openpty(&master, &slave, line, nullptr, nullptr), 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(master, &tio), 0);
    tio.c_cflag |= HUPCL;  // what a serial port starts with
    ASSERT_EQ(::tcsetattr(master, TCSANOW, &tio), 0);
    owire::SerialPort port;
    ASSERT_EQ(port.open(line, nullptr), owire::SerialPort::Status::kOk);
    port.close();
    ASSERT_EQ(::tcgetattr(master, &tio), 0);
    EXPECT_EQ(tio.c_cflag & HUPCL, 0u) << "a close would drop DTR and RTS";
    ::close(slave);
    ::close(master);
}

namespace {

// A line's settings as another program left them: canonical input with echo, 19200 baud,
// hang-up on close.
termios cooked_line(int fd) {
    termios tio{};
    ::tcgetattr(fd, &tio);
    tio.c_lflag |= ICANON | ECHO | ISIG;
    tio.c_iflag |= ICRNL;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_cflag |= HUPCL;
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    ::tcsetattr(fd, TCSANOW, &tio);
    return tio;
}

void expect_settings(int fd, const termios& want, tcflag_t cflag_cleared) {
    termios now{};
    ASSERT_EQ(::tcgetattr(fd, &now), 0);
    EXPECT_EQ(now.c_iflag, want.c_iflag);
    EXPECT_EQ(now.c_oflag, want.c_oflag);
    EXPECT_EQ(now.c_lflag, want.c_lflag);
    EXPECT_EQ(now.c_cflag, want.c_cflag & ~cflag_cleared);
    EXPECT_EQ(::cfgetospeed(&now), ::cfgetospeed(&want));
    int exclusive = -1;
    ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0)
        << "the exclusive hold outlived the close: only root could open the device";
}

}  // namespace

// Every close leaves the device with the settings it had and without the exclusive hold; the
// hang-up on close stays off where an adapter is powered from the line.
TEST(SerialPort, CloseRestoresTheSettingsAndGivesUpTheExclusiveHold) {
    for (const auto leave :
         {owire::SerialPort::Leave::kPowered, owire::SerialPort::Leave::kAsFound}) {
        const bool powered = leave == owire::SerialPort::Leave::kPowered;
        SCOPED_TRACE(powered ? "powered" : "as found");
        int master = -1, slave = -1;
        char line[256];
        ASSERT_EQ(::openpty(&master, &slave, line, nullptr, nullptr), 0);
        const termios found = cooked_line(slave);
        owire::SerialPort port;
        ASSERT_EQ(port.open(line, nullptr), owire::SerialPort::Status::kOk);
        port.close(leave);
        expect_settings(slave, found, powered ? HUPCL : 0);
        ::close(slave);
        ::close(master);
    }
}

// A second open of a held line is refused (for root, whom the exclusive hold does not stop, by
// the lock) and leaves the holder's line as it was: its exclusive hold and its unsent output.
TEST(SerialPort, RefusedOpenLeavesTheHoldersLineAlone) {
    int master = -1, slave = -1;
    char line[256];
    ASSERT_EQ(::openpty(&master, &slave, line, nullptr, nullptr), 0);
    owire::SerialPort holder;
    ASSERT_EQ(holder.open(line, nullptr), owire::SerialPort::Status::kOk);
    ASSERT_TRUE(holder.write_all(reinterpret_cast<const uint8_t*>("ab"), 2,
                                 owire::Clock::now() + std::chrono::seconds(1)));
    owire::SerialPort second;
    EXPECT_EQ(second.open(line, nullptr), owire::SerialPort::Status::kBusy);
    int exclusive = -1;
    ASSERT_EQ(::ioctl(slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1) << "the refused open took the holder's exclusive hold";
    char sent[2] = {};
    EXPECT_EQ(::read(master, sent, 2), 2) << "the refused open dropped the holder's output";
    holder.close();
    ::close(slave);
    ::close(master);
}

// Another program's terminal named as a port: the probe's bytes cannot be taken back, but the
// line is left as that program set it.
TEST_F(OwireLibrary, DeviceWhereNoAdapterAnswersIsLeftAsItWas) {
    int master = -1, slave = -1;
    char line[256];
    ASSERT_EQ(::openpty(&master, &slave, line, nullptr, nullptr), 0);
    const termios found = cooked_line(slave);
    OwLibrary ow(dir, {{"COM2", line}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(ow.OpenPort("COM2", 2), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("no adapter answers"), std::string::npos) << said;
    expect_settings(slave, found, 0);
    ::close(slave);
    ::close(master);
}

TEST_F(OwireLibrary, UnpluggedAdapterFailsFastAndIsReopenedWhenBack) {
    Owsim sim(path("ow9"), {"--device", "28-000005B51168,temp=22"});
    OwLibrary ow(dir, {{"COM9", path("ow9")}});
    ASSERT_NE(ow.OpenPort("COM9", 9), 0);
    const auto rom = rom_of("28-000005B51168");
    ASSERT_EQ(ow.read(rom, 9).size(), 9u);

    sim.unplug_or_plug();
    for (auto until = Clock::now() + 5s; file_exists(path("ow9")) && Clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(file_exists(path("ow9")));
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        EXPECT_FALSE(ow.SkipROM(9));
        EXPECT_LT(Clock::now() - start, 2s) << "a hang";
    }

    sim.unplug_or_plug();
    bool back = false;
    for (auto until = Clock::now() + 10s; !back && Clock::now() < until;) back = ow.SkipROM(9);
    EXPECT_TRUE(back);
    ASSERT_TRUE(ow.ConvertT(9));
    std::this_thread::sleep_for(800ms);
    const auto pad = ow.read(rom, 9);
    ASSERT_TRUE(crc_ok(ow, pad));
    EXPECT_EQ(celsius(0x28, pad), 22.0);
}

TEST_F(OwireLibrary, TwoPortsWorkAtTheSameTimeFromTwoThreads) {
    Owsim a(path("owa"), {"--device", "28-000005B51168,temp=11"});
    Owsim b(path("owb"),
            {"--device", "10-000801234567,temp=12", "--device", "28-000005B51169,temp=13"});
    OwLibrary ow(dir, {{"COM1", path("owa")}, {"COM2", path("owb")}});
    ASSERT_NE(ow.OpenPort("COM1", 1), 0);
    ASSERT_NE(ow.OpenPort("COM2", 2), 0);
    const auto roms1 = ow.enumerate(1);
    const auto roms2 = ow.enumerate(2);
    ASSERT_EQ(roms1.size(), 1u);
    ASSERT_EQ(roms2.size(), 2u);
    auto poll = [&](int32_t n, const std::vector<std::vector<uint8_t>>& roms, int* good) {
        for (int cycle = 0; cycle < 3; ++cycle) {
            if (!ow.SkipROM(n) || !ow.ConvertT(n)) continue;
            std::this_thread::sleep_for(800ms);
            for (const auto& rom : roms) {
                const auto pad = ow.read(rom, n);
                if (crc_ok(ow, pad) && celsius(rom[0], pad) != 85.0) ++*good;
            }
        }
    };
    int good1 = 0, good2 = 0;
    std::thread t1(poll, 1, roms1, &good1);
    std::thread t2(poll, 2, roms2, &good2);
    t1.join();
    t2.join();
    EXPECT_EQ(good1, 3);
    EXPECT_EQ(good2, 6);
}

TEST_F(OwireLibrary, PortIsTakenExclusively) {
    Owsim sim(path("owx"), {"--device", "28-000005B51168"});
    OwLibrary ow(dir, {{"COM1", path("owx")}, {"COM2", path("owx")}});
    ASSERT_NE(ow.OpenPort("COM1", 1), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ow.OpenPort("COM2", 2), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("in use"), std::string::npos) << said;
    EXPECT_EQ(ow.read(rom_of("28-000005B51168"), 1).size(), 9u)
        << "the first holder is undisturbed";
}

TEST_F(OwireLibrary, PortThatCannotBeUsedFailsWithOneLineSayingWhy) {
    write_file(path("plain"), "not a device");
    int master = -1, slave = -1;  // a line with nobody at the other end
    char silent[256];
    ASSERT_EQ(::openpty(&master, &slave, silent, nullptr, nullptr), 0);
    ::close(slave);
    OwLibrary ow(dir, {{"COM4", path("missing")},
                       {"COM5", path("plain")},
                       {"COM6", silent},
                       {"COM8", "/dev/console"},
                       {"COM9", "/dev/null"}});
    struct Case {
        const char* name;
        int32_t n;
        std::string says;
    };
    const Case cases[] = {
        {"COM4", 4, path("missing") + ": no such device"},
        // Never opened: opening some devices does something by itself (a watchdog arms).
        {"COM5", 5, path("plain") + ": not a serial device"},
        {"COM9", 9, "/dev/null: not a serial device"},
        {"COM6", 6, std::string(silent) + ": no adapter answers"},
        {"COM7", 7, "/dev/ttyS6"},  // no key: the standard serial device
        // Never opened: bytes and a break would go into the console.
        {"COM8", 8, "/dev/console: is the system console; not probed"},
        {"COM31", 31, "no such port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const auto start = Clock::now();
        EXPECT_EQ(ow.OpenPort(c.name, c.n), 0);
        EXPECT_LT(Clock::now() - start, 5s) << "a hang";
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_FALSE(ow.SkipROM(c.n));
    }
    ::close(master);
}

TEST(SerialPort, SystemConsoleIsRecognisedWithoutOpeningIt) {
    EXPECT_TRUE(owire::is_system_console("/dev/console"));
    EXPECT_TRUE(owire::is_system_console("/dev/tty"));
    std::ifstream active("/sys/class/tty/console/active");
    for (std::string name; active >> name;) {
        if (::access(("/dev/" + name).c_str(), F_OK) == 0) {
            EXPECT_TRUE(owire::is_system_console("/dev/" + name)) << name;
        }
    }
    int master = -1, slave = -1;
    char line[256];
    ASSERT_EQ(::openpty(&master, &slave, line, nullptr, nullptr), 0);
    EXPECT_FALSE(owire::is_system_console(line));
    EXPECT_FALSE(owire::is_system_console("/dev/null"));
    ::close(slave);
    ::close(master);
}

// A virtual console is someone's screen and keyboard: never opened, so nothing is written into it.
TEST_F(OwireLibrary, VirtualConsoleIsNotProbed) {
    if (::geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
    ASSERT_EQ(::mknod(path("tty5").c_str(), S_IFCHR | 0600, makedev(4, 5)), 0);
    ASSERT_EQ(::mknod(path("ttyS0").c_str(), S_IFCHR | 0600, makedev(4, 64)), 0);
    EXPECT_TRUE(owire::is_virtual_console(path("tty5")));
    EXPECT_FALSE(owire::is_virtual_console(path("ttyS0"))) << "a serial port";
    owire::SerialPort port;
    std::string why;
    EXPECT_EQ(port.open(path("tty5"), &why), owire::SerialPort::Status::kConsole);
    EXPECT_EQ(why, path("tty5") + ": is a virtual console; not probed");
}

TEST_F(OwireLibrary, OneEnumerationAtATimeForThePortItBeganWith) {
    Owsim a(path("owa"), {"--device", "28-000005B51168", "--device", "28-000005B51169"});
    Owsim b(path("owb"), {"--device", "10-000801234567"});
    OwLibrary ow(dir, {{"COM1", path("owa")}, {"COM2", path("owb")}});
    ASSERT_NE(ow.OpenPort("COM1", 1), 0);
    ASSERT_NE(ow.OpenPort("COM2", 2), 0);
    uint8_t rom[8];
    EXPECT_FALSE(ow.SearchROM_Enum(rom, 1)) << "no enumeration was started";
    ASSERT_NE(ow.SearchROM_Reset(), 0);
    ASSERT_TRUE(ow.SearchROM_Enum(rom, 1));
    EXPECT_FALSE(ow.SearchROM_Enum(rom, 2)) << "the enumeration belongs to COM1";
    EXPECT_TRUE(ow.SearchROM_Enum(rom, 1));
    EXPECT_FALSE(ow.SearchROM_Enum(rom, 1));
    EXPECT_FALSE(ow.SearchROM_Enum(rom, 1)) << "it stays ended until the next reset";
    EXPECT_EQ(ow.enumerate(2), std::vector<std::vector<uint8_t>>{rom_of("10-000801234567")});
}

}  // namespace
