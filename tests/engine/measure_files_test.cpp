/*
 * Tests a sensor's two text writers. save_measure_to_txt_file appends "[value]" to
 * "<serial>.measure", and save_measure_to_common_txt_file appends "[serial]\t[value]" to
 * "sensors.measure". Each line is stamped under the regional date and time formats. read_texts
 * returns each line's text after the stamp, and relative names resolve in the TestDir working
 * folder. Values have four decimals and a point under any locale, each writer obeys only its own
 * flag, and an unwritable working folder is reported once per file.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/owsensor.h"
#include "platform/format_settings.h"
#include "tests/support/fifo_and_device_files.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_dir.h"

namespace {

const char* const kSerial = "28-000005B51168-E8";
const char* const kOwnFile = "28-000005B51168-E8.measure";
const char* const kCommonFile = "sensors.measure";

struct Texts {
    float celsius;
    const char* text;
};

// Every value is a multiple of 0.0625, exact in a float, so its four-decimal text involves no
// rounding: 23.0625 gives "[23.0625]".
const Texts kTexts[] = {
    {23.0625f, "[23.0625]"},      {-10.125f, "[-10.1250]"}, {0.0f, "[0.0000]"},
    {85.0f, "[85.0000]"},         {-0.5f, "[-0.5000]"},     {2047.9375f, "[2047.9375]"},
    {-16384.0f, "[-16384.0000]"}, {0.0625f, "[0.0625]"},
};

}  // namespace

class MeasureFiles : public TestDir {
protected:
    // Only the serial is set; the other fields keep their defaults, and expect_texts relies on
    // those defaults having both file outputs on.
    TOWSensor sensor() {
        TOWSensor s;
        s.serial_number = kSerial;
        return s;
    }

    // Writes every value of kTexts through both writers and checks the texts.
    void expect_texts() {
        TOWSensor s = sensor();
        std::vector<std::string> own;
        std::vector<std::string> common;
        for (const auto& t : kTexts) {
            s.temperature = t.celsius;
            s.save_measure_to_txt_file();
            s.save_measure_to_common_txt_file();
            own.push_back(t.text);
            common.push_back(std::string("[") + kSerial + "]\t" + t.text);
        }
        EXPECT_EQ(read_texts(kOwnFile), own);
        EXPECT_EQ(read_texts(kCommonFile), common);
    }
};

TEST_F(MeasureFiles, WholeLinesOnDisk) {
    FormatSettings.ShortDateFormat = "%d.%m.%y";
    FormatSettings.LongTimeFormat = "%-H:%M:%S";
    set_test_clock(SYSTEMTIME{2024, 3, 3, 9, 5, 7, 42});
    TOWSensor s = sensor();
    s.temperature = 23.0625f;
    s.save_measure_to_txt_file();
    s.save_measure_to_common_txt_file();
    // The stamp is the short date, a space, the long time and three-digit milliseconds in
    // brackets. A tab follows, and the line ends in CRLF.
    EXPECT_EQ(read_file(kOwnFile), "[03.03.24 9:05:07.042]\t[23.0625]\r\n");
    EXPECT_EQ(read_file(kCommonFile),
              "[03.03.24 9:05:07.042]\t[28-000005B51168-E8]\t[23.0625]\r\n");
}

TEST_F(MeasureFiles, FourDecimalsAndTheSign) { expect_texts(); }

// The text keeps its point under a decimal comma in the process locale and in FormatSettings.
TEST_F(MeasureFiles, PointWhateverTheLocale) {
    FormatSettings.DecimalSeparator = ',';
    // setlocale returns null for a locale that is not installed, so the first one that exists is
    // used.
    const char* switched = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8", "de_DE"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            switched = name;
            break;
        }
    }
    // Runs even if no locale switched, since FormatSettings still carries the comma; the skip
    // comes after the locale is reset to C.
    expect_texts();
    std::setlocale(LC_NUMERIC, "C");
    if (switched == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
}

TEST_F(MeasureFiles, EachFlagActsAlone) {
    struct Case {
        bool own;
        bool common;
    };
    for (const Case c :
         {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        // Both files are removed so that file_exists shows only what this case wrote; a writer
        // whose flag is off creates no file.
        std::remove(kOwnFile);
        std::remove(kCommonFile);
        TOWSensor s = sensor();
        s.measure_log_output = c.own;
        s.measure_common_txt_output = c.common;
        s.save_measure_to_txt_file();
        s.save_measure_to_common_txt_file();
        EXPECT_EQ(file_exists(kOwnFile), c.own) << c.own << c.common;
        EXPECT_EQ(file_exists(kCommonFile), c.common) << c.own << c.common;
    }
}

// Two sensors: each has its own file, and both append to the common one in call order.
TEST_F(MeasureFiles, CommonFileIsShared) {
    TOWSensor a = sensor();
    TOWSensor b = sensor();
    b.serial_number = "10-00000000000A-F2";
    a.temperature = 1.5f;
    b.temperature = -2.0f;
    for (TOWSensor* s : {&a, &b}) s->save_measure_to_txt_file();
    // All own files are written first, then the common file in the order a then b.
    for (TOWSensor* s : {&a, &b}) s->save_measure_to_common_txt_file();
    EXPECT_EQ(read_texts(kOwnFile), std::vector<std::string>{"[1.5000]"});
    EXPECT_EQ(read_texts("10-00000000000A-F2.measure"), std::vector<std::string>{"[-2.0000]"});
    EXPECT_EQ(read_texts(kCommonFile),
              (std::vector<std::string>{"[28-000005B51168-E8]\t[1.5000]",
                                        "[10-00000000000A-F2]\t[-2.0000]"}));
}

// A working folder where no file can be made (a program started from "/" by a user, a read-only
// file system): each file is named once on stderr, whatever the number of cycles, and once more
// when it can be written again.
TEST_F(MeasureFiles, AnUnwritableWorkingFolderNamesEachFileOnce) {
    const std::string work = dir + "/work";
    UnwritableFolder folder(work);
    if (!folder.usable()) GTEST_SKIP() << "no folder could be made unwritable";
    // Relative names now resolve inside the unwritable folder; files holds the absolute paths used
    // in the messages.
    std::filesystem::current_path(work);
    TOWSensor a = sensor();
    TOWSensor b = sensor();
    b.serial_number = "10-00000000000A-F2";
    auto cycle = [&] {
        for (TOWSensor* s : {&a, &b}) s->save_measure_to_txt_file();
        for (TOWSensor* s : {&a, &b}) s->save_measure_to_common_txt_file();
    };
    const std::string files[] = {work + "/" + kOwnFile, work + "/10-00000000000A-F2.measure",
                                 work + "/" + kCommonFile};
    testing::internal::CaptureStderr();
    // Each cycle makes four writes, two of them to the common file, yet three cycles give one
    // message per file.
    for (int i = 0; i < 3; ++i) cycle();
    std::string expected;
    for (const std::string& file : files) {
        expected += "files: " + file + ": cannot be written (" + folder.why() +
                    "); its lines are lost until it can\n";
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    folder.make_writable();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) cycle();
    expected.clear();
    for (const std::string& file : files) expected += "files: " + file + ": written again\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    // Only the two cycles after make_writable reach the common file, two lines each; the earlier
    // lines stay lost.
    EXPECT_EQ(read_texts(kCommonFile).size(), 4u);
    // Returns to dir so later code finds the test folder as the working folder again.
    std::filesystem::current_path(dir);
}
