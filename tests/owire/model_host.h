// A host that talks to owsim's adapter model directly, in virtual time.
#pragma once

#include <vector>

#include "tools/owsim/adapter_model.h"

struct ModelHost {
    explicit ModelHost(std::vector<owsim::DeviceSpec> devices, double latency = 0.0)
        : bus(std::move(devices)), adapter(bus, latency) {
        send({0xC1});  // calibration
    }
    // Sends bytes at time t (default: when the last answer came) and collects every answer;
    // t becomes the time the last answer byte was due.
    std::vector<uint8_t> send(const std::vector<uint8_t>& bytes, double at = -1.0) {
        if (at >= 0) t = at;
        adapter.receive(bytes.data(), bytes.size(), t);
        std::vector<uint8_t> answer;
        while (adapter.next_due() >= 0) {
            t = std::max(t, adapter.next_due());
            const auto due = adapter.take_due(t);
            answer.insert(answer.end(), due.begin(), due.end());
        }
        return answer;
    }

    owsim::Bus bus;
    owsim::AdapterModel adapter;
    double t = 0.0;
};

inline owsim::DeviceSpec device(std::initializer_list<uint8_t> rom7, double celsius = 25.0,
                                bool parasite = false) {
    owsim::DeviceSpec spec;
    std::copy(rom7.begin(), rom7.end(), spec.rom.begin());
    spec.rom[7] = owsim::crc8(spec.rom.data(), 7);
    spec.temperature = celsius;
    spec.parasite = parasite;
    return spec;
}
