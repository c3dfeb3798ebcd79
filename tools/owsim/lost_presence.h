// A fault: resets that find no presence although devices are on the bus, as when noise or a
// marginal line hides the presence pulse.
#pragma once

namespace owsim {

struct LostPresence {
    long first = 0;  // the first reset that loses it, counted from 1 since owsim started; 0: none
    long count = 0;  // how many resets in a row lose it
    long resets = 0;

    // Counts one reset; true when it loses the presence.
    bool lose() {
        ++resets;
        return first > 0 && resets >= first && resets < first + count;
    }
};

}  // namespace owsim
