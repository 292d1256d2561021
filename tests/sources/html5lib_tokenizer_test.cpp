// Runs the html5lib tokenizer cases (tests/data/html5lib-tokenizer, MIT, see its LICENSE)
// through the tokenizer that the anchor reader is built on.
//
// Compared: start tags (name, attributes, self-closing flag), end tags, comments and the
// character data between them, coalesced as the cases write it. Not compared: parse errors (the
// tokenizer does not report them) and DOCTYPE tokens (the tokenizer only finds where they end;
// they are removed from the expected output, and character data on either side of one joins).
// Left out: xmlViolation.test, which expects the output coerced for XML, a different contract.

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sources/html_tokenizer.h"

namespace {

using nlohmann::json;

// Records tokens in the form the cases use.
struct RecordingSink {
    static constexpr bool kWantsComments = true;

    json tokens = json::array();
    std::string pending_text;

    bool wants_text() const { return true; }
    void text(std::string_view chunk, html::TextKind kind) {
        html::append_text(pending_text, chunk, kind);
    }
    void flush() {
        if (!pending_text.empty()) {
            tokens.push_back(json::array({"Character", pending_text}));
            pending_text.clear();
        }
    }
    bool wants_attributes(const html::Tag&) { return true; }
    bool wants_attribute(const html::Tag&, std::string_view) { return true; }
    html::State start_tag(html::Tag& tag) {
        flush();
        json attributes = json::object();
        for (const html::Attribute& attribute : tag.attributes) {
            attributes[attribute.name] = attribute.value;
        }
        json token = json::array({"StartTag", std::string(tag.name), attributes});
        if (tag.self_closing) {
            token.push_back(true);
        }
        tokens.push_back(token);
        return html::State::data;  // no tree builder: the state stays as the case set it
    }
    void end_tag(html::Tag& tag) {
        flush();
        tokens.push_back(json::array({"EndTag", std::string(tag.name)}));
    }
    void comment(std::string_view data) {
        flush();
        tokens.push_back(json::array({"Comment", std::string(data)}));
    }
    bool cdata_allowed() const { return false; }
    void end_of_input() { flush(); }
};

void append_code_point(std::string& out, std::uint32_t cp) {
    // Lone surrogates are kept as their three-byte form so that input and expected output agree.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        html::detail::append_utf8(out, cp);
    }
}

// The second round of unescaping that "doubleEscaped" cases ask for: \uHHHH to the character.
std::string unescape(const std::string& s, bool double_escaped) {
    if (!double_escaped) {
        return s;
    }
    std::string out;
    auto hex_at = [&](std::size_t i, std::uint32_t& cp) {
        if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') {
            return false;
        }
        cp = static_cast<std::uint32_t>(std::stoul(s.substr(i + 2, 4), nullptr, 16));
        return true;
    };
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp = 0;
        if (!hex_at(i, cp)) {
            out += s[i++];
            continue;
        }
        i += 6;
        std::uint32_t low = 0;
        if (cp >= 0xD800 && cp <= 0xDBFF && hex_at(i, low) && low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
        }
        append_code_point(out, cp);
    }
    return out;
}

json expected_tokens(const json& output, bool double_escaped) {
    json tokens = json::array();
    std::string text;
    auto flush = [&] {
        if (!text.empty()) {
            tokens.push_back(json::array({"Character", text}));
            text.clear();
        }
    };
    for (const json& token : output) {
        const std::string type = token[0];
        if (type == "DOCTYPE") {
            continue;
        }
        if (type == "Character") {
            text += unescape(token[1], double_escaped);
            continue;
        }
        flush();
        if (type == "StartTag") {
            json attributes = json::object();
            for (const auto& [name, value] : token[2].items()) {
                attributes[unescape(name, double_escaped)] = unescape(value, double_escaped);
            }
            json start = json::array({"StartTag", unescape(token[1], double_escaped), attributes});
            if (token.size() > 3 && token[3] == true) {
                start.push_back(true);
            }
            tokens.push_back(start);
        } else {
            tokens.push_back(json::array({type, unescape(token[1], double_escaped)}));
        }
    }
    flush();
    return tokens;
}

html::State state_named(const std::string& name) {
    if (name == "PLAINTEXT state") {
        return html::State::plaintext;
    }
    if (name == "RCDATA state") {
        return html::State::rcdata;
    }
    if (name == "RAWTEXT state") {
        return html::State::rawtext;
    }
    if (name == "Script data state") {
        return html::State::script_data;
    }
    if (name == "CDATA section state") {
        return html::State::cdata_section;
    }
    EXPECT_EQ(name, "Data state");
    return html::State::data;
}

std::string printable(const json& j) {
    return j.dump(-1, ' ', true, json::error_handler_t::replace);
}

class Html5libTokenizer : public testing::TestWithParam<const char*> {};

TEST_P(Html5libTokenizer, MatchesExpectedTokens) {
    const std::string path =
        std::string(ZORV_SOURCE_DIR) + "/tests/data/html5lib-tokenizer/" + GetParam();
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "cannot open " << path;
    const json suite = json::parse(file);
    const json& cases = suite.at("tests");
    ASSERT_FALSE(cases.empty());

    int runs = 0;
    for (const json& test : cases) {
        const bool double_escaped = test.value("doubleEscaped", false);
        const std::string input = unescape(test.at("input"), double_escaped);
        const json expected = expected_tokens(test.at("output"), double_escaped);
        const std::string last_start_tag = test.value("lastStartTag", "");
        const json states = test.value("initialStates", json::array({"Data state"}));
        for (const json& state : states) {
            SCOPED_TRACE(test.at("description").get<std::string>() + " [" +
                         state.get<std::string>() + "] input " + printable(input));
            RecordingSink sink;
            html::Tokenizer<RecordingSink> tokenizer(input, sink);
            tokenizer.set_state(state_named(state), last_start_tag);
            tokenizer.run();
            EXPECT_TRUE(sink.tokens == expected)
                << "  actual: " << printable(sink.tokens) << "\nexpected: " << printable(expected);
            ++runs;
        }
    }
    EXPECT_GT(runs, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Html5libTokenizer,
                         testing::Values("test1.test", "test2.test", "test3.test", "test4.test",
                                         "entities.test", "namedEntities.test",
                                         "numericEntities.test", "unicodeChars.test",
                                         "unicodeCharsProblematic.test", "contentModelFlags.test",
                                         "escapeFlag.test", "domjs.test"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             return name;
                         });

}  // namespace
