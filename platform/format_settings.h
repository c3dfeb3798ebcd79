// Regional formats of the process (short date, long time, decimal separator) and the local clock.
#pragma once

#include <string>

// The formats are strftime patterns ("%m/%d/%y", "%H:%M:%S"); a '-' flag ("%-H") drops the
// leading zero. The decimal separator is a whole character, which may take several bytes
// ("\xd9\xab", U+066B). Filled from the process locale by init_format_settings_from_locale; tests
// set them.
struct TFormatSettings {
    std::string ShortDateFormat = "%m/%d/%y";
    std::string LongTimeFormat = "%H:%M:%S";
    std::string DecimalSeparator = ".";

    bool operator==(const TFormatSettings&) const = default;
};

extern TFormatSettings FormatSettings;

// setlocale(LC_ALL, "") and nl_langinfo: D_FMT, T_FMT, RADIXCHAR. LC_NUMERIC is then put back to
// "C" so that the C library's own number formatting keeps a point.
void init_format_settings_from_locale();

// A moment of local time with milliseconds.
struct SYSTEMTIME {
    int wYear = 1970;
    int wMonth = 1;
    int wDay = 1;
    int wHour = 0;
    int wMinute = 0;
    int wSecond = 0;
    int wMilliseconds = 0;
};

SYSTEMTIME GetLocalTime();

// Replaces the clock (tests); nullptr restores the real one.
using LocalTimeSource = SYSTEMTIME (*)();
void set_local_time_source(LocalTimeSource source);

// Short date, a blank and long time under FormatSettings; at exactly midnight (all of hour,
// minute, second and millisecond zero) the date alone.
std::string DateTimeToStr(const SYSTEMTIME& moment);

// The time of day alone under LongTimeFormat.
std::string TimeToStr(const SYSTEMTIME& moment);

// Formats one strftime pattern for the moment (the '-' flag supported).
std::string format_moment(const std::string& pattern, const SYSTEMTIME& moment);

// Reads a date-time text as DateTimeToStr makes it under the formats (the date alone stands for
// midnight) back into its moment; numbers may also come with or without their leading zero.
// Fields the formats do not show (seconds, say) are zero. A year shown without its century
// ("%y") is the one nearest the present year of GetLocalTime (under a clock in 2069, "69" is
// 2069, "99" 2099 and "10" 2110); at equal distance, fifty years either way, the earlier one.
enum class DateTimeReading {
    kRead,        // the moment is set
    kNoMatch,     // the text is not one the formats make, or names no real moment
    kUnreadable,  // the formats make texts that do not tell the moment (a 12-hour clock without
                  // its AM/PM marker, two readings of one text, a field this reader does not know)
};
DateTimeReading read_date_time_text(const std::string& text, const TFormatSettings& formats,
                                    SYSTEMTIME& moment);
