// Asynchronous play of a WAV file, cutting off the sound the program still plays; a path that
// names no playable file plays the desktop's default alert sound.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

using HMODULE = void*;
constexpr std::uint32_t SND_ASYNC = 0x0001;
constexpr std::uint32_t SND_FILENAME = 0x00020000;

// Plays the file named by pszSound in the background and returns at once (true). hmod and the
// flags are not looked at: every call plays asynchronously from a file name, and where no sound
// service or sound device can be reached it does nothing else and prints nothing. A null
// pszSound plays nothing and returns false.
bool PlaySoundW(const char16_t* pszSound, HMODULE hmod, std::uint32_t fdwSound);

// What one PlaySoundW call decided; the backend carries it out.
struct SoundRequest {
    std::uint32_t id = 0;       // this play, counted from 1
    std::uint32_t cut_off = 0;  // the play before it, to be stopped (0: none)
    std::string file;           // a playable WAV file; empty: the desktop's default alert sound
};
using SoundBackend = std::function<void(const SoundRequest&)>;

// Replaces the player that carries out the requests (tests); nullptr restores the desktop's
// sound service (libcanberra).
void set_sound_backend(SoundBackend backend);

// True when path names a readable regular file that begins as a RIFF WAVE file.
bool is_playable_wave_file(const std::string& path);
