// Whole measurement cycles of one port with 10 sensors, every output on and Timeout 0, against
// the test double of the bus, with a real database file and a receiver that handles every
// hand-over as a sensor window does (alarm tests included). Reports the process's CPU time per
// sensor and cycle: the port thread, the receiver and the double together.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/owcomport.h"
#include "platform/application.h"
#include "platform/database.h"
#include "platform/messages.h"
#include "platform/sound.h"
#include "tests/support/fake_owire.h"
#include "tests/support/receiver_thread.h"

namespace {

constexpr int kSensors = 10;
constexpr double kReadOutMs = 10.2;  // one read-out on a standard-speed bus
constexpr double kTargetMs = 0.5;

// Stands in for the windows' thread: runs the hand-over tasks of the port thread.
ReceiverThread* g_receiver = nullptr;

double process_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double g_cpu_ms_per_sensor = 0;

void BM_cycle(benchmark::State& state) {
    std::size_t handed_over = g_receiver->posted();
    const double cpu0 = process_cpu_ns();
    for (auto _ : state) {
        handed_over += kSensors;
        g_receiver->wait_for_ran(handed_over);  // one cycle's hand-overs
    }
    const double cpu1 = process_cpu_ns();
    state.SetItemsProcessed(state.iterations() * kSensors);
    g_cpu_ms_per_sensor = (cpu1 - cpu0) / 1e6 / static_cast<double>(state.iterations()) / kSensors;
    state.counters["cpu_ms_per_sensor"] = g_cpu_ms_per_sensor;
}
BENCHMARK(BM_cycle)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/kelvara-bench-cycle-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 2;
    const std::string dir = tmpl;
    std::filesystem::current_path(dir);
    set_exe_name(dir + "/kelvara");
    benchmark::Initialize(&argc, argv);

    for (int i = 0; i < kSensors; ++i) {
        auto device = fake_owire::make_device(0x28, 0x05B51100u + static_cast<unsigned>(i));
        device.scratchpad =
            fake_owire::make_scratchpad(0x28, static_cast<int16_t>(16 * (15 + 2 * i)));
        fake_owire::add_device(3, device);
    }

    TFDConnection connection;
    connection.Params.DriverID = "MSAcc";
    connection.Params.Database = dir + "/kelvara.mdb";
    connection.LoginPrompt = false;
    std::ofstream(connection.Params.Database).close();
    bool rows = true;
    try {
        connection.SetConnected(true);
    } catch (const Exception& e) {
        rows = false;
        std::printf("database not available (%s): rows are not measured\n", e.what());
    }

    SearchComPorts(&connection);
    TOWComPort* port = nullptr;
    {
        std::lock_guard lock(com_ports_mutex);
        if (ComPorts.size() != 1) return 2;
        port = ComPorts[0];
    }
    port->create_sensors_tables();
    port->Timeout = 0;
    set_sound_backend([](const SoundRequest&) {});
    ReceiverThread receiver;
    g_receiver = &receiver;
    for (auto& sensor : port->sensors) {
        sensor.hwndGui = register_window_handler([](UINT, WPARAM, LPARAM lParam) -> LRESULT {
            auto* record =
                static_cast<TOWSensor*>(reinterpret_cast<COPYDATASTRUCT*>(lParam)->lpData);
            benchmark::DoNotOptimize(record->check_max_alarm());
            benchmark::DoNotOptimize(record->check_min_alarm());
            record->check_alarms();
            return 1;
        });
    }
    {
        std::lock_guard lock(com_ports_mutex);
        port->start_thread();
    }

    benchmark::RunSpecifiedBenchmarks();

    const bool ended = end_monitoring(10000);
    connection.SetConnected(false);  // before its folder goes
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);

    std::printf(
        "cycle: %.3f ms engine CPU per sensor and cycle (%d sensors, every output on%s), "
        "%.1f%% of a %.1f ms read-out; target <= %.1f ms: %s\n",
        g_cpu_ms_per_sensor, kSensors, rows ? ", rows in SQLite" : ", NO rows",
        100.0 * g_cpu_ms_per_sensor / kReadOutMs, kReadOutMs, kTargetMs,
        g_cpu_ms_per_sensor <= kTargetMs ? "met" : "MISSED");
    return ended ? 0 : 1;
}
