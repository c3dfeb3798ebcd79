// Rows stored under every locale the system offers: the date-time text that the regional
// formats make is read back into its moment, the value text with its whole decimal separator.
#include <gtest/gtest.h>
#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/datamodule.h"
#include "engine/owsensor.h"
#include "platform/format_settings.h"
#include "tests/support/database_fixture.h"
#include "tests/support/sqlite_peek.h"

namespace {

std::vector<std::string> installed_locales() {
    std::vector<std::string> names;
    std::FILE* list = ::popen("locale -a 2>/dev/null", "r");
    if (list == nullptr) return names;
    char line[256];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        std::string name = line;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        if (!name.empty()) names.push_back(name);
    }
    ::pclose(list);
    return names;
}

// Moments that show what a reading can get wrong: afternoon and morning, noon and the hour after
// midnight (12-hour clocks), one-digit days and months, every month name, midnight (the date
// alone).
const SYSTEMTIME kMoments[] = {
    {2016, 2, 19, 22, 5, 46, 0}, {2024, 3, 3, 9, 5, 7, 0},    {2023, 12, 31, 12, 0, 59, 0},
    {2021, 1, 9, 0, 30, 0, 0},   {2016, 7, 4, 0, 0, 0, 0},    {2019, 5, 1, 13, 1, 1, 0},
    {2020, 4, 10, 11, 59, 0, 0}, {2022, 6, 21, 16, 44, 2, 0}, {2018, 8, 15, 18, 0, 0, 0},
    {2017, 9, 30, 7, 7, 7, 0},   {2015, 10, 2, 20, 2, 3, 0},  {2025, 11, 22, 3, 33, 33, 0},
};
std::size_t g_moment = 0;
SYSTEMTIME current_moment() { return kMoments[g_moment]; }

std::string iso(const SYSTEMTIME& m, bool with_seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", m.wYear, m.wMonth, m.wDay,
                  m.wHour, m.wMinute, with_seconds ? m.wSecond : 0);
    return text;
}

}  // namespace

class Locales : public DatabaseFixture {
protected:
    void TearDown() override {
        ::unsetenv("LC_ALL");
        std::setlocale(LC_ALL, "C");
        FormatSettings = TFormatSettings{};
        DatabaseFixture::TearDown();
    }
};

// Where a locale's 12-hour clock has no AM and PM markers (both empty), its texts do not tell
// morning from afternoon: those rows keep the text itself, and that is said once.
TEST_F(Locales, EveryInstalledLocaleStoresTheMomentAndValueOfItsRows) {
    const std::vector<std::string> locales = installed_locales();
    if (locales.size() < 3)
        GTEST_SKIP() << "no locales installed besides C and POSIX (locales-all)";
    make_sensor("x").create_tables(&command);
    set_local_time_source(current_moment);
    std::vector<std::string> expected;
    std::size_t used = 0, utf8 = 0, without_markers = 0;
    testing::internal::CaptureStderr();
    for (const std::string& name : locales) {
        ::setenv("LC_ALL", name.c_str(), 1);
        FormatSettings = TFormatSettings{};
        init_format_settings_from_locale();
        if (std::string(std::setlocale(LC_TIME, nullptr)) != name) continue;  // not usable
        ++used;
        utf8 += std::string(nl_langinfo(CODESET)) == "UTF-8" ? 1 : 0;
        const std::string& time = FormatSettings.LongTimeFormat;
        auto shows = [&](const char* field) { return time.find(field) != std::string::npos; };
        // A time format without seconds ("kl. %H.%M") stores the minute its text shows.
        const bool seconds = shows("S") || shows("%T") || shows("%r");
        const bool no_markers = (shows("%I") || shows("%OI") || shows("%l") || shows("%r")) &&
                                std::string(nl_langinfo(AM_STR)) == nl_langinfo(PM_STR);
        without_markers += no_markers ? 1 : 0;
        for (g_moment = 0; g_moment < std::size(kMoments); ++g_moment) {
            const SYSTEMTIME& m = kMoments[g_moment];
            TOWSensor sensor = make_sensor(name, -10.0625f + static_cast<float>(g_moment));
            sensor.debug_log_output = false;
            sensor.save_measure_to_common_database_table(&command);
            const bool midnight = m.wHour == 0 && m.wMinute == 0 && m.wSecond == 0;
            expected.push_back(name + "|" +
                               (no_markers && !midnight ? DateTimeToStr(m) : iso(m, seconds)) +
                               "|" + std::to_string(-1006 + 100 * static_cast<int>(g_moment)));
        }
    }
    ::unsetenv("LC_ALL");
    std::setlocale(LC_ALL, "C");
    const std::string said = testing::internal::GetCapturedStderr();
    std::printf("rows stored under %zu locales, %zu of them UTF-8, %zu without AM/PM markers\n",
                used, utf8, without_markers);
    EXPECT_GT(utf8, 100u);
    EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 1) << said;
    const auto stored = SqlitePeek(path).rows(
        "SELECT SN, DATETIME, CAST(round(VALUE * 100) AS INTEGER) FROM SENSORS ORDER BY ID");
    EXPECT_EQ(stored.size(), expected.size());
    for (std::size_t i = 0; i < std::min(stored.size(), expected.size()); ++i) {
        EXPECT_EQ(stored[i], expected[i]);
    }
}
