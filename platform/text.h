// Conversions between the 8-bit texts (UTF-8 here) and the UTF-16 texts of the program.
#pragma once

#include <string>

std::u16string ToUtf16(const std::string& utf8);
std::string ToUtf8(const std::u16string& utf16);
