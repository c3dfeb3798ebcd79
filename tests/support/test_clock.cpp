#include "tests/support/test_clock.h"

#include <cstdint>
#include <mutex>

namespace {

std::mutex g_mutex;  // readings come from the port threads too
SYSTEMTIME g_start;
int64_t g_step_ms = 0;
int64_t g_readings = 0;

SYSTEMTIME read_test_clock() {
    std::lock_guard<std::mutex> lock(g_mutex);
    SYSTEMTIME now = g_start;
    const int64_t ms =
        ((int64_t{g_start.wHour} * 60 + g_start.wMinute) * 60 + g_start.wSecond) * 1000 +
        g_start.wMilliseconds + g_step_ms * g_readings++;
    now.wHour = static_cast<int>(ms / 3600000);
    now.wMinute = static_cast<int>(ms / 60000 % 60);
    now.wSecond = static_cast<int>(ms / 1000 % 60);
    now.wMilliseconds = static_cast<int>(ms % 1000);
    return now;
}

}  // namespace

void set_test_clock(const SYSTEMTIME& start, int step_ms) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_start = start;
        g_step_ms = step_ms;
        g_readings = 0;
    }
    set_local_time_source(read_test_clock);
}
