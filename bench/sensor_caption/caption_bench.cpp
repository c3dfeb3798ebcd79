// The sensor window's handler time per message with a 1 MiB caption, against the same window fed
// the same records with a short caption, in interleaved rounds. The caption stays the same from
// message to message, as it does between two loads of the settings: what it may cost per message
// is the check that it did not change, one comparison of its bytes, and no conversion or title.
// Target: the 1 MiB caption's extra time per message at most 1.5 times one comparison of two
// 1 MiB captions, measured in the same run. A missed target is reported, not failed.
#include <QApplication>
#include <QMdiArea>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/median.h"
#include "windows/CHILDWIN.h"

namespace {

using Clock = std::chrono::steady_clock;

// Microseconds per message for count messages of sensor to window.
double per_message(TMDIChild* window, TOWSensor& sensor, int count) {
    COPYDATASTRUCT data;
    data.cbData = sizeof(TOWSensor);
    data.lpData = &sensor;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        sensor.temperature = float(20 + i % 7);
        window->Dispatch(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    }
    const double us =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
    QApplication::processEvents();
    return us;
}

TOWSensor record(const std::string& caption) {
    TOWSensor sensor;
    sensor.serial_number = "28-000005B51168-E8";
    sensor.port_name = "COM3";
    sensor.Caption = caption;
    sensor.min_alarm = -20;  // never in alarm: no sound
    sensor.max_alarm = 50;
    sensor.debug_log_output = false;
    return sensor;
}

// Microseconds for one comparison of two equal captions of the given text.
double per_comparison(const std::string& text, int count) {
    const std::string a = text, b = text;
    const auto start = Clock::now();
    int equal = 0;
    for (int i = 0; i < count; ++i) {
        const std::string* volatile left = &a;  // not folded away
        equal += *left == b ? 1 : 0;
    }
    const double us =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
    return equal == count ? us : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QMdiArea area;
    area.resize(1000, 600);
    area.show();
    auto* short_window = new TMDIChild(&area);
    auto* long_window = new TMDIChild(&area);
    TOWSensor short_caption = record("Boiler room");
    TOWSensor long_caption = record(std::string(1 << 20, 'c'));

    constexpr int kRounds = 15;
    constexpr int kMessages = 200;
    per_message(short_window, short_caption, kMessages);  // warm up
    per_message(long_window, long_caption, kMessages);
    std::vector<double> base, ours, compare;
    for (int r = 0; r < kRounds; ++r) {
        base.push_back(per_message(short_window, short_caption, kMessages));
        ours.push_back(per_message(long_window, long_caption, kMessages));
        compare.push_back(per_comparison(long_caption.Caption, kMessages));
    }
    const double us_base = median(base), us_ours = median(ours), us_compare = median(compare);
    const double ratio = (us_ours - us_base) / us_compare;
    std::printf(
        "sensor window handler, median of %d interleaved rounds of %d messages: 1 MiB caption %.2f "
        "us/message, "
        "short caption %.2f us/message (ratio %.2f); one comparison of 1 MiB captions %.2f us; "
        "extra per message / comparison %.2f (target <= 1.5): %s\n",
        kRounds, kMessages, us_ours, us_base, us_ours / us_base, us_compare, ratio,
        ratio <= 1.5 ? "met" : "MISSED");
    return 0;
}
