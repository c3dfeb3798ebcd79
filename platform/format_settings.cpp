#include "platform/format_settings.h"

#include <langinfo.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <ctime>

TFormatSettings FormatSettings;

namespace {

std::atomic<LocalTimeSource> g_time_source{nullptr};

SYSTEMTIME real_local_time() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&seconds, &tm);
    SYSTEMTIME st;
    st.wYear = tm.tm_year + 1900;
    st.wMonth = tm.tm_mon + 1;
    st.wDay = tm.tm_mday;
    st.wHour = tm.tm_hour;
    st.wMinute = tm.tm_min;
    st.wSecond = tm.tm_sec;
    st.wMilliseconds = static_cast<int>(ms < 0 ? ms + 1000 : ms);
    return st;
}

std::tm to_tm(const SYSTEMTIME& m) {
    std::tm tm{};
    tm.tm_year = m.wYear - 1900;
    tm.tm_mon = m.wMonth - 1;
    tm.tm_mday = m.wDay;
    tm.tm_hour = m.wHour;
    tm.tm_min = m.wMinute;
    tm.tm_sec = m.wSecond;
    tm.tm_isdst = -1;
    // Fill the weekday and day of the year for patterns that show them.
    std::tm copy = tm;
    if (timegm(&copy) != -1) {
        tm.tm_wday = copy.tm_wday;
        tm.tm_yday = copy.tm_yday;
    }
    return tm;
}

}  // namespace

void InitFormatSettingsFromLocale() {
    std::setlocale(LC_ALL, "");
    const char* date = nl_langinfo(D_FMT);
    const char* time = nl_langinfo(T_FMT);
    const char* radix = nl_langinfo(RADIXCHAR);
    if (date != nullptr && *date != '\0') FormatSettings.ShortDateFormat = date;
    if (time != nullptr && *time != '\0') FormatSettings.LongTimeFormat = time;
    if (radix != nullptr && *radix != '\0') FormatSettings.DecimalSeparator = radix[0];
    std::setlocale(LC_NUMERIC, "C");
}

SYSTEMTIME GetLocalTime() {
    LocalTimeSource source = g_time_source.load();
    return source != nullptr ? source() : real_local_time();
}

void SetLocalTimeSource(LocalTimeSource source) { g_time_source.store(source); }

std::string FormatMoment(const std::string& pattern, const SYSTEMTIME& moment) {
    const std::tm tm = to_tm(moment);
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        bool no_pad = false;
        std::size_t j = i + 1;
        if (pattern[j] == '-' && j + 1 < pattern.size()) {
            no_pad = true;
            ++j;
        }
        char spec[3] = {'%', pattern[j], '\0'};
        char buffer[128];
        const std::size_t n = std::strftime(buffer, sizeof buffer, spec, &tm);
        std::string piece(buffer, n);
        if (no_pad) {
            while (piece.size() > 1 && (piece[0] == '0' || piece[0] == ' ')) piece.erase(0, 1);
        }
        out += piece;
        i = j;
    }
    return out;
}

std::string DateTimeToStr(const SYSTEMTIME& moment) {
    std::string text = FormatMoment(FormatSettings.ShortDateFormat, moment);
    if (moment.wHour == 0 && moment.wMinute == 0 && moment.wSecond == 0 &&
        moment.wMilliseconds == 0) {
        return text;
    }
    text += ' ';
    text += FormatMoment(FormatSettings.LongTimeFormat, moment);
    return text;
}

std::string TimeToStr(const SYSTEMTIME& moment) {
    return FormatMoment(FormatSettings.LongTimeFormat, moment);
}
