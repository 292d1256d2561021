#include "sources/unicode_lower.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct LowerCase {
    std::string_view input;
    std::string_view expected;
};

TEST(Utf8Lower, MapsEachCharacterByTheFullMapping) {
    constexpr LowerCase cases[] = {
        {"ABC-123_XYZ! ~", "abc-123_xyz! ~"},
        {"Red Car", "red car"},
        {"ÄÖÜ", "äöü"},
        // No final-sigma context: every capital sigma becomes the medial form.
        {"ΣΑΣ", "σασ"},
        {"ΟΔΟΣ ΣΤΟ", "οδοσ στο"},
        // One character to two: i followed by COMBINING DOT ABOVE.
        {"İ", "i\xCC\x87"},
        {"İSTANBUL", "i\xCC\x87stanbul"},
        {"МОСКВА Ё", "москва ё"},
        // Signs that lower-case to letters of another block, ASCII included.
        {"\u212A\u2126\u1E9E", "kωß"},
        // Georgian (first three-byte lead after E0) and astral scripts: Deseret, Adlam.
        {"\u10A0", "\u2D00"},
        {"\U00010400\U00010427", "\U00010428\U0001044F"},
        {"\U0001E900", "\U0001E922"},
        // Nothing to do: already lower, CJK, emoji, letters without case.
        {"äöü straße", "äöü straße"},
        {"東京タワー", "東京タワー"},
        {"\U0001F600", "\U0001F600"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(utf8_lower(input), expected) << "input \"" << input << '"';
    }
}

// Broken UTF-8 is copied byte for byte; whatever valid text surrounds it is still lowered.
TEST(Utf8Lower, InvalidBytesPassThroughUnchanged) {
    constexpr LowerCase cases[] = {
        {"\xC0\xAF", "\xC0\xAF"},                  // overlong "/"
        {"\xC1\x81", "\xC1\x81"},                  // overlong "A" must not become "a"
        {"\xE0\x81\x81", "\xE0\x81\x81"},          // overlong three-byte "A"
        {"\xF0\x80\x81\x81", "\xF0\x80\x81\x81"},  // overlong four-byte "A"
        {"\xE0\x83\x84", "\xE0\x83\x84"},          // overlong "Ä"
        {"\xED\xA0\x80", "\xED\xA0\x80"},          // surrogate U+D800
        {"\xF4\x90\x90\x80", "\xF4\x90\x90\x80"},  // past U+10FFFF
        {"\xF5\x80\x80\x80", "\xF5\x80\x80\x80"},  // lead byte that never occurs
        {"\x80\xBF", "\x80\xBF"},                  // stray continuation bytes
        {"\xFF"
         "A\xFE",
         "\xFF"
         "a\xFE"},
        {"\xC3", "\xC3"},  // truncated at the end
        {"\xC3"
         "A",
         "\xC3"
         "a"},                             // truncated before ASCII
        {"\xC3\xC3\x84", "\xC3\xC3\xA4"},  // truncated before "Ä"
        {"\xF0\x90\x90", "\xF0\x90\x90"},  // truncated Deseret capital
        {"\xF0\x90\x90"
         "\xD0\x81",
         "\xF0\x90\x90"
         "\xD1\x91"},  // ... then "Ё"
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(utf8_lower(input), expected);
    }
    const std::string with_nul("A\0B", 3);
    EXPECT_EQ(utf8_lower(with_nul), std::string("a\0b", 3));
}

}  // namespace
