// One read-out (OW_SelectROM + OW_ReadRAM) through the library and owsim with 4 ms of
// USB-serial latency, beside a naive host that sends the same bytes one per round trip at the
// same baud; and the scan of the 30 unmapped ports COM1..COM30.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "tests/support/owsim_process.h"

namespace {

constexpr double kLatencyMs = 4;
const std::string kSensor = "28-000005B51168:t=21.5";
const uint8_t kRom[8] = {0x28, 0x68, 0x11, 0xB5, 0x05, 0x00, 0x00, 0xE8};

struct Rig {
    TempFolder folder;
    std::unique_ptr<OwsimProcess> library_side;
    std::unique_ptr<OwsimProcess> naive_side;
    std::unique_ptr<OwireLibrary> lib;
    int naive_fd = -1;
};
Rig* rig = nullptr;

// Per read-out: owsim's counters over a benchmark's run, divided by its iterations.
struct Figures {
    OwsimProcess::Stats total;
    double read_outs = 1;
    bool failed = false;
    double per(uint64_t count) const { return static_cast<double>(count) / read_outs; }
};
Figures library_figures;
Figures naive_figures;

Figures per_read_out(const OwsimProcess::Stats& before, const OwsimProcess::Stats& after,
                     benchmark::IterationCount n) {
    return {{after.round_trips - before.round_trips, after.bytes_in - before.bytes_in,
             after.bytes_out - before.bytes_out, after.baud, after.lost - before.lost},
            static_cast<double>(n),
            false};
}

void BM_ReadOut(benchmark::State& state) {
    uint8_t pad[9];
    bool failed = false;
    const auto before = rig->library_side->stats();
    for (auto _ : state) {
        failed |= !rig->lib->SelectROM(kRom, 1) || !rig->lib->ReadRAM(pad, 1);
    }
    library_figures = per_read_out(before, rig->library_side->stats(), state.iterations());
    library_figures.failed = failed || rig->lib->GetCRC(pad, 8) != pad[8];
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadOut)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A naive host: every byte is written on its own and, where the adapter answers it, waited
// for. The bytes are those of the library's read-out in its steady state.
bool naive_exchange(uint8_t byte, bool answered) {
    if (::write(rig->naive_fd, &byte, 1) != 1) return false;
    if (!answered) return true;
    struct pollfd p {rig->naive_fd, POLLIN, 0};
    uint8_t answer = 0;
    return ::poll(&p, 1, 1000) == 1 && ::read(rig->naive_fd, &answer, 1) == 1;
}

bool naive_read_out() {
    bool ok = naive_exchange(0xE3, false) && naive_exchange(0xC5, true) &&
              naive_exchange(0xE1, false) && naive_exchange(0x55, true);
    for (uint8_t b : kRom) ok = ok && naive_exchange(b, true);
    ok = ok && naive_exchange(0xBE, true);
    for (int i = 0; i < 9; ++i) ok = ok && naive_exchange(0xFF, true);
    return ok;
}

void BM_NaiveReadOut(benchmark::State& state) {
    bool failed = false;
    const auto before = rig->naive_side->stats();
    for (auto _ : state) failed |= !naive_read_out();
    naive_figures = per_read_out(before, rig->naive_side->stats(), state.iterations());
    naive_figures.failed = failed;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NaiveReadOut)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// COM1..COM30 without a port map: the program's scan on a machine with no adapter.
void BM_ScanUnmappedPorts(benchmark::State& state) {
    TempFolder folder;
    OwireLibrary lib(folder.path(), {});
    // Every port falls back to /dev/ttyS<n-1>: rewrite the map as empty.
    std::FILE* ini = std::fopen((folder.path() + "/owire_module.ini").c_str(), "w");
    if (ini) std::fclose(ini);
    // One line on stderr per port that fails to open: not wanted among the figures.
    const int saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    int opened = 0;
    for (auto _ : state) {
        for (int n = 1; n <= 30; ++n) opened += lib.open(n);
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(null);
    state.counters["ports_opened"] = opened / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ScanUnmappedPorts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

bool set_up() {
    static Rig instance;
    rig = &instance;
    const std::string latency = std::to_string(kLatencyMs);
    rig->library_side = std::make_unique<OwsimProcess>(rig->folder.path() + "/library",
                                                       std::vector<std::string>{kSensor, "--latency", latency});
    rig->naive_side = std::make_unique<OwsimProcess>(rig->folder.path() + "/naive",
                                                     std::vector<std::string>{kSensor, "--latency", latency});
    if (!rig->library_side->running() || !rig->naive_side->running()) return false;
    rig->lib = std::make_unique<OwireLibrary>(rig->folder.path(),
                                              std::map<int, std::string>{{1, rig->library_side->link()}});
    if (!rig->lib->open(1)) return false;

    rig->naive_fd = ::open(rig->naive_side->link().c_str(), O_RDWR | O_NOCTTY);
    struct termios tio {};
    if (rig->naive_fd < 0 || ::tcgetattr(rig->naive_fd, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    ::tcsetattr(rig->naive_fd, TCSANOW, &tio);
    // The same start as the library's: calibration, then the setup, byte by byte.
    naive_exchange(0xC1, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (uint8_t b : {0x17, 0x45, 0x5B, 0x3F, 0x0F, 0x95}) {
        if (!naive_exchange(b, true)) return false;
    }
    return naive_exchange(0xC5, true) && naive_exchange(0xE1, false) && naive_exchange(0xCC, true);
}

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!set_up()) {
        std::printf("owire: owsim or the library did not start, no figures\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double library_ms = reporter.ns_per_iteration["BM_ReadOut/min_time:2.000/real_time"] / 1e6;
    const double naive_ms = reporter.ns_per_iteration["BM_NaiveReadOut/min_time:2.000/real_time"] / 1e6;
    const double scan_ms =
        reporter.ns_per_iteration["BM_ScanUnmappedPorts/iterations:3/real_time"] / 1e6;
    if (library_figures.failed || naive_figures.failed || library_ms <= 0 || naive_ms <= 0) {
        std::printf("owire: a read-out failed, no figures\n");
        return 1;
    }
    const Figures& lib = library_figures;
    const Figures& naive = naive_figures;
    const double char_ms = 10.0 * 1000.0 / lib.total.baud;
    const double minimum_ms = 2 * kLatencyMs + lib.per(lib.total.bytes_in) * char_ms;
    const double to_minimum = library_ms / minimum_ms;
    const double speedup = naive_ms / library_ms;
    std::printf("owire: read-out through the library: %.1f ms, %.1f read-outs/s, %.1f round trips, "
                "%.1f bytes to and %.1f bytes from the adapter at %d baud (%llu bytes lost)\n",
                library_ms, 1000 / library_ms, lib.per(lib.total.round_trips),
                lib.per(lib.total.bytes_in), lib.per(lib.total.bytes_out), lib.total.baud,
                static_cast<unsigned long long>(lib.total.lost));
    std::printf("owire: baseline, one byte per round trip: %.1f ms, %.1f read-outs/s, %.1f round "
                "trips, %.1f bytes to and %.1f bytes from the adapter at %d baud\n",
                naive_ms, 1000 / naive_ms, naive.per(naive.total.round_trips),
                naive.per(naive.total.bytes_in), naive.per(naive.total.bytes_out), naive.total.baud);
    const double round_trips = lib.per(lib.total.round_trips);
    std::printf("owire: round trips per read-out %.1f (target <= 2): %s\n", round_trips,
                verdict(round_trips <= 2.0));
    std::printf("owire: read-out %.2f x its physical minimum of %.1f ms (2 x %.0f ms latency + "
                "line time) (target <= 1.2): %s\n",
                to_minimum, minimum_ms, kLatencyMs, verdict(to_minimum <= 1.2));
    std::printf("owire: read-outs per second %.1f x the baseline's (target >= 3): %s\n", speedup,
                verdict(speedup >= 3));
    std::printf("owire: scan of 30 unmapped ports %.1f ms (target < 1000 ms): %s\n", scan_ms,
                verdict(scan_ms < 1000));
    return 0;
}
