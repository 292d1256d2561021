// The reference resolver on any base and reference (split at the first line feed): against an
// absolute base the result is absolute, and its path holds no dot segments unless it is the
// base's own (an empty reference path keeps the base path as it is, RFC 3986 5.2.2); splitting
// and joining any reference gives it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sources/url.h"

namespace {

bool has_dot_segment(std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find('/', start);
        std::string_view segment =
            path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (segment == "." || segment == "..") return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string_view base = input.substr(0, split);
    const std::string_view reference =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    if (join_url(split_url(reference)) != reference) std::abort();

    const std::string resolved = resolve_url(base, reference);
    const UrlParts base_parts = split_url(base);
    if (!base_parts.scheme) return 0;  // the properties hold for absolute bases
    const UrlParts parts = split_url(resolved);
    if (!parts.scheme) std::abort();
    const bool base_path_kept = split_url(reference).path.empty() && !split_url(reference).scheme &&
                                !split_url(reference).authority;
    if (has_dot_segment(parts.path) && !(base_path_kept && has_dot_segment(base_parts.path)))
        std::abort();
    return 0;
}
