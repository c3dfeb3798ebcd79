#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

TEST(Text, ValidUtf8ConvertsBothWays) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"default.wav", u"default.wav"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC",
         u"Gr\u00FC\u00DFe \u20AC"},
        {"\xF0\x9F\x94\x94", u"\U0001F514"},            // a pair of surrogates
        {"\xEF\xBF\xBD\xED\x9F\xBF", u"\uFFFD\uD7FF"},  // U+FFFD itself, the last before surrogates
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_utf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(to_utf8(c.utf16), c.utf8) << c.utf8;
    }
}

// A folder or file name in another encoding must name the same file after the trip through
// UTF-16: every byte of no valid sequence is kept, and the valid text around it is unchanged.
TEST(Text, BytesOfNoValidSequenceSurviveTheRoundTrip) {
    const std::string cases[] = {
        "/opt/\xFF\xFE/WAV/default.wav",
        "caf\xE9.wav",                           // Latin-1
        "\x80\xBF",                              // continuation bytes alone
        "\xC3",                                  // truncated at the end
        "\xE2\x82(",                             // truncated before an ASCII byte
        "\xC0\xAF\xE0\x80\xAF",                  // overlong
        "\xED\xA0\x80\xED\xBF\xBF",              // surrogates encoded as UTF-8
        "\xF4\x90\x80\x80\xF8\x88\x80\x80\x80",  // above U+10FFFF
        "\xC3\xA9\xFF\xC3\xA9",
    };
    for (const std::string& bytes : cases) {
        EXPECT_EQ(to_utf8(to_utf16(bytes)), bytes) << testing::PrintToString(bytes);
    }
    EXPECT_EQ(to_utf16("a\xFF\xC3\xA9"), u"a\xDCFF\u00E9");
}
