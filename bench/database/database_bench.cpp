// Rows per second through the command object (statement build, Access adaptation, execute)
// against bare sqlite3_exec of the equivalent SQLite statement on the same kind of file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/ratio_reporter.h"
#include "engine/datamodule.h"
#include "engine/owsensor.h"

namespace {

const char* const kSerial = "28-000005B51168-E8";

// An empty database file in a fresh folder below the working directory; removed with it.
class BenchFile {
public:
    BenchFile() {
        char name[] = "kelvara-bench-XXXXXX";
        if (::mkdtemp(name) == nullptr) std::abort();
        dir_ = std::filesystem::absolute(name).string();
        path = dir_ + "/kelvara.mdb";
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr) std::abort();
        std::fclose(f);
    }
    ~BenchFile() { std::filesystem::remove_all(dir_); }
    std::string path;

private:
    std::string dir_;
};

int64_t count_rows(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM [28-000005B51168-E8]", -1, &stmt, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        n = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
}

bool g_rows_lost = false;

void check_rows(benchmark::State& state, const std::string& path) {
    if (count_rows(path) != state.iterations()) {
        g_rows_lost = true;
        state.SkipWithError("rows were lost");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Command(benchmark::State& state) {
    BenchFile file;
    int64_t rows = 0;
    {
        TmyDataModule module;
        module.FDConnection.Params.Database = file.path;
        module.FDConnection.SetConnected(true);
        TFDCommand command;
        command.Connection = &module.FDConnection;
        TOWSensor sensor;
        sensor.serial_number = kSerial;
        sensor.debug_log_output = false;
        sensor.create_tables(&command);
        for (auto _ : state) {
            sensor.temperature = static_cast<float>(rows++ % 1000) * 0.0625f;
            sensor.insert_into_table(&command);
        }
    }
    check_rows(state, file.path);
}

void BM_SqliteExec(benchmark::State& state) {
    BenchFile file;
    int64_t rows = 0;
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                     "CREATE TABLE \"28-000005B51168-E8\" (\"ID\" INTEGER PRIMARY KEY "
                     "AUTOINCREMENT, \"VALUE\" REAL, \"DATETIME\" DATETIME)",
                     nullptr, nullptr, nullptr);
        char sql[160];
        for (auto _ : state) {
            std::snprintf(sql, sizeof sql,
                          "INSERT INTO \"28-000005B51168-E8\" (\"VALUE\", \"DATETIME\") VALUES "
                          "(%.2f, '2016-02-19 22:05:46')",
                          static_cast<double>(rows++ % 1000) * 0.0625);
            if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
                state.SkipWithError(sqlite3_errmsg(db));
                break;
            }
        }
        sqlite3_close(db);
    }
    check_rows(state, file.path);
}

// Short repetitions, interleaved by the run script, so that the disk's moods hit both alike.
BENCHMARK(BM_Command)->UseRealTime()->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SqliteExec)->UseRealTime()->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);

// The median time per row of a benchmark, in seconds; 0 when it has none (it failed).
double median_seconds(const RatioReporter& reporter, const std::string& name) {
    for (const auto& [run, ns] : reporter.ns_per_iteration) {
        if (run.rfind(name + "/", 0) == 0 && run.ends_with("_median")) return ns / 1e9;
    }
    return 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double command = median_seconds(reporter, "BM_Command");
    const double exec = median_seconds(reporter, "BM_SqliteExec");
    if (g_rows_lost || command <= 0 || exec <= 0) {
        std::printf("database: a benchmark failed, no figures\n");
        return 1;
    }
    const double ratio = command / exec;
    const double rows_per_second = 1.0 / command;
    std::printf("database: TFDCommand %.0f rows/s, bare sqlite3_exec %.0f rows/s\n",
                rows_per_second, 1.0 / exec);
    std::printf("database: time per row %.2f x the baseline (target <= 1.5): %s\n", ratio,
                ratio <= 1.5 ? "met" : "NOT MET");
    std::printf("database: %.0f rows/s (target >= 20000): %s\n", rows_per_second,
                rows_per_second >= 20000 ? "met" : "NOT MET");
    return 0;
}
