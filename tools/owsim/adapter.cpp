#include "tools/owsim/adapter.h"

#include <algorithm>

namespace owsim {
namespace {

using std::chrono::milliseconds;
using std::chrono::microseconds;

constexpr uint8_t kDataMode = 0xE1;
constexpr uint8_t kCommandMode = 0xE3;
constexpr uint8_t kStopPulse = 0xF1;
constexpr int kPullupDuration = 3;  // configuration parameter numbers
constexpr int kBaudRate = 7;

// Strong pull-up durations by value code; 7 runs until the termination command.
constexpr std::array<Nanos, 7> kPullupTimes = {
    microseconds(16400), microseconds(65500), milliseconds(131), milliseconds(262),
    milliseconds(524),   milliseconds(1048),  milliseconds(1048)};

}  // namespace

void Adapter::power_on(Nanos t) {
    bus_.pullup(false, t);
    calibrated_ = data_mode_ = pending_e3_ = accelerator_ = armed_ = infinite_pullup_ = false;
    // Factory values: slew 15 V/us, programming pulse 512 us, pull-up 524 ms, write-1 low
    // 8 us, sample offset 3 us, 9600 baud.
    parameters_ = {0, 0, 4, 4, 0, 0, 0, 0};
    busy_until_ = last_start_ = out_free_ = t;
}

int Adapter::baud() const {
    static constexpr int kBauds[] = {9600, 19200, 57600, 115200};
    return kBauds[parameters_[kBaudRate] & 3];
}

Nanos Adapter::char_time() const { return Nanos(10'000'000'000LL / baud()); }

void Adapter::receive(uint8_t byte, Nanos t, std::vector<Output>& out) {
    // One byte can wait while the previous one works the bus; a third is lost.
    if (t < last_start_) {
        ++lost_bytes_;
        return;
    }
    const Nanos start = std::max(t, busy_until_);
    last_start_ = start;
    busy_until_ = start;
    execute(byte, start, out);
    bus_.idle(busy_until_);
}

void Adapter::emit(uint8_t byte, Nanos ready, std::vector<Output>& out) {
    out_free_ = std::max(ready, out_free_) + char_time();
    out.push_back({byte, out_free_});
}

void Adapter::end_pullup(Nanos t, std::vector<Output>& out) {
    infinite_pullup_ = false;
    bus_.pullup(false, t);
    emit(pulse_response_, t, out);
}

void Adapter::pullup_after(Nanos t, uint8_t response, std::vector<Output>& out) {
    bus_.pullup(true, t);
    pulse_response_ = response;
    const int code = parameters_[kPullupDuration];
    if (code == 7) {
        infinite_pullup_ = true;
        return;
    }
    busy_until_ = t + kPullupTimes[static_cast<std::size_t>(code)];
    end_pullup(busy_until_, out);
}

void Adapter::execute(uint8_t byte, Nanos start, std::vector<Output>& out) {
    if (!calibrated_) {
        calibrated_ = true;  // the first byte only measures the host's bit time
        return;
    }
    if (infinite_pullup_) {
        // Only the termination command ends the pull-up; anything else is dropped.
        if (byte == kStopPulse) end_pullup(start, out);
        return;
    }
    if (!data_mode_) {
        command(byte, start, out);
        return;
    }
    if (pending_e3_) {
        pending_e3_ = false;
        if (byte != kCommandMode) {
            data_mode_ = false;
            command(byte, start, out);
            return;
        }
    } else if (byte == kCommandMode) {
        pending_e3_ = true;  // a mode switch, unless a second E3 follows
        return;
    }
    data(byte, start, out);
}

void Adapter::command(uint8_t byte, Nanos start, std::vector<Output>& out) {
    if (byte == kDataMode) {
        data_mode_ = true;
        return;
    }
    if (byte == kCommandMode || byte == kStopPulse) return;
    if ((byte & 0x81) == 0x01) {
        // Configuration: 0ppp vvv1 writes parameter ppp, 0000 ppp1 reads it.
        const int parameter = (byte >> 4) & 7;
        const auto value = static_cast<uint8_t>((byte >> 1) & 7);
        if (parameter == 0) {
            emit(static_cast<uint8_t>(parameters_[value] << 1), start, out);
        } else {
            parameters_[static_cast<std::size_t>(parameter)] = value;
            emit(static_cast<uint8_t>(byte & 0xFE), start, out);  // at the new baud rate
        }
        return;
    }
    if ((byte & 0xE3) == 0xC1) {
        // Reset: answer 110 011 rr; rr 01 presence, 11 none, 00 short.
        busy_until_ = start + kResetTime;
        static constexpr uint8_t kResults[] = {0xCD, 0xCF, 0xCC};
        emit(kResults[static_cast<int>(bus_.reset(busy_until_))], busy_until_, out);
        return;
    }
    if ((byte & 0xE1) == 0x81) {
        // Single bit 100v sspu: one slot writing v; the answer repeats the read bit twice.
        busy_until_ = start + kSlotTime;
        const bool level = bus_.slot((byte >> 4) & 1, busy_until_);
        const auto response = static_cast<uint8_t>((byte & 0xFC) | (level ? 0x03 : 0x00));
        emit(response, busy_until_, out);
        if (byte & 0x02) pullup_after(busy_until_, static_cast<uint8_t>(byte & 0xFC), out);
        return;
    }
    if ((byte & 0xE3) == 0xA1) {
        accelerator_ = (byte & 0x10) != 0;  // 101a ss01
        return;
    }
    if ((byte & 0xED) == 0xED) {
        // Pulse 111t 11a1: arms the pull-up after data bytes and pulses at once.
        armed_ = (byte & 0x02) != 0;
        pullup_after(start, static_cast<uint8_t>(byte & 0xFC), out);
        return;
    }
    // Anything else is no command of this adapter: ignored.
}

void Adapter::data(uint8_t byte, Nanos start, std::vector<Output>& out) {
    Nanos t = start;
    uint8_t response = 0;
    if (accelerator_) {
        // Per ROM bit: read the bit and its complement, then write the chosen path: the
        // host's choice where devices differ, the only path otherwise, 1 when none answers.
        for (int k = 0; k < 4; ++k) {
            const bool wanted = (byte >> (2 * k + 1)) & 1;
            const bool bit = bus_.slot(true, t += kSlotTime);
            const bool complement = bus_.slot(true, t += kSlotTime);
            const bool flag = bit == complement;
            const bool chosen = bit != complement ? bit : (bit ? true : wanted);
            bus_.slot(chosen, t += kSlotTime);
            response = static_cast<uint8_t>(response | (flag << (2 * k)) | (chosen << (2 * k + 1)));
        }
    } else {
        for (int i = 0; i < 8; ++i) {
            const bool level = bus_.slot((byte >> i) & 1, t += kSlotTime);
            response = static_cast<uint8_t>(response | (level << i));
        }
    }
    busy_until_ = t;
    emit(response, t, out);
    if (armed_) pullup_after(t, 0xEC, out);
}

}  // namespace owsim
