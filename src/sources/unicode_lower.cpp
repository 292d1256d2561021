#include "sources/unicode_lower.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>

namespace {

struct LowerEntry {
    char32_t code_point;
    std::string_view utf8_lower;
};

// Our own table rather than towlower() or a locale: those differ between C libraries and cannot
// map one character to two (U+0130).
constexpr LowerEntry lower_table[] = {
#include "sources/unicode_lower_table.inc"
};

static_assert(std::is_sorted(std::begin(lower_table), std::end(lower_table),
                             [](const LowerEntry& a, const LowerEntry& b) {
                                 return a.code_point < b.code_point;
                             }),
              "binary search needs the table sorted by code point");

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes one well-formed UTF-8 sequence at the start of `text` (which starts with a non-ASCII
// byte). Overlong forms, surrogates, values past U+10FFFF and truncated sequences are rejected,
// so that such bytes are copied as they are instead of being "repaired".
std::optional<Decoded> decode_one(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t code_point = 0;
    // The allowed range of the second byte narrows for the leads that could otherwise start an
    // overlong form (E0, F0), a surrogate (ED) or a value past U+10FFFF (F4).
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0) second_min = 0xA0;
        if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) second_min = 0x90;
        if (lead == 0xF4) second_max = 0x8F;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    if (byte(1) < second_min || byte(1) > second_max) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i))) return std::nullopt;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    return Decoded{code_point, length};
}

const LowerEntry* find_lower(char32_t code_point) {
    const auto* it = std::lower_bound(
        std::begin(lower_table), std::end(lower_table), code_point,
        [](const LowerEntry& entry, char32_t value) { return entry.code_point < value; });
    if (it == std::end(lower_table) || it->code_point != code_point) return nullptr;
    return it;
}

}  // namespace

std::string utf8_lower(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            result.push_back(lead >= 'A' && lead <= 'Z' ? static_cast<char>(lead - 'A' + 'a')
                                                        : static_cast<char>(lead));
            ++i;
            continue;
        }
        const auto decoded = decode_one(text.substr(i));
        if (!decoded) {
            result.push_back(text[i]);
            ++i;
            continue;
        }
        if (const LowerEntry* entry = find_lower(decoded->code_point)) {
            result.append(entry->utf8_lower);
        } else {
            result.append(text.substr(i, decoded->length));
        }
        i += decoded->length;
    }
    return result;
}
