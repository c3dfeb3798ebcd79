// The two number syntaxes: the database's value texts (plain) and the ini files' numbers.
#include "platform/decimal_text.h"

#include <gtest/gtest.h>

namespace {

// The same texts are read under both syntaxes; plain needs digits on both sides of the separator
// and takes no exponent.
TEST(DecimalText, PlainNeedsDigitsAroundTheSeparatorScientificAlsoTakesAnExponent) {
    struct Case {
        const char* text;
        const char* separator;
        bool plain;       // read under DecimalSyntax::kPlain
        bool scientific;  // read under DecimalSyntax::kScientific
        double value;
    };
    const Case cases[] = {
        {"24,63", ",", true, true, 24.63},
        {"-0,5", ",", true, true, -0.5},
        {"+7", ",", true, true, 7.0},
        {"2||5", "||", true, true, 2.5},  // a separator of more than one character
        {",5", ",", false, true, 0.5},
        {"5,", ",", false, true, 5.0},
        {"1E3", ",", false, true, 1000.0},
        {"1,5e-6", ",", false, true, 1.5e-6},
        {"24.63", ",", false, false, 0},
        {"24,63", "", false, false, 0},
        {" 1", ",", false, false, 0},
        {"1 ", ",", false, false, 0},
        {",", ",", false, false, 0},
        {"-", ",", false, false, 0},
        {"", ",", false, false, 0},
        {"1e", ",", false, false, 0},
        {"1e400", ",", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case runs once per syntax, paired with the result expected under it.
        for (const auto& [syntax, reads] : {std::pair{DecimalSyntax::kPlain, c.plain},
                                            std::pair{DecimalSyntax::kScientific, c.scientific}}) {
            // Starting at -1.0 shows that a failed read leaves the output untouched.
            double value = -1.0;
            EXPECT_EQ(read_decimal_text(c.text, c.separator, syntax, value), reads)
                << (syntax == DecimalSyntax::kPlain ? "plain" : "scientific");
            // On success, value must hold the parsed number, for example "2||5" under separator
            // "||" gives 2.5.
            EXPECT_EQ(value, reads ? c.value : -1.0);
        }
    }
}

}  // namespace
