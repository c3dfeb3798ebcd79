// owsim's adapter model behind a pseudo-terminal, in this process: the library's layers talk to
// it as to an adapter on a serial line. It keeps every byte the host sent, and on request spoils
// its answers at random: dropped, cut short, garbled, with extra bytes, or the line hung up.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/owire/model_host.h"
#include "tools/owsim/pty_line.h"

class ModelLine {
public:
    using Clock = std::chrono::steady_clock;

    // Plugs the adapter in at link; with spoil_seed, half its answers are spoilt.
    ModelLine(const std::string& link, std::vector<owsim::DeviceSpec> devices,
              std::optional<unsigned> spoil_seed = std::nullopt)
        : line_(link),
          bus_(std::move(devices)),
          model_(bus_, 0.0),
          spoiling_(spoil_seed.has_value()),
          random_(spoil_seed.value_or(0)) {
        std::string error;
        if (!line_.plug(&error, false)) throw std::runtime_error(error);
        thread_ = std::thread([this] { run(); });
    }
    ~ModelLine() {
        stop_ = true;
        thread_.join();
    }

    // The next count bytes the host sent (fewer when they do not come within wait).
    std::vector<uint8_t> take(std::size_t count, Clock::duration wait = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, wait, [&] { return received_.size() >= count; });
        const auto end = received_.begin() + static_cast<long>(std::min(count, received_.size()));
        std::vector<uint8_t> taken(received_.begin(), end);
        received_.erase(received_.begin(), end);
        return taken;
    }
    // Forgets what the host sent so far.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.clear();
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
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        received_.insert(received_.end(), buffer + 1, buffer + n);
                    }
                    arrived_.notify_all();
                    model_.receive(buffer + 1, static_cast<std::size_t>(n - 1), now());
                    // Half the requests are answered right, the rest spoilt one way or another.
                    if (spoiling_) {
                        spoil_ = random_() % 2 ? kNone
                                               : static_cast<Spoil>(1 + random_() % (kCount - 1));
                    }
                }
            }
            std::vector<uint8_t> out;
            for (uint8_t byte : model_.take_due(now())) {
                const bool hit = random_() % 3 == 0;
                switch (hit ? spoil_ : kNone) {
                    case kDrop:
                        break;
                    case kCut:
                        spoil_ = kDrop;
                        break;  // this byte and the rest are gone
                    case kGarble:
                        out.push_back(static_cast<uint8_t>(random_()));
                        break;
                    case kExtra:
                        out.insert(out.end(), {byte, static_cast<uint8_t>(random_()), 0xE3});
                        break;
                    case kFlip:
                        out.push_back(static_cast<uint8_t>(byte ^ (1 << (random_() % 8))));
                        break;
                    case kHangUp: {
                        std::string error;
                        line_.unplug();
                        line_.plug(&error, false);
                        model_.power_up(now());
                        spoil_ = kNone;
                        break;
                    }
                    default:
                        out.push_back(byte);
                        break;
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
    const bool spoiling_;
    std::mt19937 random_;
    Spoil spoil_ = kNone;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<uint8_t> received_;
    std::atomic<bool> stop_{false};
    const Clock::time_point start_ = Clock::now();
    std::thread thread_;
};
