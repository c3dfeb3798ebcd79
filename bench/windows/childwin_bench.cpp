// Feeds one sensor window 1,000 and then 1,000,000 records, as its port thread would, and
// prints the handler's time per message and the process's resident memory at both sizes.
// Targets: time per message at 1,000,000 at most 1.5 times that at 1,000; memory flat once
// the chart's history is full. A missed target is reported, not failed: shared machines vary.
#include <QApplication>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "bench/support/median.h"
#include "windows/CHILDWIN.h"
#include "windows/widgets/line_chart.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlock = 1000;  // messages between two turns of the event loop
constexpr long kLarge = 1000000;

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4;
}

class Feeder {
public:
    explicit Feeder(TMDIChild* window) : window_(window) {
        sensor_.serial_number = "28-000005B51168-E8";
        sensor_.port_name = "COM3";
        sensor_.Caption = "Bench";
        sensor_.min_gui = -10;
        sensor_.max_gui = 40;
        sensor_.min_alarm = -20;  // never in alarm: no sound, and no trace lines either
        sensor_.max_alarm = 50;
        sensor_.debug_log_output = false;
    }

    // Sends one block of messages; returns the handler's time per message in microseconds.
    // The event loop then runs once, so the window repaints as it would between messages.
    double block() {
        COPYDATASTRUCT data;
        data.cbData = sizeof(TOWSensor);
        data.lpData = &sensor_;
        const auto start = Clock::now();
        for (int i = 0; i < kBlock; ++i, ++sent_) {
            sensor_.temperature = float(15 + 10 * std::sin(double(sent_) / 200));
            window_->Dispatch(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        }
        const double us =
            std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kBlock;
        QApplication::processEvents();
        return us;
    }

    long sent() const { return sent_; }

private:
    TMDIChild* window_;
    TOWSensor sensor_;
    long sent_ = 0;
};

TMDIChild* open_window(QMdiArea& area) {
    auto* window = new TMDIChild(&area);
    window->sub_window()->resize(680, 290);
    QApplication::processEvents();
    return window;
}

// Milliseconds to paint the chart once, the median of a few paints.
double chart_paint_ms(TMDIChild* window) {
    QImage image(window->Chart2->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    for (int i = 0; i < 15; ++i) {
        const auto start = Clock::now();
        window->Chart2->render(&image);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median(ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QMdiArea area;
    area.resize(1000, 600);
    area.show();

    // Warm up fonts, caches and the allocator with a window of its own.
    {
        TMDIChild* warm = open_window(area);
        Feeder feeder(warm);
        for (int i = 0; i < 5; ++i) feeder.block();
        delete warm->sub_window();
    }

    // At 1,000: the first block of a fresh window, the median over five fresh windows.
    std::vector<double> small;
    for (int i = 0; i < 5; ++i) {
        TMDIChild* fresh = open_window(area);
        small.push_back(Feeder(fresh).block());
        delete fresh->sub_window();
    }

    TMDIChild* window = open_window(area);
    Feeder feeder(window);
    feeder.block();
    const long rss_small = resident_kib();
    const double paint_small = chart_paint_ms(window);

    while (feeder.sent() < 10 * long(SeriesData::kCapacity)) feeder.block();
    const long rss_full = resident_kib();

    const auto start = Clock::now();
    std::vector<double> last;
    while (feeder.sent() < kLarge) {
        const double us = feeder.block();
        if (feeder.sent() > kLarge - 5 * kBlock) last.push_back(us);
    }
    const double whole_run = std::chrono::duration<double>(Clock::now() - start).count();
    const long rss_large = resident_kib();
    const double paint_large = chart_paint_ms(window);

    const double us_small = median(small), us_large = median(last);
    const double ratio = us_large / us_small;
    const long growth = rss_large - rss_full;
    const bool time_met = ratio <= 1.5;
    const bool memory_met = growth <= 1024;

    std::printf(
        "sensor window, %ld messages (chart history bound: %zu points per series, held: %zu)\n",
        feeder.sent(), SeriesData::kCapacity, window->Series1->data().count());
    std::printf(
        "  handler time per message  at 1,000: %.2f us   at 1,000,000: %.2f us   ratio %.2f "
        "(target <= 1.5)\n",
        us_small, us_large, ratio);
    std::printf("  chart paint               at 1,000: %.2f ms   at 1,000,000: %.2f ms\n",
                paint_small, paint_large);
    std::printf(
        "  resident memory           at 1,000: %ld KiB   at %ld (bound reached): %ld KiB   at "
        "1,000,000: %ld KiB\n",
        rss_small, 10 * long(SeriesData::kCapacity), rss_full, rss_large);
    std::printf("  memory growth after the bound: %ld KiB (target <= 1024)\n", growth);
    std::printf("  whole run of 1,000,000: %.1f s with the event loop between blocks\n", whole_run);
    std::printf("  time target %s, memory target %s\n", time_met ? "met" : "MISSED",
                memory_met ? "met" : "MISSED");
    return 0;
}
