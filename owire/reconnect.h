// A port the program opened, kept open: when its adapter fails or its device vanishes, the next
// call reopens and re-detects it, no faster than every kReopenInterval, so a caller that retries
// at once (the measurement cycle does) neither spins nor floods its trace. The loss and the
// return are each reported once.
#pragma once

#include <chrono>
#include <string>

#include "owire/ds18x20.h"

namespace owire {

class ReconnectingPort {
public:
    static constexpr std::chrono::milliseconds kReopenInterval{50};

    // Opens device for the port called name; on failure reports why and returns false, and the
    // port is not reopened later.
    bool open(const std::string& name, const std::string& device);
    // The thermometers of the port, its adapter reopened first when it was lost; null when the
    // port was never opened or its adapter does not answer (yet).
    Ds18x20Bus* ready();
    // Reports text on the standard error under the port's name, unless it was never opened
    // (calls for such a port fail silently).
    void report_if_opened(const std::string& text) const;

private:
    void report(const std::string& text) const;

    std::string name_;
    std::string device_;
    bool opened_ = false;  // open succeeded: bus calls may reopen the device
    bool down_ = false;    // the device failed and has not answered since (reported once)
    Clock::time_point last_attempt_{};
    Ds18x20Bus thermometers_;
};

}  // namespace owire
