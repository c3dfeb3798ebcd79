#include "owire/bus.h"

#include <algorithm>

namespace owire {

using namespace ds2480;

namespace {

constexpr uint8_t kSkipRom = 0xCC;
constexpr uint8_t kMatchRom = 0x55;
constexpr uint8_t kSearchRom = 0xF0;

}  // namespace

bool Bus::open(const std::string& path, std::string* why) {
    close();
    return link_.open(path, why);
}

void Bus::close() {
    link_.close();
    addressed_ = false;
    matched_ = false;
}

Bus::SearchResult Bus::search(const SearchBlock& directions, SearchBlock* result) {
    Transaction transaction(*this);
    transaction.reset();
    transaction.write({kSearchRom});
    const std::size_t block = transaction.search_block(directions);
    if (!transaction.run()) {
        return transaction.no_presence() ? SearchResult::kNoDevice : SearchResult::kFailed;
    }
    std::copy_n(transaction.answer(block), result->size(), result->begin());
    return SearchResult::kFound;
}

void Transaction::reset() {
    resets_.push_back(request_.command(kReset, 1));
    piece_done(false);
}

void Transaction::skip_rom() {
    reset();
    write({kSkipRom});
    matches_ = false;
    piece_done(true);
}

void Transaction::match_rom(const Rom& rom) {
    reset();
    write({kMatchRom});
    write(rom.data(), rom.size());
    matches_ = true;
    rom_ = rom;
    piece_done(true);
}

void Transaction::write(const uint8_t* bytes, std::size_t count) {
    const std::size_t at = request_.data(bytes, count);
    for (std::size_t i = 0; i < count; ++i) echoes_.emplace_back(at + i, bytes[i]);
    piece_done(false);
}

std::size_t Transaction::read(std::size_t count) {
    const std::vector<uint8_t> ones(count, 0xFF);
    piece_done(false);
    return request_.data(ones.data(), ones.size());
}

void Transaction::bit(bool value, bool pullup) {
    const uint8_t command = single_bit(value, pullup);
    slots_.emplace_back(request_.command(command, 1), command);
    pullup_ = pullup;
    piece_done(false);
}

std::size_t Transaction::search_block(const SearchBlock& directions) {
    request_.command(kSearchOn, 0);
    const std::size_t block = request_.data(directions.data(), directions.size());
    request_.command(kSearchOff, 0);
    piece_done(false);
    return block;
}

bool Transaction::presence_at(std::size_t at) {
    switch (decode_reset(answer_[at])) {
        case Presence::kPresent:
        case Presence::kAlarm:
            return true;
        case Presence::kInvalid:
            bus_.link_.fail("the adapter answers wrongly");
            return false;
        case Presence::kNone:
            no_presence_ = true;
            return false;
        default:
            return false;  // a shorted bus
    }
}

bool Transaction::run() {
    bus_.addressed_ = false;
    no_presence_ = false;
    if (!bus_.link_.exchange(request_, &answer_, pullup_)) return false;
    for (std::size_t at : resets_) {
        if (!presence_at(at)) return false;
    }
    for (const auto& [at, byte] : echoes_) {
        if (answer_[at] != byte) return false;
    }
    for (const auto& [at, command] : slots_) {
        const uint8_t got = answer_[at];
        // A 1 written reads back 1 unless the bus is held low.
        if (!is_single_bit_answer(command, got) || ((command & 0x10) && (got & 3) == 0))
            return false;
    }
    if (ends_addressing_) {
        bus_.addressed_ = true;
        bus_.matched_ = matches_;
        bus_.matched_rom_ = rom_;
    }
    return true;
}

}  // namespace owire
