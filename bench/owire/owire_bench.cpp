// Read-outs through the library against owsim with a USB-serial bridge's latency, beside a
// naive host that sends the same transactions one byte per round trip at the same baud rate;
// and the scan of 30 ports that map to nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "owire/ds2480.h"
#include "owire/serial_port.h"
#include "tests/owire/owsim_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// owsim's answer latency in ms: 4 (a USB-serial bridge), or OWIRE_BENCH_LATENCY_MS (100 for a
// slow network or Bluetooth link).
std::string g_latency_ms = "4";
double latency() { return std::stod(g_latency_ms) / 1e3; }
constexpr int kReadOuts = 40;
const char* const kDevice = "28-000005B51168,min=18,max=32,period=30";
const char* const kDeviceId = "28-000005B51168";

struct Figures {
    double seconds = 0;  // per read-out (or per scan)
    double round_trips = 0, bytes_out = 0, bytes_in = 0;
    bool valid = false;
};
Figures g_library, g_naive, g_scan;

class Folder {
public:
    Folder() {
        char tmpl[] = "/tmp/owire-bench-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

// owsim's counters for a run that opens the port and does `work` read-outs, less those of a
// run that only opens it: what the read-outs themselves cost.
template <class Open, class ReadOut>
Figures measure(Open open, ReadOut read_out, int count) {
    Figures f;
    OwsimCounters base, all;
    {
        Folder folder;
        Owsim sim(folder.path + "/ow", {"--latency", g_latency_ms, "--device", kDevice});
        if (!open(folder.path)) return f;
        base = sim.stop();
    }
    Folder folder;
    Owsim sim(folder.path + "/ow", {"--latency", g_latency_ms, "--device", kDevice});
    if (!open(folder.path)) return f;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (!read_out()) return f;
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count() / count;
    all = sim.stop();
    f.round_trips = double(all.round_trips - base.round_trips) / count;
    f.bytes_out = double(all.bytes_to_adapter - base.bytes_to_adapter) / count;
    f.bytes_in = double(all.bytes_from_adapter - base.bytes_from_adapter) / count;
    f.valid = true;
    return f;
}

void BM_ReadOutThroughTheLibrary(benchmark::State& state) {
    std::unique_ptr<OwLibrary> ow;
    const auto rom = rom_of(kDeviceId);
    for (auto _ : state) {
        g_library = measure(
            [&](const std::string& folder) {
                ow = std::make_unique<OwLibrary>(
                    folder, std::map<std::string, std::string>{{"COM1", folder + "/ow"}});
                return ow->OpenPort("COM1", 1) != 0;
            },
            [&] { return ow->read(rom, 1).size() == 9; }, kReadOuts);
        ow.reset();
        state.SetIterationTime(g_library.seconds);
    }
    if (!g_library.valid) state.SkipWithError("read-out failed");
    state.counters["round_trips"] = g_library.round_trips;
}

// The naive host: every byte its own write, and each answered byte waited for.
class NaiveHost {
public:
    bool open(const std::string& path) {
        if (port_.open(path, nullptr) != owire::SerialPort::Status::kOk) return false;
        port_.send_break(2ms);
        owire::sleep_for(2ms);
        send(owire::ds2480::kCalibrate, false);
        owire::sleep_for(2ms);
        for (uint8_t b : {0x17, 0x45, 0x5B, 0x3F, 0x0F, 0x95}) {
            if (!send(static_cast<uint8_t>(b), true)) return false;
        }
        return true;
    }
    // Select and Read Scratchpad as the library encodes them, byte by byte.
    bool read_out(const std::vector<uint8_t>& rom) {
        using namespace owire::ds2480;
        bool ok = send(kReset, true) && send(kDataMode, false) && data(0x55);
        for (uint8_t b : rom) ok = ok && data(b);
        ok = ok && data(0xBE);
        for (int i = 0; i < 9 && ok; ++i) ok = data(0xFF);
        return ok && send(kCommandMode, false);
    }

private:
    bool data(uint8_t b) {
        if (b == owire::ds2480::kCommandMode && !send(b, false)) return false;
        return send(b, true);
    }
    bool send(uint8_t b, bool answered) {
        const auto deadline = Clock::now() + 200ms;
        if (!port_.write_all(&b, 1, deadline)) return false;
        uint8_t answer = 0;
        return !answered || port_.read(&answer, 1, deadline) == 1;
    }
    owire::SerialPort port_;
};

void BM_ReadOutOneBytePerRoundTrip(benchmark::State& state) {
    NaiveHost host;
    const auto rom = rom_of(kDeviceId);
    for (auto _ : state) {
        g_naive = measure([&](const std::string& folder) { return host.open(folder + "/ow"); },
                          [&] { return host.read_out(rom); }, kReadOuts / 4);
        state.SetIterationTime(g_naive.seconds);
    }
    if (!g_naive.valid) state.SkipWithError("read-out failed");
    state.counters["round_trips"] = g_naive.round_trips;
}

void BM_ScanOfThirtyUnmappedPorts(benchmark::State& state) {
    Folder folder;
    OwLibrary ow(folder.path, {});
    // The library says why each port fails; not wanted among the figures.
    const int saved = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int n = 1; n <= 30; ++n) {
            const std::string name = "COM" + std::to_string(n);
            benchmark::DoNotOptimize(ow.OpenPort(name.c_str(), n));
        }
        g_scan.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(g_scan.seconds);
    }
    ::dup2(saved, 2);
    ::close(saved);
    ::close(null);
    g_scan.valid = true;
}

BENCHMARK(BM_ReadOutThroughTheLibrary)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOutOneBytePerRoundTrip)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanOfThirtyUnmappedPorts)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The least a read-out can take at 9600 baud: per transaction the bridge's latency, the
// request's characters on the line and the last answer's character back (the line is slower
// than the bus at this rate, whose time hides behind it except for the last byte's slots).
double physical_minimum() {
    const double c = std::chrono::duration<double>(owire::line_time(1)).count();
    const double byte_on_bus = 8 * 65e-6;
    const double select = 11 * c + byte_on_bus + c;  // reset, data mode, Match ROM, ROM
    const double read = 10 * c + byte_on_bus + c;    // Read Scratchpad, nine bytes
    return 2 * latency() + select + read;
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char** argv) {
    if (const char* ms = std::getenv("OWIRE_BENCH_LATENCY_MS"); ms != nullptr && *ms) {
        char* end = nullptr;
        const double value = std::strtod(ms, &end);
        if (*end != '\0' || !(value >= 0)) {
            std::fprintf(stderr, "OWIRE_BENCH_LATENCY_MS: not a number of milliseconds: %s\n", ms);
            return 2;
        }
        g_latency_ms = ms;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_library.valid || !g_naive.valid || !g_scan.valid) {
        std::printf("owire: a benchmark failed; no figures\n");
        return 1;
    }
    const double minimum = physical_minimum();
    const double ratio = g_library.seconds / minimum;
    const double speedup = g_naive.seconds / g_library.seconds;
    std::printf(
        "\nowire read-out (OW_SelectROM + OW_ReadRAM) through owsim, %.0f ms latency, 9600 baud:\n",
        latency() * 1e3);
    std::printf(
        "  library:  %6.1f ms  %5.1f read-outs/s  %4.1f round trips  %4.1f bytes to adapter  %4.1f "
        "from it\n",
        g_library.seconds * 1e3, 1 / g_library.seconds, g_library.round_trips, g_library.bytes_out,
        g_library.bytes_in);
    std::printf(
        "  baseline: %6.1f ms  %5.1f read-outs/s  %4.1f round trips  %4.1f bytes to adapter  %4.1f "
        "from it"
        "  (one byte per round trip)\n",
        g_naive.seconds * 1e3, 1 / g_naive.seconds, g_naive.round_trips, g_naive.bytes_out,
        g_naive.bytes_in);
    std::printf("  round trips per read-out %.1f (target <= 2): %s\n", g_library.round_trips,
                verdict(g_library.round_trips <= 2.0));
    std::printf(
        "  physical minimum %.1f ms (2 latencies + line time); library %.2fx of it (target <= "
        "1.2): %s\n",
        minimum * 1e3, ratio, verdict(ratio <= 1.2));
    std::printf("  library %.1fx the baseline's read-outs per second (target >= 3): %s\n", speedup,
                verdict(speedup >= 3.0));
    std::printf("owire scan of COM1..COM30 mapped to nothing: %.3f s (target < 1 s): %s\n",
                g_scan.seconds, verdict(g_scan.seconds < 1.0));
    return 0;
}
