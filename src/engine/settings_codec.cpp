/*
 * Turns the engine's settings into the settings file's text and back, and handles two smaller
 * texts, an interval typed by hand and a list for the console. Encoding builds the JSON by hand,
 * with append helpers that share one output string, so that key order, indent and number form stay
 * fixed. Decoding leaves the grammar to nlohmann::json, then takes the known keys one by one and
 * checks each for its type. No state is kept between calls and no file is touched: the caller
 * brings the text and the current values.
 */
#include "engine/settings_codec.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

// Decodes one UTF-8 sequence at `i`; returns the code point and advances `i`, or returns -1
// and advances by one byte when the bytes there are no valid UTF-8.
long next_code_point(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) return text[i++];
    // Leads 0x80 to 0xC1 get length 0: continuation bytes, and 0xC0 and 0xC1, which could only
    // begin overlong two-byte forms. That is why the overlong check below needs only lengths 3 and
    // 4.
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // The length is tested before any continuation byte is read, so a sequence cut off by the end
    // of the text is refused without reading past it.
    if (length == 0 || lead > 0xF4 || i + length > text.size()) {
        ++i;
        return -1;
    }
    // Keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for four. The
    // euro sign, E2 82 AC, gives 2, then 0x82, then 0x20AC.
    long code = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            // Advances by one byte, not by all those looked at: the byte that broke the sequence
            // may itself start a valid character, as in E2 41, where the A survives.
            ++i;
            return -1;
        }
        code = (code << 6) | (next & 0x3F);
    }
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    // UTF-16 surrogates have no place in UTF-8, and letting one through would put a lone half into
    // the file's escapes.
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += length;
    return code;
}

void append_unicode_escape(std::string& out, long unit) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04lx", unit);
    out += buffer;
}

// A JSON string in pure ASCII. Bytes that are no valid UTF-8 cannot be written faithfully in
// JSON; they become U+FFFD rather than making the whole file unreadable.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        long code = next_code_point(text, i);
        switch (code) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (code < 0) {
            // One replacement for each refused byte, so a remnant such as E2 82 at the end of the
            // text comes out as two.
            append_unicode_escape(out, 0xFFFD);
        } else if (code >= 0x20 && code <= 0x7E) {
            out += static_cast<char>(code);
        } else if (code > 0xFFFF) {
            // Splits the 20 bits left after the subtraction into two halves: U+1F600 leaves
            // 0xF600, whose upper ten bits give d83d and lower ten de00.
            code -= 0x10000;
            append_unicode_escape(out, 0xD800 + (code >> 10));
            append_unicode_escape(out, 0xDC00 + (code & 0x3FF));
        } else {
            append_unicode_escape(out, code);
        }
    }
    out += '"';
}

void append_member(std::string& out, std::string_view key) {
    out += "    ";
    append_json_string(out, key);
    out += ": ";
}

// Appends `items` from index `first` on, one to a line. `first` may lie at or past the end; the
// brackets then stay together on one line.
void append_string_array(std::string& out, const std::vector<std::string>& items, std::size_t first,
                         std::string_view line_end) {
    if (first >= items.size()) {
        out += "[]";
        return;
    }
    out += '[';
    for (std::size_t i = first; i < items.size(); ++i) {
        out += line_end;
        out += "        ";
        append_json_string(out, items[i]);
        if (i + 1 < items.size()) out += ',';
    }
    out += line_end;
    out += "    ]";
}

// Writes a number so that it never looks like a whole one: the JSON parser tells 5 from 5.0, and
// decode_settings takes `whole` from that. Needs a finite value, since the code below looks for an
// exponent in the text.
std::string format_fraction(double value) {
    // Zero is settled first and keeps its sign: "-0" typed as an interval parses to negative zero
    // and is written as -0.0.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // The shortest round-trip digits, then laid out as a fixed or scientific number the way a
    // careful float printer does: fixed for decimal exponents -4 to 15, scientific otherwise.
    char buffer[64];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string sign;
    if (text.front() == '-') {
        sign = "-";
        text.remove_prefix(1);
    }
    std::size_t e = text.find('e');
    std::string digits(text.substr(0, e));
    if (digits.size() > 1) digits.erase(1, 1);  // drop the decimal point
    int exponent = std::stoi(std::string(text.substr(e + 1)));

    // `digits` holds the significant digits, with the decimal point `exponent` places after the
    // first one. 1500 is "15" with 3 and is padded to 1500.0; 12.5 is "125" with 1 and splits into
    // 12 and 5; 0.05 is "5" with -2 and gets one zero before the 5.
    if (exponent >= -4 && exponent < 16) {
        std::string whole, fraction;
        if (exponent >= 0) {
            if (digits.size() <= static_cast<std::size_t>(exponent) + 1) {
                whole = digits + std::string(exponent + 1 - digits.size(), '0');
            } else {
                whole = digits.substr(0, exponent + 1);
                fraction = digits.substr(exponent + 1);
            }
        } else {
            whole = "0";
            fraction = std::string(-exponent - 1, '0') + digits;
        }
        return sign + whole + "." + (fraction.empty() ? "0" : fraction);
    }
    // A single digit gets no point, as in 1e+16: the exponent alone marks the number as
    // fractional. The exponent has at least two digits, as in 2.5e-07.
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) mantissa += "." + digits.substr(1);
    char exponent_text[16];
    std::snprintf(exponent_text, sizeof exponent_text, "e%c%02d", exponent < 0 ? '-' : '+',
                  std::abs(exponent));
    return sign + mantissa + exponent_text;
}

bool is_string_array(const nlohmann::json& value) {
    if (!value.is_array()) return false;
    for (const auto& item : value)
        if (!item.is_string()) return false;
    return true;
}

std::string parse_error_text(const std::exception& error) {
    // nlohmann prefixes its messages with "[json.exception.kind.id] "; users need only the rest.
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        std::size_t end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

// Appends `text` in single quotes, or in double quotes when it holds a single quote and no double
// one. A text with both kinds keeps single quotes and escapes the inner ones. Bytes from 0x80 up
// pass unchanged, so UTF-8 stays readable.
void append_python_repr(std::string& out, std::string_view text) {
    bool has_single = text.find('\'') != std::string_view::npos;
    bool has_double = text.find('"') != std::string_view::npos;
    char quote = has_single && !has_double ? '"' : '\'';
    out += quote;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == quote || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
            out += buffer;
        } else {
            out += c;
        }
    }
    out += quote;
}

}  // namespace

std::string format_interval(const IntervalMinutes& interval) {
    if (!interval.whole) return format_fraction(interval.value);
    char buffer[400];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, interval.value, std::chars_format::fixed, 0);
    return std::string(buffer, result.ptr);
}

std::string encode_settings(const EngineSettings& settings, std::string_view line_end) {
    std::string out = "{";
    out += line_end;
    auto end_member = [&](bool last = false) {
        if (!last) out += ',';
        out += line_end;
    };
    append_member(out, "sources");
    append_string_array(out, settings.sources, 0, line_end);
    end_member();
    append_member(out, "interval_minutes");
    out += format_interval(settings.interval_minutes);
    end_member();
    append_member(out, "resolutions");
    append_string_array(out, settings.resolutions, 0, line_end);
    end_member();
    append_member(out, "categories");
    append_string_array(out, settings.categories, 0, line_end);
    end_member();
    append_member(out, "history");
    // The sizes are compared before subtracting, since the unsigned difference would wrap for a
    // short history. With 13 entries `first` is 3, and entries 3 to 12 are written.
    std::size_t first = settings.history.size() > HISTORY_FILE_LIMIT
                            ? settings.history.size() - HISTORY_FILE_LIMIT
                            : 0;
    append_string_array(out, settings.history, first, line_end);
    end_member();
    append_member(out, "local_mode");
    out += settings.local_mode ? "true" : "false";
    end_member();
    append_member(out, "local_folder");
    append_json_string(out, settings.local_folder);
    end_member();
    append_member(out, "search_tags");
    append_string_array(out, settings.search_tags, 0, line_end);
    // Written only when on, after the others: a file of someone who never turned it on stays
    // exactly as it always was, and older versions skip a key they do not know.
    end_member(!settings.per_monitor);
    if (settings.per_monitor) {
        append_member(out, "per_monitor");
        out += "true";
        end_member(true);
    }
    out += '}';
    return out;
}

// Parses the whole text first, then fills a fresh EngineSettings key by key. Broken JSON gives no
// settings at all, while a value of the wrong type costs only its own key. Unknown keys are passed
// over in silence.
DecodedSettings decode_settings(std::string_view text, const EngineSettings& current) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text.begin(), text.end());
    } catch (const std::exception& error) {
        return {std::nullopt, parse_error_text(error), {}};
    }
    if (!document.is_object())
        return {std::nullopt,
                std::string("the top level is ") + document.type_name() + ", not an object",
                {}};

    DecodedSettings decoded;
    EngineSettings settings;
    // These four start from the engine's present values, so a missing key leaves them as they are;
    // the other fields start from their defaults.
    settings.sources = current.sources;
    settings.interval_minutes = current.interval_minutes;
    settings.resolutions = current.resolutions;
    settings.categories = current.categories;

    // Gives the value under `key` when it has the expected type; names it otherwise.
    auto member = [&](const char* key, bool (*fits)(const nlohmann::json&),
                      const char* expected) -> const nlohmann::json* {
        auto found = document.find(key);
        if (found == document.end()) return nullptr;
        if (fits(*found)) return &*found;
        decoded.ignored_keys.push_back(std::string("Ignoring \"") + key +
                                       "\" in the settings file: expected " + expected +
                                       ", found " + found->type_name());
        return nullptr;
    };
    auto is_number = [](const nlohmann::json& v) { return v.is_number(); };
    auto is_boolean = [](const nlohmann::json& v) { return v.is_boolean(); };
    auto is_string = [](const nlohmann::json& v) { return v.is_string(); };
    auto read_list = [&](const char* key, std::vector<std::string>& field) {
        if (auto* value = member(key, is_string_array, "an array of strings"))
            field = value->get<std::vector<std::string>>();
    };

    read_list("sources", settings.sources);
    // The number's form is kept beside its value: 5 is an integer to the parser and 5.0 is not, so
    // each is written back as it was read. No range is checked here; the rotation loop clamps what
    // it uses.
    if (auto* value = member("interval_minutes", is_number, "a number"))
        settings.interval_minutes = {value->get<double>(), value->is_number_integer()};
    read_list("resolutions", settings.resolutions);
    read_list("categories", settings.categories);
    read_list("history", settings.history);
    if (auto* value = member("local_mode", is_boolean, "true or false"))
        settings.local_mode = value->get<bool>();
    if (auto* value = member("local_folder", is_string, "a string"))
        settings.local_folder = value->get<std::string>();
    read_list("search_tags", settings.search_tags);
    if (auto* value = member("per_monitor", is_boolean, "true or false"))
        settings.per_monitor = value->get<bool>();

    decoded.settings = std::move(settings);
    return decoded;
}

std::optional<double> parse_interval_text(std::string_view text) {
    auto is_blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);

    // Check the grammar first: from_chars alone would take "inf", "nan" and hexadecimal forms.
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // from_chars refuses a leading plus, so it is given the text after the sign, and a minus is
    // applied at the end.
    std::size_t number_start = i;
    std::size_t mantissa_digits = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa_digits += digits();
    }
    // Digits may stand on either side of the point, so "5." and ".5" pass, while "." and a bare
    // sign do not.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    // Anything left over, such as the unit in "5 min", refuses the whole text.
    if (i != text.size()) return std::nullopt;

    double value = 0;
    auto result = std::from_chars(text.data() + number_start, text.data() + text.size(), value);
    // Out of range covers overflow (an infinite wait) and underflow below the smallest double;
    // neither is an interval anyone means, so both are refused like text that is no number.
    if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::string format_text_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        append_python_repr(out, items[i]);
    }
    out += ']';
    return out;
}
