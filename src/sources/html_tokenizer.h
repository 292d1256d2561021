#pragma once

// The tokenizer of HTML, written after the tokenization rules of the HTML standard, as a template
// over a sink that receives the tokens. Internal to the page reader (html_anchors.cpp) and its
// tests; nothing else should need it.
//
// The whole document is in memory, so each group of states (a tag with its attributes, a comment,
// the script data states) runs as one tight loop over the input rather than one character per
// step, and long runs are found with memchr. The tokens and their contents are exactly those of
// the state machine, with two deliberate omissions: DOCTYPE tokens are not reported (their states
// only decide where they end, which is always the first '>'), and parse errors are not reported.
//
// Input preprocessing (CR LF and lone CR become LF) is applied where text leaves the tokenizer:
// states never tell CR from LF, both being white space, so the tokenizer passes slices of the
// input and append_normalized() rewrites them.
//
// The sink is any type with these members (S is the sink, `tag` a const Tag&):
//   static constexpr bool kWantsComments;   // false: comment data is never collected
//   bool wants_text() const;                // false: character data may be skipped
//   void text(std::string_view chunk, TextKind kind);
//   bool wants_attributes(const Tag& tag);  // asked once the tag name is read
//   bool wants_attribute(const Tag& tag, std::string_view lower_name);
//   State start_tag(Tag& tag);              // returns the state to go on in, as a tree builder
//   void end_tag(Tag& tag);                 //   switches to RCDATA after <textarea> and so on
//   void comment(std::string_view data);
//   bool cdata_allowed() const;             // true where the current node is svg/math content
//   void end_of_input();

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "sources/html_entities.h"

namespace html {

// The content states that a tree builder (or a test) may put the tokenizer in.
enum class State : std::uint8_t { data, rcdata, rawtext, script_data, plaintext, cdata_section };

// Where a chunk of character data came from, which decides how it is normalised.
enum class TextKind : std::uint8_t {
    data,     // input from the data state or a CDATA section: U+0000 passes through
    raw,      // input from RCDATA, RAWTEXT, script data, PLAINTEXT: U+0000 becomes U+FFFD
    decoded,  // the UTF-8 of a character reference: final as it is
};

struct Attribute {
    std::string name;  // lower-cased
    std::string value;
};

struct Tag {
    // Lower-cased. Views the input where it is already lower case, so it is valid only during the
    // sink call.
    std::string_view name;
    bool end_tag = false;
    bool self_closing = false;
    // Only the attributes the sink asked for, each name once (the first one in the tag wins).
    std::vector<Attribute> attributes;
};

enum class NulMode : std::uint8_t { keep, replace, drop };

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Appends a slice of input text with CR LF and lone CR turned into LF, and U+0000 handled as
// `nul` says. The tokenizer never ends a slice between a CR and the LF after it.
inline void append_normalized(std::string& out, std::string_view chunk, NulMode nul) {
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    const char* run = p;
    for (; p != end; ++p) {
        const char c = *p;
        if (c != '\r' && c != '\0') {
            continue;
        }
        out.append(run, p);
        run = p + 1;
        if (c == '\r') {
            if (p + 1 == end || p[1] != '\n') {
                out += '\n';
            }
        } else if (nul == NulMode::keep) {
            out += '\0';
        } else if (nul == NulMode::replace) {
            out += kReplacementCharacter;
        }
    }
    out.append(run, end);
}

inline void append_text(std::string& out, std::string_view chunk, TextKind kind) {
    switch (kind) {
        case TextKind::data:
            append_normalized(out, chunk, NulMode::keep);
            break;
        case TextKind::raw:
            append_normalized(out, chunk, NulMode::replace);
            break;
        case TextKind::decoded:
            out += chunk;
            break;
    }
}

namespace detail {

enum : std::uint8_t {
    kSpace = 1,         // TAB LF FF CR SPACE (CR is LF once the input is preprocessed)
    kEndsTagName = 2,   // white space, '/', '>'
    kEndsAttrName = 4,  // white space, '/', '>', '='
    kEndsUnquoted = 8,  // white space, '>'
    kAlpha = 16,
    kDigit = 32,
    kHexLetter = 64,
    kNeedsFixing = 128,  // upper-case letter or U+0000 in a name
};

constexpr std::array<std::uint8_t, 256> make_char_classes() {
    std::array<std::uint8_t, 256> t{};
    for (const unsigned char c : {'\t', '\n', '\f', '\r', ' '}) {
        t[c] |= kSpace | kEndsTagName | kEndsAttrName | kEndsUnquoted;
    }
    t['/'] |= kEndsTagName | kEndsAttrName;
    t['>'] |= kEndsTagName | kEndsAttrName | kEndsUnquoted;
    t['='] |= kEndsAttrName;
    for (int c = 'a'; c <= 'z'; ++c) {
        t[c] |= kAlpha;
        t[c - 'a' + 'A'] |= kAlpha | kNeedsFixing;
    }
    for (int c = '0'; c <= '9'; ++c) {
        t[c] |= kDigit;
    }
    for (int c = 'a'; c <= 'f'; ++c) {
        t[c] |= kHexLetter;
        t[c - 'a' + 'A'] |= kHexLetter;
    }
    t[0] |= kNeedsFixing;
    return t;
}

inline constexpr std::array<std::uint8_t, 256> kCharClass = make_char_classes();

inline bool has_class(char c, std::uint8_t cls) {
    return (kCharClass[static_cast<unsigned char>(c)] & cls) != 0;
}
inline bool is_alpha(char c) {
    return has_class(c, kAlpha);
}
inline bool is_alnum(char c) {
    return has_class(c, kAlpha | kDigit);
}
inline bool is_space(char c) {
    return has_class(c, kSpace);
}

// Where `c` first occurs in [p, end), or end.
inline const char* find(const char* p, const char* end, char c) {
    const void* hit = std::memchr(p, c, static_cast<std::size_t>(end - p));
    return hit != nullptr ? static_cast<const char*>(hit) : end;
}

// Appends a tag or attribute name: ASCII upper case lowered, U+0000 as U+FFFD.
inline void append_name(std::string& out, const char* b, const char* e) {
    const char* run = b;
    for (const char* p = b; p != e; ++p) {
        if (!has_class(*p, kNeedsFixing)) {
            continue;
        }
        out.append(run, static_cast<std::size_t>(p - run));
        run = p + 1;
        if (*p == '\0') {
            out += kReplacementCharacter;
        } else {
            out += ascii_lower(*p);
        }
    }
    out.append(run, static_cast<std::size_t>(e - run));
}

inline void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// What a numeric character reference stands for: no characters, surrogates and values past
// Unicode become U+FFFD, and 0x80-0x9F are read as Windows-1252 the way old pages meant them.
inline std::uint32_t numeric_reference_value(std::uint32_t code) {
    static constexpr std::uint16_t kC1[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
        0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
    };
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0xFFFD;
    }
    if (code >= 0x80 && code <= 0x9F && kC1[code - 0x80] != 0) {
        return kC1[code - 0x80];
    }
    return code;
}

struct NamedMatch {
    std::size_t length = 0;  // characters of the name matched after '&', 0 if none
    std::string_view utf8;
};

// The longest name in the table that the input at `p` (just after '&') starts with. The search
// narrows a range of the sorted table one character at a time, so it stops as soon as no name
// continues the input: never more than kLongestNamedCharRef characters are looked at.
inline NamedMatch match_named_char_ref(const char* p, const char* end) {
    const std::span<const NamedCharRef> refs = named_char_refs();
    std::size_t lo = 0;
    std::size_t hi = refs.size();
    NamedMatch best;
    for (std::size_t k = 0; p + k < end; ++k) {
        const char c = p[k];
        if (!is_alnum(c) && c != ';') {
            break;
        }
        const auto uc = static_cast<unsigned char>(c);
        // Names in [lo, hi) share the first k characters; the one of length k (if any) sorts
        // first, the rest by their k-th character.
        auto below = [&](std::size_t i, bool or_equal) {
            const std::string_view name = refs[i].name;
            if (name.size() <= k) {
                return true;
            }
            const auto nc = static_cast<unsigned char>(name[k]);
            return or_equal ? nc <= uc : nc < uc;
        };
        std::size_t a = lo;
        std::size_t b = hi;
        while (a < b) {
            const std::size_t mid = a + (b - a) / 2;
            if (below(mid, false)) {
                a = mid + 1;
            } else {
                b = mid;
            }
        }
        lo = a;
        b = hi;
        while (a < b) {
            const std::size_t mid = a + (b - a) / 2;
            if (below(mid, true)) {
                a = mid + 1;
            } else {
                b = mid;
            }
        }
        hi = a;
        if (lo == hi) {
            break;
        }
        if (refs[lo].name.size() == k + 1) {
            best.length = k + 1;
            best.utf8 = refs[lo].utf8;
        }
        if (c == ';') {
            break;
        }
    }
    return best;
}

// Reads a character reference at `p`, just after an '&'. Appends its text to `out` and returns
// how many characters after the '&' it took; returns 0 when the '&' and what follows are to be
// kept as they are written (not a reference, or the attribute-value exception for legacy names
// without ';' that run on into '=' or a letter or digit, as in "?a=1&copy=2").
inline std::size_t decode_char_ref(const char* p, const char* end, bool in_attribute,
                                   std::string& out) {
    if (p == end) {
        return 0;
    }
    if (*p == '#') {
        const char* q = p + 1;
        const bool hex = q != end && (*q == 'x' || *q == 'X');
        if (hex) {
            ++q;
        }
        const char* const digits = q;
        std::uint32_t code = 0;
        // Saturating just past U+10FFFF keeps the sum from overflowing on endless digits.
        constexpr std::uint32_t kTooBig = 0x110000;
        for (; q != end; ++q) {
            std::uint32_t digit = 0;
            if (has_class(*q, kDigit)) {
                digit = static_cast<std::uint32_t>(*q - '0');
            } else if (hex && has_class(*q, kHexLetter)) {
                digit = static_cast<std::uint32_t>(ascii_lower(*q) - 'a' + 10);
            } else {
                break;
            }
            code = code * (hex ? 16 : 10) + digit;
            if (code > kTooBig) {
                code = kTooBig;
            }
        }
        if (q == digits) {
            return 0;
        }
        if (q != end && *q == ';') {
            ++q;
        }
        append_utf8(out, numeric_reference_value(code));
        return static_cast<std::size_t>(q - p);
    }
    if (!is_alnum(*p)) {
        return 0;
    }
    const NamedMatch match = match_named_char_ref(p, end);
    if (match.length == 0) {
        return 0;
    }
    if (in_attribute && p[match.length - 1] != ';' && p + match.length != end &&
        (p[match.length] == '=' || is_alnum(p[match.length]))) {
        return 0;
    }
    out += match.utf8;
    return match.length;
}

}  // namespace detail

template <class Sink>
class Tokenizer {
public:
    Tokenizer(std::string_view input, Sink& sink)
        : p_(input.data()), end_(input.data() + input.size()), sink_(sink) {}

    // Starts in another content state, as a tree builder or a test would; `last_start_tag` is the
    // name an end tag must have to leave RCDATA, RAWTEXT or script data.
    void set_state(State state, std::string_view last_start_tag) {
        state_ = state;
        last_start_tag_ = last_start_tag;
    }

    // Reads the whole input, then tells the sink the input ended.
    void run() {
        bool more = true;
        while (more) {
            switch (state_) {
                case State::data:
                    more = data();
                    break;
                case State::rcdata:
                    more = raw_text(true);
                    break;
                case State::rawtext:
                    more = raw_text(false);
                    break;
                case State::script_data:
                    more = script_data();
                    break;
                case State::plaintext:
                    emit_text(p_, end_, TextKind::raw);
                    more = false;
                    break;
                case State::cdata_section:
                    more = cdata_section();
                    break;
            }
        }
        sink_.end_of_input();
    }

private:
    // Each step below consumes from p_ and returns false once the input has ended (the sink is
    // then told by run()), or true with state_ set to the next content state.

    void emit_text(const char* b, const char* e, TextKind kind) {
        e = keep_crlf_together(b, e);
        if (b != e && sink_.wants_text()) {
            sink_.text(std::string_view(b, static_cast<std::size_t>(e - b)), kind);
        }
    }

    // A slice must not end between CR and LF, or the LF would be counted as a second line end.
    const char* keep_crlf_together(const char* b, const char* e) const {
        if (e != b && e[-1] == '\r' && e != end_ && *e == '\n') {
            --e;
        }
        return e;
    }

    void append_input(std::string& out, const char* b, const char* e) const {
        e = keep_crlf_together(b, e);
        append_normalized(out, std::string_view(b, static_cast<std::size_t>(e - b)),
                          NulMode::replace);
    }

    // Text from `start` up to `stop` with the character references in it decoded (references end
    // at letters, digits, '#', 'x' and ';', so never past a '<' or a quote).
    void text_with_references(const char* start, const char* stop, TextKind kind) {
        const char* from = start;
        for (;;) {
            const char* amp = detail::find(from, stop, '&');
            if (amp == stop) {
                break;
            }
            reference_.clear();
            const std::size_t taken = detail::decode_char_ref(amp + 1, end_, false, reference_);
            if (taken == 0) {
                from = amp + 1;
                continue;
            }
            emit_text(start, amp, kind);
            emit_text(reference_.data(), reference_.data() + reference_.size(), TextKind::decoded);
            start = from = amp + 1 + taken;
        }
        emit_text(start, stop, kind);
    }

    bool data() {
        const char* lt = detail::find(p_, end_, '<');
        if (sink_.wants_text()) {
            text_with_references(p_, lt, TextKind::data);
        }
        if (lt == end_) {
            p_ = end_;
            return false;
        }
        p_ = lt + 1;
        return tag_open();
    }

    bool tag_open() {
        if (p_ == end_) {
            emit_text(p_ - 1, p_, TextKind::data);
            return false;
        }
        const char c = *p_;
        if (detail::is_alpha(c)) {
            return tag(false);
        }
        if (c == '/') {
            ++p_;
            return end_tag_open();
        }
        if (c == '!') {
            ++p_;
            return markup_declaration_open();
        }
        if (c == '?') {
            comment_.clear();  // the '?' itself is the start of the comment
            return bogus_comment();
        }
        emit_text(p_ - 1, p_, TextKind::data);  // a lone '<' is text
        state_ = State::data;
        return true;
    }

    bool end_tag_open() {
        if (p_ == end_) {
            emit_text(p_ - 2, p_, TextKind::data);
            return false;
        }
        if (detail::is_alpha(*p_)) {
            return tag(true);
        }
        state_ = State::data;
        if (*p_ == '>') {  // "</>" is dropped
            ++p_;
            return true;
        }
        comment_.clear();  // "</ x>", "</3>": a bogus comment
        return bogus_comment();
    }

    bool tag(bool end_tag) {
        tag_.end_tag = end_tag;
        tag_.self_closing = false;
        tag_.attributes.clear();
        const char* start = p_;
        std::uint8_t seen = 0;
        for (; p_ != end_; ++p_) {
            const std::uint8_t cls = detail::kCharClass[static_cast<unsigned char>(*p_)];
            if ((cls & detail::kEndsTagName) != 0) {
                break;
            }
            seen |= cls;
        }
        if (p_ == end_) {
            return false;
        }
        if ((seen & detail::kNeedsFixing) == 0) {
            tag_.name = std::string_view(start, static_cast<std::size_t>(p_ - start));
        } else {
            tag_name_.clear();
            detail::append_name(tag_name_, start, p_);
            tag_.name = tag_name_;
        }
        collect_ = !end_tag && sink_.wants_attributes(tag_);
        return attributes();
    }

    // The attribute states, from "before attribute name" to the end of the tag.
    bool attributes() {
        enum class Step : std::uint8_t {
            before_name,
            name,
            after_name,
            before_value,
            value_quoted,
            value_unquoted,
            after_value_quoted,
            self_closing,
        };
        Step step = Step::before_name;
        for (;;) {
            switch (step) {
                case Step::before_name:
                    skip_space();
                    if (p_ == end_) {
                        return false;
                    }
                    if (*p_ == '/' || *p_ == '>') {
                        step = Step::after_name;
                        break;
                    }
                    attribute_name_.clear();
                    if (*p_ == '=') {  // a name may start with '='
                        if (collect_) {
                            attribute_name_ += '=';
                        }
                        ++p_;
                    }
                    step = Step::name;
                    break;
                case Step::name: {
                    const char* start = p_;
                    while (p_ != end_ && !detail::has_class(*p_, detail::kEndsAttrName)) {
                        ++p_;
                    }
                    if (collect_) {
                        detail::append_name(attribute_name_, start, p_);
                        finish_attribute_name();
                    } else {
                        keep_value_ = false;
                    }
                    if (p_ == end_) {
                        return false;
                    }
                    if (*p_ == '=') {
                        ++p_;
                        step = Step::before_value;
                    } else {
                        step = Step::after_name;
                    }
                    break;
                }
                case Step::after_name:
                    skip_space();
                    if (p_ == end_) {
                        return false;
                    }
                    if (*p_ == '/') {
                        ++p_;
                        step = Step::self_closing;
                    } else if (*p_ == '=') {
                        ++p_;
                        step = Step::before_value;
                    } else if (*p_ == '>') {
                        ++p_;
                        return emit_tag();
                    } else {
                        attribute_name_.clear();
                        step = Step::name;
                    }
                    break;
                case Step::before_value:
                    skip_space();
                    if (p_ == end_) {
                        return false;
                    }
                    if (*p_ == '"' || *p_ == '\'') {
                        step = Step::value_quoted;
                    } else if (*p_ == '>') {  // "<a href=>": the value stays empty
                        ++p_;
                        return emit_tag();
                    } else {
                        step = Step::value_unquoted;
                    }
                    break;
                case Step::value_quoted: {
                    const char* close = detail::find(p_ + 1, end_, *p_);
                    if (keep_value_) {
                        append_attribute_value(p_ + 1, close);
                    }
                    if (close == end_) {
                        p_ = end_;
                        return false;
                    }
                    p_ = close + 1;
                    step = Step::after_value_quoted;
                    break;
                }
                case Step::value_unquoted: {
                    const char* start = p_;
                    while (p_ != end_ && !detail::has_class(*p_, detail::kEndsUnquoted)) {
                        ++p_;
                    }
                    if (keep_value_) {
                        append_attribute_value(start, p_);
                    }
                    if (p_ == end_) {
                        return false;
                    }
                    if (*p_++ == '>') {
                        return emit_tag();
                    }
                    step = Step::before_name;
                    break;
                }
                case Step::after_value_quoted:
                    if (p_ == end_) {
                        return false;
                    }
                    if (detail::is_space(*p_)) {
                        ++p_;
                        step = Step::before_name;
                    } else if (*p_ == '/') {
                        ++p_;
                        step = Step::self_closing;
                    } else if (*p_ == '>') {
                        ++p_;
                        return emit_tag();
                    } else {  // missing white space: the next attribute starts right here
                        step = Step::before_name;
                    }
                    break;
                case Step::self_closing:
                    if (p_ == end_) {
                        return false;
                    }
                    if (*p_ == '>') {
                        ++p_;
                        tag_.self_closing = true;
                        return emit_tag();
                    }
                    step = Step::before_name;
                    break;
            }
        }
    }

    void skip_space() {
        while (p_ != end_ && detail::is_space(*p_)) {
            ++p_;
        }
    }

    // Leaving the attribute name state: a name the tag already has is dropped with its value.
    void finish_attribute_name() {
        keep_value_ = false;
        for (const Attribute& attribute : tag_.attributes) {
            if (attribute.name == attribute_name_) {
                return;
            }
        }
        if (sink_.wants_attribute(tag_, attribute_name_)) {
            tag_.attributes.push_back(Attribute{attribute_name_, {}});
            keep_value_ = true;
        }
    }

    void append_attribute_value(const char* b, const char* e) {
        std::string& value = tag_.attributes.back().value;
        for (;;) {
            const char* amp = detail::find(b, e, '&');
            append_input(value, b, amp);
            if (amp == e) {
                return;
            }
            const std::size_t taken = detail::decode_char_ref(amp + 1, end_, true, value);
            if (taken == 0) {
                value += '&';
            }
            b = amp + 1 + taken;
        }
    }

    bool emit_tag() {
        if (tag_.end_tag) {
            sink_.end_tag(tag_);
            state_ = State::data;
        } else {
            state_ = sink_.start_tag(tag_);
            if (state_ != State::data) {
                last_start_tag_ = tag_.name;
            }
        }
        return true;
    }

    bool markup_declaration_open() {
        const auto left = static_cast<std::size_t>(end_ - p_);
        state_ = State::data;
        if (left >= 2 && p_[0] == '-' && p_[1] == '-') {
            p_ += 2;
            return comment();
        }
        if (left >= 7 && equals_ignoring_case(p_, "doctype")) {
            // Every DOCTYPE state ends the token at the first '>'; its name and identifiers are
            // of no use here.
            const char* gt = detail::find(p_ + 7, end_, '>');
            if (gt == end_) {
                p_ = end_;
                return false;
            }
            p_ = gt + 1;
            return true;
        }
        comment_.clear();
        if (left >= 7 && std::memcmp(p_, "[CDATA[", 7) == 0) {
            p_ += 7;
            if (sink_.cdata_allowed()) {
                state_ = State::cdata_section;
                return true;
            }
            if constexpr (Sink::kWantsComments) {
                comment_ = "[CDATA[";
            }
        }
        return bogus_comment();
    }

    static bool equals_ignoring_case(const char* p, std::string_view lower) {
        for (std::size_t i = 0; i < lower.size(); ++i) {
            if (ascii_lower(p[i]) != lower[i]) {
                return false;
            }
        }
        return true;
    }

    // Appends to comment_ up to the next '>', which ends the comment.
    bool bogus_comment() {
        const char* gt = detail::find(p_, end_, '>');
        if constexpr (Sink::kWantsComments) {
            append_input(comment_, p_, gt);
        }
        emit_comment();
        state_ = State::data;
        if (gt == end_) {
            p_ = end_;
            return false;
        }
        p_ = gt + 1;
        return true;
    }

    void emit_comment() {
        if constexpr (Sink::kWantsComments) {
            sink_.comment(comment_);
        }
    }

    void comment_add(std::string_view s) {
        if constexpr (Sink::kWantsComments) {
            comment_ += s;
        }
    }

    // After "<!--": the comment start, comment and comment end states. The "comment less-than
    // sign" states only report nested-comment parse errors and add nothing to the data, so they
    // are left out.
    bool comment() {
        enum class Step : std::uint8_t { body, end_dash, end };
        comment_.clear();
        Step step = Step::body;
        // comment start, comment start dash: "<!-->" and "<!--->" are whole (empty) comments
        if (p_ != end_ && *p_ == '>') {
            ++p_;
            emit_comment();
            return true;
        }
        if (p_ != end_ && *p_ == '-') {
            ++p_;
            if (p_ != end_ && *p_ == '>') {
                ++p_;
                emit_comment();
                return true;
            }
            if (p_ != end_ && *p_ == '-') {
                ++p_;
                step = Step::end;
            } else if (p_ != end_) {
                comment_add("-");
            }
        }
        for (;;) {
            if (p_ == end_) {  // a comment open at the end keeps what it has, dashes aside
                emit_comment();
                return false;
            }
            switch (step) {
                case Step::body: {
                    const char* dash = detail::find(p_, end_, '-');
                    if constexpr (Sink::kWantsComments) {
                        append_input(comment_, p_, dash);
                    }
                    p_ = dash;
                    if (dash != end_) {
                        ++p_;
                        step = Step::end_dash;
                    }
                    break;
                }
                case Step::end_dash:
                    if (*p_ == '-') {
                        ++p_;
                        step = Step::end;
                    } else {
                        comment_add("-");
                        step = Step::body;
                    }
                    break;
                case Step::end:
                    if (*p_ == '>') {
                        ++p_;
                        emit_comment();
                        return true;
                    }
                    if (*p_ == '-') {  // "--->": every extra dash belongs to the data
                        ++p_;
                        comment_add("-");
                        break;
                    }
                    if (*p_ == '!') {  // comment end bang
                        ++p_;
                        if (p_ == end_) {
                            break;
                        }
                        if (*p_ == '>') {  // "--!>" closes the comment too
                            ++p_;
                            emit_comment();
                            return true;
                        }
                        comment_add("--!");
                        if (*p_ == '-') {
                            ++p_;
                            step = Step::end_dash;
                        } else {
                            step = Step::body;
                        }
                        break;
                    }
                    comment_add("--");
                    step = Step::body;
                    break;
            }
        }
    }

    // If an end tag for the element that switched to RCDATA, RAWTEXT or script data starts at
    // `q` (just after "</"), returns where its name ends; otherwise nullptr.
    const char* appropriate_end_tag(const char* q) const {
        const std::size_t n = last_start_tag_.size();
        if (n == 0 || static_cast<std::size_t>(end_ - q) <= n) {
            return nullptr;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!detail::is_alpha(q[i]) || ascii_lower(q[i]) != last_start_tag_[i]) {
                return nullptr;
            }
        }
        const char t = q[n];
        return detail::is_space(t) || t == '/' || t == '>' ? q + n : nullptr;
    }

    // Goes on with the end tag whose name ended at `after` as with any other tag: attributes are
    // read and dropped, and the tag counts only once its '>' is seen.
    bool end_tag_at(const char* after) {
        tag_.name = last_start_tag_;
        tag_.end_tag = true;
        tag_.self_closing = false;
        tag_.attributes.clear();
        collect_ = false;
        p_ = after;
        return attributes();
    }

    // RCDATA (with character references) and RAWTEXT: text up to the appropriate end tag.
    bool raw_text(bool references) {
        const char* start = p_;
        for (;;) {
            const char* lt = detail::find(p_, end_, '<');
            if (lt == end_) {
                if (references && sink_.wants_text()) {
                    text_with_references(start, end_, TextKind::raw);
                } else {
                    emit_text(start, end_, TextKind::raw);
                }
                p_ = end_;
                return false;
            }
            if (lt + 1 != end_ && lt[1] == '/') {
                if (const char* after = appropriate_end_tag(lt + 2)) {
                    if (references && sink_.wants_text()) {
                        text_with_references(start, lt, TextKind::raw);
                    } else {
                        emit_text(start, lt, TextKind::raw);
                    }
                    return end_tag_at(after);
                }
            }
            p_ = lt + 1;
        }
    }

    static bool is_script(const char* b, const char* e) {
        return e - b == 6 && equals_ignoring_case(b, "script");
    }

    static bool ends_escape_name(char c) { return detail::is_space(c) || c == '/' || c == '>'; }

    // Script data with its escaped ("<!--") and double-escaped ("<!--<script>") states. Every
    // character is text; the states only decide which "</script" ends the script.
    bool script_data() {
        enum class Step : std::uint8_t {
            plain,
            escaped,
            escaped_dash,
            escaped_dash_dash,
            double_escaped,
            double_escaped_dash,
            double_escaped_dash_dash,
        };
        const char* start = p_;
        const char* q = p_;
        Step step = Step::plain;
        for (;;) {
            if (step == Step::plain) {
                const char* lt = detail::find(q, end_, '<');
                if (lt == end_) {
                    break;
                }
                const auto left = end_ - lt;
                if (left >= 2 && lt[1] == '/') {
                    if (const char* after = appropriate_end_tag(lt + 2)) {
                        emit_text(start, lt, TextKind::raw);
                        return end_tag_at(after);
                    }
                    q = lt + 2;
                } else if (left >= 4 && lt[1] == '!' && lt[2] == '-' && lt[3] == '-') {
                    step = Step::escaped_dash_dash;
                    q = lt + 4;
                } else {
                    q = lt + 1;
                }
                continue;
            }
            if (q == end_) {
                break;
            }
            const char c = *q;
            const bool double_escaped = step == Step::double_escaped ||
                                        step == Step::double_escaped_dash ||
                                        step == Step::double_escaped_dash_dash;
            if (c == '-') {
                ++q;
                if (step == Step::escaped) {
                    step = Step::escaped_dash;
                } else if (step == Step::double_escaped) {
                    step = Step::double_escaped_dash;
                } else {
                    step =
                        double_escaped ? Step::double_escaped_dash_dash : Step::escaped_dash_dash;
                }
                continue;
            }
            if (c == '>' &&
                (step == Step::escaped_dash_dash || step == Step::double_escaped_dash_dash)) {
                ++q;
                step = Step::plain;
                continue;
            }
            if (c != '<') {
                ++q;
                step = double_escaped ? Step::double_escaped : Step::escaped;
                continue;
            }
            const char* r = q + 1;  // after '<'
            if (!double_escaped) {
                step = Step::escaped;
                if (r != end_ && *r == '/') {
                    if (const char* after = appropriate_end_tag(r + 1)) {
                        emit_text(start, q, TextKind::raw);
                        return end_tag_at(after);
                    }
                    q = r + 1;
                } else if (r != end_ && detail::is_alpha(*r)) {
                    // "<script" followed by white space, '/' or '>' starts double escaping
                    const char* s = r;
                    while (s != end_ && detail::is_alpha(*s)) {
                        ++s;
                    }
                    if (s != end_ && ends_escape_name(*s)) {
                        if (is_script(r, s)) {
                            step = Step::double_escaped;
                        }
                        ++s;
                    }
                    q = s;
                } else {
                    q = r;
                }
            } else {
                step = Step::double_escaped;
                if (r != end_ && *r == '/') {
                    // "</script" followed by white space, '/' or '>' goes back to escaped
                    const char* s = r + 1;
                    while (s != end_ && detail::is_alpha(*s)) {
                        ++s;
                    }
                    if (s != end_ && ends_escape_name(*s)) {
                        if (is_script(r + 1, s)) {
                            step = Step::escaped;
                        }
                        ++s;
                    }
                    q = s;
                } else {
                    q = r;
                }
            }
        }
        emit_text(start, end_, TextKind::raw);
        p_ = end_;
        return false;
    }

    bool cdata_section() {
        const char* q = p_;
        for (;;) {
            const char* bracket = detail::find(q, end_, ']');
            if (bracket == end_) {
                emit_text(p_, end_, TextKind::data);
                p_ = end_;
                return false;
            }
            if (end_ - bracket >= 3 && bracket[1] == ']' && bracket[2] == '>') {
                emit_text(p_, bracket, TextKind::data);
                p_ = bracket + 3;
                state_ = State::data;
                return true;
            }
            q = bracket + 1;
        }
    }

    const char* p_;
    const char* end_;
    Sink& sink_;
    State state_ = State::data;
    Tag tag_;
    bool collect_ = false;     // the sink wants this tag's attributes
    bool keep_value_ = false;  // ... and this attribute's value
    std::string tag_name_;     // a tag name that had to be lower-cased
    std::string attribute_name_;
    std::string last_start_tag_;
    std::string comment_;
    std::string reference_;
};

}  // namespace html
