// The 1-Wire CRC-8, polynomial x^8 + x^5 + x^4 + 1 (reflected 0x8C), initial value 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace owire {

uint8_t crc8(const uint8_t* bytes, std::size_t count);

}  // namespace owire
