#include "owire/adapter.h"

#include <algorithm>
#include <thread>

namespace owire {
namespace {

using namespace std::chrono_literals;
using ds2480::Mode;
using ds2480::Presence;
using ds2480::Transaction;

// Room for the bridge's latency (a USB-serial chip holds answers up to 16 ms) and for the
// scheduler, beyond the time the adapter itself needs.
constexpr auto kAnswerMargin = 100ms;

BusResult result_of(Presence presence) {
    switch (presence) {
        case Presence::present:
            return BusResult::ok;
        case Presence::none:
            return BusResult::no_presence;
        case Presence::shorted:
            return BusResult::shorted;
    }
    return BusResult::link_error;
}

}  // namespace

std::unique_ptr<Adapter> Adapter::connect(const std::string& path, std::string& why) {
    auto link = SerialLink::open(path, why);
    if (!link) return nullptr;
    std::unique_ptr<Adapter> adapter(new Adapter(std::move(link)));
    if (!adapter->detect()) {
        why = "no adapter answers";
        return nullptr;
    }
    return adapter;
}

bool Adapter::detect() {
    // A break resets the adapter to 9600 baud and command mode; adapters powered from the
    // modem lines also need a moment after the open.
    link_->send_break(3ms);
    std::this_thread::sleep_for(10ms);
    if (link_->discard_input() != IoStatus::ok) return false;
    // The first byte only calibrates the adapter's timing and gets no answer.
    const uint8_t calibrate = ds2480::kCalibrate;
    if (link_->write_all(&calibrate, 1, Clock::now() + kAnswerMargin) != IoStatus::ok) {
        return false;
    }
    link_->drain();
    std::this_thread::sleep_for(4ms);
    const Setup first = setup();
    if (first != Setup::wrong) return first == Setup::ok;
    // Wrong answers, not silence: a bridge that cannot send a break left the adapter as it
    // was, perhaps in data mode or in a pull-up. Back to command mode, pull-up ended, again.
    const uint8_t recover[] = {ds2480::kCommandMode, ds2480::kStopPulse};
    std::this_thread::sleep_for(5ms);
    if (link_->discard_input() != IoStatus::ok ||
        link_->write_all(recover, sizeof recover, Clock::now() + kAnswerMargin) != IoStatus::ok) {
        return false;
    }
    std::this_thread::sleep_for(5ms);
    return setup() == Setup::ok;
}

Adapter::Setup Adapter::setup() {
    if (link_->discard_input() != IoStatus::ok) return Setup::silent;
    const uint8_t bytes[] = {ds2480::kSlewRate137, ds2480::kWrite1Low10, ds2480::kSampleOffset8,
                             ds2480::kPullupInfinite, ds2480::kReadBaud, ds2480::kBit1};
    const uint8_t expected[] = {0x16, 0x44, 0x5A, 0x3E, 0x00};
    uint8_t answers[sizeof bytes] = {};
    const auto deadline = Clock::now() + kAnswerMargin + 1042us * (2 * sizeof bytes);
    std::size_t got = 0;
    if (link_->write_all(bytes, sizeof bytes, deadline) != IoStatus::ok) return Setup::silent;
    const IoStatus status = link_->read_exact(answers, sizeof answers, deadline, got);
    if (status != IoStatus::ok) return got == 0 ? Setup::silent : Setup::wrong;
    const ds2480::Expect bit{ds2480::Expect::Kind::bit, ds2480::kBit1};
    const bool right = std::equal(std::begin(expected), std::end(expected), answers) &&
                       ds2480::answer_fits(bit, answers[5]);
    return right ? Setup::ok : Setup::wrong;
}

BusResult Adapter::run(const Transaction& transaction, std::vector<uint8_t>& answers) {
    answers.assign(transaction.answers().size(), 0);
    // Leftovers of an earlier exchange would shift every answer; they are dropped here,
    // before the write, never between the write and its answer.
    if (link_->discard_input() != IoStatus::ok) return BusResult::link_error;
    const auto deadline = Clock::now() + transaction.adapter_time() + kAnswerMargin;
    const auto& bytes = transaction.bytes();
    std::size_t got = 0;
    if (link_->write_all(bytes.data(), bytes.size(), deadline) != IoStatus::ok ||
        link_->read_exact(answers.data(), answers.size(), deadline, got) != IoStatus::ok) {
        return BusResult::link_error;
    }
    bool shorted = false;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const ds2480::Expect& expect = transaction.answers()[i];
        // On a bus held low every slot reads 0: echoes after such a reset prove nothing.
        if (shorted && expect.kind == ds2480::Expect::Kind::echo) continue;
        if (!ds2480::answer_fits(expect, answers[i])) return BusResult::link_error;
        if (expect.kind == ds2480::Expect::Kind::reset) {
            shorted = ds2480::presence_of(answers[i]) == Presence::shorted;
        }
    }
    mode_ = transaction.mode();
    pulse_on_ = false;
    return BusResult::ok;
}

BusResult Adapter::skip_rom() {
    Transaction t(mode_, pulse_on_);
    const std::size_t first = t.reset();
    const uint8_t skip_power[] = {ds2480::kSkipRom, ds2480::kReadPowerSupply};
    t.write(skip_power, sizeof skip_power);
    const std::size_t power = t.single_bit(true, false);
    const std::size_t second = t.reset();
    t.write(&ds2480::kSkipRom, 1);

    std::vector<uint8_t> answers;
    if (const BusResult r = run(t, answers); r != BusResult::ok) return r;
    if (const BusResult r = result_of(ds2480::presence_of(answers[first])); r != BusResult::ok) {
        return r;
    }
    // A parasite-powered device holds the read slot after Read Power Supply low.
    power_ = (answers[power] & 0x03) == 0 ? Power::parasite : Power::external;
    return result_of(ds2480::presence_of(answers[second]));
}

BusResult Adapter::convert_t() {
    Transaction t(mode_, pulse_on_);
    const bool pullup = power_ != Power::external;
    if (pullup) {
        // The strong pull-up must follow the last bit of the command at once: the command
        // goes out as single bits, the last one with the pull-up, which lasts until the next
        // transaction ends it.
        t.write_bits(ds2480::kConvertT, true);
    } else {
        t.write(&ds2480::kConvertT, 1);
    }
    std::vector<uint8_t> answers;
    const BusResult r = run(t, answers);
    if (r == BusResult::ok) pulse_on_ = pullup;
    return r;
}

BusResult Adapter::select_rom(const uint8_t* rom) {
    Transaction t(mode_, pulse_on_);
    const std::size_t reset = t.reset();
    t.write(&ds2480::kMatchRom, 1);
    t.write(rom, 8);
    std::vector<uint8_t> answers;
    if (const BusResult r = run(t, answers); r != BusResult::ok) return r;
    return result_of(ds2480::presence_of(answers[reset]));
}

BusResult Adapter::read_scratchpad(uint8_t* scratchpad) {
    Transaction t(mode_, pulse_on_);
    t.write(&ds2480::kReadScratchpad, 1);
    const std::size_t first = t.read(9);
    std::vector<uint8_t> answers;
    if (const BusResult r = run(t, answers); r != BusResult::ok) return r;
    std::copy_n(answers.begin() + static_cast<std::ptrdiff_t>(first), 9, scratchpad);
    // Nine bytes of FF: no device drove a single slot, so there is no scratchpad.
    const bool silent = std::all_of(scratchpad, scratchpad + 9, [](uint8_t b) { return b == 0xFF; });
    return silent ? BusResult::no_answer : BusResult::ok;
}

BusResult Adapter::search_pass(const std::array<uint8_t, 8>& path, ds2480::SearchAnswer& answer) {
    Transaction t(mode_, pulse_on_);
    const std::size_t reset = t.reset();
    t.write(&ds2480::kSearchRom, 1);
    const std::size_t first = t.search_pass(ds2480::search_request(path));
    std::vector<uint8_t> answers;
    if (const BusResult r = run(t, answers); r != BusResult::ok) return r;
    if (const BusResult r = result_of(ds2480::presence_of(answers[reset])); r != BusResult::ok) {
        return r;
    }
    answer = ds2480::decode_search(answers.data() + first);
    return BusResult::ok;
}

}  // namespace owire
