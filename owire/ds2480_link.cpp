#include "owire/ds2480_link.h"

#include <algorithm>

namespace owire {

using namespace ds2480;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// Detection, after the timing byte: first whatever the last user left running is ended, for an
// adapter that missed the break (a USB-serial bridge may be unable to send one):
// - E3 in data mode switches to command mode, where the byte after it, not being E3 again, is
//   taken as a command. In command mode E3 is the code of the mode already on: no bus activity,
//   no answer.
// - F1 ends a strong pull-up of infinite duration (so does any other byte, which the adapter
//   then carries out as well: F1 is the one with no effect of its own); F1 itself has no answer,
//   the end of the pull-up is answered by the pulse response byte. With no pull-up running it does
//   nothing.
// - A5 turns the search accelerator off, which a search cut short leaves on (in data mode each
//   byte would then be a search step, not a byte on the bus). It is a command, so it must come
//   after E3 (in data mode it would be a data byte) and after F1 (so that the pull-up has ended
//   before it); like E3 and F1 it has no answer.
// So all three are harmless to an adapter already in command mode, and one left in data mode or
// in a pull-up answers at most the timing byte and the end of the pull-up ahead of the
// detection's answers (kMaxSkipped), which the reading skips.
// Then timing parameters for long and short buses alike, the strong pull-up ended by the host,
// the baud read back, and one time slot to prove the link.
// The second attempt sets the parameters in the opposite order, so its answers differ from the
// first's: on a slow link the first attempt's answer may come during the second, and is then
// skipped like the other leftovers, never taken for the second's.
constexpr std::size_t kDetectSize = 9;
constexpr std::size_t kDetectAnswerSize = kDetectSize - 3;  // E3, F1 and A5 get none
struct Detection {
    uint8_t bytes[kDetectSize];
    uint8_t answer[kDetectAnswerSize - 1];  // and the single bit's answer
};
constexpr Detection kDetections[2] = {
    {{kCommandMode, kEndPullup, kSearchOff, config_write(kParamSlewRate, 3),
      config_write(kParamWrite1Low, 2), config_write(kParamSampleOffset, 5),
      config_write(kParamPullupTime, 7), config_read(kParamBaud), single_bit(true, false)},
     {config_write_answer(kParamSlewRate, 3), config_write_answer(kParamWrite1Low, 2),
      config_write_answer(kParamSampleOffset, 5), config_write_answer(kParamPullupTime, 7),
      0x00}},  // baud value code 0: 9600
    {{kCommandMode, kEndPullup, kSearchOff, config_write(kParamPullupTime, 7),
      config_write(kParamSampleOffset, 5), config_write(kParamWrite1Low, 2),
      config_write(kParamSlewRate, 3), config_read(kParamBaud), single_bit(true, false)},
     {config_write_answer(kParamPullupTime, 7), config_write_answer(kParamSampleOffset, 5),
      config_write_answer(kParamWrite1Low, 2), config_write_answer(kParamSlewRate, 3), 0x00}},
};
// Ahead of the answers: the timing byte's and the end of a pull-up's, and at the second attempt
// the whole answer of the first.
constexpr std::size_t kMaxSkipped = 3 + kDetectAnswerSize;

// Allowance beyond the line time for a USB-serial bridge's latency timer (16 ms by default on
// common bridges) and the scheduling of both ends. The first detection attempt allows what the
// usual bridge needs; the second, after silence or a wrong answer, what a slow link needs
// (network and Bluetooth serial links answer up to 100 ms late). Together with the power-up wait
// they are what a port that opens with nothing behind it costs; ports that are missing or
// refused cost nothing. Within a transaction the allowance is longer, as a late answer costs a
// reopen, and it grows by twice the latency the detection saw.
constexpr milliseconds kDetectAllowance{45};
constexpr milliseconds kSlowLinkAllowance{150};
constexpr milliseconds kBridgeAllowance{50};

bool detect_answer_ok(const Detection& detection, const uint8_t* a) {
    return std::equal(std::begin(detection.answer), std::end(detection.answer), a) &&
           is_single_bit_answer(single_bit(true, false), a[kDetectAnswerSize - 1]);
}

}  // namespace

Clock::duration Ds2480Link::timeout_for(std::size_t out, std::size_t in, Clock::duration latency) {
    // Line time both ways, twice over for the bus time (slower than the line only for resets and
    // search bytes, never by more than the line time), plus the bridge allowance.
    return 2 * line_time(out + in) + kBridgeAllowance + 2 * latency;
}

bool Ds2480Link::open(const std::string& path, std::string* why) {
    close();
    if (path != path_) adapter_seen_ = false;
    path_ = path;
    failure_.clear();
    if (port_.open(path, why) != SerialPort::Status::kOk) return false;
    if (!detect(why)) {
        // A device where no adapter ever answered is left as it was; one whose adapter answered
        // before (and may again, once it is up) stays powered between the attempts.
        port_.close(adapter_seen_ ? SerialPort::Leave::kPowered : SerialPort::Leave::kAsFound);
        return false;
    }
    adapter_seen_ = true;
    return true;
}

void Ds2480Link::close() {
    port_.close();
    data_mode_ = false;
    pullup_on_ = false;
    latency_ = Clock::duration::zero();
}

void Ds2480Link::fail(const std::string& why) {
    failure_ = why;
    close();
}

bool Ds2480Link::detect(std::string* why) {
    // Two tries: the first may meet an adapter that was left at another speed by its last user
    // and answers garbage, or one still powering up that answers nothing; the break of the
    // second resets it.
    bool silent = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Detection& detection = kDetections[attempt];
        const auto allowance = attempt == 0 ? kDetectAllowance : kSlowLinkAllowance;
        port_.send_break(milliseconds(2));
        sleep_for(milliseconds(1));
        port_.discard_input();
        const uint8_t calibrate = kCalibrate;
        const auto start = Clock::now();
        if (!port_.write_all(&calibrate, 1, start + line_time(1) + allowance)) break;
        // The calibration byte gets no answer from an adapter fresh from its master reset; one
        // that missed the break answers it (as a reset, or a data byte), which the reading skips.
        sleep_for(line_time(1) + microseconds(500));
        // Answers stream back while the bytes go out: the last one comes a character after them.
        const auto sent = Clock::now();
        const auto deadline = sent + line_time(kDetectSize + 2) + allowance;
        if (!port_.write_all(detection.bytes, kDetectSize, deadline)) break;
        uint8_t answer[kDetectAnswerSize + kMaxSkipped] = {};
        std::size_t got = port_.read(answer, kDetectAnswerSize, deadline);
        // The detection's answers are the last ones; what comes before them is skipped.
        auto ours = [&] {
            return got >= kDetectAnswerSize &&
                   detect_answer_ok(detection, answer + got - kDetectAnswerSize);
        };
        while (got >= kDetectAnswerSize && !ours() && got < sizeof answer &&
               port_.read(answer + got, 1, deadline) == 1) {
            ++got;
        }
        if (ours()) {
            // What the link adds to the line time: the transactions allow for it.
            latency_ =
                std::max(Clock::duration::zero(), Clock::now() - sent - line_time(kDetectSize + 1));
            return true;
        }
        if (port_.lost()) break;
        silent = got == 0;
    }
    if (why) {
        *why = path_ + (port_.lost() ? ": the device went away"
                        : silent     ? ": no adapter answers"
                                     : ": the adapter answers wrongly");
    }
    return false;
}

Request Ds2480Link::begin() const {
    Request request(data_mode_);
    if (pullup_on_) request.command(kEndPullup, 1);
    return request;
}

bool Ds2480Link::exchange(const Request& request, std::vector<uint8_t>* answer, bool pullup) {
    if (!port_.is_open()) return false;
    const auto& out = request.bytes();
    const auto deadline = Clock::now() + timeout_for(out.size(), request.answer_size(), latency_);
    port_.discard_input();  // leftovers of an earlier, failed exchange
    answer->assign(request.answer_size(), 0);
    const bool written = port_.write_all(out.data(), out.size(), deadline);
    const std::size_t got = written ? port_.read(answer->data(), answer->size(), deadline) : 0;
    if (!written || got != answer->size()) {
        fail(port_.lost() ? "the device went away" : "the adapter did not answer in time");
        return false;
    }
    data_mode_ = request.data_mode();
    // A request that began with the end of the pull-up has the pulse response byte first: it only
    // confirms the end (its value is not fixed), and the bus answers that follow it are checked.
    // The whole answer came, so a last slot with the pull-up ran and its pull-up is on, whatever
    // the bits read back.
    pullup_on_ = pullup;
    return true;
}

}  // namespace owire
