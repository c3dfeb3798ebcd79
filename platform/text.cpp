/*
 * Converts between UTF-8 byte strings and UTF-16 so that any byte string survives the round trip.
 * to_utf16 walks the bytes with decode: each well-formed sequence becomes one or two UTF-16 units,
 * and every other byte becomes a lone low surrogate. to_utf8 encodes code points back into bytes,
 * joining surrogate pairs and turning U+DC80..U+DCFF back into the single bytes they came from.
 */
#include "platform/text.h"

#include <cstdint>

namespace {

// The code point of the well-formed UTF-8 sequence at s[i] and its length; 0 when s[i] does not
// begin one (a stray continuation byte, a truncated or overlong sequence, an encoded surrogate,
// a value above U+10FFFF).
std::size_t decode(const std::string& s, std::size_t i, uint32_t& cp) {
    // Read as unsigned so that the masks below see 0x80..0xFF rather than negative chars.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t len = 0;
    uint32_t min = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        // Example: C3 A9 gives len 2 and cp 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at
        // least min 0x80 and so is accepted.
        len = 2, cp = c & 0x1Fu, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0Fu, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop reads, so a sequence cut short by the end of the string never reads
    // past it.
    if (s.size() - i < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    // min refuses overlong forms such as C0 80, so each code point has one encoding; leads F5..F7
    // pass the mask but exceed 0x10FFFF here.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::u16string to_utf16(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        uint32_t cp = 0;
        const std::size_t len = decode(s, i, cp);
        if (len == 0) {  // a byte of no valid sequence: kept as U+DC80..U+DCFF
            // Only bytes 0x80..0xFF get here, since ASCII always decodes. Example: 0xE9 before '.'
            // asks for three bytes, '.' is no continuation byte, so it becomes 0xDC00 + 0xE9 =
            // U+DCE9.
            out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // Example: U+1F600 less 0x10000 is 0xF600; 0xF600 >> 10 = 0x3D gives 0xD83D, and
            // 0xF600 & 0x3FF = 0x200 gives 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

std::string to_utf8(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        // A high surrogate joins the next unit only when that unit is a low one; otherwise it is
        // encoded alone as three bytes.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {  // a byte that to_utf16 kept
            // decode refuses encoded surrogates, so no well-formed sequence yields these units and
            // turning them back into bytes clashes with nothing.
            out += static_cast<char>(cp - 0xDC00);
            continue;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}
