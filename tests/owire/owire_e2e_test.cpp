// The library against owsim, end to end: a private copy of libowire_module.so talks over a
// pseudo-terminal to the virtual adapter.
#include <fcntl.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/owsim_process.h"

namespace {

using namespace std::chrono_literals;
using Rom = std::array<uint8_t, 8>;
using Scratchpad = std::array<uint8_t, 9>;

// Devices: (family, serial text as printed); the ROM bytes follow from them.
const std::string kSensor = "28-000005B51168";      // ROM 28 68 11 B5 05 00 00 E8
const std::string kOldSensor = "10-000801A2B3C4";
const std::string kOther = "01-00000ABCDEF0";
const std::string kParasite = "28-0000000011E3";    // E3 inside its ROM

Rom rom_of(const std::string& serial) {
    Rom rom{};
    rom[0] = static_cast<uint8_t>(std::stoul(serial.substr(0, 2), nullptr, 16));
    const uint64_t number = std::stoull(serial.substr(3, 12), nullptr, 16);
    for (int i = 0; i < 6; ++i) rom[1 + i] = static_cast<uint8_t>(number >> (8 * i));
    uint8_t crc = 0;
    for (int i = 0; i < 7; ++i) {
        uint8_t byte = rom[i];
        for (int bit = 0; bit < 8; ++bit, byte >>= 1) {
            const bool mix = (crc ^ byte) & 1;
            crc = static_cast<uint8_t>(crc >> 1);
            if (mix) crc ^= 0x8C;
        }
    }
    rom[7] = crc;
    return rom;
}

bool wait_for(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class OwireEndToEnd : public ::testing::Test {
protected:
    // Starts one owsim per device list, on COM1, COM2, ... in order.
    void start(const std::vector<std::vector<std::string>>& adapters) {
        std::map<int, std::string> ports;
        for (std::size_t i = 0; i < adapters.size(); ++i) {
            const std::string link = folder.path() + "/adapter" + std::to_string(i + 1);
            sims.push_back(std::make_unique<OwsimProcess>(link, adapters[i]));
            ASSERT_TRUE(sims.back()->running());
            ports[static_cast<int>(i + 1)] = link;
        }
        lib = std::make_unique<OwireLibrary>(folder.path(), ports);
    }

    std::vector<Rom> enumerate(int n) {
        std::vector<Rom> roms;
        if (lib->SearchROM_Reset() == 0) return roms;
        Rom rom{};
        while (lib->SearchROM_Enum(rom.data(), n) && roms.size() < 100) roms.push_back(rom);
        return roms;
    }

    // Select, then read: the scratchpad when both succeed.
    std::optional<Scratchpad> read(const Rom& rom, int n) {
        Scratchpad pad{};
        if (!lib->SelectROM(rom.data(), n) || !lib->ReadRAM(pad.data(), n)) return std::nullopt;
        return pad;
    }

    bool crc_ok(const Scratchpad& pad) { return lib->GetCRC(pad.data(), 8) == pad[8]; }

    static int16_t raw(const Scratchpad& pad) {
        return static_cast<int16_t>(pad[0] | (pad[1] << 8));
    }

    TempFolder folder;
    std::vector<std::unique_ptr<OwsimProcess>> sims;
    std::unique_ptr<OwireLibrary> lib;
};

TEST_F(OwireEndToEnd, EnumeratesDevicesOfEveryFamily) {
    start({{kSensor, kOldSensor, kOther}});
    ASSERT_TRUE(lib->open(1));
    const auto first = enumerate(1);
    const std::set<Rom> expected = {rom_of(kSensor), rom_of(kOldSensor), rom_of(kOther)};
    EXPECT_EQ(std::set<Rom>(first.begin(), first.end()), expected);
    EXPECT_EQ(first.size(), 3u);
    // Every enumeration gives the same devices in the same order; after its end, nothing
    // until the next reset.
    EXPECT_EQ(enumerate(1), first);
    Rom rom{};
    EXPECT_FALSE(lib->SearchROM_Enum(rom.data(), 1));
}

TEST_F(OwireEndToEnd, ConvertsAndReadsBothThermometerFamilies) {
    start({{kSensor + ":t=21.5", kOldSensor + ":t=-10.5", kOther}});
    ASSERT_TRUE(lib->open(1));
    // Before the first conversion the thermometers hold their power-on 85 degrees.
    auto pad = read(rom_of(kSensor), 1);
    ASSERT_TRUE(pad);
    EXPECT_TRUE(crc_ok(*pad));
    EXPECT_EQ(raw(*pad), 85 * 16);

    ASSERT_TRUE(lib->SkipROM(1));
    ASSERT_TRUE(lib->ConvertT(1));
    std::this_thread::sleep_for(900ms);
    pad = read(rom_of(kSensor), 1);
    ASSERT_TRUE(pad);
    EXPECT_TRUE(crc_ok(*pad));
    EXPECT_EQ(raw(*pad), 344);  // 21.5 * 16
    pad = read(rom_of(kOldSensor), 1);
    ASSERT_TRUE(pad);
    EXPECT_TRUE(crc_ok(*pad));
    EXPECT_EQ(raw(*pad), -21);  // -10.5 * 2
}

TEST_F(OwireEndToEnd, ParasitePoweredDeviceConvertsUnderTheStrongPullup) {
    start({{kParasite + ":t=30:parasite", kSensor + ":t=20"}});
    ASSERT_TRUE(lib->open(1));
    for (int cycle = 0; cycle < 2; ++cycle) {
        ASSERT_TRUE(lib->SkipROM(1));
        ASSERT_TRUE(lib->ConvertT(1));
        std::this_thread::sleep_for(900ms);
        const auto pad = read(rom_of(kParasite), 1);
        ASSERT_TRUE(pad);
        EXPECT_TRUE(crc_ok(*pad));
        EXPECT_EQ(raw(*pad), 30 * 16);  // the 85 of power-on would mean a lost conversion
        const auto other = read(rom_of(kSensor), 1);
        ASSERT_TRUE(other);
        EXPECT_EQ(raw(*other), 20 * 16);
    }
}

TEST_F(OwireEndToEnd, CorruptedScratchpadFailsTheCrc) {
    start({{kSensor + ":t=21.5", "--bit-errors", "1"}});
    ASSERT_TRUE(lib->open(1));
    const auto pad = read(rom_of(kSensor), 1);
    ASSERT_TRUE(pad);  // the bus answered ...
    EXPECT_FALSE(crc_ok(*pad));  // ... with every bit flipped
}

TEST_F(OwireEndToEnd, DeviceThatIsAbsentOrSilentGivesNoScratchpad) {
    start({{kSensor}});
    ASSERT_TRUE(lib->open(1));
    Scratchpad pad{};
    EXPECT_TRUE(lib->SelectROM(rom_of(kOldSensor).data(), 1));  // Match ROM cannot tell
    EXPECT_FALSE(lib->ReadRAM(pad.data(), 1));

    ASSERT_TRUE(read(rom_of(kSensor), 1));
    sims[0]->command("mute " + kSensor);
    EXPECT_TRUE(wait_for([&] { return !read(rom_of(kSensor), 1); }));
    sims[0]->command("unmute " + kSensor);
    EXPECT_TRUE(wait_for([&] { return read(rom_of(kSensor), 1).has_value(); }));
}

TEST_F(OwireEndToEnd, ResetWithoutPresenceOrOnAShortedBusFails) {
    start({{}, {kSensor}});
    ASSERT_TRUE(lib->open(1));  // an adapter with an empty bus opens
    EXPECT_TRUE(enumerate(1).empty());
    EXPECT_FALSE(lib->SkipROM(1));
    EXPECT_FALSE(lib->SelectROM(rom_of(kSensor).data(), 1));

    ASSERT_TRUE(lib->open(2));
    EXPECT_TRUE(lib->SkipROM(2));
    sims[1]->command("short");
    EXPECT_TRUE(wait_for([&] { return !lib->SkipROM(2); }));
    EXPECT_TRUE(enumerate(2).empty());
    sims[1]->command("unshort");
    EXPECT_TRUE(wait_for([&] { return lib->SkipROM(2); }));
}

TEST_F(OwireEndToEnd, UnpluggedAdapterFailsUntilItIsBack) {
    start({{kSensor}});
    ASSERT_TRUE(lib->open(1));
    ASSERT_TRUE(read(rom_of(kSensor), 1));

    sims[0]->command("unplug");
    ASSERT_TRUE(wait_for([&] { return !exists(sims[0]->link()); }));
    EXPECT_FALSE(read(rom_of(kSensor), 1));
    EXPECT_FALSE(lib->SkipROM(1));

    sims[0]->command("replug");
    EXPECT_FALSE(sims[0]->read_line().empty());  // the new slave
    ASSERT_TRUE(exists(sims[0]->link()));
    const auto pad = read(rom_of(kSensor), 1);  // reopened and detected on the way
    ASSERT_TRUE(pad);
    EXPECT_TRUE(crc_ok(*pad));
}

TEST_F(OwireEndToEnd, TwoPortsWorkAtTheSameTimeFromTwoThreads) {
    start({{kSensor + ":t=21.5", "--latency", "4"}, {kOldSensor + ":t=25", "--latency", "4"}});
    ASSERT_TRUE(lib->open(1));
    ASSERT_TRUE(lib->open(2));
    const int kReads = 8;
    auto work = [&](int n, const Rom& rom, int& good) {
        good = 0;
        for (int i = 0; i < kReads; ++i) {
            const auto pad = read(rom, n);
            if (pad && crc_ok(*pad)) ++good;
        }
    };
    int good1 = 0;
    int good2 = 0;
    const auto t0 = std::chrono::steady_clock::now();
    work(1, rom_of(kSensor), good1);
    work(2, rom_of(kOldSensor), good2);
    const auto one_after_the_other = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(good1 + good2, 2 * kReads);

    const auto t1 = std::chrono::steady_clock::now();
    std::thread first(work, 1, rom_of(kSensor), std::ref(good1));
    std::thread second(work, 2, rom_of(kOldSensor), std::ref(good2));
    first.join();
    second.join();
    const auto side_by_side = std::chrono::steady_clock::now() - t1;
    EXPECT_EQ(good1, kReads);
    EXPECT_EQ(good2, kReads);
    // Neither port waits for the other: together they take little more than one alone.
    EXPECT_LT(side_by_side, one_after_the_other * 3 / 4);
}

TEST_F(OwireEndToEnd, PortIsTakenExclusively) {
    start({{kSensor}});
    // COM2 names the same device: the second open fails, and the first goes on undisturbed.
    TempFolder here;
    OwireLibrary same(here.path(), {{1, sims[0]->link()}, {2, sims[0]->link()}});
    ASSERT_TRUE(same.open(1));
    EXPECT_FALSE(same.open(2));
    // Another copy of the library stands for another program.
    TempFolder other;
    OwireLibrary second_program(other.path(), {{1, sims[0]->link()}});
    EXPECT_FALSE(second_program.open(1));
    Scratchpad pad{};
    EXPECT_TRUE(same.SelectROM(rom_of(kSensor).data(), 1));
    EXPECT_TRUE(same.ReadRAM(pad.data(), 1));
}

TEST_F(OwireEndToEnd, ReadOutCostsTwoRoundTrips) {
    start({{kSensor, "--latency", "2"}});
    ASSERT_TRUE(lib->open(1));
    ASSERT_TRUE(read(rom_of(kSensor), 1));
    const auto before = sims[0]->stats();
    const int kReads = 5;
    for (int i = 0; i < kReads; ++i) ASSERT_TRUE(read(rom_of(kSensor), 1));
    const auto after = sims[0]->stats();
    EXPECT_EQ(after.round_trips - before.round_trips, 2u * kReads);
    EXPECT_EQ(after.lost, 0u);
    EXPECT_EQ(after.baud, 9600);
}

// Runs f with the process's stderr caught; returns what was written there.
std::string captured_stderr(const std::function<void()>& f) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[1]);
    f();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    char buffer[512];
    ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    return text;
}

TEST(OwireOpen, FailureSaysWhyInOneLine) {
    TempFolder folder;
    const std::string plain_file = folder.path() + "/plain";
    { std::ofstream(plain_file) << "x"; }
    // A pseudo-terminal with nobody behind it: a port without an adapter.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string silent = ::ptsname(master);
    OwireLibrary lib(folder.path(), {{1, folder.path() + "/missing"}, {2, plain_file}, {3, silent}});
    struct Case {
        int n;
        std::string says;
    };
    const Case cases[] = {
        {1, "owire: COM1: " + folder.path() + "/missing: no such device\n"},
        {2, "owire: COM2: " + plain_file + ": not a serial port\n"},
        {3, "owire: COM3: " + silent + ": no adapter answers\n"},
    };
    for (const Case& c : cases) {
        bool opened = true;
        EXPECT_EQ(captured_stderr([&] { opened = lib.open(c.n); }), c.says);
        EXPECT_FALSE(opened);
    }
    ::close(master);
}

TEST(OwireOpen, PermissionErrorNamesTheGroupToJoin) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to drop to a user without access";
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);  // the port map stays readable
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    // Like a serial port on Debian: root's, the group dialout's, closed to everyone else.
    const struct group* dialout = ::getgrnam("dialout");
    if (dialout == nullptr) GTEST_SKIP() << "no group dialout";
    ASSERT_EQ(::chown(slave.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(slave.c_str(), 0660), 0);
    OwireLibrary lib(folder.path(), {{1, slave}});
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], STDERR_FILENO);
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped && !lib.open(1) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(text, "owire: COM1: " + slave +
                        ": permission denied; join the group 'dialout' (sudo usermod -aG dialout $USER) "
                        "and log in again\n");
    ::close(master);
}

}  // namespace
