#include "system/update_check.h"

#include <algorithm>
#include <vector>

#include "engine/online_fetch.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The parts of a dotted version without their leading zeros, or nullopt when `text` is not
// one: non-empty runs of digits separated by single dots. Parts stay text, so that no number
// is too long to compare.
std::optional<std::vector<std::string_view>> version_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        if (part.empty() ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
        parts.push_back(part);
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

// Compares two parts without leading zeros as numbers.
int compare_numbers(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int order = a.compare(b);
    return (order > 0) - (order < 0);
}

}  // namespace

bool is_newer_version(std::string_view remote, std::string_view current) {
    auto theirs = version_parts(trimmed(remote));
    auto ours = version_parts(trimmed(current));
    if (!theirs || !ours) return false;
    std::size_t count = std::max(theirs->size(), ours->size());
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view a = i < theirs->size() ? (*theirs)[i] : "0";
        std::string_view b = i < ours->size() ? (*ours)[i] : "0";
        if (int order = compare_numbers(a, b)) return order > 0;
    }
    return false;
}

std::optional<std::string> fetch_newer_version(const std::string& url, std::string_view current,
                                               std::chrono::milliseconds limit) {
    HttpLimits limits;
    limits.connect_timeout = limit;
    limits.total_timeout = limit;
    limits.max_body_bytes = std::size_t{64} * 1024;  // a version file is a few bytes
    // Asked through the fetch worker: the answer is a few bytes of text, checked here.
    std::optional<TextAnswer> answer = fetch_text(url, limits);
    if (!answer || answer->status != 200) return std::nullopt;
    if (!is_newer_version(answer->body, current)) return std::nullopt;
    return std::string(trimmed(answer->body));
}
