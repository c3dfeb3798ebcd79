#include "platform/format_settings.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/test_clock.h"
#include "tests/support/test_dir.h"

namespace {

std::string iso(const SYSTEMTIME& m) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", m.wYear, m.wMonth, m.wDay,
                  m.wHour, m.wMinute, m.wSecond);
    return text;
}

}  // namespace

class DateTimeText : public TestDir {};

// A year written without its century is read back as the one nearest the present year: a row's
// text is made at the moment it is written, so a clock past 2068 must not turn it into 19xx.
// Four-digit years are read as they stand, whatever the clock says.
TEST_F(DateTimeText, YearWithoutItsCenturyIsTheOneNearestThePresent) {
    struct Case {
        SYSTEMTIME clock;
        const char* date_format;
        const char* text;
        const char* moment;
    };
    const SYSTEMTIME in_2026{2026, 12, 12, 20, 4, 28, 0};
    const SYSTEMTIME in_2069{2069, 6, 12, 10, 0, 0, 0};
    const SYSTEMTIME end_of_2099{2099, 12, 31, 23, 59, 59, 999};
    const SYSTEMTIME start_of_2100{2100, 1, 1, 0, 0, 1, 0};
    const SYSTEMTIME in_1999{1999, 12, 31, 23, 59, 59, 0};
    const Case cases[] = {
        {in_2026, "%d.%m.%y", "12.12.26 20:04:28", "2026-12-12 20:04:28"},
        {in_2026, "%m/%d/%y", "12/31/99 23:59:59", "1999-12-31 23:59:59"},
        {in_2026, "%m/%d/%y", "01/01/75", "2075-01-01 00:00:00"},
        {in_2026, "%m/%d/%y", "01/01/76", "1976-01-01 00:00:00"},  // 50 years either way
        {in_2069, "%d.%m.%y", "12.06.69 10:00:00", "2069-06-12 10:00:00"},
        {in_2069, "%-d/%-m/%y", "1/1/99 0:00:01", "2099-01-01 00:00:01"},
        {in_2069, "%-d/%-m/%y", "1/1/19 0:00:01", "2019-01-01 00:00:01"},  // 50 years either way
        {in_2069, "%-d/%-m/%y", "1/1/18 0:00:01", "2118-01-01 00:00:01"},
        {in_2069, "%d.%m.%Y", "12.06.1969 10:00:00", "1969-06-12 10:00:00"},
        {in_2069, "%d.%m.%Y", "12.06.2169 10:00:00", "2169-06-12 10:00:00"},
        {end_of_2099, "%d.%m.%y", "31.12.99 23:59:59", "2099-12-31 23:59:59"},
        {end_of_2099, "%d.%m.%y", "01.01.00", "2100-01-01 00:00:00"},
        // A row made in the last second of 2099 and stored in the first of 2100.
        {start_of_2100, "%d.%m.%y", "31.12.99 23:59:59", "2099-12-31 23:59:59"},
        {start_of_2100, "%d.%m.%y", "01.01.00 0:00:01", "2100-01-01 00:00:01"},
        {start_of_2100, "%d.%m.%Y", "31.12.2099 23:59:59", "2099-12-31 23:59:59"},
        {in_1999, "%y-%m-%d", "99-12-31 23:59:59", "1999-12-31 23:59:59"},
        {in_1999, "%y-%m-%d", "00-01-01", "2000-01-01 00:00:00"},
        {in_1999, "%y-%m-%d", "49-01-01", "1949-01-01 00:00:00"},  // 50 years either way
        {in_1999, "%y-%m-%d", "48-01-01", "2048-01-01 00:00:00"},
        {in_1999, "%Y-%m-%d", "2069-01-01", "2069-01-01 00:00:00"},
        // The century given beside the two digits is kept.
        {in_2069, "%C%y-%m-%d", "1969-06-12", "1969-06-12 00:00:00"},
    };
    TFormatSettings formats;
    formats.LongTimeFormat = "%-H:%M:%S";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clock.wYear << " " << c.date_format << " " << c.text);
        set_test_clock(c.clock);
        formats.ShortDateFormat = c.date_format;
        SYSTEMTIME read;
        ASSERT_EQ(read_date_time_text(c.text, formats, read), DateTimeReading::kRead);
        EXPECT_EQ(iso(read), c.moment);
    }
}

// What the writer makes under a clock in any year reads back as that very moment.
TEST_F(DateTimeText, EveryYearsOwnTextReadsBackAsItsMoment) {
    TFormatSettings formats;
    formats.ShortDateFormat = "%d.%m.%y";
    formats.LongTimeFormat = "%H:%M:%S";
    FormatSettings = formats;
    for (int year = 1950; year <= 2250; ++year) {
        const SYSTEMTIME now{year, 7, 1, 12, 30, 15, 0};
        set_test_clock(now);
        SYSTEMTIME read;
        ASSERT_EQ(read_date_time_text(DateTimeToStr(now), formats, read), DateTimeReading::kRead);
        EXPECT_EQ(iso(read), iso(now)) << year;
    }
}
