#pragma once

#include <string>
#include <string_view>

// Letter case as protocols and file names use it: only A-Z fold, every other byte (UTF-8
// included) stays as it is, whatever the C locale says.

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = ascii_lower(c);
    return lower;
}

// Whether `text` starts (ends) with `lower`, a lower-case text, in any letter case.
constexpr bool starts_with_ascii_lower(std::string_view text, std::string_view lower) {
    if (text.size() < lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i)
        if (ascii_lower(text[i]) != lower[i]) return false;
    return true;
}

constexpr bool ends_with_ascii_lower(std::string_view text, std::string_view lower) {
    return text.size() >= lower.size() &&
           starts_with_ascii_lower(text.substr(text.size() - lower.size()), lower);
}
