// Reading number texts written under a decimal separator (FormatSettings.DecimalSeparator for
// the database's value texts and the ini files' numbers). No blanks are passed over: a caller
// that allows them trims the text first.
#pragma once

#include <string_view>

enum class DecimalSyntax {
    // [sign] digits [separator digits]: digits on both sides of the separator, no exponent.
    kPlain,
    // [sign] digits [separator] digits [E [sign] digits]: at least one digit before the
    // exponent, on either side of the separator.
    kScientific,
};

// true with the value when the whole text has the syntax; false (value untouched) otherwise,
// and for a number beyond the range of double. An empty separator allows no fraction.
bool read_decimal_text(std::string_view text, std::string_view separator, DecimalSyntax syntax,
                       double& value);
