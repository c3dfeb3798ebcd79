#include "owire/reconnect.h"

#include <cstdio>
#include <thread>

namespace owire {

bool ReconnectingPort::open(const std::string& name, const std::string& device) {
    name_ = name;
    device_ = device;
    opened_ = false;
    down_ = false;
    std::string why;
    last_attempt_ = Clock::now();
    if (!thermometers_.open(device_, &why)) {
        report(why);
        return false;
    }
    opened_ = true;
    return true;
}

Ds18x20Bus* ReconnectingPort::ready() {
    if (!opened_) return nullptr;
    if (thermometers_.is_open()) return &thermometers_;
    if (!down_) {
        down_ = true;
        report(device_ + ": " + thermometers_.failure() + "; reopening it when it answers");
    }
    const auto next = last_attempt_ + kReopenInterval;
    if (Clock::now() < next) std::this_thread::sleep_until(next);
    last_attempt_ = Clock::now();
    if (!thermometers_.open(device_, nullptr)) return nullptr;
    down_ = false;
    report(device_ + ": the adapter answers again");
    return &thermometers_;
}

void ReconnectingPort::report_if_opened(const std::string& text) const {
    if (opened_) report(text);
}

void ReconnectingPort::report(const std::string& text) const {
    std::fprintf(stderr, "owire: %s: %s\n", name_.c_str(), text.c_str());
}

}  // namespace owire
