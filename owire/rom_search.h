// The search for the ROM codes of a bus, one device per step, across as many steps as devices.
#pragma once

#include "owire/ds2480.h"

namespace owire {

class RomSearch {
public:
    // Starts again from the first device.
    void restart() {
        *this = RomSearch();
        running_ = true;
    }
    // More devices are left to find.
    bool running() const { return running_; }
    // Ends the search early.
    void stop() { running_ = false; }
    // A device was found since the restart.
    bool found_any() const { return found_; }

    // The search accelerator's directions for the next step.
    ds2480::SearchBlock directions() const;
    // Takes the accelerator's answer to the step: true, with *rom the device found, when the
    // answer is a valid step; false when it is not (the step may be tried again).
    bool accept(const ds2480::SearchBlock& answer, ds2480::Rom* rom);

private:
    bool running_ = false;
    ds2480::Rom rom_{};
    int last_discrepancy_ = -1;
    bool found_ = false;
};

}  // namespace owire
