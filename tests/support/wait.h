// Polling for something another thread does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls until the condition holds, at most `bound` (generous: other builds load the machine),
// running `between` after each poll that failed (the windows' event loop, for example). True when
// the condition held.
inline bool wait_until(const std::function<bool()>& condition,
                       const std::function<void()>& between = {},
                       std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (between) between();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
