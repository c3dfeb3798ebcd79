#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/owcomport.h"
#include "platform/application.h"
#include "platform/ini_file.h"
#include "tests/support/fifo_and_device_files.h"
#include "tests/support/test_dir.h"

namespace {

const std::string kLoadInput = "TOWComPort::load_setting_from_ini_file() [INPUT]";
const std::string kLoadTrue = "TOWComPort::load_setting_from_ini_file() [return TRUE]";
const std::string kLoadFalse = "TOWComPort::load_setting_from_ini_file() [return FALSE]";
const std::string kSaveInput = "void TOWComPort::save_setting_to_ini_file() [INPUT]";
const std::string kSaveOutput = "void TOWComPort::save_setting_to_ini_file() [OUTPUT]";
const std::string kCreated = "[Setting]\ncommon_log_output=1\ndebug_log_output=1\nTimeout=750\n";

}  // namespace

class PortSettings : public TestDir {
protected:
    static std::unique_ptr<TOWComPort> port(const std::string& name = "COM3", int32_t n = 3) {
        return std::make_unique<TOWComPort>(true, name, n, n + 100);
    }
    std::string ini() const { return dir + "//_COM3.ini"; }
};

TEST_F(PortSettings, FirstStartWritesTheFileAndTheSecondReadsIt) {
    auto first = port();
    EXPECT_EQ(first->get_ini_file(), ini());
    EXPECT_FALSE(first->load_setting_from_ini_file());
    EXPECT_EQ(read_file(dir + "/_COM3.ini"), kCreated);
    EXPECT_TRUE(first->common_log_output);
    EXPECT_TRUE(first->debug_log_output);
    EXPECT_EQ(first->Timeout, 750);
    EXPECT_EQ(read_texts("_COM3.debug"),
              (std::vector<std::string>{kLoadInput, kSaveInput, kSaveOutput, kLoadFalse}));

    std::remove("_COM3.debug");
    auto second = port();
    second->Timeout = 1;  // replaced by the file's value
    EXPECT_TRUE(second->load_setting_from_ini_file());
    EXPECT_TRUE(second->common_log_output);
    EXPECT_TRUE(second->debug_log_output);
    EXPECT_EQ(second->Timeout, 750);
    EXPECT_EQ(read_texts("_COM3.debug"), (std::vector<std::string>{kLoadInput, kLoadTrue}));
    EXPECT_EQ(read_file(dir + "/_COM3.ini"), kCreated);
}

// An existing file is read key by key, with the read default for a missing or bad value, and is
// left exactly as it was.
TEST_F(PortSettings, ExistingFileValues) {
    struct Case {
        std::string content;
        bool common;
        bool debug;
        int32_t timeout;
    };
    const Case cases[] = {
        {"", true, false, 750},
        {"[Setting]\n", true, false, 750},
        {"[Setting]\ncommon_log_output=0\ndebug_log_output=1\nTimeout=1000\n", false, true, 1000},
        {"[Setting]\ndebug_log_output=2\nTimeout=abc\n", true, true, 750},
        {"[Setting]\ndebug_log_output=0\nTimeout=0x3E8\n", true, false, 1000},
        {"[setting]\nDEBUG_LOG_OUTPUT=1\ntimeout=$3E8\n", true, true, 1000},
        {"[Setting]\ndebug_log_output=1\nTimeout=0\n", true, true, 0},
        {"[Setting]\ndebug_log_output=1\nTimeout=-5\n", true, true, -5},
        {"[Setting]\ndebug_log_output=yes\nTimeout=7.5\n", true, false, 750},
        {"[Other]\ndebug_log_output=1\nTimeout=100\n", true, false, 750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write_file(dir + "/_COM3.ini", c.content);
        std::remove("_COM3.debug");
        auto p = port();
        EXPECT_TRUE(p->load_setting_from_ini_file());
        EXPECT_EQ(p->common_log_output, c.common);
        EXPECT_EQ(p->debug_log_output, c.debug);
        EXPECT_EQ(p->Timeout, c.timeout);
        EXPECT_EQ(read_file(dir + "/_COM3.ini"), c.content);
        // "[INPUT]" follows the flag before the load, "[return TRUE]" the flag just read.
        p->write_debug_log("later");
        const std::vector<std::string> lines =
            c.debug ? std::vector<std::string>{kLoadInput, kLoadTrue, "later"}
                    : std::vector<std::string>{kLoadInput};
        EXPECT_EQ(read_texts("_COM3.debug"), lines);
    }
}

TEST_F(PortSettings, EachPortHasItsOwnFile) {
    write_file(dir + "/_COM1.ini", "[Setting]\nTimeout=100\n");
    auto com1 = port("COM1", 1);
    auto com3 = port();
    EXPECT_TRUE(com1->load_setting_from_ini_file());
    EXPECT_FALSE(com3->load_setting_from_ini_file());
    EXPECT_EQ(com1->Timeout, 100);
    EXPECT_EQ(com3->Timeout, 750);
    EXPECT_EQ(read_file(dir + "/_COM1.ini"), "[Setting]\nTimeout=100\n");
    EXPECT_EQ(read_file(dir + "/_COM3.ini"), kCreated);
}

// A settings file that cannot be written: the exception leaves the load, the fields keep their
// values and the lines after the failed write are missing.
TEST_F(PortSettings, UnwritableFileRaisesOutOfTheLoad) {
    for (const bool folder_in_place : {true, false}) {
        SCOPED_TRACE(folder_in_place ? "folder in place" : "no such folder");
        std::remove("_COM3.debug");
        if (folder_in_place) {
            std::filesystem::create_directory(dir + "/_COM3.ini");
        } else {
            set_exe_name(dir + "/missing/kelvara");
        }
        auto p = port();
        p->common_log_output = false;
        p->Timeout = 123;
        EXPECT_THROW(p->load_setting_from_ini_file(), EIniFileException);
        EXPECT_FALSE(p->common_log_output);
        EXPECT_TRUE(p->debug_log_output);
        EXPECT_EQ(p->Timeout, 123);
        EXPECT_EQ(read_texts("_COM3.debug"), (std::vector<std::string>{kLoadInput, kSaveInput}));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/_COM3.ini"));
    EXPECT_FALSE(file_exists(dir + "/missing"));
}

TEST_F(PortSettings, SensorLoopLoadsEveryRecordInTheList) {
    auto p = port();
    p->load_sensors_setting_from_ini_file();  // no sensor: nothing happens
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              0);

    for (const char* serial : {"28-000005B51168-E8", "10-00000000000A-F2", "01-0000000000FF-11"}) {
        TOWSensor s;
        s.serial_number = serial;
        p->sensors.push_back(s);
    }
    write_file(dir + "/10-00000000000A-F2.ini", "[Alarms]\nmin=35\n");
    p->load_sensors_setting_from_ini_file();
    EXPECT_EQ(p->sensors[1].min_alarm, 35.0f);  // the values land in the port's own records
    EXPECT_FALSE(p->sensors[1].debug_log_output);
    EXPECT_TRUE(file_exists(dir + "/28-000005B51168-E8.ini"));
    EXPECT_TRUE(file_exists(dir + "/01-0000000000FF-11.ini"));

    // An exception from one sensor's load ends the loop.
    std::filesystem::remove(dir + "/28-000005B51168-E8.ini");
    std::filesystem::remove(dir + "/01-0000000000FF-11.ini");
    std::filesystem::create_directory(dir + "/28-000005B51168-E8.ini");
    EXPECT_THROW(p->load_sensors_setting_from_ini_file(), EIniFileException);
    EXPECT_FALSE(file_exists(dir + "/01-0000000000FF-11.ini"));
}

// Under the settings file's name a FIFO or a device is a file that cannot be written: the load
// raises at once and leaves the thing as it was.
TEST_F(PortSettings, FileThatCannotBeOpenedRaisesAtOnce) {
    with_each_special_file(ini(), [&] {
        auto p = port();
        EXPECT_THROW(p->load_setting_from_ini_file(), EIniFileException);
        EXPECT_EQ(p->Timeout, 750);
    });
}
