// How the names in settings texts (ini sections and keys) match: blanks (space, tab) around a
// name do not count, nor does the letter case of ASCII letters; other bytes match only
// themselves, whatever the locale. Header only and free of any other part of the platform, so
// that the 1-Wire library, which links nothing of it, reads its port map by the same rule.
#pragma once

#include <cstddef>
#include <string_view>

inline bool is_name_blank(char c) { return c == ' ' || c == '\t'; }

inline std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_name_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_name_blank(s.back())) s.remove_suffix(1);
    return s;
}

// a and b as they are, ASCII letters without regard to case.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// a and b trimmed of blanks, ASCII letters without regard to case.
inline bool same_name(std::string_view a, std::string_view b) {
    return equal_ignoring_ascii_case(trim_blanks(a), trim_blanks(b));
}
