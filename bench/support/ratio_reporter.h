// Runs the registered benchmarks and keeps each one's mean time per iteration, so a benchmark
// program can print ratios against its baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.iterations > 0) {
                ns_per_iteration[run.benchmark_name()] =
                    run.GetAdjustedRealTime() * (run.time_unit == benchmark::kNanosecond    ? 1.0
                                                 : run.time_unit == benchmark::kMicrosecond ? 1e3
                                                 : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                                            : 1e9);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ns_per_iteration;
};
