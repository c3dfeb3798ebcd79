#include "platform/format_settings.h"

#include <langinfo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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

void init_format_settings_from_locale() {
    std::setlocale(LC_ALL, "");
    const char* date = nl_langinfo(D_FMT);
    const char* time = nl_langinfo(T_FMT);
    const char* radix = nl_langinfo(RADIXCHAR);
    if (date != nullptr && *date != '\0') FormatSettings.ShortDateFormat = date;
    if (time != nullptr && *time != '\0') FormatSettings.LongTimeFormat = time;
    if (radix != nullptr && *radix != '\0') FormatSettings.DecimalSeparator = radix;
    std::setlocale(LC_NUMERIC, "C");
}

SYSTEMTIME GetLocalTime() {
    LocalTimeSource source = g_time_source.load();
    return source != nullptr ? source() : real_local_time();
}

void set_local_time_source(LocalTimeSource source) { g_time_source.store(source); }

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

std::string format_moment(const std::string& pattern, const SYSTEMTIME& moment) {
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
            case 'd':
                append_number(out, moment.wDay, 2, pad);
                continue;
            case 'm':
                append_number(out, moment.wMonth, 2, pad);
                continue;
            case 'y':
                append_number(out, moment.wYear % 100, 2, pad);
                continue;
            case 'Y':
                append_number(out, moment.wYear, 1, false);
                continue;
            case 'H':
                append_number(out, moment.wHour, 2, pad);
                continue;
            case 'M':
                append_number(out, moment.wMinute, 2, pad);
                continue;
            case 'S':
                append_number(out, moment.wSecond, 2, pad);
                continue;
            case 'I':
                append_number(out, (moment.wHour + 11) % 12 + 1, 2, pad);
                continue;
            case '%':
                out += '%';
                continue;
            default:
                break;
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
    std::string text = format_moment(FormatSettings.ShortDateFormat, moment);
    if (!midnight) {
        text += ' ';
        text += format_moment(FormatSettings.LongTimeFormat, moment);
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
    return format_moment(FormatSettings.LongTimeFormat, moment);
}

// ---- Reading a date-time text back ------------------------------------------------------------
//
// The reader is built from the patterns by rendering, through format_moment itself, every value a
// field can take (the 31 days, the 12 month names, the 100 alternative-digit years ...), so
// that it knows exactly the texts that the writer makes under the current LC_TIME, whatever
// digits, names or markers the locale uses. A text is then matched against the pattern, trying
// every rendering that fits; all full matches are collected, so that a text with two readings is
// known as such.

namespace {

enum class Field {
    kLiteral,
    kDay,
    kMonth,
    kYear2,
    kCentury,
    kYear,
    kHour,
    kHour12,
    kHalfDay,
    kMinute,
    kSecond,
    kWeekday,
    kIgnored
};

struct Choice {
    std::string text;
    int value;
};

struct Item {
    Field field = Field::kLiteral;
    std::string literal;
    bool digits = false;          // a run of ASCII digits (%Y)
    std::vector<Choice> choices;  // longest first
};

struct Reader {
    std::vector<Item> items;
    bool readable = true;
};

SYSTEMTIME moment_of(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return SYSTEMTIME{year, month, day, hour, minute, second, 0};
}

std::string sub_pattern(char letter, char modifier) {
    auto langinfo = [](nl_item era, nl_item plain, bool use_era) {
        const char* text = use_era ? nl_langinfo(era) : nullptr;
        if (text == nullptr || *text == '\0') text = nl_langinfo(plain);
        return std::string(text != nullptr ? text : "");
    };
    const bool era = modifier == 'E';
    switch (letter) {
        case 'T':
            return "%H:%M:%S";
        case 'R':
            return "%H:%M";
        case 'D':
            return "%m/%d/%y";
        case 'F':
            return "%Y-%m-%d";
        case 'r': {
            std::string ampm = langinfo(T_FMT_AMPM, T_FMT_AMPM, false);
            return ampm.empty() ? "%I:%M:%S %p" : ampm;
        }
        case 'c':
            return langinfo(ERA_D_T_FMT, D_T_FMT, era);
        case 'x':
            return langinfo(ERA_D_FMT, D_FMT, era);
        case 'X':
            return langinfo(ERA_T_FMT, T_FMT, era);
        default:
            return {};
    }
}

void add_choices(Item& item, const std::string& spec, int from, int to, SYSTEMTIME (*moment)(int)) {
    for (int v = from; v <= to; ++v) {
        std::string text = format_moment(spec, moment(v));
        bool seen = false;
        for (const Choice& c : item.choices) seen = seen || (c.text == text && c.value == v);
        if (!seen) item.choices.push_back({std::move(text), v});
    }
}

void build_items(const std::string& pattern, Reader& reader, int depth) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            if (reader.items.empty() || reader.items.back().field != Field::kLiteral) {
                reader.items.emplace_back();
            }
            reader.items.back().literal += pattern[i];
            continue;
        }
        std::size_t j = i + 1;
        if (pattern[j] == '-' && j + 1 < pattern.size()) ++j;
        char modifier = '\0';
        if ((pattern[j] == 'E' || pattern[j] == 'O') && j + 1 < pattern.size())
            modifier = pattern[j++];
        const char letter = pattern[j];
        const std::string spec = pattern.substr(i, j + 1 - i);
        i = j;
        if (letter == '%' || letter == 'n' || letter == 't') {
            const char c = letter == '%' ? '%' : letter == 'n' ? '\n' : '\t';
            if (reader.items.empty() || reader.items.back().field != Field::kLiteral) {
                reader.items.emplace_back();
            }
            reader.items.back().literal += c;
            continue;
        }
        const std::string sub = sub_pattern(letter, modifier);
        if (!sub.empty()) {
            if (depth < 4)
                build_items(sub, reader, depth + 1);
            else
                reader.readable = false;
            continue;
        }
        // A number may come with or without its padding.
        std::string plain = "%-";
        if (modifier != '\0') plain += modifier;
        plain += letter;
        Item item;
        auto numbers = [&](Field field, int from, int to, SYSTEMTIME (*moment)(int)) {
            item.field = field;
            add_choices(item, spec, from, to, moment);
            add_choices(item, plain, from, to, moment);
        };
        switch (modifier == 'E' && (letter == 'y' || letter == 'Y') ? 'Y' + 128 : letter) {
            case 'd':
            case 'e':
                numbers(Field::kDay, 1, 31, [](int v) { return moment_of(2000, 1, v); });
                break;
            case 'm':
                numbers(Field::kMonth, 1, 12, [](int v) { return moment_of(2000, v, 1); });
                break;
            case 'b':
            case 'B':
            case 'h':
                item.field = Field::kMonth;
                add_choices(item, spec, 1, 12, [](int v) { return moment_of(2000, v, 1); });
                break;
            case 'y':
                numbers(Field::kYear2, 0, 99, [](int v) { return moment_of(2000 + v, 1, 1); });
                break;
            case 'C':
                if (modifier == 'E') {
                    item.field = Field::kIgnored;  // the era's name; its year comes with %Ey
                    add_choices(item, spec, 1900, 2199, [](int v) { return moment_of(v, 7, 1); });
                } else {
                    numbers(Field::kCentury, 0, 99, [](int v) { return moment_of(v * 100, 1, 1); });
                }
                break;
            case 'Y':
                if (modifier == 'O') {
                    numbers(Field::kYear, 1900, 2199, [](int v) { return moment_of(v, 7, 1); });
                } else {
                    item.field = Field::kYear;
                    item.digits = true;
                }
                break;
            case 'Y' + 128:  // the year in the locale's era
                numbers(Field::kYear, 1900, 2199, [](int v) { return moment_of(v, 7, 1); });
                break;
            case 'H':
            case 'k':
                numbers(Field::kHour, 0, 23, [](int v) { return moment_of(2000, 1, 1, v); });
                break;
            case 'I':
            case 'l':
                numbers(Field::kHour12, 1, 12, [](int v) { return moment_of(2000, 1, 1, v); });
                break;
            case 'p':
            case 'P':
                item.field = Field::kHalfDay;
                add_choices(item, spec, 0, 1,
                            [](int v) { return moment_of(2000, 1, 1, v * 12 + 1); });
                break;
            case 'M':
                numbers(Field::kMinute, 0, 59, [](int v) { return moment_of(2000, 1, 1, 0, v); });
                break;
            case 'S':
                numbers(Field::kSecond, 0, 59,
                        [](int v) { return moment_of(2000, 1, 1, 0, 0, v); });
                break;
            case 'a':
            case 'A':
            case 'u':
            case 'w':
                // 1 January 2017 was a Sunday.
                item.field = Field::kWeekday;
                add_choices(item, spec, 0, 6, [](int v) { return moment_of(2017, 1, 1 + v); });
                break;
            case 'Z':
            case 'z':
                item.field = Field::kIgnored;
                add_choices(item, spec, 0, 1, [](int v) { return moment_of(2016, 1 + 6 * v, 1); });
                break;
            default:
                reader.readable = false;
                continue;
        }
        std::stable_sort(
            item.choices.begin(), item.choices.end(),
            [](const Choice& a, const Choice& b) { return a.text.size() > b.text.size(); });
        reader.items.push_back(std::move(item));
    }
}

std::shared_ptr<const Reader> reader_for(const std::string& pattern) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const Reader>> readers;
    const char* time_locale = std::setlocale(LC_TIME, nullptr);
    const std::string key = pattern + '\n' + (time_locale != nullptr ? time_locale : "");
    std::lock_guard<std::mutex> lock(mutex);
    auto it = readers.find(key);
    if (it != readers.end()) return it->second;
    auto reader = std::make_shared<Reader>();
    build_items(pattern, *reader, 0);
    if (readers.size() >= 64) readers.clear();
    readers.emplace(key, reader);
    return reader;
}

struct Fields {
    int v[static_cast<int>(Field::kIgnored)];
    Fields() { std::fill(std::begin(v), std::end(v), -1); }
    int& operator[](Field f) { return v[static_cast<int>(f)]; }
    int operator[](Field f) const { return v[static_cast<int>(f)]; }
};

enum class Outcome { kMoment, kInvalid, kUnknown };
Outcome to_moment(const Fields& f, bool with_time, int& present_year, SYSTEMTIME& m);

bool same_moment(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

// What the full matches of one text gave so far.
struct Matches {
    bool with_time = true;
    int present_year = -1;  // read from the clock when a year without its century needs it
    DateTimeReading result = DateTimeReading::kNoMatch;
    SYSTEMTIME moment;

    bool done() const { return result == DateTimeReading::kUnreadable; }
    void add(const Fields& fields) {
        SYSTEMTIME m;
        switch (to_moment(fields, with_time, present_year, m)) {
            case Outcome::kInvalid:
                return;
            case Outcome::kUnknown:
                result = DateTimeReading::kUnreadable;
                return;
            case Outcome::kMoment:
                break;
        }
        if (result == DateTimeReading::kRead && !same_moment(m, moment)) {
            result = DateTimeReading::kUnreadable;
            return;
        }
        moment = m;
        result = DateTimeReading::kRead;
    }
};

void match(const Reader& reader, std::size_t index, const std::string& text, std::size_t pos,
           const Fields& fields, Matches& out) {
    if (out.done()) return;
    if (index == reader.items.size()) {
        if (pos == text.size()) out.add(fields);
        return;
    }
    const Item& item = reader.items[index];
    if (item.field == Field::kLiteral) {
        if (text.compare(pos, item.literal.size(), item.literal) == 0) {
            match(reader, index + 1, text, pos + item.literal.size(), fields, out);
        }
        return;
    }
    auto take = [&](int value, std::size_t length) {
        Fields next = fields;
        if (item.field != Field::kIgnored) {
            if (next[item.field] >= 0 && next[item.field] != value) return;
            next[item.field] = value;
        }
        match(reader, index + 1, text, pos + length, next, out);
    };
    if (item.digits) {
        std::size_t end = pos;
        while (end < text.size() && end - pos < 9 && text[end] >= '0' && text[end] <= '9') ++end;
        for (std::size_t n = end - pos; n > 0; --n) take(std::stoi(text.substr(pos, n)), n);
        return;
    }
    for (const Choice& c : item.choices) {
        if (text.compare(pos, c.text.size(), c.text) == 0) take(c.value, c.text.size());
    }
}

// The year of the two digits in the century before, the same as or after the present year's
// that puts it nearest; the earlier one at equal distance (a date text is never from the future).
int year_of_two_digits(int two_digits, int present) {
    const int same_century = present - present % 100 + two_digits;
    int year = same_century - 100;  // the earlier one wins at equal distance
    for (const int candidate : {same_century, same_century + 100}) {
        if (std::abs(candidate - present) < std::abs(year - present)) year = candidate;
    }
    return year;
}

// The moment the fields give: Invalid when they name none (31 February, a wrong weekday),
// Unknown when they do not tell it (no year, a 12-hour clock without AM or PM). A year without
// its century is read as the one nearest the present year.
Outcome to_moment(const Fields& f, bool with_time, int& present_year, SYSTEMTIME& m) {
    int year = f[Field::kYear];
    if (year < 0 && f[Field::kYear2] >= 0) {
        if (f[Field::kCentury] >= 0) {
            year = f[Field::kCentury] * 100 + f[Field::kYear2];
        } else {
            if (present_year < 0) present_year = GetLocalTime().wYear;
            year = year_of_two_digits(f[Field::kYear2], present_year);
        }
    }
    if (year < 0 || f[Field::kMonth] < 0 || f[Field::kDay] < 0) return Outcome::kUnknown;
    int hour = 0;
    if (with_time) {
        if (f[Field::kHour] >= 0) {
            hour = f[Field::kHour];
        } else if (f[Field::kHour12] >= 0 && f[Field::kHalfDay] >= 0) {
            hour = f[Field::kHour12] % 12 + 12 * f[Field::kHalfDay];
        } else {
            return Outcome::kUnknown;
        }
        if (f[Field::kHour12] >= 0 && f[Field::kHour12] % 12 != hour % 12) return Outcome::kInvalid;
        if (f[Field::kHalfDay] >= 0 && f[Field::kHalfDay] != hour / 12) return Outcome::kInvalid;
    }
    m = SYSTEMTIME{};
    m.wYear = year;
    m.wMonth = f[Field::kMonth];
    m.wDay = f[Field::kDay];
    m.wHour = hour;
    m.wMinute = std::max(0, f[Field::kMinute]);
    m.wSecond = std::max(0, f[Field::kSecond]);
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = m.wMonth - 1;
    tm.tm_mday = m.wDay;
    std::tm check = tm;
    if (timegm(&check) == -1 || check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon) {
        return Outcome::kInvalid;
    }
    if (f[Field::kWeekday] >= 0 && f[Field::kWeekday] != check.tm_wday) return Outcome::kInvalid;
    return Outcome::kMoment;
}

// kNoMatch, kRead or kUnreadable for one pattern.
DateTimeReading read_with(const std::string& pattern, bool with_time, const std::string& text,
                          SYSTEMTIME& moment) {
    const auto reader = reader_for(pattern);
    if (!reader->readable) return DateTimeReading::kUnreadable;
    Matches matches;
    matches.with_time = with_time;
    match(*reader, 0, text, 0, Fields{}, matches);
    if (matches.result == DateTimeReading::kRead) moment = matches.moment;
    return matches.result;
}

}  // namespace

DateTimeReading read_date_time_text(const std::string& text, const TFormatSettings& formats,
                                    SYSTEMTIME& moment) {
    const DateTimeReading both =
        read_with(formats.ShortDateFormat + " " + formats.LongTimeFormat, true, text, moment);
    if (both != DateTimeReading::kNoMatch) return both;
    return read_with(formats.ShortDateFormat, false, text, moment);
}
