#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "engine/datamodule.h"
#include "engine/owcomport.h"
#include "platform/database.h"
#include "platform/format_settings.h"
#include "platform/messages.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/receiver_thread.h"
#include "tests/support/sqlite_peek.h"
#include "tests/support/test_clock.h"
#include "tests/support/wait.h"

namespace {

const std::string kExecuteIn = "void __fastcall TOWComPort::Execute() [INPUT]";
const std::string kExecuteOut = "void __fastcall TOWComPort::Execute() [OUTPUT]";
const std::string kPrepIn = "TOWComPort::PreparationOfComPort() [INPUT]";
const std::string kPrepTrue = "TOWComPort::PreparationOfComPort() [OUTPUT] [TRUE]";
const std::string kPrepFalse = "TOWComPort::PreparationOfComPort() [OUTPUT] [FALSE]";
const std::string kCycleIn =
    "void __fastcall TOWComPort::Execute(), if ( PreparationOfComPort() )[INPUT]";
const std::string kCycleOut =
    "void __fastcall TOWComPort::Execute(), if ( PreparationOfComPort() )[OUTPUT]";
const std::string kUpdateIn = "TOWComPort::UpdateSensors() [INPUT]";
const std::string kUpdateOut = "TOWComPort::UpdateSensors() [OUTPUT]";
const std::string kGuiIn = "void __fastcall TOWComPort::GuiInterfaceUpdate() [INPUT]";
const std::string kGuiOut = "void __fastcall TOWComPort::GuiInterfaceUpdate() [OUTPUT]";
const std::string kSendIn =
    "void  TOWComPort::sendmessage_sensor_to_mdichildform(TOWSensor &ows) [INPUT]";
const std::string kSendIf =
    "void  TOWComPort::sendmessage_sensor_to_mdichildform(TOWSensor &ows) [if ( ows.hwndGui != "
    "NULL)]";
const std::string kSendOut =
    "void  TOWComPort::sendmessage_sensor_to_mdichildform(TOWSensor &ows) [OUTPUT]";

// What a window saw of one hand-over.
struct Delivery {
    HWND hwnd;
    WPARAM wParam;
    std::uintptr_t dwData;
    std::uint32_t cbData;
    const void* lpData;
    std::string serial_number;
    float temperature;
    std::thread::id thread;
};

std::size_t ports_left() {
    std::lock_guard lock(com_ports_mutex);
    return ComPorts.size();
}

// The port's own lines, without those of start_thread and close_thread (main thread, any order).
std::vector<std::string> cycle_trace(const std::string& file) {
    auto lines = read_texts(file);
    std::erase_if(lines, [](const std::string& l) {
        return l.starts_with("void TOWComPort::start_thread()") ||
               l.starts_with("void TOWComPort::close_thread()");
    });
    return lines;
}

// "[2024-03-03 01:00:07.000]\t..." gives "2024-03-03 01:00:07", one per line.
std::vector<std::string> stamps(const std::string& file) {
    std::vector<std::string> out;
    for (const TraceLine& line : read_lines(file)) out.push_back(line.stamp.substr(0, 19));
    return out;
}

}  // namespace

class Cycle : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        receiver = std::make_unique<ReceiverThread>();
    }
    void TearDown() override {
        EngineFixture::TearDown();
        receiver.reset();
    }

    // The port scan over the double; its enumeration trace is removed.
    std::vector<TOWComPort*> scan() {
        SearchComPorts(&connection);
        std::lock_guard lock(com_ports_mutex);
        for (auto* p : ComPorts) std::filesystem::remove("_" + p->port_name + ".debug");
        return ComPorts;
    }

    // The exit command: every port is asked to stop; then the bounded wait for the threads.
    static bool stop_all() {
        {
            std::lock_guard lock(com_ports_mutex);
            for (auto* p : ComPorts) {
                if (!p->Suspended()) p->close_thread();
            }
        }
        return TThread::wait_for_all(kStopWaitMs);
    }

    // Runs exactly one cycle of a started port: the stop is asked for while its conversion starts.
    void run_one_cycle(TOWComPort* port) {
        auto converted = std::make_shared<std::promise<void>>();
        auto stopped = std::make_shared<std::promise<void>>();
        auto stopped_future = stopped->get_future().share();
        const std::string convert = "OW_ConvertT(" + std::to_string(port->port_number) + ")";
        auto first = std::make_shared<std::atomic<bool>>(true);
        fake_owire::set_on_call([=](const std::string& call) {
            if (call != convert || !first->exchange(false)) return;
            converted->set_value();
            stopped_future.wait();
        });
        start(port);
        converted->get_future().wait();
        {
            std::lock_guard lock(com_ports_mutex);
            port->close_thread();
        }
        stopped->set_value();
        ASSERT_TRUE(TThread::wait_for_all(kStopWaitMs));
    }

    // A window whose handler records what it received.
    HWND open_window() {
        return register_window_handler([this](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
            EXPECT_EQ(msg, WM_COPYDATA);
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            const auto* record = static_cast<const TOWSensor*>(cds->lpData);
            std::lock_guard<std::mutex> lock(mutex);
            deliveries.push_back({reinterpret_cast<HWND>(wParam), wParam, cds->dwData, cds->cbData,
                                  cds->lpData, record->serial_number, record->temperature,
                                  std::this_thread::get_id()});
            return 1;
        });
    }

    TFDConnection connection;
    std::unique_ptr<ReceiverThread> receiver;
    std::mutex mutex;
    std::vector<Delivery> deliveries;
};

TEST_F(Cycle, StopDuringTheWaitEndsTheThreadAfterThatWholeCycle) {
    fake_owire::add_device(3, fake_owire::make_device(0x28, 0xA));
    fake_owire::add_device(3, fake_owire::make_device(0x28, 0xB));
    auto ports = scan();
    ASSERT_EQ(ports.size(), 1u);
    TOWComPort* port = ports[0];
    port->Timeout = 300;
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> stop_seen_by_window{false};
    port->sensors[0].hwndGui = register_window_handler([&](UINT, WPARAM, LPARAM) -> LRESULT {
        // Holds the hand-over until the stop has been asked for, so that one cycle is all.
        wait_until([&] { return stop_requested.load(); });
        stop_seen_by_window = stop_requested.load();
        return 1;
    });

    start(port);
    ASSERT_TRUE(wait_until([&] {
        const auto lines = read_texts("_COM3.debug");
        return std::find(lines.begin(), lines.end(), kCycleIn) != lines.end();
    }));
    {
        std::lock_guard lock(com_ports_mutex);
        port->close_thread();  // the port thread is now in its wait of 300 ms
    }
    stop_requested = true;
    ASSERT_TRUE(TThread::wait_for_all(kStopWaitMs));

    EXPECT_TRUE(stop_seen_by_window);
    EXPECT_EQ(ports_left(), 0u);  // it freed itself and left the list
    EXPECT_EQ(cycle_trace("_COM3.debug"),
              (std::vector<std::string>{kExecuteIn, kPrepIn, kPrepTrue, kCycleIn, kUpdateIn,
                                        kUpdateOut, kGuiIn, kSendIn, kSendIf, kSendOut, kSendIn,
                                        kSendOut, kGuiOut, kCycleOut, kExecuteOut}));
    const auto all = read_texts("_COM3.debug");
    EXPECT_EQ(all.back(), kExecuteOut);
    EXPECT_EQ(std::count(all.begin(), all.end(), "void TOWComPort::close_thread() [OUTPUT]"), 1);
    const auto calls = fake_owire::calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "OW_SkipROM(3)"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "OW_ConvertT(3)"), 1);
}

TEST_F(Cycle, HandOverReachesOnlyOpenWindowsWithTheRecordInPlace) {
    for (uint64_t serial : {0xA, 0xB, 0xC}) {
        auto device = fake_owire::make_device(0x28, serial);
        device.scratchpad = fake_owire::make_scratchpad(0x28, 369);  // 23.0625
        fake_owire::add_device(3, device);
    }
    TOWComPort* port = scan().at(0);
    port->Timeout = 0;
    TOWSensor& a = port->sensors[0];
    TOWSensor& c = port->sensors[2];
    a.hwndGui = open_window();
    c.hwndGui = open_window();
    unregister_window_handler(c.hwndGui);  // the user closed C's window; its handle stays
    const void* a_address = &a;
    const HWND a_window = a.hwndGui;
    const std::string a_serial = a.serial_number;

    run_one_cycle(port);

    ASSERT_EQ(deliveries.size(), 1u);
    const Delivery& d = deliveries[0];
    EXPECT_EQ(d.hwnd, a_window);
    EXPECT_EQ(d.dwData, 0u);
    EXPECT_EQ(d.cbData, sizeof(TOWSensor));
    EXPECT_EQ(d.lpData, a_address);
    EXPECT_EQ(d.serial_number, a_serial);
    EXPECT_EQ(d.temperature, 23.0625f);  // this cycle's read-out
    EXPECT_EQ(d.thread, receiver->id());
    EXPECT_EQ(
        cycle_trace("_COM3.debug"),
        (std::vector<std::string>{kExecuteIn, kPrepIn, kPrepTrue, kCycleIn, kUpdateIn, kUpdateOut,
                                  kGuiIn, kSendIn, kSendIf, kSendOut, kSendIn, kSendOut, kSendIn,
                                  kSendIf, kSendOut, kGuiOut, kCycleOut, kExecuteOut}));
}

TEST_F(Cycle, PortWithAnEmptyListStillCycles) {
    fake_owire::port(5).present = true;
    auto* port = new TOWComPort(true, "COM5", 5, 105);
    port->Timeout = -1;  // waits 0
    {
        std::lock_guard lock(com_ports_mutex);
        ComPorts.push_back(port);
    }
    run_one_cycle(port);
    EXPECT_EQ(cycle_trace("_COM5.debug"),
              (std::vector<std::string>{kExecuteIn, kPrepIn, kPrepTrue, kCycleIn, kUpdateIn,
                                        kUpdateOut, kGuiIn, kGuiOut, kCycleOut, kExecuteOut}));
    EXPECT_FALSE(file_exists("sensors.measure"));
}

// A port whose adapter does not answer retries the conversion start after a wait, so its trace
// file grows by a few lines a second instead of flooding the disk.
TEST_F(Cycle, FailingPortRetriesSlowlyAndStillStops) {
    for (const bool skip_fails : {true, false}) {
        SCOPED_TRACE(skip_fails ? "skip fails" : "convert fails");
        fake_owire::reset();
        std::filesystem::remove("_COM3.debug");
        fake_owire::add_device(3, fake_owire::make_device(0x28, 0xA));
        TOWComPort* port = scan().at(0);
        port->Timeout = 0;
        port->sensors[0].hwndGui = open_window();
        fake_owire::port(3).skip_ok = !skip_fails;
        fake_owire::port(3).convert_ok = skip_fails;

        start(port);
        ASSERT_TRUE(wait_until([] { return file_exists("_COM3.debug"); }));
        const auto t0 = std::chrono::steady_clock::now();
        const auto n0 = read_texts("_COM3.debug").size();
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        const auto n1 = read_texts("_COM3.debug").size();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - t0;
        const double per_second = static_cast<double>(n1 - n0) / elapsed.count();
        EXPECT_LT(per_second, 25.0);
        EXPECT_GT(n1, n0);  // it does keep trying

        ASSERT_TRUE(stop_all());
        const auto trace = cycle_trace("_COM3.debug");
        ASSERT_GE(trace.size(), 4u);
        EXPECT_EQ(trace.front(), kExecuteIn);
        EXPECT_EQ(trace.back(), kExecuteOut);
        for (std::size_t i = 1; i + 1 < trace.size(); i += 2) {
            EXPECT_EQ(trace[i], kPrepIn);
            EXPECT_EQ(trace[i + 1], kPrepFalse);
        }
        const auto calls = fake_owire::calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "OW_ConvertT(3)") == 0, skip_fails);
        EXPECT_TRUE(deliveries.empty());
        EXPECT_FALSE(file_exists("sensors.measure"));
    }
}

// A port object frees itself when its thread ends and leaves ComPorts under com_ports_mutex, so the
// exit command, walking the list under that lock, never reaches a freed port (ASan checks it).
TEST_F(Cycle, PortThatEndedIsGoneFromTheListAndTheExitSkipsIt) {
    fake_owire::add_device(3, fake_owire::make_device(0x28, 0xA));
    fake_owire::add_device(4, fake_owire::make_device(0x28, 0xB));
    auto ports = scan();
    ASSERT_EQ(ports.size(), 2u);
    for (auto* p : ports) p->Timeout = 0;
    TOWComPort* survivor = ports[0];
    // An exception escaping port 4's cycle ends its thread.
    fake_owire::set_on_call([](const std::string& call) {
        if (call == "OW_ConvertT(4)") throw std::runtime_error("bus fault");
    });
    for (auto* p : ports) start(p);
    ASSERT_TRUE(wait_until([] { return ports_left() == 1; }));
    {
        std::lock_guard lock(com_ports_mutex);
        ASSERT_EQ(ComPorts, std::vector<TOWComPort*>{survivor});
    }
    EXPECT_TRUE(stop_all());
    EXPECT_EQ(ports_left(), 0u);
    EXPECT_EQ(cycle_trace("_COM3.debug").back(), kExecuteOut);
    EXPECT_NE(cycle_trace("_COM4.debug").back(), kExecuteOut);  // ended by the exception

    // A thread that ends at once after the stop request frees itself while close_thread still
    // reads the port's fields for its closing line: the lock keeps the object alive until then
    // (without it, ThreadSanitizer reports the free against that read in every run).
    fake_owire::port(7).present = true;
    for (int i = 0; i < 200; ++i) {
        auto* p = new TOWComPort(true, "COM7", 7, 107);
        p->Timeout = 0;
        p->debug_log_output = false;  // nothing slows the thread down on its way out
        {
            std::lock_guard lock(com_ports_mutex);
            ComPorts.push_back(p);
        }
        fake_owire::set_on_call([p](const std::string& call) {
            if (call == "OW_ConvertT(7)") {
                while (!p->Terminated()) std::this_thread::yield();
            }
        });
        start(p);
        ASSERT_TRUE(stop_all());
        ASSERT_EQ(ports_left(), 0u);
    }
}

// The program's end, however it comes: a port thread held in a hand-over is released, finishes
// that step and begins no other; a port whose thread never ran is freed; nothing is left running.
TEST_F(Cycle, EndMonitoringReleasesHandOversAndFreesPortsNeverStarted) {
    fake_owire::add_device(3, fake_owire::make_device(0x28, 0xA));
    fake_owire::add_device(4, fake_owire::make_device(0x28, 0xB));
    auto ports = scan();
    ASSERT_EQ(ports.size(), 2u);
    TOWComPort* running = ports[0];
    running->Timeout = 0;
    running->sensors[0].hwndGui = open_window();
    receiver->hold(true);  // the windows' thread is busy: the hand-over waits
    start(running);
    receiver->wait_for_posted(1);

    EXPECT_TRUE(end_monitoring(kStopWaitMs));
    EXPECT_EQ(ports_left(), 0u);
    EXPECT_EQ(TThread::running_count(), 0);
    EXPECT_TRUE(deliveries.empty());  // the abandoned hand-over never reaches its window
    EXPECT_EQ(
        cycle_trace("_COM3.debug"),
        (std::vector<std::string>{kExecuteIn, kPrepIn, kPrepTrue, kCycleIn, kUpdateIn, kUpdateOut,
                                  kGuiIn, kSendIn, kSendIf, kSendOut, kGuiOut, kCycleOut}));
    EXPECT_FALSE(file_exists("_COM4.debug"));  // its thread never ran
}

TEST_F(Cycle, OneCycleWritesEveryOutputInItsOrderThenHandsOver) {
    FormatSettings.ShortDateFormat = "%Y-%m-%d";  // stamps that sort as the rows' date-times do
    FormatSettings.LongTimeFormat = "%H:%M:%S";
    // A second per reading: every line and row carries a stamp of its own, in the order made.
    set_test_clock(SYSTEMTIME{2024, 3, 3, 1, 0, 0, 0}, 1000);
    TmyDataModule module;
    write_file(dir + "/kelvara.mdb", "");
    module.FDConnection.Params.Database = dir + "/kelvara.mdb";
    module.FDConnection.SetConnected(true);

    auto a = fake_owire::make_device(0x28, 0xA);
    auto b = fake_owire::make_device(0x10, 0xB);
    a.scratchpad = fake_owire::make_scratchpad(0x28, 369);  // 23.0625
    b.scratchpad = fake_owire::make_scratchpad(0x10, -11);  // -5.5
    fake_owire::add_device(3, a);
    fake_owire::add_device(3, b);
    SearchComPorts(&module.FDConnection);
    TOWComPort* port = ComPorts.at(0);
    port->create_sensors_tables();
    port->Timeout = 0;
    const std::string sn_a = port->sensors[0].serial_number;
    const std::string sn_b = port->sensors[1].serial_number;

    std::vector<std::pair<std::string, std::string>> events;  // stamp, what
    std::mutex events_mutex;
    for (auto& sensor : port->sensors) {
        const std::string what =
            (&sensor == &port->sensors[0] ? "A" : "B") + std::string(" window");
        sensor.hwndGui = register_window_handler([&, what](UINT, WPARAM, LPARAM) -> LRESULT {
            std::lock_guard<std::mutex> lock(events_mutex);
            events.emplace_back(DateTimeToStr(GetLocalTime()), what);
            return 1;
        });
    }
    run_one_cycle(port);

    EXPECT_EQ(read_texts(sn_a + ".measure"), std::vector<std::string>{"[23.0625]"});
    EXPECT_EQ(read_texts(sn_b + ".measure"), std::vector<std::string>{"[-5.5000]"});
    EXPECT_EQ(read_texts("sensors.measure"),
              (std::vector<std::string>{"[" + sn_a + "]\t[23.0625]", "[" + sn_b + "]\t[-5.5000]"}));
    for (const auto& stamp : stamps(sn_a + ".measure")) events.emplace_back(stamp, "A line");
    for (const auto& stamp : stamps(sn_b + ".measure")) events.emplace_back(stamp, "B line");
    const auto common = stamps("sensors.measure");
    ASSERT_EQ(common.size(), 2u);
    events.emplace_back(common[0], "A common line");
    events.emplace_back(common[1], "B common line");

    SqlitePeek db(dir + "/kelvara.mdb");
    EXPECT_EQ(db.rows("SELECT VALUE FROM [" + sn_a + "]"), std::vector<std::string>{"23.06"});
    EXPECT_EQ(db.rows("SELECT VALUE FROM [" + sn_b + "]"), std::vector<std::string>{"-5.5"});
    for (const auto& stamp : db.rows("SELECT DATETIME FROM [" + sn_a + "]"))
        events.emplace_back(stamp, "A row");
    for (const auto& stamp : db.rows("SELECT DATETIME FROM [" + sn_b + "]"))
        events.emplace_back(stamp, "B row");
    for (const auto& row : db.rows("SELECT DATETIME, SN FROM SENSORS")) {
        const auto bar = row.find('|');
        const std::string sn = row.substr(bar + 1);
        events.emplace_back(row.substr(0, bar),
                            (sn.starts_with(sn_a) ? "A" : "B") + std::string(" SENSORS row"));
    }

    std::sort(events.begin(), events.end());
    std::vector<std::string> order;
    for (const auto& e : events) order.push_back(e.second);
    EXPECT_EQ(order, (std::vector<std::string>{"A line", "B line", "A common line", "B common line",
                                               "A row", "B row", "A SENSORS row", "B SENSORS row",
                                               "A window", "B window"}));
}

// Several ports at once on the one connection, the common measurement file and the double:
// nothing is lost or torn, and ThreadSanitizer sees no race (the windows' handling included).
TEST_F(Cycle, PortsRunTogetherWithoutLossOrTear) {
    TmyDataModule module;
    write_file(dir + "/kelvara.mdb", "");
    module.FDConnection.Params.Database = dir + "/kelvara.mdb";
    module.FDConnection.SetConnected(true);
    for (int32_t n : {2, 5, 9}) {
        for (uint64_t k = 0; k < 2; ++k) {
            auto device = fake_owire::make_device(0x28, static_cast<uint64_t>(n) * 16 + k);
            device.scratchpad =
                fake_owire::make_scratchpad(0x28, static_cast<int16_t>(300 + 100 * k));
            fake_owire::add_device(n, device);
        }
    }
    auto ports = scan();
    for (auto* p : ports) p->Timeout = 0;
    ASSERT_EQ(ports.size(), 3u);
    std::vector<std::string> serials;
    std::atomic<int> handed_over{0};
    for (auto* p : ports) {
        p->port_command->Connection = &module.FDConnection;
        p->create_sensors_tables();
        for (auto& sensor : p->sensors) {
            serials.push_back(sensor.serial_number);
            sensor.hwndGui = register_window_handler([&](UINT, WPARAM, LPARAM lParam) -> LRESULT {
                // What a sensor window does with the record while the port thread waits.
                auto* record =
                    static_cast<TOWSensor*>(reinterpret_cast<COPYDATASTRUCT*>(lParam)->lpData);
                record->check_max_alarm();
                record->check_min_alarm();
                record->check_alarms();
                ++handed_over;
                return 1;
            });
        }
    }
    for (auto* p : ports) start(p);
    ASSERT_TRUE(wait_until([&] { return handed_over >= 60; }));
    ASSERT_TRUE(stop_all());

    SqlitePeek db(dir + "/kelvara.mdb");
    std::size_t own_lines = 0;
    for (const auto& sn : serials) {
        const auto lines = read_texts(sn + ".measure");
        own_lines += lines.size();
        EXPECT_EQ(db.value("SELECT count(*) FROM [" + sn + "]"), std::to_string(lines.size()))
            << sn;
        EXPECT_EQ(db.value("SELECT count(*) FROM SENSORS WHERE SN = '" + sn + "'"),
                  std::to_string(lines.size()))
            << sn;
    }
    const auto common = read_texts("sensors.measure");
    EXPECT_EQ(common.size(), own_lines);
    for (const auto& line : common) {
        const bool whole = line.size() == 30 && line[0] == '[' && line[19] == ']' &&
                           line[20] == '\t' &&
                           (line.substr(21) == "[18.7500]" || line.substr(21) == "[25.0000]");
        EXPECT_TRUE(whole) << line;
    }
    const std::set<std::string> known = {kExecuteIn,
                                         kExecuteOut,
                                         kPrepIn,
                                         kPrepTrue,
                                         kCycleIn,
                                         kCycleOut,
                                         kUpdateIn,
                                         kUpdateOut,
                                         kGuiIn,
                                         kGuiOut,
                                         kSendIn,
                                         kSendIf,
                                         kSendOut,
                                         "void TOWComPort::start_thread() [INPUT]",
                                         "void TOWComPort::start_thread() [OUTPUT]",
                                         "void TOWComPort::close_thread() [INPUT]",
                                         "void TOWComPort::close_thread() [OUTPUT]"};
    for (const char* name : {"_COM2.debug", "_COM5.debug", "_COM9.debug"}) {
        for (const auto& line : read_texts(name))
            EXPECT_TRUE(known.count(line)) << name << ": " << line;
    }
}

// The program ends while the port waits out its Timeout (here the longest there is): the thread
// stops there, reads no conversion it did not wait for and writes nothing more, whether File >
// Exit asked it to stop first or the window was closed some other way.
TEST_F(Cycle, ProgramEndDuringTheWaitStopsTheThreadThere) {
    for (const bool asked_to_stop : {true, false}) {
        SCOPED_TRACE(asked_to_stop ? "after close_thread" : "without close_thread");
        TThread::reset_program_end_for_testing();
        fake_owire::reset();
        std::filesystem::remove("_COM3.debug");
        fake_owire::add_device(3, fake_owire::make_device(0x28, 0xA));
        fake_owire::add_device(3, fake_owire::make_device(0x28, 0xB));
        TOWComPort* port = scan().at(0);
        port->Timeout = 2147483647;
        for (auto& sensor : port->sensors) sensor.hwndGui = open_window();
        fake_owire::clear_calls();

        start(port);
        ASSERT_TRUE(wait_until([] {
            const auto lines = read_texts("_COM3.debug");
            return std::find(lines.begin(), lines.end(), kCycleIn) != lines.end();
        }));
        if (asked_to_stop) {
            std::lock_guard lock(com_ports_mutex);
            port->close_thread();
        }
        TThread::end_program();
        ASSERT_TRUE(TThread::wait_for_all(kStopWaitMs));

        EXPECT_EQ(ports_left(), 0u);  // it freed itself
        EXPECT_EQ(cycle_trace("_COM3.debug"),
                  (std::vector<std::string>{kExecuteIn, kPrepIn, kPrepTrue, kCycleIn}));
        EXPECT_EQ(fake_owire::calls(),
                  (std::vector<std::string>{"OW_SkipROM(3)", "OW_ConvertT(3)"}));
        EXPECT_TRUE(deliveries.empty());
        EXPECT_FALSE(file_exists("sensors.measure"));
    }
}

// The program ends in the middle of a cycle: the step under way (one sensor's read-out, one
// hand-over) is finished, and no further step begins.
TEST_F(Cycle, ProgramEndMidCycleFinishesOnlyTheStepUnderWay) {
    for (const bool in_hand_over : {false, true}) {
        SCOPED_TRACE(in_hand_over ? "during the first hand-over" : "during the first read-out");
        TThread::reset_program_end_for_testing();
        fake_owire::reset();
        deliveries.clear();
        for (const char* name : {"_COM3.debug", "sensors.measure"}) std::filesystem::remove(name);
        fake_owire::add_device(3, fake_owire::make_device(0x28, 0xA));
        fake_owire::add_device(3, fake_owire::make_device(0x28, 0xB));
        TOWComPort* port = scan().at(0);
        port->Timeout = 0;
        // The first window's handler ends the program while it holds the hand-over.
        const HWND ending_window =
            register_window_handler([this](UINT, WPARAM, LPARAM lParam) -> LRESULT {
                const auto* record = static_cast<const TOWSensor*>(
                    reinterpret_cast<COPYDATASTRUCT*>(lParam)->lpData);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    deliveries.push_back({});
                    deliveries.back().serial_number = record->serial_number;
                }
                TThread::end_program();
                return 1;
            });
        port->sensors[0].hwndGui = in_hand_over ? ending_window : open_window();
        port->sensors[1].hwndGui = open_window();
        const std::string first = port->sensors[0].serial_number;
        const std::string second = port->sensors[1].serial_number;
        fake_owire::clear_calls();
        fake_owire::set_on_call([in_hand_over](const std::string& call) {
            if (!in_hand_over && call == "OW_ReadRAM(3)") TThread::end_program();
        });

        start(port);
        ASSERT_TRUE(TThread::wait_for_all(kStopWaitMs));
        fake_owire::set_on_call(nullptr);

        EXPECT_EQ(ports_left(), 0u);
        const auto calls = fake_owire::calls();
        const auto reads = std::count(calls.begin(), calls.end(), "OW_ReadRAM(3)");
        const auto trace = cycle_trace("_COM3.debug");
        if (in_hand_over) {
            // The whole read-out and every output pass ran; the second record is not handed over.
            EXPECT_EQ(reads, 2);
            EXPECT_EQ(read_texts("sensors.measure").size(), 2u);
            ASSERT_EQ(deliveries.size(), 1u);
            EXPECT_EQ(deliveries[0].serial_number, first);
            EXPECT_EQ(std::count(trace.begin(), trace.end(), kSendIn), 1);
        } else {
            // The first read-out ends with its CRC test; the second sensor is never addressed
            // and no line, row or hand-over follows.
            EXPECT_EQ(reads, 1);
            EXPECT_EQ(calls.back(), "OW_GetCRC(8)");
            EXPECT_EQ(
                std::count_if(calls.begin(), calls.end(),
                              [](const std::string& c) { return c.starts_with("OW_SelectROM"); }),
                1);
            EXPECT_FALSE(file_exists("sensors.measure"));
            EXPECT_FALSE(file_exists(first + ".measure"));
            EXPECT_FALSE(file_exists(second + ".measure"));
            EXPECT_TRUE(deliveries.empty());
            EXPECT_EQ(std::count(trace.begin(), trace.end(), kSendIn), 0);
        }
        EXPECT_NE(trace.back(), kExecuteOut);
    }
}
