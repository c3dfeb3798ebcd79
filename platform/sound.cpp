#include "platform/sound.h"

bool PlaySoundW(const char16_t*, HMODULE, std::uint32_t) { return true; }
