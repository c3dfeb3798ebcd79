// log_to_file against a bare open-append-write-close loop writing the same lines, and against
// the same loop with the fstat that the writer needs to refuse anything but a regular file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/median.h"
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

// One bare line: open, (with check, fstat as the writer's check of the file type), write, close.
void bare_line(const std::string& name, const std::string& line, bool check) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (check) {
            struct stat st {};
            benchmark::DoNotOptimize(::fstat(fd, &st));
        }
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
        ::close(fd);
    }
}

struct Rounds {
    double ours_ns, base_ns, checked_ns;  // medians
};

// Rounds of the writer and both bare loops, interleaved, so that load from other programs hits
// them alike; the median round of each is compared.
Rounds interleaved_rounds() {
    constexpr int kRounds = 21;
    constexpr int kLines = 2000;
    const std::string ours_name = g_dir + "/round-writer.measure";
    const std::string base_name = g_dir + "/round-bare.measure";
    const std::string checked_name = g_dir + "/round-checked.measure";
    std::vector<double> ours, base, checked;
    using Clock = std::chrono::steady_clock;
    auto per_line = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::nano>(to - from).count() / kLines;
    };
    for (int r = 0; r < kRounds; ++r) {
        const std::string line = format_log_line(GetLocalTime(), kText);
        const auto t0 = Clock::now();
        for (int i = 0; i < kLines; ++i) bare_line(base_name, line, false);
        const auto t1 = Clock::now();
        for (int i = 0; i < kLines; ++i) log_to_file(ours_name, kText);
        const auto t2 = Clock::now();
        for (int i = 0; i < kLines; ++i) bare_line(checked_name, line, true);
        const auto t3 = Clock::now();
        base.push_back(per_line(t0, t1));
        ours.push_back(per_line(t1, t2));
        checked.push_back(per_line(t2, t3));
    }
    return {median(ours), median(base), median(checked)};
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/kelvara-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 2;
    g_dir = tmpl;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const Rounds r = interleaved_rounds();
    std::filesystem::remove_all(g_dir);
    const double ratio = r.ours_ns / r.base_ns;
    const double checked_ratio = r.ours_ns / r.checked_ns;
    // The writer must check the file's type (a FIFO or a device under a file's name is refused),
    // so the loop it is held against makes the same calls; the bare loop is shown for scale.
    std::printf(
        "log_to_file (median of 21 interleaved rounds): %.0f ns/line, "
        "open-fstat-append-write-close: %.0f ns/line, "
        "ratio %.2f (target <= 1.30): %s\n",
        r.ours_ns, r.checked_ns, checked_ratio, checked_ratio <= 1.3 ? "met" : "MISSED");
    std::printf(
        "  bare open-append-write-close without the type check: %.0f ns/line (ratio %.2f)\n",
        r.base_ns, ratio);
    return 0;
}
