#include <QMenu>
#include <filesystem>
#include <future>
#include <thread>

#include "main_window_fixture.h"
#include "tests/support/wait.h"
#include "windows/qt_delivery.h"

namespace {

const auto kCom3First = fake_owire::make_device(0x28, 0x05B51168);
const auto kCom3Second = fake_owire::make_device(0x28, 0x05B51169);
const auto kCom5Thermometer = fake_owire::make_device(0x10, 0x0008A1B2);
const auto kCom5Other = fake_owire::make_device(0x01, 0x0000000A);

std::string serial(const fake_owire::Device& d) { return serial_number_text(d.rom.data()); }

class Startup : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        install_qt_message_delivery();
        set_ticking_clock();
    }

    void add(int n, fake_owire::Device device, int16_t raw) {
        device.scratchpad = fake_owire::make_scratchpad(device.rom[0], raw);
        fake_owire::add_device(n, device);
        // Short cycles, tracing on.
        write_file(dir + "/_COM" + std::to_string(n) + ".ini",
                   "[Setting]\r\ncommon_log_output=1\r\ndebug_log_output=1\r\nTimeout=50\r\n");
    }
    void add_database() { write_file(dir + "/kelvara.mdb", ""); }

    // The main window as the program shows it: the start-up runs inside the first showing.
    void show(TMainForm& form) {
        form.resize(800, 600);
        form.show();
    }

    // The windows lie one above the other in creation order, each the area's full width,
    // together its full height.
    static void expect_tiled_horizontally(const TMainForm& form) {
        const QRect room = form.client_area()->viewport()->rect();
        int top = room.top();
        for (QMdiSubWindow* w : windows(form)) {
            EXPECT_EQ(w->geometry().left(), room.left());
            EXPECT_EQ(w->geometry().width(), room.width());
            EXPECT_EQ(w->geometry().top(), top);
            top = w->geometry().bottom() + 1;
        }
        EXPECT_EQ(top, room.bottom() + 1);
    }

    static std::vector<QRect> places(const TMainForm& form) {
        std::vector<QRect> result;
        for (QMdiSubWindow* w : windows(form)) result.push_back(w->geometry());
        return result;
    }

    std::vector<std::string> files_here() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST_F(Startup, WindowsFollowPortsAndRecordsAndThreadsStartInListOrder) {
    add_database();
    add(3, kCom3First, 0x0191);
    add(3, kCom3Second, 0x0150);
    add(5, kCom5Thermometer, 0x0032);
    add(5, kCom5Other, 0);
    TMainForm form;
    show(form);

    EXPECT_TRUE(dialogs.empty());
    ASSERT_NE(WorkDataModule, nullptr);
    EXPECT_TRUE(WorkDataModule->FDConnection.Connected());
    EXPECT_EQ(WorkDataModule->FDConnection.Params.Database, dir + "/kelvara.mdb");

    // Right after the showing, before any hand-over: one window per record, in the order of the
    // ports and their lists, titled with the serial number, its handle in the record.
    const std::vector<std::string> expected = {serial(kCom3First), serial(kCom3Second),
                                               serial(kCom5Thermometer), serial(kCom5Other)};
    EXPECT_EQ(titles(form), expected);
    const QList<QMdiSubWindow*> subs = windows(form);
    {
        std::lock_guard lock(com_ports_mutex);
        ASSERT_EQ(ComPorts.size(), 2u);
        std::size_t i = 0;
        for (TOWComPort* port : ComPorts) {
            EXPECT_FALSE(port->Suspended());
            EXPECT_EQ(port->port_command->Connection, &WorkDataModule->FDConnection);
            for (const TOWSensor& sensor : port->sensors) {
                ASSERT_LT(i, static_cast<std::size_t>(subs.size()));
                auto* child = qobject_cast<TMDIChild*>(subs[static_cast<qsizetype>(i++)]->widget());
                ASSERT_NE(child, nullptr);
                EXPECT_EQ(sensor.hwndGui, child->Handle());
            }
        }
    }
    EXPECT_EQ(lines_in_order({"_COM3.debug", "_COM5.debug"}, "start_thread() [INPUT]"),
              (std::vector<std::string>{"_COM3.debug: void TOWComPort::start_thread() [INPUT]",
                                        "_COM5.debug: void TOWComPort::start_thread() [INPUT]"}));

    // Tiled horizontally inside the first showing.
    expect_tiled_horizontally(form);

    // The port threads' sends are handled on the GUI thread: each window takes its record's title.
    EXPECT_TRUE(wait_until(
        [&] {
            for (QMdiSubWindow* w : windows(form)) {
                if (w->windowTitle() != QString::fromLatin1(kInitialCaption)) return false;
            }
            return true;
        },
        serve_windows));
}

TEST_F(Startup, TheFirstResizeAfterTheShowingTilesTheWindowsAgainOnce) {
    add_database();
    add(3, kCom3First, 0x0191);
    add(3, kCom3Second, 0x0150);
    add(5, kCom5Thermometer, 0x0032);
    TMainForm form;
    show(form);
    settle();
    const int shown_height = form.client_area()->viewport()->height();

    // The window manager gives the window its final, smaller size.
    form.resize(800, 450);
    settle();
    ASSERT_LT(form.client_area()->viewport()->height(), shown_height);
    ASSERT_EQ(windows(form).size(), 3);
    expect_tiled_horizontally(form);

    // Later resizes leave the windows where they are.
    const std::vector<QRect> tiled = places(form);
    form.resize(800, 350);
    settle();
    EXPECT_EQ(places(form), tiled);
}

TEST_F(Startup, NoTilingAgainOnceAWindowCommandOrTheUserHasPlacedTheWindows) {
    struct Case {
        const char* what;
        std::function<void(TMainForm&)> act;
    };
    const Case cases[] = {
        {"Cascade",
         [](TMainForm& f) { f.findChild<QAction*>(QStringLiteral("WindowCascade1"))->trigger(); }},
        {"Tile Horizontally",
         [](TMainForm& f) {
             f.findChild<QAction*>(QStringLiteral("WindowTileHorizontal1"))->trigger();
         }},
        {"a window moved", [](TMainForm& f) { windows(f)[1]->move(40, 30); }},
        {"a window resized", [](TMainForm& f) { windows(f)[0]->resize(300, 120); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        add_database();
        add(3, kCom3First, 0x0191);
        add(3, kCom3Second, 0x0150);
        TMainForm form;
        show(form);
        settle();
        c.act(form);
        const std::vector<QRect> placed = places(form);
        form.resize(800, 450);
        settle();
        EXPECT_EQ(places(form), placed);
    }
}

TEST_F(Startup, DialogsForAMissingDatabaseAndForNoSensors) {
    const Dialog database{"Error while connecting. Error open database...", QMessageBox::Ok};
    const Dialog sensors{"Sensors not found. Exit...", QMessageBox::Abort};
    struct Case {
        bool database;
        bool sensors;
        std::vector<Dialog> dialogs;
    };
    const Case cases[] = {
        {false, true, {database}},
        {true, false, {sensors}},
        {false, false, {database, sensors}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.database) + std::to_string(c.sensors));
        TearDown();
        SetUp();
        if (c.database) add_database();
        if (c.sensors) {
            add(4, kCom3First, 0x0191);
        } else {
            fake_owire::add_device(6, kCom5Other);  // an adapter with no thermometer
        }
        const std::vector<std::string> before = files_here();
        TMainForm form;
        int closed = 0;
        QObject::connect(&form, &TMainForm::closed, [&] { ++closed; });
        show(form);
        EXPECT_EQ(dialogs, c.dialogs);
        EXPECT_EQ(WorkDataModule != nullptr, c.database);
        settle();
        EXPECT_EQ(closed, c.sensors ? 0 : 1);
        EXPECT_EQ(form.isVisible(), c.sensors);
        EXPECT_EQ(windows(form).size(), c.sensors ? 1 : 0);
        if (c.sensors) {
            // Without a database the monitor runs on; its port has no connection.
            std::lock_guard lock(com_ports_mutex);
            ASSERT_EQ(ComPorts.size(), 1u);
            EXPECT_EQ(ComPorts[0]->port_command->Connection, nullptr);
            EXPECT_FALSE(ComPorts[0]->Suspended());
        } else {
            EXPECT_EQ(files_here(), before);  // no settings file, no trace
            EXPECT_FALSE(
                form.findChild<QAction*>(QStringLiteral("WindowTileHorizontal1"))->isEnabled());
        }
    }
}

TEST_F(Startup, ASettingsWriteThatFailsEndsTheLoadsButNotTheStartUp) {
    add_database();
    fake_owire::add_device(3, kCom3First);
    add(5, kCom5Thermometer, 0x0032);
    std::filesystem::create_directory(dir + "/_COM3.ini");  // cannot be written as a file
    TMainForm form;
    show(form);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(windows(form).size(), 2);
    std::lock_guard lock(com_ports_mutex);
    ASSERT_EQ(ComPorts.size(), 2u);
    EXPECT_EQ(ComPorts[1]->Timeout, 750);  // COM5's settings were never loaded
    EXPECT_FALSE(file_exists(dir + "/" + serial(kCom5Thermometer) + ".ini"));
    for (TOWComPort* port : ComPorts) EXPECT_FALSE(port->Suspended());
}

TEST_F(Startup, EndMonitoringLeavesNoPortThreadWaitingOrWriting) {
    add_database();
    add(3, kCom3First, 0x0191);
    add(5, kCom5Thermometer, 0x0032);
    TMainForm form;
    show(form);
    // The event loop never runs: both ports end up waiting in a hand-over.
    const std::string waiting = "[if ( ows.hwndGui != NULL)]";
    ASSERT_TRUE(wait_until([&] {
        return !lines_in_order({"_COM3.debug"}, waiting).empty() &&
               !lines_in_order({"_COM5.debug"}, waiting).empty();
    }));

    const std::size_t com3_lines = read_texts("_COM3.debug").size();
    const std::size_t com5_lines = read_texts("_COM5.debug").size();
    const std::string measured = read_file("sensors.measure");

    EXPECT_TRUE(end_monitoring());
    EXPECT_EQ(TThread::running_count(), 0);
    EXPECT_TRUE(ComPorts.empty());
    // Each thread finishes the hand-over it was waiting in and begins no further step.
    for (const auto& [trace, before] :
         {std::pair{"_COM3.debug", com3_lines}, std::pair{"_COM5.debug", com5_lines}}) {
        const std::vector<std::string> texts = read_texts(trace);
        ASSERT_GE(texts.size(), before);
        EXPECT_EQ(
            std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(before),
                                     texts.end()),
            (std::vector<std::string>{
                "void  TOWComPort::sendmessage_sensor_to_mdichildform(TOWSensor &ows) [OUTPUT]",
                "void __fastcall TOWComPort::GuiInterfaceUpdate() [OUTPUT]",
                "void __fastcall TOWComPort::Execute(), if ( PreparationOfComPort() )[OUTPUT]"}))
            << trace;
        EXPECT_TRUE(lines_in_order({trace}, "close_thread").empty());
    }
    EXPECT_EQ(read_file("sensors.measure"), measured);
    ASSERT_FALSE(measured.empty());
    EXPECT_EQ(measured.substr(measured.size() - 2), "\r\n");

    // The abandoned hand-overs never reach the windows.
    settle();
    EXPECT_EQ(titles(form),
              (std::vector<std::string>{serial(kCom3First), serial(kCom5Thermometer)}));
}

TEST_F(Startup, EndMonitoringFreesPortsWhoseThreadNeverStarted) {
    add(3, kCom3First, 0x0191);
    TFDConnection* none = nullptr;
    ASSERT_EQ(SearchComPorts(none), 1);
    EXPECT_TRUE(end_monitoring());
    EXPECT_TRUE(ComPorts.empty());
    EXPECT_EQ(TThread::running_count(), 0);
    EXPECT_TRUE(lines_in_order({"_COM3.debug"}, "Execute()").empty());
}

TEST_F(Startup, HandOverRunsOnTheGuiThread) {
    std::thread::id handler_thread;
    const HWND hwnd = register_window_handler([&](UINT, WPARAM, LPARAM) {
        handler_thread = std::this_thread::get_id();
        return LRESULT{42};
    });
    auto sent =
        std::async(std::launch::async, [hwnd] { return SendMessageW(hwnd, WM_COPYDATA, 0, 0); });
    ASSERT_TRUE(wait_until(
        [&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        serve_windows));
    EXPECT_EQ(sent.get(), 42);
    EXPECT_EQ(handler_thread, std::this_thread::get_id());

    // A send on the GUI thread itself runs at once instead of waiting for itself.
    handler_thread = {};
    EXPECT_EQ(SendMessageW(hwnd, WM_COPYDATA, 0, 0), 42);
    EXPECT_EQ(handler_thread, std::this_thread::get_id());
    unregister_window_handler(hwnd);
}

TEST_F(Startup, AnErrorLeavingAHandOverIsReportedAndItsSenderReleased) {
    const HWND hwnd = register_window_handler([](UINT, WPARAM, LPARAM) -> LRESULT { throw 7; });
    auto sent =
        std::async(std::launch::async, [hwnd] { return SendMessageW(hwnd, WM_COPYDATA, 0, 0); });
    ASSERT_TRUE(wait_until(
        [&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        serve_windows));
    EXPECT_EQ(sent.get(), 0);
    EXPECT_EQ(dialogs, (std::vector<Dialog>{{"Unexpected error.", QMessageBox::Ok}}));
    unregister_window_handler(hwnd);
}
