// A DS2480B adapter on a serial device: its detection, the mode it is in, a strong pull-up left
// running, and the exchange of one request for its whole answer.
//
// A link failure (no answer in time, a short or malformed answer, the device gone) closes the
// device: the adapter's mode is then unknown, and the next open starts it afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "owire/ds2480.h"
#include "owire/serial_port.h"

namespace owire {

class Ds2480Link {
public:
    // Opens the device and detects the adapter; on failure *why says why, in words.
    bool open(const std::string& path, std::string* why);
    void close();
    bool is_open() const { return port_.is_open(); }
    // Why the link was last closed by a failure (empty when it was not).
    const std::string& failure() const { return failure_; }
    // Closes the link for why: the adapter answered what it cannot answer.
    void fail(const std::string& why);

    // An empty request in the adapter's mode, ending first a strong pull-up left running.
    ds2480::Request begin() const;
    // Sends the request in one write and reads its whole answer; false (and the link closed) on
    // failure. pullup: the request ends in a time slot that starts the strong pull-up, which then
    // runs until the next request ends it.
    bool exchange(const ds2480::Request& request, std::vector<uint8_t>* answer, bool pullup);

    // The worst time one exchange of out bytes and in answer bytes may take before the link
    // counts as failed, on a link that answers latency late.
    static Clock::duration timeout_for(std::size_t out, std::size_t in,
                                       Clock::duration latency = Clock::duration::zero());

private:
    bool detect(std::string* why);

    SerialPort port_;
    std::string path_;
    std::string failure_;
    bool adapter_seen_ = false;  // an adapter answered on path_ since it was first opened
    bool data_mode_ = false;
    bool pullup_on_ = false;     // a conversion's strong pull-up is still on
    Clock::duration latency_{};  // what the link added to the line time at detection
};

}  // namespace owire
