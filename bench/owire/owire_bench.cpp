// One read-out (OW_SelectROM + OW_ReadRAM) through the library and owsim with 4 ms of
// USB-serial latency, beside a naive host that sends the same bytes one per round trip at the
// same baud; and the scan of the 30 unmapped ports COM1..COM30.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "tests/owire/owsim_harness.h"

namespace {

constexpr double kLatencyMs = 4;
constexpr int kBaud = 9600;  // the library keeps the adapter at its power-up rate
const char* const kSensor = "28-000005B51168";

std::string g_folder;
std::vector<uint8_t> g_rom;

std::string folder(const std::string& name) {
    const std::string path = g_folder + "/" + name;
    std::filesystem::create_directories(path);
    return path;
}

std::unique_ptr<Owsim> start_owsim(const std::string& name) {
    return std::make_unique<Owsim>(
        folder(name) + "/adapter",
        std::vector<std::string>{"--device", std::string(kSensor) + ",temp=21.5", "--latency",
                                 std::to_string(kLatencyMs)});
}

// owsim counts at its end: a session of setup plus reads read-outs.
struct Session {
    OwsimCounters counters;
    long read_outs = 0;
    bool failed = false;
};

OwsimCounters minus(const OwsimCounters& a, const OwsimCounters& b) {
    return {a.round_trips - b.round_trips, a.bytes_to_adapter - b.bytes_to_adapter,
            a.bytes_from_adapter - b.bytes_from_adapter, a.lost - b.lost};
}

// The library's read-out.
std::unique_ptr<Owsim> g_library_sim;
std::unique_ptr<OwLibrary> g_library;
Session g_library_run;

bool library_read_out() { return g_library->read(g_rom, 1).size() == 9; }

bool open_library(const std::string& name, std::unique_ptr<Owsim>& sim,
                  std::unique_ptr<OwLibrary>& lib) {
    sim = start_owsim(name);
    lib = std::make_unique<OwLibrary>(folder(name), std::map<std::string, std::string>{
                                                        {"COM1", folder(name) + "/adapter"}});
    return lib->OpenPort("COM1", 1) != 0;
}

void BM_ReadOut(benchmark::State& state) {
    for (auto _ : state) {
        g_library_run.failed |= !library_read_out();
        ++g_library_run.read_outs;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadOut)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A naive host: every byte is written on its own and, where the adapter answers it, waited
// for. The bytes are those of the library's read-out.
int g_naive_fd = -1;
std::unique_ptr<Owsim> g_naive_sim;
Session g_naive_run;

bool exchange(int fd, uint8_t byte, bool answered) {
    if (::write(fd, &byte, 1) != 1) return false;
    if (!answered) return true;
    pollfd p{fd, POLLIN, 0};
    uint8_t answer = 0;
    return ::poll(&p, 1, 1000) == 1 && ::read(fd, &answer, 1) == 1;
}

bool naive_read_out(int fd) {
    bool ok = exchange(fd, 0xC5, true) && exchange(fd, 0xE1, false) && exchange(fd, 0x55, true);
    for (uint8_t b : g_rom) ok = ok && exchange(fd, b, true);
    ok = ok && exchange(fd, 0xBE, true);
    for (int i = 0; i < 9; ++i) ok = ok && exchange(fd, 0xFF, true);
    return ok && exchange(fd, 0xE3, false);
}

int open_naive(const std::string& link) {
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0) return -1;
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    ::tcsetattr(fd, TCSANOW, &tio);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The adapter's start, byte by byte: calibration, then the setup.
    exchange(fd, 0xC1, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (uint8_t b : {0x17, 0x45, 0x5B, 0x3F, 0x0F, 0x95}) {
        if (!exchange(fd, b, true)) return -1;
    }
    return fd;
}

void BM_NaiveReadOut(benchmark::State& state) {
    for (auto _ : state) {
        g_naive_run.failed |= !naive_read_out(g_naive_fd);
        ++g_naive_run.read_outs;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NaiveReadOut)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// COM1..COM30 with no port map: the program's scan on a machine without adapters.
double g_ports_opened = 0;

void BM_ScanUnmappedPorts(benchmark::State& state) {
    const std::string dir = folder("scan");
    OwLibrary lib(dir, {});
    // One line on stderr per port that fails to open: not wanted among the figures.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    long opened = 0;
    for (auto _ : state) {
        for (int n = 1; n <= 30; ++n) {
            const std::string name = "COM" + std::to_string(n);
            opened += lib.OpenPort(name.c_str(), n) != 0;
        }
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(null);
    g_ports_opened = static_cast<double>(opened) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ScanUnmappedPorts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    char pattern[] = "/tmp/kelvara-bench-owire-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 2;
    g_folder = pattern;
    g_rom = rom_of(kSensor);

    // What the setup alone costs in round trips and bytes: a session with one read-out.
    OwsimCounters library_setup;
    OwsimCounters naive_setup;
    {
        std::unique_ptr<Owsim> sim;
        std::unique_ptr<OwLibrary> lib;
        if (!open_library("library-setup", sim, lib) || lib->read(g_rom, 1).size() != 9) {
            std::printf("owire: the library did not open owsim, no figures\n");
            return 1;
        }
        library_setup = sim->stop();
        auto naive_sim = start_owsim("naive-setup");
        const int fd = open_naive(folder("naive-setup") + "/adapter");
        if (fd < 0 || !naive_read_out(fd)) {
            std::printf("owire: the naive host did not start, no figures\n");
            return 1;
        }
        naive_setup = naive_sim->stop();
        ::close(fd);
    }

    if (!open_library("library", g_library_sim, g_library) || !library_read_out()) return 1;
    g_naive_sim = start_owsim("naive");
    g_naive_fd = open_naive(folder("naive") + "/adapter");
    if (g_naive_fd < 0 || !naive_read_out(g_naive_fd)) return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    g_library_run.counters = minus(g_library_sim->stop(), library_setup);
    g_naive_run.counters = minus(g_naive_sim->stop(), naive_setup);
    g_library.reset();
    ::close(g_naive_fd);
    std::filesystem::remove_all(g_folder);

    auto ms_of = [&](const char* prefix) {
        for (const auto& [name, ns] : reporter.ns_per_iteration) {
            if (name.rfind(prefix, 0) == 0) return ns / 1e6;
        }
        return 0.0;
    };
    const double library_ms = ms_of("BM_ReadOut");
    const double naive_ms = ms_of("BM_NaiveReadOut");
    const double scan_ms = ms_of("BM_ScanUnmappedPorts");
    if (g_library_run.failed || g_naive_run.failed || library_ms <= 0 || naive_ms <= 0) {
        std::printf("owire: a read-out failed, no figures\n");
        return 1;
    }
    auto per = [](const Session& s, uint64_t count) {
        return static_cast<double>(count) / static_cast<double>(s.read_outs);
    };
    const Session& lib = g_library_run;
    const Session& naive = g_naive_run;
    const double round_trips = per(lib, lib.counters.round_trips);
    const double bytes_in = per(lib, lib.counters.bytes_to_adapter);
    const double minimum_ms = 2 * kLatencyMs + bytes_in * 10.0 * 1000.0 / kBaud;
    const double to_minimum = library_ms / minimum_ms;
    const double speedup = naive_ms / library_ms;
    std::printf("owire: read-out through the library: %.1f ms, %.1f read-outs/s, %.1f round trips, "
                "%.1f bytes to and %.1f bytes from the adapter at %d baud (%llu bytes lost)\n",
                library_ms, 1000 / library_ms, round_trips, bytes_in,
                per(lib, lib.counters.bytes_from_adapter), kBaud,
                static_cast<unsigned long long>(lib.counters.lost));
    std::printf("owire: baseline, one byte per round trip: %.1f ms, %.1f read-outs/s, %.1f round "
                "trips, %.1f bytes to and %.1f bytes from the adapter at %d baud\n",
                naive_ms, 1000 / naive_ms, per(naive, naive.counters.round_trips),
                per(naive, naive.counters.bytes_to_adapter),
                per(naive, naive.counters.bytes_from_adapter), kBaud);
    std::printf("owire: round trips per read-out %.1f (target <= 2): %s\n", round_trips,
                verdict(round_trips <= 2.0));
    std::printf("owire: read-out %.2f x its physical minimum of %.1f ms (2 x %.0f ms latency + "
                "line time of %.0f bytes) (target <= 1.2): %s\n",
                to_minimum, minimum_ms, kLatencyMs, bytes_in, verdict(to_minimum <= 1.2));
    std::printf("owire: read-outs per second %.1f x the baseline's (target >= 3): %s\n", speedup,
                verdict(speedup >= 3));
    std::printf("owire: scan of 30 unmapped ports %.1f ms, %.0f opened (target < 1000 ms): %s\n",
                scan_ms, g_ports_opened, verdict(scan_ms < 1000));
    return 0;
}
