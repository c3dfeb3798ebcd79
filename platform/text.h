// Conversions between the 8-bit texts (UTF-8 here) and the UTF-16 texts of the program.
#pragma once

#include <string>

// Bytes that are not part of valid UTF-8 (a file name in another encoding) are kept: each
// becomes the lone low surrogate U+DC80..U+DCFF, which to_utf8 turns back into that byte, so
// to_utf8(to_utf16(s)) == s for every byte string s.
std::u16string to_utf16(const std::string& utf8);
std::string to_utf8(const std::u16string& utf16);
