// log_to_file against a bare open-append-write-close loop writing the same lines.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/ratio_reporter.h"
#include "engine/line_writer.h"

namespace {

std::string g_dir;
const std::string kText = "[28-000005B51168-E8]\t[23.0625]";

void BM_log_to_file(benchmark::State& state) {
    const std::string name = g_dir + "/writer.measure";
    for (auto _ : state) log_to_file(name, kText);
}

// The same bytes, already formatted once, through the same system calls.
void BM_bare_append(benchmark::State& state) {
    const std::string name = g_dir + "/bare.measure";
    const std::string line = format_log_line(GetLocalTime(), kText);
    for (auto _ : state) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
            ::close(fd);
        }
    }
}

BENCHMARK(BM_bare_append);
BENCHMARK(BM_log_to_file);

// Rounds of both, interleaved, so that load from other programs hits both alike; the median
// round of each is compared.
double interleaved_ratio(double* ours_ns, double* base_ns) {
    constexpr int kRounds = 21;
    constexpr int kLines = 2000;
    const std::string ours_name = g_dir + "/round-writer.measure";
    const std::string base_name = g_dir + "/round-bare.measure";
    std::vector<double> ours, base;
    for (int r = 0; r < kRounds; ++r) {
        const std::string line = format_log_line(GetLocalTime(), kText);
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kLines; ++i) {
            const int fd = ::open(base_name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
                ::close(fd);
            }
        }
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kLines; ++i) log_to_file(ours_name, kText);
        auto t2 = std::chrono::steady_clock::now();
        base.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kLines);
        ours.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / kLines);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(base.begin(), base.end());
    *ours_ns = ours[kRounds / 2];
    *base_ns = base[kRounds / 2];
    return *ours_ns / *base_ns;
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/kelvara-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 2;
    g_dir = tmpl;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = 0, base = 0;
    const double ratio = interleaved_ratio(&ours, &base);
    std::filesystem::remove_all(g_dir);
    std::printf("log_to_file (median of 21 interleaved rounds): %.0f ns/line, bare open-append-write-close: %.0f ns/line, ratio %.2f "
                "(target <= 1.30): %s\n",
                ours, base, ratio, ratio <= 1.3 ? "met" : "MISSED");
    return 0;
}
