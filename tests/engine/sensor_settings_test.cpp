#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/owsensor.h"
#include "platform/application.h"
#include "platform/format_settings.h"
#include "platform/ini_file.h"
#include "tests/support/fifo_and_device_files.h"
#include "tests/support/test_dir.h"

namespace {

const char* const kSerial = "28-000005B51168-E8";
const std::string kTraceFile = std::string(kSerial) + ".debug";
const std::string kLoad = "bool TOWSensor::load_setting_from_ini_file() ";
const std::string kSave = "void TOWSensor::save_setting_to_ini_file() ";

const std::string kCreated =
    "[I/O]\n"
    "debug_log_output=1\n"
    "measure_log_output=1\n"
    "measure_database_output=1\n"
    "measure_common_database_output=1\n"
    "measure_common_txt_output=1\n"
    "[GUI]\n"
    "min_gui=0\n"
    "max_gui=100\n"
    "Caption=You super/best caption... See [\"serial_number_sensor\".ini\"]\n"
    "[Alarms]\n"
    "min=20\n"
    "max=30\n"
    "alarm_file_name=default.wav\n";

// The fields the settings file holds, for comparing a record as a whole.
struct Settings {
    bool debug, measure, database, common_database, common_txt;
    float min_gui, max_gui;
    std::string caption;
    float min_alarm, max_alarm;
    std::u16string alarm_file;
    bool operator==(const Settings&) const = default;
};

Settings settings_of(const TOWSensor& s) {
    return {s.debug_log_output,
            s.measure_log_output,
            s.measure_database_output,
            s.measure_common_database_output,
            s.measure_common_txt_output,
            s.min_gui,
            s.max_gui,
            s.Caption,
            s.min_alarm,
            s.max_alarm,
            s.alarm_file_name};
}

std::ostream& operator<<(std::ostream& out, const Settings& s) {
    return out << s.debug << s.measure << s.database << s.common_database << s.common_txt << " "
               << s.min_gui << " " << s.max_gui << " " << s.caption << " " << s.min_alarm << " "
               << s.max_alarm << " " << std::string(s.alarm_file.begin(), s.alarm_file.end());
}

const Settings kInitial = settings_of(TOWSensor());

}  // namespace

class SensorSettings : public TestDir {
protected:
    static TOWSensor sensor() {
        TOWSensor s;
        s.serial_number = kSerial;
        return s;
    }
    std::string ini() const { return dir + "/" + kSerial + ".ini"; }

    // The five lines of one get_ini_file call, for the executable folder + "/kelvara".
    std::vector<std::string> path_lines(std::string folder = "") const {
        if (folder.empty()) folder = dir;
        const std::string sig = "AnsiString TOWSensor::get_ini_file() [";
        return {sig + "INPUT]", sig + "INPUT], Application->ExeName = " + folder + "/kelvara",
                sig + "INPUT], ExtractFilePath(Application->ExeName) = " + folder + "/",
                sig + "INPUT], _ini_file_name = " + folder + "//" + kSerial + ".ini",
                sig + "OUTPUT]"};
    }

    // The lines of a load that found its file, up to its result line.
    std::vector<std::string> existing_file_lines() const {
        std::vector<std::string> lines{kLoad + "[INPUT]"};
        for (int call = 0; call < 2; ++call) {
            for (const auto& line : path_lines()) lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(SensorSettings, FirstStartWritesTheFileAndTheSecondReadsIt) {
    TOWSensor first = sensor();
    EXPECT_FALSE(first.load_setting_from_ini_file());
    EXPECT_EQ(read_file(ini()), kCreated);
    EXPECT_EQ(settings_of(first), kInitial);

    std::vector<std::string> fourteen{kLoad + "[INPUT]"};
    for (const auto& line : path_lines()) fourteen.push_back(line);
    fourteen.push_back(kSave + "[INPUT]");
    for (const auto& line : path_lines()) fourteen.push_back(line);
    fourteen.push_back(kSave + "[OUTPUT]");
    fourteen.push_back(kLoad + "[return FALSE]");
    ASSERT_EQ(fourteen.size(), 14u);
    EXPECT_EQ(read_texts(kTraceFile), fourteen);

    std::remove(kTraceFile.c_str());
    TOWSensor second = sensor();
    second.min_alarm = -1.0f;  // replaced by the file's value
    EXPECT_TRUE(second.load_setting_from_ini_file());
    EXPECT_EQ(settings_of(second), kInitial);
    std::vector<std::string> twelve = existing_file_lines();
    twelve.push_back(kLoad + "[return TRUE]");
    ASSERT_EQ(twelve.size(), 12u);
    EXPECT_EQ(read_texts(kTraceFile), twelve);
    EXPECT_EQ(read_file(ini()), kCreated);
}

TEST_F(SensorSettings, ExistingFileValues) {
    const Settings empty{false,  true,   true,  true,  true,          0.0f,
                         100.0f, "Kept", 20.0f, 30.0f, u"default.wav"};
    auto with = [&](auto change) {
        Settings s = empty;
        change(s);
        return s;
    };
    struct Case {
        char separator;
        std::string content;
        Settings expected;
    };
    const Case cases[] = {
        {'.', "", empty},
        {'.', "[I/O]\ndebug_log_output=2\n", with([](Settings& s) { s.debug = true; })},
        {'.',
         "[I/O]\ndebug_log_output=0\nmeasure_log_output=0\nmeasure_database_output=$0\n"
         "measure_common_database_output=0x0\nmeasure_common_txt_output=abc\n",
         with([](Settings& s) { s.measure = s.database = s.common_database = false; })},
        {'.', "[Alarms]\nmax=abc\nmin=\n", empty},
        {'.', "[Alarms]\nmin=35\nmax=25\n", with([](Settings& s) {
             s.min_alarm = 35.0f;
             s.max_alarm = 25.0f;
         })},
        {',', "[Alarms]\nmax=25\n", with([](Settings& s) { s.max_alarm = 25.0f; })},
        {',', "[GUI]\nmin_gui=-12,5\nmax_gui=1e300\n",
         with([](Settings& s) { s.min_gui = -12.5f; })},
        {'.', "[GUI]\nmin_gui=-12,5\nmax_gui=2.5E1\n",
         with([](Settings& s) { s.max_gui = 25.0f; })},
        {'.', "[gui]\ncaption = Boiler room \n[ALARMS]\nALARM_FILE_NAME=\xD0\xB7\xD0\xB2.wav\n",
         with([](Settings& s) {
             s.caption = "Boiler room";
             s.alarm_file = u"\u0437\u0432.wav";
         })},
        {'.', "[GUI]\nCaption=\n", with([](Settings& s) { s.caption = ""; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        FormatSettings.DecimalSeparator = c.separator;
        write_file(ini(), c.content);
        std::remove(kTraceFile.c_str());
        TOWSensor s = sensor();
        s.Caption = "Kept";
        s.measure_log_output = false;
        s.min_gui = 5.0f;
        s.max_alarm = 99.0f;
        s.alarm_file_name = u"other.wav";
        EXPECT_TRUE(s.load_setting_from_ini_file());
        EXPECT_EQ(settings_of(s), c.expected);
        EXPECT_EQ(read_file(ini()), c.content);
        // The load's first eleven lines follow the flag before it, "[return TRUE]" the flag read.
        s.write_debug_log("later");
        std::vector<std::string> lines = existing_file_lines();
        if (c.expected.debug) {
            lines.push_back(kLoad + "[return TRUE]");
            lines.push_back("later");
        }
        EXPECT_EQ(read_texts(kTraceFile), lines);
    }
}

// A file written under a decimal comma holds commas and reads back the same values.
TEST_F(SensorSettings, DecimalCommaRoundTrip) {
    FormatSettings.DecimalSeparator = ',';
    TOWSensor first = sensor();
    first.min_gui = -12.5f;
    first.max_gui = 0.1f;
    first.min_alarm = 20.25f;
    EXPECT_FALSE(first.load_setting_from_ini_file());
    const std::string content = read_file(ini());
    EXPECT_NE(content.find("min_gui=-12,5\nmax_gui=0,100000001490116\n"), std::string::npos);
    EXPECT_NE(content.find("min=20,25\nmax=30\n"), std::string::npos);

    TOWSensor second = sensor();
    EXPECT_TRUE(second.load_setting_from_ini_file());
    EXPECT_EQ(settings_of(second), settings_of(first));
}

TEST_F(SensorSettings, UnwritableFileRaisesOutOfTheLoad) {
    for (const bool folder_in_place : {true, false}) {
        SCOPED_TRACE(folder_in_place ? "folder in place" : "no such folder");
        std::remove(kTraceFile.c_str());
        const std::string folder = folder_in_place ? dir : dir + "/missing";
        if (folder_in_place) std::filesystem::create_directory(ini());
        set_exe_name(folder + "/kelvara");
        TOWSensor s = sensor();
        s.measure_log_output = false;
        s.max_alarm = 45.0f;
        const Settings before = settings_of(s);
        EXPECT_THROW(s.load_setting_from_ini_file(), EIniFileException);
        EXPECT_EQ(settings_of(s), before);
        std::vector<std::string> lines{kLoad + "[INPUT]"};
        for (const auto& line : path_lines(folder)) lines.push_back(line);
        lines.push_back(kSave + "[INPUT]");
        for (const auto& line : path_lines(folder)) lines.push_back(line);
        EXPECT_EQ(read_texts(kTraceFile), lines);
    }
    EXPECT_TRUE(std::filesystem::is_empty(ini()));
    EXPECT_FALSE(file_exists(dir + "/missing"));
}

TEST_F(SensorSettings, EachSensorHasItsOwnFile) {
    TOWSensor a = sensor();
    TOWSensor b = sensor();
    b.serial_number = "10-00000000000A-F2";
    write_file(dir + "/10-00000000000A-F2.ini", "[GUI]\nCaption=B\n");
    EXPECT_FALSE(a.load_setting_from_ini_file());
    EXPECT_TRUE(b.load_setting_from_ini_file());
    EXPECT_EQ(a.Caption, kInitial.caption);
    EXPECT_EQ(b.Caption, "B");
    EXPECT_EQ(read_file(ini()), kCreated);
}

// A start killed at any moment of its first save: the settings file is whole or absent, and the
// next start leaves the whole file and no temporary beside it.
TEST_F(SensorSettings, FirstSaveKilledAtAnyMomentLeavesTheWholeFileOrNone) {
    const std::string temporary = std::string(kSerial) + ".ini.~";
    auto temporaries = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            n += entry.path().filename().string().starts_with(temporary) ? 1 : 0;
        }
        return n;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                for (;;) {  // first starts, one after another
                    std::remove(ini().c_str());
                    std::remove(kTraceFile.c_str());
                    TOWSensor s = sensor();
                    s.load_setting_from_ini_file();
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 250 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
        if (file_exists(ini())) {
            EXPECT_EQ(read_file(ini()), kCreated);
        }

        TOWSensor next = sensor();
        next.load_setting_from_ini_file();
        EXPECT_EQ(read_file(ini()), kCreated);
        EXPECT_EQ(temporaries(), 0);
    }
}

// Under the settings file's name a FIFO or a device is a file that cannot be written: the load
// raises at once, as for any file it cannot write, and leaves the thing as it was. A settings
// file over 1 MiB is not read: the record takes the defaults and the file stays.
TEST_F(SensorSettings, FileThatCannotBeOpenedOrIsTooLarge) {
    with_each_special_file(ini(), [&] {
        TOWSensor s = sensor();
        EXPECT_THROW(s.load_setting_from_ini_file(), EIniFileException);
        EXPECT_EQ(settings_of(s), kInitial);
    });

    const std::string large =
        "[GUI]\nCaption=" + std::string(2 << 20, 'c') + "\n[Alarms]\nmin=35\n";
    write_file(ini(), large);
    TOWSensor s = sensor();
    s.min_alarm = -1.0f;
    EXPECT_TRUE(s.load_setting_from_ini_file());
    Settings defaults = kInitial;
    defaults.debug = false;  // the read default of debug_log_output
    EXPECT_EQ(settings_of(s), defaults);
    EXPECT_EQ(read_file(ini()), large);
}
