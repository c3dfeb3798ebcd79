// The DS2480B as owsim models it: command and data mode, configuration, search accelerator,
// single bits with strong pull-up, and its timing: every byte costs its character time at the
// adapter's baud rate, a reset 1.1 ms, a bit slot 65 us, and a byte that arrives while the
// one-byte buffer is still full is lost.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tools/owsim/devices.h"

namespace owsim {

constexpr Nanos kResetTime = std::chrono::microseconds(1100);
constexpr Nanos kSlotTime = std::chrono::microseconds(65);

struct Output {
    uint8_t byte;
    Nanos done;  // the byte has left the adapter's transmit line
};

class Adapter {
public:
    explicit Adapter(Bus& bus) : bus_(bus) {}

    // The state after power-on or a break: 9600 baud, command mode, waiting for the
    // calibration byte.
    void power_on(Nanos t);

    // A byte completely received at t; its answers, if any, go to out.
    void receive(uint8_t byte, Nanos t, std::vector<Output>& out);

    Nanos char_time() const;  // ten bits at the current baud rate
    int baud() const;
    Nanos busy_until() const { return busy_until_; }
    uint64_t lost_bytes() const { return lost_bytes_; }

private:
    void execute(uint8_t byte, Nanos start, std::vector<Output>& out);
    void command(uint8_t byte, Nanos start, std::vector<Output>& out);
    void data(uint8_t byte, Nanos start, std::vector<Output>& out);
    void emit(uint8_t byte, Nanos ready, std::vector<Output>& out);
    void pullup_after(Nanos t, uint8_t response, std::vector<Output>& out);
    void end_pullup(Nanos t, std::vector<Output>& out);

    Bus& bus_;
    bool calibrated_ = false;
    bool data_mode_ = false;
    bool pending_e3_ = false;
    bool accelerator_ = false;
    bool armed_ = false;           // strong pull-up after every data byte
    bool infinite_pullup_ = false; // runs until the termination command
    uint8_t pulse_response_ = 0;
    std::array<uint8_t, 8> parameters_{};  // value code of each configuration parameter
    Nanos busy_until_{0};                  // the bus work of the last byte ends
    Nanos last_start_{0};                  // the last byte left the buffer
    Nanos out_free_{0};                    // the transmit line is free
    uint64_t lost_bytes_ = 0;
};

}  // namespace owsim
