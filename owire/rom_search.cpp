#include "owire/rom_search.h"

#include "owire/crc8.h"

namespace owire {

using namespace ds2480;

SearchBlock RomSearch::directions() const { return search_directions(rom_, last_discrepancy_); }

bool RomSearch::accept(const SearchBlock& answer, Rom* rom) {
    const SearchStep step = decode_search(answer);
    // A step's ROM: right CRC, not all zeros (what a bus held low reads), no search error (the
    // adapter answers 1 for both the bit taken and the discrepancy of bit 63 after one), and,
    // after the first step, the path of the last step up to its discrepancy with 1 taken there
    // (else the bus changed under the search, which could repeat devices).
    bool valid = crc8(step.rom.data(), 8) == 0 && step.rom[0] != 0 && (answer[15] & 0xC0) != 0xC0;
    for (int i = 0; valid && i <= last_discrepancy_; ++i) {
        const bool before = (rom_[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
        const bool now = (step.rom[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
        valid = i < last_discrepancy_ ? before == now : now;
    }
    if (!valid) return false;
    *rom = step.rom;
    rom_ = step.rom;
    last_discrepancy_ = step.last_discrepancy;
    found_ = true;
    running_ = step.last_discrepancy >= 0;  // false: that was the last device
    return true;
}

}  // namespace owire
