/*
 * Pins down the JSON text that stands for an EngineSettings, byte by byte on the way out and key
 * by key on the way back. Most cases start from defaults(), change a few fields and compare what
 * encode_settings writes, or hand text to decode_settings together with the current settings it
 * may fall back on. A decode yields either settings plus the names of ignored keys, or no settings
 * and an error text. The remaining cases cover the helpers for intervals and for lists shown on
 * the console.
 */
#include "engine/settings_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// Fields other than sources keep the values EngineSettings gives itself, so the layout test below
// also fixes those values, such as the interval written as 5 and not 5.0.
EngineSettings defaults() {
    EngineSettings settings;
    settings.sources = {"https://wallpapers.example.org/"};
    return settings;
}

TEST(EncodeSettings, DefaultsHaveTheExactLayout) {
    EXPECT_EQ(encode_settings(defaults(), "\n"),
              "{\n"
              "    \"sources\": [\n"
              "        \"https://wallpapers.example.org/\"\n"
              "    ],\n"
              "    \"interval_minutes\": 5,\n"
              "    \"resolutions\": [],\n"
              "    \"categories\": [],\n"
              "    \"history\": [],\n"
              "    \"local_mode\": false,\n"
              "    \"local_folder\": \"\",\n"
              "    \"search_tags\": []\n"
              "}");
}

TEST(EncodeSettings, OnePicturePerMonitorFollowsTheEightKeysAsTheyWere) {
    EngineSettings settings = defaults();
    settings.history = {"a.jpg"};
    for (const char* line_end : {"\n", "\r\n"}) {
        // With per_monitor false the key is left out altogether, so this text ends in the line end
        // and the brace.
        const std::string eight = encode_settings(settings, line_end);
        settings.per_monitor = true;
        const std::string nine = encode_settings(settings, line_end);
        // Reset so that the next line end's first text is again written without the key.
        settings.per_monitor = false;
        // Byte for byte the same up to the closing brace; then the new key.
        EXPECT_EQ(nine, eight.substr(0, eight.size() - std::strlen(line_end) - 1) + "," + line_end +
                            "    \"per_monitor\": true" + line_end + "}");
        // The fallback settings are empty, so the true read here can come from the text alone.
        DecodedSettings decoded = decode_settings(nine, {});
        ASSERT_TRUE(decoded.settings);
        EXPECT_TRUE(decoded.settings->per_monitor);
        EXPECT_FALSE(decode_settings(eight, {}).settings->per_monitor);
    }
    // A string is not taken for a boolean: the value stays false and the key is reported.
    DecodedSettings wrong = decode_settings(R"({"per_monitor": "yes"})", defaults());
    ASSERT_TRUE(wrong.settings);
    EXPECT_FALSE(wrong.settings->per_monitor);
    EXPECT_THAT(wrong.ignored_keys, testing::ElementsAre(testing::HasSubstr("\"per_monitor\"")));
}

TEST(EncodeSettings, CrLfLineEndsAndOnlyTheLastTenHistoryEntries) {
    EngineSettings settings = defaults();
    // Twelve entries against a limit of ten: h1 and h2 drop out and h3 becomes the first one
    // written.
    for (int i = 1; i <= 12; ++i) settings.history.push_back("h" + std::to_string(i));
    settings.resolutions = {"1080p", "4K"};
    settings.local_mode = true;
    std::string text = encode_settings(settings, "\r\n");

    // The closing quote belongs to the search: a bare h1 would also be found in h10, h11 and h12.
    EXPECT_EQ(text.find("h1\""), std::string::npos);
    EXPECT_EQ(text.find("h2\""), std::string::npos);
    EXPECT_THAT(text, testing::HasSubstr("    \"history\": [\r\n        \"h3\",\r\n"));
    EXPECT_THAT(text, testing::HasSubstr("        \"h12\"\r\n    ],\r\n"));
    EXPECT_THAT(text, testing::HasSubstr(
                          "\"resolutions\": [\r\n        \"1080p\",\r\n        \"4K\"\r\n    ],"));
    EXPECT_THAT(text, testing::HasSubstr("\"local_mode\": true,"));
    // Every line end is CR LF, and nothing follows the closing brace.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        EXPECT_EQ(text[at - 1], '\r');
    EXPECT_EQ(text.back(), '}');
}

TEST(EncodeSettings, StringsArePureAsciiWithJsonEscapes) {
    struct Case {
        std::string raw, written;
    } cases[] = {
        {"plain /path", R"("plain /path")"},
        {"quote\" back\\slash", R"("quote\" back\\slash")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
        {"C:\\Users\\Jos\xc3\xa9", R"("C:\\Users\\Jos\u00e9")"},
        {"\xe2\x82\xac \xe6\x97\xa5", R"("\u20ac \u65e5")"},
        {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
        // Bytes that are no UTF-8 cannot be kept in JSON; they must not break the file.
        {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},
    };
    for (const Case& c : cases) {
        EngineSettings settings = defaults();
        settings.local_folder = c.raw;
        std::string text = encode_settings(settings, "\n");
        // The comma and line end after the value make sure that nothing is written past the
        // expected literal.
        EXPECT_THAT(text, testing::HasSubstr("\"local_folder\": " + c.written + ",\n")) << c.raw;
    }
}

TEST(FormatInterval, WholeAndFractionalFormsStayApart) {
    // The flag, not the number, picks the form: 5 with true gives "5", with false "5.0". Fractions
    // use the shortest digits that read back as the same double, and turn to an exponent below
    // 0.0001 and from 1e16 on. Negative zero keeps its sign.
    struct Case {
        IntervalMinutes interval;
        const char* text;
    } cases[] = {
        {{5, true}, "5"},
        {{-3, true}, "-3"},
        {{5, false}, "5.0"},
        {{2.5, false}, "2.5"},
        {{0.01, false}, "0.01"},
        {{-3, false}, "-3.0"},
        {{0.0001, false}, "0.0001"},
        {{0.00001, false}, "1e-05"},
        {{1e16, false}, "1e+16"},
        {{1234567890123456.0, false}, "1234567890123456.0"},
        {{0.1 + 0.2, false}, "0.30000000000000004"},
        {{-0.0, false}, "-0.0"},
        {{1.5e300, false}, "1.5e+300"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_interval(c.interval), c.text) << c.text;
}

TEST(DecodeSettings, ReadsBackWhatWasWrittenWithEitherLineEnd) {
    EngineSettings settings = defaults();
    settings.sources.push_back("http://example.com/p?a=1&b=\"2\"");
    settings.interval_minutes = {2.5, false};
    settings.categories = {"Nature", "Space"};
    settings.history = {"C:\\Bilder\\S\xc3\xbc\xc3\x9f.png", "\xf0\x9f\x98\x80.jpg"};
    settings.local_folder = "/home/j\xc3\xb6rg/Bilder";
    settings.search_tags = {"red car", "\t"};
    for (const char* line_end : {"\n", "\r\n"}) {
        // Decoding against empty settings means a field lost in the text cannot be filled in from
        // the original and pass unnoticed.
        DecodedSettings decoded = decode_settings(encode_settings(settings, line_end), {});
        ASSERT_TRUE(decoded.settings) << decoded.error;
        EXPECT_EQ(*decoded.settings, settings);
        EXPECT_TRUE(decoded.ignored_keys.empty());
    }
}

TEST(DecodeSettings, MissingKeysKeepTheCurrentListsOrGiveDefaults) {
    EngineSettings current = defaults();
    current.resolutions = {"4K"};
    current.categories = {"Anime"};
    current.history = {"old"};
    current.local_mode = true;
    current.local_folder = "/pics";
    current.search_tags = {"x"};
    DecodedSettings decoded = decode_settings(R"({"interval_minutes": 2.5, "other": 1})", current);
    ASSERT_TRUE(decoded.settings);
    // Sources, resolutions and categories carry over from current. History, local mode, folder and
    // search tags do not: they fall back to their defaults, although current holds other values.
    EngineSettings expected = defaults();
    expected.interval_minutes = {2.5, false};
    expected.resolutions = {"4K"};
    expected.categories = {"Anime"};
    EXPECT_EQ(*decoded.settings, expected);
}

// Each text has one bad key beside a valid history, so reading back "a" shows that the bad key did
// not stop the rest. One wrong element spoils a whole list, as in ["4K", 4], and true does not
// count as a number.
TEST(DecodeSettings, AValueOfTheWrongTypeCountsAsMissingAndIsNamed) {
    struct Case {
        const char* json;
        const char* key;
    } cases[] = {
        {R"({"sources": "http://x/", "history": ["a"]})", "sources"},
        {R"({"interval_minutes": "10", "history": ["a"]})", "interval_minutes"},
        {R"({"interval_minutes": true, "history": ["a"]})", "interval_minutes"},
        {R"({"resolutions": ["4K", 4], "history": ["a"]})", "resolutions"},
        {R"({"history": ["a"], "local_mode": "yes"})", "local_mode"},
        {R"({"history": ["a"], "local_folder": null})", "local_folder"},
        {R"({"history": ["a"], "search_tags": {"a": 1}})", "search_tags"},
    };
    EngineSettings current = defaults();
    for (const Case& c : cases) {
        DecodedSettings decoded = decode_settings(c.json, current);
        ASSERT_TRUE(decoded.settings) << c.json;
        ASSERT_EQ(decoded.ignored_keys.size(), 1u) << c.json;
        EXPECT_THAT(decoded.ignored_keys[0], testing::HasSubstr(std::string("\"") + c.key + "\""));
        EXPECT_EQ(decoded.settings->history, std::vector<std::string>{"a"}) << c.json;
        EXPECT_EQ(decoded.settings->sources, current.sources) << c.json;
        EXPECT_EQ(decoded.settings->interval_minutes, current.interval_minutes) << c.json;
    }
    // A history that holds a number is ignored as a whole: it becomes empty, like a missing one.
    DecodedSettings decoded = decode_settings(R"({"history": ["a", 1]})", current);
    ASSERT_TRUE(decoded.settings);
    EXPECT_TRUE(decoded.settings->history.empty());
}

TEST(DecodeSettings, TextThatIsNoJsonObjectFails) {
    // Besides broken syntax, this covers valid JSON that is no object, a second object after the
    // first, and a string with a byte that is not UTF-8.
    for (std::string text : {"", "not json", "[1, 2]", "\"text\"", "{\"history\": [", "{} {}",
                             "{\"local_folder\": \"\xff\"}"}) {
        DecodedSettings decoded = decode_settings(text, defaults());
        EXPECT_FALSE(decoded.settings) << text;
        EXPECT_FALSE(decoded.error.empty()) << text;
        // The JSON library starts its messages with this tag; the error text has to come without
        // it.
        EXPECT_EQ(decoded.error.find("[json.exception"), std::string::npos) << decoded.error;
    }
}

TEST(ParseIntervalText, AcceptsDecimalNumbersOnly) {
    // Blanks around the number are allowed, as are a sign, a bare point on one side and an
    // exponent with digits. Hex, inf and nan are refused, although strtod would take them, and so
    // is 1e999, which overflows a double. Negative numbers pass: no range is enforced here.
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"5", 5},          {" 2.5 ", 2.5}, {"\t-3\n", -3}, {"+.5", 0.5},     {"5.", 5},
        {"1e1", 10},       {"2E-1", 0.2},  {"0", 0},       {"-0.01", -0.01}, {"abc", {}},
        {"", {}},          {"   ", {}},    {".", {}},      {"1e", {}},       {"e5", {}},
        {"1 2", {}},       {"0x10", {}},   {"1_000", {}},  {"inf", {}},      {"nan", {}},
        {"-Infinity", {}}, {"1e999", {}},  {"5 min", {}},  {"--5", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_interval_text(c.text), c.value) << c.text;
}

// An item goes in single quotes unless it holds one itself; then double quotes are used. A
// backslash is doubled, so a\b is shown with two.
TEST(FormatTextList, QuotesEachItemTheWayTheConsoleShowsLists) {
    EXPECT_EQ(format_text_list({}), "[]");
    EXPECT_EQ(format_text_list({"4K"}), "['4K']");
    EXPECT_EQ(format_text_list({"1080p", "4K"}), "['1080p', '4K']");
    EXPECT_EQ(format_text_list({"it's"}), "[\"it's\"]");
    EXPECT_EQ(format_text_list({"a\\b"}), "['a\\\\b']");
}

}  // namespace
