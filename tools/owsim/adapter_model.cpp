#include "tools/owsim/adapter_model.h"

#include <algorithm>

namespace owsim {
namespace {

constexpr double kSlot = 65e-6;
constexpr double kReset = 1.1e-3;
constexpr int kBauds[4] = {9600, 19200, 57600, 115200};
// Strong pull-up durations by value code; 7: until the host ends it. Code 6 is reserved.
constexpr double kPullupTimes[8] = {16.4e-3, 65.5e-3, 131e-3,  262e-3,
                                    524e-3,  1048e-3, 1048e-3, -1.0};
// Programming pulse (12 V) durations by value code; 7: until the host ends it.
constexpr double kProgramTimes[8] = {32e-6, 64e-6, 128e-6, 256e-6, 512e-6, 1024e-6, 2048e-6, -1.0};

constexpr uint8_t kParamProgramTime = 2;
constexpr uint8_t kParamPullupTime = 3;
constexpr uint8_t kParamBaud = 7;
constexpr int kOverdrive = 2;  // speed code of resets, single bits and the search accelerator

}  // namespace

AdapterModel::AdapterModel(Bus& bus, double latency) : bus_(bus), latency_(latency) {
    power_up(0.0);
}

void AdapterModel::power_up(double now) {
    if (pullup_infinite_on_ && pulse_is_pullup_) bus_.pullup_end(now);
    out_.clear();
    last_start_ = -1.0;
    rx_free_ = tx_free_ = busy_until_ = now;
    awake_at_ = now + power_up_time_;
    baud_ = 9600;
    calibrated_ = false;
    data_mode_ = false;
    escape_ = false;
    accelerator_ = false;
    pullup_infinite_on_ = false;
    set_speed(0);
    std::fill(std::begin(config_), std::end(config_), 0);
    config_[kParamProgramTime] = 4;  // 512 us
    config_[kParamPullupTime] = 4;   // 524 ms
    answered_since_request_ = true;
}

void AdapterModel::receive(const uint8_t* bytes, std::size_t count, double now) {
    if (count == 0) return;
    counters_.bytes_in += count;
    if (answered_since_request_) {
        ++counters_.round_trips;
        answered_since_request_ = false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const double arrival = std::max(now, rx_free_) + 10.0 / host_baud_;
        rx_free_ = arrival;
        if (host_baud_ != baud_ || arrival < last_start_ || arrival < awake_at_) {
            ++counters_.lost;  // garbled, the one-byte buffer still taken, or not yet powered
            continue;
        }
        const double start = std::max(arrival, busy_until_);
        last_start_ = start;
        busy_until_ = execute(bytes[i], start);
    }
}

std::vector<uint8_t> AdapterModel::take_due(double now) {
    std::vector<uint8_t> due;
    while (!out_.empty() && out_.front().due <= now) {
        due.push_back(out_.front().byte);
        out_.pop_front();
    }
    if (!due.empty()) answered_since_request_ = true;
    counters_.bytes_out += due.size();
    return due;
}

void AdapterModel::answer(uint8_t byte, double ready) {
    const double sent = std::max(ready, tx_free_) + char_time();
    tx_free_ = sent;
    out_.push_back({sent + latency_, byte});
}

double AdapterModel::execute(uint8_t byte, double start) {
    if (!calibrated_) {
        calibrated_ = true;  // the first byte after a master reset only sets the timing
        return start;
    }
    if (pullup_infinite_on_) {
        // F1 ends the pulse; any other byte ends it too and is then carried out.
        pullup_infinite_on_ = false;
        if (pulse_is_pullup_) bus_.pullup_end(start);
        answer(pullup_answer_, start);
        if (byte == 0xF1) return start;
    }
    if (!data_mode_) return command(byte, start);
    if (escape_) {
        escape_ = false;
        if (byte != 0xE3) {
            data_mode_ = false;
            return command(byte, start);
        }
        return data_byte(byte, start);
    }
    if (byte == 0xE3) {
        escape_ = true;
        return start;
    }
    return data_byte(byte, start);
}

uint8_t AdapterModel::pulse_answer(uint8_t usual) const {
    return pulse_answer_ >= 0 ? static_cast<uint8_t>(pulse_answer_) : usual;
}

double AdapterModel::command(uint8_t byte, double start) {
    if ((byte & 0x80) == 0) {
        if ((byte & 1) == 0) return start;  // not a command
        const int param = (byte >> 4) & 7;
        if (param == 0) {
            const int read = (byte >> 1) & 7;
            answer(static_cast<uint8_t>((byte & 0xF0) | (config_[read] << 1)), start);
            return start;
        }
        config_[param] = static_cast<uint8_t>((byte >> 1) & 7);
        if (param == kParamBaud)
            baud_ = kBauds[config_[param] & 3];  // the answer goes at the new rate
        answer(static_cast<uint8_t>(byte & 0xFE), start);
        return start;
    }
    if (byte == 0xE1) {
        data_mode_ = true;
        return start;
    }
    if (byte == 0xE3 || byte == 0xF1) return start;
    if ((byte & 0xE3) == 0xC1) {  // reset
        set_speed((byte >> 2) & 3);
        Presence p = bus_.reset(start);
        if (lost_presence_.lose() && p != Presence::kShort) p = Presence::kNone;
        const double done = start + kReset;
        answer(p == Presence::kPresent ? 0xCD : p == Presence::kNone ? 0xCF : 0xCC, done);
        return done;
    }
    if ((byte & 0xE3) == 0xA1) {  // search accelerator on/off
        accelerator_ = (byte & 0x10) != 0;
        search_byte_ = 0;
        set_speed((byte >> 2) & 3);
        return start;
    }
    if ((byte & 0xE1) == 0x81) {  // single bit
        set_speed((byte >> 2) & 3);
        const bool level = bus_.slot((byte & 0x10) != 0, start);
        double done = start + kSlot;
        uint8_t reply = static_cast<uint8_t>((byte & 0xFC) | (level ? 3 : 0));
        if ((byte & 0x02) && garbled_pullup_answers_ > 0) {
            --garbled_pullup_answers_;
            reply ^= 1;
        }
        answer(reply, done);
        if (byte & 0x02) {
            bus_.pullup_start(done);
            const double length = kPullupTimes[config_[kParamPullupTime]];
            pullup_answer_ = pulse_answer(0xEC);
            pulse_is_pullup_ = true;
            if (length < 0) {
                pullup_infinite_on_ = true;
                return done;
            }
            done += length;
            bus_.pullup_end(done);
            answer(pullup_answer_, done);
        }
        return done;
    }
    if ((byte & 0xED) == 0xED) {  // pulse: strong pull-up (5 V) or programming pulse (12 V)
        // A programming pulse is timed by its own parameter and powers no conversion.
        pulse_is_pullup_ = (byte & 0x10) == 0;
        if (pulse_is_pullup_) bus_.pullup_start(start);
        const double length = pulse_is_pullup_ ? kPullupTimes[config_[kParamPullupTime]]
                                               : kProgramTimes[config_[kParamProgramTime]];
        pullup_answer_ = pulse_answer(static_cast<uint8_t>(byte & 0xFC));
        if (length < 0) {
            pullup_infinite_on_ = true;
            return start;
        }
        if (pulse_is_pullup_) bus_.pullup_end(start + length);
        answer(pullup_answer_, start + length);
        return start + length;
    }
    return start;
}

void AdapterModel::set_speed(int code) { bus_.set_overdrive(code == kOverdrive); }

double AdapterModel::data_byte(uint8_t byte, double start) {
    double t = start;
    uint8_t reply = 0;
    if (!accelerator_) {
        for (int b = 0; b < 8; ++b) {
            if (bus_.slot((byte >> b) & 1, t)) reply = static_cast<uint8_t>(reply | (1 << b));
            t += kSlot;
        }
    } else {
        // Four ROM bits: read the bit and its complement, take the one devices agree on, or the
        // host's direction where they disagree (discrepancy flag set), and write it back.
        for (int j = 0; j < 4; ++j) {
            const bool direction = (byte >> (2 * j + 1)) & 1;
            const bool bit = bus_.slot(true, t);
            const bool complement = bus_.slot(true, t + kSlot);
            t += 2 * kSlot;
            bool taken = bit;
            bool discrepancy = false;
            if (bit == complement) {
                discrepancy = true;
                taken = bit ? true : direction;
            }
            bus_.slot(taken, t);
            t += kSlot;
            if (discrepancy) reply = static_cast<uint8_t>(reply | (1 << (2 * j)));
            if (taken) reply = static_cast<uint8_t>(reply | (1 << (2 * j + 1)));
        }
        if (search_byte_++ == 8 && bad_search_passes_ > 0) {
            --bad_search_passes_;
            reply ^= 0x02;  // the bit taken at ROM bit 32
        }
    }
    answer(reply, t);
    return t;
}

}  // namespace owsim
