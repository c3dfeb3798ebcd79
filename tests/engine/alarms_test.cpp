/*
 * Tests a sensor's alarm checks and what an alarm plays and traces. The limit test calls
 * check_min_alarm, check_max_alarm and is_alarm on sensors built by sensor_at. The Alarms fixture,
 * built on TestDir, replaces the sound backend with one that records each SoundRequest, so each
 * check_alarms call can be followed by what it asked to play and by the lines of the serial
 * number's .debug trace. TearDown sets the backend back to nullptr before the directory goes, so
 * no later sound is recorded into a fixture that no longer exists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/owsensor.h"
#include "platform/application.h"
#include "platform/sound.h"
#include "platform/text.h"
#include "tests/support/test_dir.h"

namespace {

// Every comparison with NaN is false: a NaN temperature raises no alarm, and a NaN limit raises
// none on its own side.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The default range is 20..30; the serial number also names the .debug trace that the tests read
// back.
TOWSensor sensor_at(float temperature, float min_alarm = 20.0f, float max_alarm = 30.0f) {
    TOWSensor s;
    s.serial_number = "28-000000000001-B0";
    s.temperature = temperature;
    s.min_alarm = min_alarm;
    s.max_alarm = max_alarm;
    return s;
}

class Alarms : public TestDir {
protected:
    void SetUp() override {
        TestDir::SetUp();
        set_sound_backend([this](const SoundRequest& r) { sounds.push_back(r); });
    }
    void TearDown() override {
        set_sound_backend(nullptr);
        TestDir::TearDown();
    }
    std::vector<SoundRequest> sounds;
};

}  // namespace

TEST(AlarmTests, LimitsAreStrictAndNaNIsNoAlarm) {
    const struct {
        float temperature, min_alarm, max_alarm;
        bool below, above;
    } cases[] = {
        {19.9375f, 20.0f, 30.0f, true, false},
        {30.0625f, 20.0f, 30.0f, false, true},
        {20.0f, 20.0f, 30.0f, false, false},
        {30.0f, 20.0f, 30.0f, false, false},
        {0.0f, 20.0f, 30.0f, true, false},  // a device that is never read
        {kNaN, 20.0f, 30.0f, false, false},
        {25.0f, kNaN, 30.0f, false, false},
        {35.0f, kNaN, 30.0f, false, true},
        {-300.0f, 20.0f, kNaN, true, false},
        // A lower limit above the upper one: every temperature is out of range.
        {-55.0f, 40.0f, 10.0f, true, false},
        {25.0f, 40.0f, 10.0f, true, true},
        {125.0f, 40.0f, 10.0f, false, true},
    };
    // The cases show both limits are exclusive: 20.0 and 30.0 are in range, while 19.9375 and
    // 30.0625, one sixteenth of a degree out, are not.
    for (const auto& c : cases) {
        const TOWSensor s = sensor_at(c.temperature, c.min_alarm, c.max_alarm);
        SCOPED_TRACE(testing::Message()
                     << c.temperature << " in [" << c.min_alarm << ", " << c.max_alarm << "]");
        EXPECT_EQ(s.check_min_alarm(), c.below);
        EXPECT_EQ(s.check_max_alarm(), c.above);
        EXPECT_EQ(s.is_alarm(), c.below || c.above);
    }
}

TEST_F(Alarms, AlarmPlaysTheSensorsSoundAndTracesItsPath) {
    ::mkdir((dir + "/WAV").c_str(), 0755);
    write_file(dir + "/WAV/default.wav", std::string("RIFF\x24\0\0\0WAVE", 12));
    TOWSensor s = sensor_at(30.0625f);
    s.check_alarms();

    // The path is expected with its double slash, as check_alarms forms it.
    const std::string path = dir + "//WAV/default.wav";
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].file, path);
    EXPECT_EQ(read_texts(s.serial_number + ".debug"),
              (std::vector<std::string>{
                  "TOWSensor::check_alarms()  [INPUT]",
                  "TOWSensor::check_alarms()  [if ( check_min_alarm() || check_max_alarm() )]",
                  "TOWSensor::check_alarms()  [FileName = ]" + path,
                  "TOWSensor::check_alarms()  [OUTPUT]"}));
}

TEST_F(Alarms, MissingSoundFileFallsBackToTheDefaultAlert) {
    TOWSensor s = sensor_at(19.9375f);
    s.alarm_file_name = u"gone.wav";
    s.check_alarms();
    s.alarm_file_name.clear();
    s.check_alarms();
    // Both calls fall back to the default alert, reported as an empty file: gone.wav does not
    // exist, and an empty name names no file.
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(sounds[0].file, "");
    EXPECT_EQ(sounds[1].file, "");
    EXPECT_EQ(sounds[1].cut_off, sounds[0].id);  // the second alarm cuts off the first
    const auto trace = read_texts(s.serial_number + ".debug");
    // Each alarm writes four trace lines, so indexes 2 and 6 are the FileName lines of the first
    // and second call.
    ASSERT_EQ(trace.size(), 8u);
    EXPECT_EQ(trace[2], "TOWSensor::check_alarms()  [FileName = ]" + dir + "//WAV/gone.wav");
    EXPECT_EQ(trace[6], "TOWSensor::check_alarms()  [FileName = ]" + dir + "//WAV/");
}

TEST_F(Alarms, NoAlarmNoSoundAndTracingOffStillSounds) {
    TOWSensor calm = sensor_at(20.0f);
    calm.check_alarms();
    EXPECT_TRUE(sounds.empty());
    EXPECT_EQ(read_texts(calm.serial_number + ".debug"),
              (std::vector<std::string>{"TOWSensor::check_alarms()  [INPUT]",
                                        "TOWSensor::check_alarms()  [OUTPUT]"}));

    // An inverted range flags every number, but NaN fails both comparisons, so nothing sounds.
    TOWSensor quiet = sensor_at(kNaN, 40.0f, 10.0f);
    quiet.check_alarms();
    EXPECT_TRUE(sounds.empty());

    TOWSensor untraced = sensor_at(31.0f);
    untraced.serial_number = "28-000000000002-E9";
    // Turning tracing off stops the .debug file but not the sound.
    untraced.debug_log_output = false;
    untraced.check_alarms();
    EXPECT_EQ(sounds.size(), 1u);
    EXPECT_FALSE(file_exists(untraced.serial_number + ".debug"));
}

// A program folder and a sound file named in another encoding than UTF-8: the alarm plays that
// folder's file, and the trace names it with the same bytes.
TEST_F(Alarms, PathsThatAreNotUtf8KeepTheirBytes) {
    // Neither 0xFF nor 0xFE can begin a UTF-8 sequence, so the folder's name is not UTF-8.
    const std::string folder = dir + "/\xFF\xFE";
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/WAV").c_str(), 0755);
    const std::string wave("RIFF\x24\0\0\0WAVE", 12);
    write_file(folder + "/WAV/default.wav", wave);
    write_file(folder + "/WAV/caf\xE9.wav", wave);
    set_exe_name(folder + "/kelvara");

    TOWSensor s = sensor_at(31.0f);
    s.check_alarms();
    // to_utf16 keeps the lone 0xE9 as U+DCE9; the expected file name shows it comes back as that
    // same byte.
    s.alarm_file_name = to_utf16("caf\xE9.wav");  // as the settings file gives it
    s.check_alarms();

    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(sounds[0].file, folder + "//WAV/default.wav");
    EXPECT_EQ(sounds[1].file, folder + "//WAV/caf\xE9.wav");
    const auto trace = read_texts(s.serial_number + ".debug");
    ASSERT_EQ(trace.size(), 8u);
    EXPECT_EQ(trace[2], "TOWSensor::check_alarms()  [FileName = ]" + folder + "//WAV/default.wav");
}
