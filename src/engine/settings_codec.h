#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Minutes between two changes. The file keeps the form it was given: a whole number is written
// as plain digits (5), a fractional one always with a decimal point or an exponent (5.0, 2.5).
struct IntervalMinutes {
    double value = 5;
    bool whole = true;

    bool operator==(const IntervalMinutes&) const = default;
};

// The values that persist in "settings.json", in the file's order: the eight of every file, and
// `per_monitor`, which the file holds only while it is on.
struct EngineSettings {
    std::vector<std::string> sources;
    IntervalMinutes interval_minutes;
    std::vector<std::string> resolutions;
    std::vector<std::string> categories;
    std::vector<std::string> history;
    bool local_mode = false;
    std::string local_folder;
    std::vector<std::string> search_tags;
    // One picture of its own for each monitor.
    bool per_monitor = false;

    bool operator==(const EngineSettings&) const = default;
};

// At most this many history entries are written to the file.
inline constexpr std::size_t HISTORY_FILE_LIMIT = 10;

// The file's text: one object, four-blank indent, pure ASCII (\uXXXX escapes in lower-case hex,
// surrogate pairs beyond U+FFFF), the last ten history entries, lines ended by `line_end`, no
// line end after the closing brace.
std::string encode_settings(const EngineSettings& settings, std::string_view line_end);

// A number as the file writes it: plain digits when whole, otherwise the shortest text that
// reads back to the same value, with a decimal point or an exponent (5.0, 0.5, 1e+16).
std::string format_interval(const IntervalMinutes& interval);

struct DecodedSettings {
    std::optional<EngineSettings> settings;  // empty when the text is no JSON object
    std::string error;                       // why, when settings is empty
    std::vector<std::string> ignored_keys;   // lines naming keys of the wrong type
};

// Reads the file's text (UTF-8, CR LF or LF). A missing key gives `current`'s value for
// sources, interval_minutes, resolutions and categories and the default for the others; a key
// whose value has the wrong JSON type counts as missing and is named in `ignored_keys`.
DecodedSettings decode_settings(std::string_view text, const EngineSettings& current);

// Parses interval text: an optional sign, digits with an optional fraction and exponent, blanks
// around it. Text that is no number, or names an infinite or undefined one, gives nullopt.
std::optional<double> parse_interval_text(std::string_view text);

// A list as the console shows it: ['1080p', '4K'], [] when empty.
std::string format_text_list(const std::vector<std::string>& items);
