#include "owire/ds2480.h"

namespace owire::ds2480 {

Presence decode_reset(uint8_t answer) {
    if ((answer & 0xC0) != 0xC0) return Presence::kInvalid;
    switch (answer & 3) {
        case 0:
            return Presence::kShort;
        case 1:
            return Presence::kPresent;
        case 2:
            return Presence::kAlarm;
        default:
            return Presence::kNone;
    }
}

std::size_t Request::command(uint8_t code, std::size_t answers) {
    to_command_mode();
    bytes_.push_back(code);
    const std::size_t offset = answers_;
    answers_ += answers;
    return offset;
}

std::size_t Request::data(const uint8_t* bytes, std::size_t count) {
    if (!data_mode_) {
        bytes_.push_back(kDataMode);
        data_mode_ = true;
    }
    const std::size_t offset = answers_;
    for (std::size_t i = 0; i < count; ++i) {
        bytes_.push_back(bytes[i]);
        if (bytes[i] == kCommandMode) bytes_.push_back(kCommandMode);
    }
    answers_ += count;
    return offset;
}

std::size_t Request::data(std::initializer_list<uint8_t> bytes) {
    return data(bytes.begin(), bytes.size());
}

void Request::to_command_mode() {
    if (data_mode_) {
        bytes_.push_back(kCommandMode);
        data_mode_ = false;
    }
}

namespace {
bool rom_bit(const Rom& rom, int i) {
    return (rom[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
}
}  // namespace

SearchBlock search_directions(const Rom& previous, int last_discrepancy) {
    SearchBlock block{};
    for (int i = 0; i < 64; ++i) {
        const bool direction = i < last_discrepancy ? rom_bit(previous, i) : i == last_discrepancy;
        if (direction)
            block[static_cast<std::size_t>(i / 4)] |= static_cast<uint8_t>(1 << ((i % 4) * 2 + 1));
    }
    return block;
}

SearchStep decode_search(const SearchBlock& answer) {
    SearchStep step;
    for (int i = 0; i < 64; ++i) {
        const uint8_t pair =
            static_cast<uint8_t>(answer[static_cast<std::size_t>(i / 4)] >> ((i % 4) * 2));
        const bool discrepancy = pair & 1;
        const bool taken = pair & 2;
        if (taken) step.rom[static_cast<std::size_t>(i / 8)] |= static_cast<uint8_t>(1 << (i % 8));
        if (discrepancy && !taken) step.last_discrepancy = i;
    }
    return step;
}

}  // namespace owire::ds2480
