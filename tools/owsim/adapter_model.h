// The virtual DS2480B: command and data mode, configuration, reset, single bits with strong
// pull-up, pulses, the search accelerator, the bus speed, and its timing: each byte takes its
// character time at the adapter's baud rate on the line, a reset about 1.1 ms and a time slot about
// 65 us on the bus; the adapter holds one byte while the bus works on the one before, and a byte
// that arrives while that place is taken is lost.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "tools/owsim/bus.h"
#include "tools/owsim/lost_presence.h"

namespace owsim {

struct Counters {
    uint64_t round_trips = 0;  // requests the host sent after it had an answer
    uint64_t bytes_in = 0;     // bytes from the host
    uint64_t bytes_out = 0;    // bytes to the host
    uint64_t lost = 0;         // bytes lost to overrun or a baud rate mismatch
};

class AdapterModel {
public:
    AdapterModel(Bus& bus, double latency);

    // The adapter's power-up state (also after a break, and when a new client opens the port):
    // 9600 baud, command mode, waiting for the calibration byte, nothing pending.
    void power_up(double now);
    // The baud rate the host's serial port is set to.
    void set_host_baud(int baud) { host_baud_ = baud; }
    // The byte answered when a strong pull-up ends (the pulse response byte), in place of the
    // usual one: the data sheet does not fix its value.
    void set_pulse_answer(uint8_t byte) { pulse_answer_ = byte; }
    // The answers of the next count single bits that start a strong pull-up come back garbled
    // (the two copies of the bit read disagree), as noise on the line back would leave them.
    void set_garbled_pullup_answers(int count) { garbled_pullup_answers_ = count; }
    // The next count search passes (16 bytes with the accelerator on) answer one ROM bit wrong,
    // as noise on the line back would: the ROM the host decodes fails its CRC.
    void set_bad_search_passes(int count) { bad_search_passes_ = count; }
    // After each power-up the adapter ignores what arrives for this long, as one powered from
    // the host's DTR and RTS does while its supply comes up.
    void set_power_up_time(double seconds) { power_up_time_ = seconds; }
    void set_lost_presence(const LostPresence& fault) { lost_presence_ = fault; }
    int baud() const { return baud_; }

    // Bytes the host wrote, as read from the line at time now.
    void receive(const uint8_t* bytes, std::size_t count, double now);
    // Answer bytes due by now, in order.
    std::vector<uint8_t> take_due(double now);
    // When the next answer byte is due; negative when none is pending.
    double next_due() const { return out_.empty() ? -1.0 : out_.front().due; }

    const Counters& counters() const { return counters_; }

private:
    struct Pending {
        double due;
        uint8_t byte;
    };
    double char_time() const { return 10.0 / baud_; }
    // Carries out one byte that starts at start; returns when the adapter is done with it.
    double execute(uint8_t byte, double start);
    double command(uint8_t byte, double start);
    double data_byte(uint8_t byte, double start);
    void answer(uint8_t byte, double ready);
    void set_speed(int code);  // the speed code of a reset, single bit or search accelerator
    uint8_t pulse_answer(uint8_t usual) const;

    Bus& bus_;
    double latency_;
    int host_baud_ = 9600;
    int baud_ = 9600;
    Counters counters_;
    std::deque<Pending> out_;
    bool answered_since_request_ = true;

    // Line and pipeline times.
    double rx_free_ = 0.0;      // when the line has carried the last byte
    double last_start_ = -1.0;  // when the adapter took up the last accepted byte
    double busy_until_ = 0.0;   // when the adapter is done with it
    double tx_free_ = 0.0;      // when the line back to the host is free

    // Adapter state.
    bool calibrated_ = false;
    bool data_mode_ = false;
    bool escape_ = false;  // an E3 was seen in data mode
    bool accelerator_ = false;
    bool pullup_infinite_on_ = false;  // a pulse of infinite duration runs until a byte ends it
    bool pulse_is_pullup_ = true;  // that pulse is the strong pull-up, not the programming pulse
    uint8_t pullup_answer_ = 0;
    int pulse_answer_ = -1;  // set_pulse_answer's byte; negative: the usual one
    int garbled_pullup_answers_ = 0;
    int bad_search_passes_ = 0;
    int search_byte_ = 0;  // bytes of the search pass under way
    double power_up_time_ = 0.0;
    double awake_at_ = 0.0;  // bytes arriving before this are ignored
    LostPresence lost_presence_;
    uint8_t config_[8] = {};
};

}  // namespace owsim
