/*
 * Tests sound playback through a hook that replaces the real player. The fixture installs a
 * backend that only records each `SoundRequest`, and `play` calls `PlaySoundW` and returns the
 * last recorded request. A request's `file` is the given path only when it names a readable WAV
 * file; otherwise it is empty, which is the fallback to the default alert. Each request gets a
 * fresh `id` and names the one it interrupts in `cut_off`. The last two tests set no backend, so
 * the desktop's own player is used.
 */
#include "platform/sound.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <vector>

#include "platform/text.h"
#include "platform/thread.h"
#include "tests/support/test_dir.h"

namespace {

// A mono 16-bit WAV file with a short tone.
void write_wave(const std::string& path, int milliseconds) {
    const std::uint32_t rate = 22050;
    // Integer division truncates: 50 ms gives 22050 * 50 / 1000 = 1102 samples, so 2204 data
    // bytes.
    const std::uint32_t samples = rate * static_cast<std::uint32_t>(milliseconds) / 1000;
    std::vector<std::int16_t> data(samples);
    for (std::uint32_t i = 0; i < samples; ++i) {
        // An 880 Hz sine with peak 8000, well inside the 16-bit range.
        data[i] =
            static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 880.0 * i / rate));
    }
    auto u32 = [](std::ofstream& o, std::uint32_t v) {
        o.write(reinterpret_cast<const char*>(&v), 4);
    };
    auto u16 = [](std::ofstream& o, std::uint16_t v) {
        o.write(reinterpret_cast<const char*>(&v), 2);
    };
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t bytes = samples * 2;
    out.write("RIFF", 4);
    // 36 counts "WAVE", the 8-byte fmt header, its 16-byte body and the 8-byte data header; for 50
    // ms this is 36 + 2204 = 2240.
    u32(out, 36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(out, 16);
    // Format 1 (PCM), then 1 channel.
    u16(out, 1);
    u16(out, 1);
    u32(out, rate);
    // Byte rate and then block align follow from one channel of 2-byte samples.
    u32(out, rate * 2);
    u16(out, 2);
    u16(out, 16);
    out.write("data", 4);
    u32(out, bytes);
    out.write(reinterpret_cast<const char*>(data.data()), bytes);
}

class Sound : public TestDir {
protected:
    void SetUp() override {
        TestDir::SetUp();
        // Records instead of playing, so each test sees exactly what would have been played.
        set_sound_backend([this](const SoundRequest& r) { requests.push_back(r); });
    }
    void TearDown() override {
        // Clears the hook so later tests do not push into this fixture's destroyed vector.
        set_sound_backend(nullptr);
        TestDir::TearDown();
    }
    SoundRequest play(const std::string& path) {
        EXPECT_TRUE(PlaySoundW(to_utf16(path).c_str(), nullptr, SND_FILENAME | SND_ASYNC));
        // An empty request when nothing was recorded makes a missing call fail the comparison
        // rather than read past the end.
        return requests.empty() ? SoundRequest{} : requests.back();
    }
    std::vector<SoundRequest> requests;
};

}  // namespace

TEST_F(Sound, PlaysTheFileOrFallsBackToTheDefaultAlert) {
    ::mkdir((dir + "/WAV").c_str(), 0755);
    write_wave(dir + "/WAV/default.wav", 50);
    // Starts with "RIFF" but is not a WAV file, and short.wav holds only those four bytes.
    write_file(dir + "/WAV/notes.txt", "RIFF....WAVX but not a wave file");
    write_file(dir + "/WAV/short.wav", "RIFF");
    const struct {
        std::string path;
        bool plays_file;
    } cases[] = {
        {dir + "//WAV/default.wav", true},   // the doubled separator of the alarm path
        {dir + "//WAV/missing.wav", false},  // no such file
        {dir + "//WAV/", false},             // an empty file name: the folder itself
        {dir + "/NOWAV/default.wav", false},
        {dir + "//WAV/notes.txt", false},  // not a WAV file
        {dir + "//WAV/short.wav", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const SoundRequest r = play(c.path);
        // A rejected path still produces one request, with an empty file name, as the size check
        // below confirms.
        EXPECT_EQ(r.file, c.plays_file ? c.path : std::string()) << c.path;
    }
    EXPECT_EQ(requests.size(), std::size(cases));
}

TEST_F(Sound, EveryPlayCutsOffTheOneBefore) {
    const SoundRequest first = play(dir + "/a.wav");
    const SoundRequest second = play(dir + "/b.wav");
    const SoundRequest third = play(dir + "/a.wav");
    EXPECT_NE(first.id, 0u);
    // `cut_off` carries the `id` of the previous request, so each play silences the last one.
    EXPECT_EQ(second.cut_off, first.id);
    EXPECT_EQ(third.cut_off, second.id);
    EXPECT_NE(second.id, first.id);
    EXPECT_NE(third.id, second.id);
}

TEST_F(Sound, NullNamePlaysNothing) {
    EXPECT_FALSE(PlaySoundW(nullptr, nullptr, SND_FILENAME | SND_ASYNC));
    EXPECT_TRUE(requests.empty());
}

// The desktop's sound service itself: with no sound device (CI) the calls return and nothing
// else happens; the player's thread ends with the process.
TEST_F(Sound, DesktopPlayerWithoutSoundDeviceDoesNothing) {
    // A device node or a sound server means real playback would happen, so the test does not
    // apply.
    if (file_exists("/dev/snd") || std::getenv("PULSE_SERVER") != nullptr) {
        GTEST_SKIP() << "a sound device is present; see ManualCheck.DISABLED_PlaysAFileForReal";
    }
    set_sound_backend(nullptr);
    write_wave(dir + "/tone.wav", 50);
    EXPECT_TRUE(PlaySoundW(to_utf16(dir + "/tone.wav").c_str(), nullptr, SND_FILENAME | SND_ASYNC));
    EXPECT_TRUE(
        PlaySoundW(to_utf16(dir + "/missing.wav").c_str(), nullptr, SND_FILENAME | SND_ASYNC));
}

// Run by hand on a desktop: --gtest_also_run_disabled_tests --gtest_filter='ManualCheck.*'
// Expect a short tone, cut off after about half a second by the desktop's alert sound.
TEST(ManualCheck, DISABLED_PlaysAFileForReal) {
    char tmpl[] = "/tmp/kelvara-sound-XXXXXX";
    // `mkdtemp` rewrites the X's in place, so `tmpl` afterwards names the created folder for
    // `rmdir`.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/tone.wav";
    write_wave(path, 2000);
    set_sound_backend(nullptr);
    EXPECT_TRUE(PlaySoundW(to_utf16(path).c_str(), nullptr, SND_FILENAME | SND_ASYNC));
    TThread::Sleep(600);
    // The missing file falls back to the alert, which cuts the two-second tone short.
    EXPECT_TRUE(PlaySoundW(to_utf16(path + ".missing").c_str(), nullptr, SND_FILENAME | SND_ASYNC));
    TThread::Sleep(1500);
    std::remove(path.c_str());
    ::rmdir(tmpl);
}
