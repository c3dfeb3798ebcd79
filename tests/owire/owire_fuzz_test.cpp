// The library against a link that lies: an adapter whose answers are now and then corrupted,
// cut short, lengthened or replaced by noise. Every call must come back within its time
// bound with a plain true or false, and never touch memory outside the buffers it is given
// (the sanitizer builds check that).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/owsim_process.h"
#include "tools/owsim/adapter.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The far end of a pseudo-terminal: owsim's adapter model, with its answers mangled.
class LyingAdapter {
public:
    // left_in_data_mode: the adapter starts calibrated and in data mode, and ignores the
    // host's master reset, as behind a bridge that cannot send a break.
    explicit LyingAdapter(unsigned seed, bool left_in_data_mode = false)
        : random_(seed), resets_(!left_in_data_mode) {
        if (left_in_data_mode) {
            std::vector<owsim::Output> out;
            adapter_.power_on(now());
            for (uint8_t b : {0xC1, 0xE1}) adapter_.receive(b, now(), out);
        }
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        slave_ = ::ptsname(master_);
        bus_.devices.emplace_back(owsim::make_rom(0x28, 0x5B51168), [](owsim::Nanos) { return 21.5; }, false);
        bus_.devices.emplace_back(owsim::make_rom(0x10, 0x801A2B3C4), [](owsim::Nanos) { return 4.0; }, true);
        bus_.devices.emplace_back(owsim::make_rom(0x01, 0xE3E3E3), nullptr, false);
        thread_ = std::thread([this] { serve(); });
    }
    ~LyingAdapter() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
    }

    const std::string& slave() const { return slave_; }
    std::atomic<int> lie_percent{30};  // share of answers that are mangled

private:
    owsim::Nanos now() const { return Clock::now() - epoch_; }

    void serve() {
        while (!stop_) {
            struct pollfd p {master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            uint8_t in[512];
            const ssize_t n = ::read(master_, in, sizeof in);
            if (n <= 0) continue;
            // The calibration byte comes alone: a client has just reset the adapter.
            if (resets_ && n == 1 && in[0] == 0xC1) adapter_.power_on(now());
            std::vector<owsim::Output> out;
            owsim::Nanos t = std::max(now(), adapter_.busy_until());
            for (ssize_t i = 0; i < n; ++i) adapter_.receive(in[i], t += adapter_.char_time(), out);
            std::vector<uint8_t> answer;
            for (const auto& o : out) answer.push_back(o.byte);
            mangle(answer);
            if (!answer.empty()) (void)!::write(master_, answer.data(), answer.size());
        }
    }

    void mangle(std::vector<uint8_t>& answer) {
        std::uniform_int_distribution<int> percent(0, 99);
        if (percent(random_) >= lie_percent) return;
        auto noise = [&](std::size_t count) {
            std::vector<uint8_t> bytes(count);
            for (auto& b : bytes) b = static_cast<uint8_t>(random_());
            return bytes;
        };
        const std::size_t size = answer.size();
        const auto at = [&] { return size ? random_() % size : 0; };
        switch (random_() % 6) {
            case 0:  // a flipped bit
                if (size) answer[at()] ^= static_cast<uint8_t>(1u << (random_() % 8));
                break;
            case 1:  // cut short
                answer.resize(at());
                break;
            case 2:  // nothing at all
                answer.clear();
                break;
            case 3: {  // trailing noise
                const auto extra = noise(1 + random_() % 20);
                answer.insert(answer.end(), extra.begin(), extra.end());
                break;
            }
            case 4:  // noise instead
                answer = noise(random_() % 40);
                break;
            default:  // doubled
                answer.insert(answer.end(), answer.begin(), answer.end());
                break;
        }
    }

    std::mt19937 random_;
    bool resets_;
    int master_ = -1;
    std::string slave_;
    owsim::Bus bus_;
    owsim::Adapter adapter_{bus_};
    Clock::time_point epoch_ = Clock::now();
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(OwireFuzz, LyingLinkNeverCrashesOrHangs) {
    TempFolder folder;
    LyingAdapter adapter(20240611);
    ASSERT_FALSE(adapter.slave().empty());
    OwireLibrary lib(folder.path(), {{1, adapter.slave()}});

    std::mt19937 random(7);
    const std::vector<uint8_t> known = {0x28, 0x68, 0x11, 0xB5, 0x05, 0x00, 0x00, 0xE8};
    int successes = 0;
    int calls = 0;
    // A call's worst case: a reopen with detection, then one transaction, each with its
    // timeout; far below this bound.
    const auto bound = 3s;
    auto call = [&](auto&& f) {
        const auto start = Clock::now();
        if (f()) ++successes;
        ++calls;
        EXPECT_LT(Clock::now() - start, bound);
    };
    for (int round = 0; round < 260; ++round) {
        if (round == 200) adapter.lie_percent = 100;  // at the end, nothing but lies
        // Buffers of exactly the size the interface promises, on the heap where the
        // address sanitizer watches their edges.
        auto rom = std::make_unique<uint8_t[]>(8);
        auto pad = std::make_unique<uint8_t[]>(9);
        switch (random() % 7) {
            case 0:
                call([&] { return lib.open(1); });
                break;
            case 1:
                call([&] {
                    if (lib.SearchROM_Reset() == 0) return false;
                    int found = 0;
                    while (found < 40 && lib.SearchROM_Enum(rom.get(), 1)) ++found;
                    return found > 0;
                });
                break;
            case 2:
                call([&] { return lib.SkipROM(1); });
                break;
            case 3:
                call([&] { return lib.ConvertT(1); });
                break;
            case 4:
                if (random() % 2) {
                    std::copy(known.begin(), known.end(), rom.get());
                } else {
                    for (int i = 0; i < 8; ++i) rom[i] = static_cast<uint8_t>(random());
                }
                call([&] { return lib.SelectROM(rom.get(), 1); });
                break;
            case 5:
                call([&] { return lib.ReadRAM(pad.get(), 1); });
                break;
            default:
                call([&] { return lib.SearchROM_Enum(rom.get(), 1); });
                break;
        }
    }
    EXPECT_EQ(calls, 260);
    EXPECT_GT(successes, 20);  // the link was usable between the lies
}

TEST(OwireFuzz, AdapterThatMissedTheResetIsBroughtBack) {
    TempFolder folder;
    LyingAdapter adapter(1, true);
    adapter.lie_percent = 0;
    OwireLibrary lib(folder.path(), {{1, adapter.slave()}});
    ASSERT_TRUE(lib.open(1));
    const uint8_t rom[8] = {0x28, 0x68, 0x11, 0xB5, 0x05, 0x00, 0x00, 0xE8};
    uint8_t pad[9];
    EXPECT_TRUE(lib.SelectROM(rom, 1));
    EXPECT_TRUE(lib.ReadRAM(pad, 1));
    EXPECT_EQ(lib.GetCRC(pad, 8), pad[8]);
}

}  // namespace
