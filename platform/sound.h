// Asynchronous play of a WAV file, cutting off the sound the program still plays; a path that
// names no playable file plays the desktop's default alert sound.
#pragma once

#include <cstdint>
#include <string>

using HMODULE = void*;
constexpr std::uint32_t SND_ASYNC = 0x0001;
constexpr std::uint32_t SND_FILENAME = 0x00020000;

bool PlaySoundW(const char16_t* pszSound, HMODULE hmod, std::uint32_t fdwSound);
