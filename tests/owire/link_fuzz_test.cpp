// The link against an adapter that answers garbage: answers dropped, cut short, garbled, with
// extra bytes, and a line that hangs up. Every call must end within its timeout, report
// failure rather than crash, and stay within its buffers (the suite also runs under ASan).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "owire/ds18x20.h"
#include "tests/owire/model_host.h"
#include "tests/support/test_dir.h"
#include "tools/owsim/pty_line.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// owsim's model behind a pseudo-terminal, its answers spoilt at random.
class SpoilingAdapter {
public:
    SpoilingAdapter(const std::string& link, unsigned seed)
        : line_(link), bus_({device({0x28, 1, 2, 3, 4, 5, 6}), device({0x10, 0xE3, 2, 3, 4, 5, 6})}),
          model_(bus_, 0.0), random_(seed) {
        std::string error;
        if (!line_.plug(&error, false)) throw std::runtime_error(error);
        thread_ = std::thread([this] { run(); });
    }
    ~SpoilingAdapter() {
        stop_ = true;
        thread_.join();
    }

private:
    enum Spoil { kNone, kDrop, kCut, kGarble, kExtra, kFlip, kHangUp, kCount };

    double now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    void run() {
        while (!stop_) {
            pollfd p{line_.fd(), POLLIN, 0};
            if (::poll(&p, 1, 2) > 0 && (p.revents & POLLIN)) {
                uint8_t buffer[512];
                const ssize_t n = ::read(line_.fd(), buffer, sizeof buffer);
                if (n > 0 && buffer[0] != 0) {
                    model_.power_up(now());
                } else if (n > 1) {
                    model_.receive(buffer + 1, static_cast<std::size_t>(n - 1), now());
                    // Half the requests are answered right, the rest spoilt one way or another.
                    spoil_ = random_() % 2 ? kNone : static_cast<Spoil>(1 + random_() % (kCount - 1));
                }
            }
            std::vector<uint8_t> out;
            for (uint8_t byte : model_.take_due(now())) {
                const bool hit = random_() % 3 == 0;
                switch (hit ? spoil_ : kNone) {
                    case kDrop: break;
                    case kCut: spoil_ = kDrop; break;  // this byte and the rest are gone
                    case kGarble: out.push_back(static_cast<uint8_t>(random_())); break;
                    case kExtra: out.insert(out.end(), {byte, static_cast<uint8_t>(random_()), 0xE3}); break;
                    case kFlip: out.push_back(static_cast<uint8_t>(byte ^ (1 << (random_() % 8)))); break;
                    case kHangUp: {
                        std::string error;
                        line_.unplug();
                        line_.plug(&error, false);
                        model_.power_up(now());
                        spoil_ = kNone;
                        break;
                    }
                    default: out.push_back(byte); break;
                }
            }
            if (!out.empty() && line_.plugged()) {
                [[maybe_unused]] const ssize_t w = ::write(line_.fd(), out.data(), out.size());
            }
        }
    }

    owsim::PtyLine line_;
    owsim::Bus bus_;
    owsim::AdapterModel model_;
    std::mt19937 random_;
    Spoil spoil_ = kNone;
    std::atomic<bool> stop_{false};
    const Clock::time_point start_ = Clock::now();
    std::thread thread_;
};

class LinkFuzz : public TestDir {};

TEST_F(LinkFuzz, GarbageAndTruncatedAnswersNeverCrashOrHang) {
    const std::string link = dir + "/spoilt";
    std::mt19937 random(20240611);
    SpoilingAdapter peer(link, 99);
    owire::Ds18x20Bus adapter;
    // The longest transaction (a search step) is well inside this; detection too.
    const auto bound = owire::Ds2480Link::timeout_for(64, 64) + 500ms;
    int opened = 0, succeeded = 0;
    const uint8_t rom[8] = {0x28, 1, 2, 3, 4, 5, 6, owsim::crc8(std::vector<uint8_t>{0x28, 1, 2, 3, 4, 5, 6}.data(), 7)};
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
                case 0: ok = adapter.skip_rom(); break;
                case 1: ok = adapter.convert_t(); break;
                case 2: ok = adapter.select_rom(rom); break;
                case 3: ok = adapter.read_scratchpad(pad); break;
                default: ok = adapter.bus().search(directions, &answer) == owire::Bus::SearchResult::kFound; break;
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
