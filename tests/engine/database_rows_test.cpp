/*
 * Tests the two row writers of a sensor. insert_into_table stores into the table named by its
 * serial, and save_measure_to_common_database_table stores into SENSORS. Both reuse one command,
 * whose CommandText is checked after each call. The Rows fixture creates kSerial's tables, fixes
 * the clock and opens a SqlitePeek on the database file, so each test reads back what was stored.
 * Cases cover the decimal separator, a date-only moment, the output flags, a sensor without its
 * own table, the clock being read for each statement, and two-digit years.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "engine/datamodule.h"
#include "engine/owcomport.h"
#include "tests/support/database_fixture.h"
#include "tests/support/sqlite_peek.h"

namespace {

const char* const kSerial = "28-000005B51168-E8";
// Lines expected in "<serial>.debug", as read_texts returns them. insert_into_table writes
// kInsertTrace, and the common save writes the INPUT and OUTPUT pair. Each is written only when
// that writer's output flag is on.
const char* const kInsertTrace = "void TOWSensor::insert_into_table(TFDCommand *fdc)";
const char* const kCommonInput =
    "void TOWSensor::save_measure_to_common_database_table(TFDCommand *FDCommand) [INPUT]";
const char* const kCommonOutput =
    "void TOWSensor::save_measure_to_common_database_table(TFDCommand *FDCommand) [OUTPUT]";

// The fixed lines of the two row statements; line 6 (index 5) carries the values.
const std::vector<std::string> kOwnRow = {"INSERT INTO [28-000005B51168-E8]     ",
                                          "(                    ",
                                          "[VALUE], [DATETIME]  ",
                                          ")                    ",
                                          "VALUES               ",
                                          "",
                                          ";                    "};
// The padding is part of the expected text: statement_text compares whole strings, so a single
// changed space fails the match.
const std::vector<std::string> kCommonRow = {
    "INSERT INTO SENSORS        ", "(                          ", "[VALUE], [DATETIME], [SN]  ",
    ")                          ", "VALUES                     ", "",
    ";                          "};

// lines is taken by value, so the shared constant keeps its empty sixth line. Every line, the last
// included, ends in CRLF, so seven lines give seven "\r\n".
std::string statement_text(std::vector<std::string> lines, const std::string& line6) {
    lines[5] = line6;
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// A moment with hour, minute and second all zero; under the formats set below, the statement then
// carries the date alone ('19.02.2016').
SYSTEMTIME midnight() {
    SYSTEMTIME st = fixed_moment();
    st.wHour = st.wMinute = st.wSecond = 0;
    return st;
}

}  // namespace

class Rows : public DatabaseFixture {
protected:
    // The base SetUp runs first, since the calls below use command and path.
    void SetUp() override {
        DatabaseFixture::SetUp();
        // Every test starts with kSerial's own table and SENSORS in place; the stray-sensor test
        // depends on its sensor having no table.
        TOWSensor(make_sensor(kSerial)).create_tables(&command);
        set_test_clock(fixed_moment());
        peek.emplace(path);
    }
    // optional, so the peek is built in SetUp after the tables exist at path, not when the fixture
    // is constructed.
    std::optional<SqlitePeek> peek;
};

// value_text rounds the exact binary value, not its decimal spelling. 24.625 is exact, so it
// rounds away from zero to 24.63. The double 2.675 lies just below 2.675, so it gives 2.67. The
// float 0.005f widens to slightly less than 0.005, so it gives 0.00. A tiny negative value keeps
// its sign: -1e-9 gives "-0.00".
TEST(ValueText, RoundsTheExactValueHalfAwayFromZero) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {24.625f, "24.63"}, {-24.625f, "-24.63"}, {24.0625f, "24.06"},
        {-0.125f, "-0.13"}, {0.125f, "0.13"},     {-10.0625f, "-10.06"},
        {-0.5f, "-0.50"},   {0.0f, "0.00"},       {125.0f, "125.00"},
        {0.005f, "0.00"},   {1.005, "1.00"},      {2.675, "2.67"},
        {0.015625, "0.02"}, {-1e-9, "-0.00"},     {1e20f, "100000002004087734272.00"},
    };
    FormatSettings = TFormatSettings{};
    for (const auto& c : cases) EXPECT_EQ(value_text(c.value), c.text) << c.value;
    FormatSettings.DecimalSeparator = ',';
    EXPECT_EQ(value_text(24.625f), "24,63");
    // The separator is a string; a two-byte separator is inserted whole between the integer and
    // fraction digits.
    FormatSettings.DecimalSeparator = "\xd9\xab";  // U+066B, two bytes, kept whole
    EXPECT_EQ(value_text(-0.5f),
              "-0\xd9\xab"
              "50");
    // Restores the defaults so later tests in the process see the plain point separator.
    FormatSettings = TFormatSettings{};
}

// Whatever the separator in the statement text, the stored VALUE is the real 24.63, not 24.625.
// The midnight case stores its date-only text as 00:00:00.
TEST_F(Rows, StatementTextsAndTheRowsTheyStore) {
    const struct {
        char separator;
        SYSTEMTIME (*clock)();
        const char* line6_own;
        const char* line6_common;
        const char* stored_time;
    } cases[] = {
        {',', fixed_moment, "('24,63', '19.02.2016 22:05:46')         ",
         "('24,63', '19.02.2016 22:05:46', '28-000005B51168-E8')         ", "2016-02-19 22:05:46"},
        {'.', midnight, "('24.63', '19.02.2016')         ",
         "('24.63', '19.02.2016', '28-000005B51168-E8')         ", "2016-02-19 00:00:00"},
    };
    FormatSettings.ShortDateFormat = "%d.%m.%Y";
    // "%-H" drops the leading zero of the hour; with 22:05:46 it makes no visible difference.
    FormatSettings.LongTimeFormat = "%-H:%M:%S";
    TOWSensor sensor = make_sensor(kSerial, 24.625f);
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line6_own);
        // Each case adds one row to each fresh table, so the row of case n has ID n.
        ++id;
        FormatSettings.DecimalSeparator = c.separator;
        set_local_time_source(c.clock);

        sensor.insert_into_table(&command);
        EXPECT_EQ(command.CommandText(), statement_text(kOwnRow, c.line6_own));
        sensor.save_measure_to_common_database_table(&command);
        EXPECT_EQ(command.CommandText(), statement_text(kCommonRow, c.line6_common));

        const std::string row = std::to_string(id) + "|real|24.63|" + c.stored_time;
        EXPECT_EQ(peek->value("SELECT ID, typeof(VALUE), VALUE, DATETIME FROM "
                              "[28-000005B51168-E8] WHERE ID = " +
                              std::to_string(id)),
                  row);
        EXPECT_EQ(peek->value("SELECT ID, typeof(VALUE), VALUE, DATETIME, SN FROM SENSORS "
                              "WHERE ID = " +
                              std::to_string(id)),
                  row + "|" + kSerial);
    }
}

// Each case compares row counts with the counts taken just before it, so rows left by earlier
// cases do not matter. The bool flag adds 1 or 0.
TEST_F(Rows, EachOutputFlagActsAlone) {
    const struct {
        bool own;
        bool common;
        std::vector<std::string> trace;
    } cases[] = {
        {true, false, {kInsertTrace}},
        {false, true, {kCommonInput, kCommonOutput}},
        {false, false, {}},
        {true, true, {kInsertTrace, kCommonInput, kCommonOutput}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.own << c.common);
        const std::string before_own = peek->value("SELECT count(*) FROM [28-000005B51168-E8]");
        const std::string before_common = peek->value("SELECT count(*) FROM SENSORS");
        // Removing the trace file makes read_texts show only the lines of this case's two calls.
        std::remove("28-000005B51168-E8.debug");
        TOWSensor sensor = make_sensor(kSerial, 21.5f);
        sensor.measure_database_output = c.own;
        sensor.measure_common_database_output = c.common;
        sensor.insert_into_table(&command);
        sensor.save_measure_to_common_database_table(&command);
        EXPECT_EQ(peek->value("SELECT count(*) FROM [28-000005B51168-E8]"),
                  std::to_string(std::stoi(before_own) + c.own));
        EXPECT_EQ(peek->value("SELECT count(*) FROM SENSORS"),
                  std::to_string(std::stoi(before_common) + c.common));
        EXPECT_EQ(read_texts("28-000005B51168-E8.debug"), c.trace);
    }
}

// The stray sensor has no table of its own, so its insert fails. Nothing escapes the call, its
// trace line is still written, and the SENSORS row follows. Two cycles show that the failure does
// not stop the next cycle.
TEST_F(Rows, AMissingOwnTableFailsSilentlyWhileSensorsRowsGoOn) {
    TOWSensor stray = make_sensor("10-0000000A1B2C-3D", -0.5f);
    for (int cycle = 0; cycle < 2; ++cycle) {
        stray.insert_into_table(&command);
        stray.save_measure_to_common_database_table(&command);
    }
    EXPECT_EQ(peek->rows("SELECT VALUE, SN FROM SENSORS"),
              (std::vector<std::string>{"-0.5|10-0000000A1B2C-3D", "-0.5|10-0000000A1B2C-3D"}));
    EXPECT_EQ(read_texts("10-0000000A1B2C-3D.debug"),
              (std::vector<std::string>{kInsertTrace, kCommonInput, kCommonOutput, kInsertTrace,
                                        kCommonInput, kCommonOutput}));
}

TEST_F(Rows, EveryStatementTakesTheTimeAnew) {
    // A lambda with captures cannot become the plain function pointer the clock source takes, so
    // the counter is static. Each read returns the next second.
    static std::atomic<int> ticks{0};
    ticks = 0;  // again when the test is repeated
    set_local_time_source([] {
        SYSTEMTIME st = fixed_moment();
        st.wSecond = ticks++;
        return st;
    });
    TOWSensor sensor = make_sensor(kSerial, 1.0f);
    sensor.debug_log_output = false;  // the trace would read the clock too
    sensor.insert_into_table(&command);
    sensor.save_measure_to_common_database_table(&command);
    // Reading back a two-digit year reads the clock as well, so the second row is at least one
    // tick later.
    const std::string own = peek->value("SELECT DATETIME FROM [28-000005B51168-E8]");
    // Second 0 shows that the own-table statement read the clock first.
    EXPECT_EQ(own, "2016-02-19 22:05:00");
    EXPECT_GT(peek->value("SELECT DATETIME FROM SENSORS"), own);
}

// Under a short date with a two-digit year, a row stores the year of its moment, in whatever
// century the clock is.
TEST_F(Rows, ARowStoresTheCenturyOfItsMoment) {
    // The three moments fall in three centuries. 2168-02-29 exists only if the year resolves to
    // 2168, a leap year, so a wrong century would not give a valid date.
    FormatSettings.ShortDateFormat = "%d.%m.%y";
    FormatSettings.LongTimeFormat = "%H:%M:%S";
    TOWSensor sensor = make_sensor(kSerial, 1.0f);
    sensor.debug_log_output = false;
    for (const SYSTEMTIME& now :
         {SYSTEMTIME{1999, 12, 31, 23, 59, 59, 0}, SYSTEMTIME{2069, 6, 12, 10, 0, 0, 0},
          SYSTEMTIME{2168, 2, 29, 8, 30, 0, 0}}) {
        set_test_clock(now);
        sensor.save_measure_to_common_database_table(&command);
    }
    EXPECT_EQ(peek->rows("SELECT DATETIME FROM SENSORS ORDER BY ID"),
              (std::vector<std::string>{"1999-12-31 23:59:59", "2069-06-12 10:00:00",
                                        "2168-02-29 08:30:00"}));
}
