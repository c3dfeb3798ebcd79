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

#include "windows/CHILDWIN.h"
#include "windows/widgets/line_chart.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlock = 1000;        // messages between two turns of the event loop
constexpr long kLarge = 1000000;

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4;
}

class Feeder {
public:
    explicit Feeder(TMDIChild* window) : FWindow(window) {
        FSensor.serial_number = "28-000005B51168-E8";
        FSensor.port_name = "COM3";
        FSensor.Caption = "Bench";
        FSensor.min_gui = -10;
        FSensor.max_gui = 40;
        FSensor.min_alarm = -20;  // never in alarm: no sound, and no trace lines either
        FSensor.max_alarm = 50;
        FSensor.debug_log_output = false;
    }

    // Sends one block of messages; returns the handler's time per message in microseconds.
    // The event loop then runs once, so the window repaints as it would between messages.
    double Block() {
        COPYDATASTRUCT data;
        data.cbData = sizeof(TOWSensor);
        data.lpData = &FSensor;
        const auto start = Clock::now();
        for (int i = 0; i < kBlock; ++i, ++FSent) {
            FSensor.temperature = float(15 + 10 * std::sin(double(FSent) / 200));
            FWindow->Dispatch(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        }
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kBlock;
        QApplication::processEvents();
        return us;
    }

    long Sent() const { return FSent; }

private:
    TMDIChild* FWindow;
    TOWSensor FSensor;
    long FSent = 0;
};

TMDIChild* OpenWindow(QMdiArea& area) {
    auto* window = new TMDIChild(&area);
    window->SubWindow()->resize(680, 290);
    QApplication::processEvents();
    return window;
}

// Milliseconds to paint the chart once, the median of a few paints.
double ChartPaintMs(TMDIChild* window) {
    QImage image(window->Chart2->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    for (int i = 0; i < 15; ++i) {
        const auto start = Clock::now();
        window->Chart2->render(&image);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::nth_element(ms.begin(), ms.begin() + 7, ms.end());
    return ms[7];
}

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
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
        TMDIChild* warm = OpenWindow(area);
        Feeder feeder(warm);
        for (int i = 0; i < 5; ++i) feeder.Block();
        delete warm->SubWindow();
    }

    // At 1,000: the first block of a fresh window, the median over five fresh windows.
    std::vector<double> small;
    for (int i = 0; i < 5; ++i) {
        TMDIChild* fresh = OpenWindow(area);
        small.push_back(Feeder(fresh).Block());
        delete fresh->SubWindow();
    }

    TMDIChild* window = OpenWindow(area);
    Feeder feeder(window);
    feeder.Block();
    const long rssSmall = ResidentKiB();
    const double paintSmall = ChartPaintMs(window);

    while (feeder.Sent() < 10 * long(TSeriesData::kCapacity)) feeder.Block();
    const long rssFull = ResidentKiB();

    const auto start = Clock::now();
    std::vector<double> last;
    while (feeder.Sent() < kLarge) {
        const double us = feeder.Block();
        if (feeder.Sent() > kLarge - 5 * kBlock) last.push_back(us);
    }
    const double wholeRun = std::chrono::duration<double>(Clock::now() - start).count();
    const long rssLarge = ResidentKiB();
    const double paintLarge = ChartPaintMs(window);

    const double usSmall = Median(small), usLarge = Median(last);
    const double ratio = usLarge / usSmall;
    const long growth = rssLarge - rssFull;
    const bool timeMet = ratio <= 1.5;
    const bool memoryMet = growth <= 1024;

    std::printf("sensor window, %ld messages (chart history bound: %zu points per series, held: %zu)\n",
                feeder.Sent(), TSeriesData::kCapacity, window->Series1->Data().Count());
    std::printf("  handler time per message  at 1,000: %.2f us   at 1,000,000: %.2f us   ratio %.2f (target <= 1.5)\n",
                usSmall, usLarge, ratio);
    std::printf("  chart paint               at 1,000: %.2f ms   at 1,000,000: %.2f ms\n", paintSmall, paintLarge);
    std::printf("  resident memory           at 1,000: %ld KiB   at %ld (bound reached): %ld KiB   at 1,000,000: %ld KiB\n",
                rssSmall, 10 * long(TSeriesData::kCapacity), rssFull, rssLarge);
    std::printf("  memory growth after the bound: %ld KiB (target <= 1024)\n", growth);
    std::printf("  whole run of 1,000,000: %.1f s with the event loop between blocks\n", wholeRun);
    std::printf("  time target %s, memory target %s\n", timeMet ? "met" : "MISSED", memoryMet ? "met" : "MISSED");
    return 0;
}
