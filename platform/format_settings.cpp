#include "platform/format_settings.h"

#include <langinfo.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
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

namespace {

void append_number(std::string& out, int value, int width, bool pad) {
    if (value < 0) {
        out += '-';
        value = -value;
    }
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 11);
    if (pad) {
        for (int i = n; i < width; ++i) out += '0';
    }
    while (n > 0) out += digits[--n];
}

}  // namespace

std::string FormatMoment(const std::string& pattern, const SYSTEMTIME& moment) {
    std::string out;
    out.reserve(pattern.size() + 16);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        bool pad = true;
        std::size_t j = i + 1;
        if (pattern[j] == '-' && j + 1 < pattern.size()) {
            pad = false;
            ++j;
        }
        // The E and O modifiers (alternative era or digits) go to strftime with their letter.
        const bool modified = (pattern[j] == 'E' || pattern[j] == 'O') && j + 1 < pattern.size();
        if (modified) ++j;
        i = j;
        // The fields of the usual regional formats directly; anything else through strftime.
        switch (modified ? '\0' : pattern[j]) {
            case 'd': append_number(out, moment.wDay, 2, pad); continue;
            case 'm': append_number(out, moment.wMonth, 2, pad); continue;
            case 'y': append_number(out, moment.wYear % 100, 2, pad); continue;
            case 'Y': append_number(out, moment.wYear, 1, false); continue;
            case 'H': append_number(out, moment.wHour, 2, pad); continue;
            case 'M': append_number(out, moment.wMinute, 2, pad); continue;
            case 'S': append_number(out, moment.wSecond, 2, pad); continue;
            case 'I': append_number(out, (moment.wHour + 11) % 12 + 1, 2, pad); continue;
            case '%': out += '%'; continue;
            default: break;
        }
        const std::tm tm = to_tm(moment);
        char spec[4] = {'%', modified ? pattern[j - 1] : pattern[j], modified ? pattern[j] : '\0',
                        '\0'};
        char buffer[128];
        const std::size_t n = std::strftime(buffer, sizeof buffer, spec, &tm);
        std::string piece(buffer, n);
        if (!pad) {
            while (piece.size() > 1 && (piece[0] == '0' || piece[0] == ' ')) piece.erase(0, 1);
        }
        out += piece;
    }
    return out;
}

std::string DateTimeToStr(const SYSTEMTIME& moment) {
    const bool midnight = moment.wHour == 0 && moment.wMinute == 0 && moment.wSecond == 0 &&
                          moment.wMilliseconds == 0;
    // Many lines are stamped within one second: the text of the last second is kept per thread,
    // together with everything it was made from.
    struct Memo {
        SYSTEMTIME at;
        bool midnight = false;
        std::string date_format, time_format, text;
        bool valid = false;
    };
    thread_local Memo memo;
    const SYSTEMTIME& a = memo.at;
    if (memo.valid && memo.midnight == midnight && a.wSecond == moment.wSecond &&
        a.wMinute == moment.wMinute && a.wHour == moment.wHour && a.wDay == moment.wDay &&
        a.wMonth == moment.wMonth && a.wYear == moment.wYear &&
        memo.date_format == FormatSettings.ShortDateFormat &&
        memo.time_format == FormatSettings.LongTimeFormat) {
        return memo.text;
    }
    std::string text = FormatMoment(FormatSettings.ShortDateFormat, moment);
    if (!midnight) {
        text += ' ';
        text += FormatMoment(FormatSettings.LongTimeFormat, moment);
    }
    memo.at = moment;
    memo.midnight = midnight;
    memo.date_format = FormatSettings.ShortDateFormat;
    memo.time_format = FormatSettings.LongTimeFormat;
    memo.text = text;
    memo.valid = true;
    return text;
}

std::string TimeToStr(const SYSTEMTIME& moment) {
    return FormatMoment(FormatSettings.LongTimeFormat, moment);
}
