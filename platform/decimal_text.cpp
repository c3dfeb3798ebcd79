#include "platform/decimal_text.h"

#include <charconv>
#include <string>
#include <system_error>

bool read_decimal_text(std::string_view text, std::string_view separator, DecimalSyntax syntax,
                       double& value) {
    // The text with a point for the separator and no '+' in front, for std::from_chars.
    std::string normal;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') normal += '-';
        ++i;
    }
    auto digits = [&] {
        std::size_t n = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++n) normal += text[i];
        return n;
    };
    const std::size_t whole = digits();
    bool fraction_part = false;
    std::size_t fraction = 0;
    if (!separator.empty() && text.substr(i, separator.size()) == separator) {
        normal += '.';
        i += separator.size();
        fraction_part = true;
        fraction = digits();
    }
    if (syntax == DecimalSyntax::kPlain) {
        if (whole == 0 || (fraction_part && fraction == 0)) return false;
    } else {
        if (whole + fraction == 0) return false;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            normal += 'e';
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-')) normal += text[i++];
            if (digits() == 0) return false;
        }
    }
    if (i != text.size()) return false;
    double parsed = 0.0;
    const auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), parsed);
    if (ec != std::errc() || end != normal.data() + normal.size()) return false;
    value = parsed;
    return true;
}
