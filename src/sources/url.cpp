#include "sources/url.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/ascii.h"

// Written by hand instead of using libcurl's URL API (which resolves several of RFC 3986's own
// reference examples differently) or std::regex (slow, and recursive enough to exhaust the stack
// on long input). Every function here is linear in the length of its input.

namespace {

// RFC 3986 section 5.2.4. The input is walked with an index instead of being erased from the
// front, and the output remembers where each segment starts, so that ".." drops the last segment
// in constant time; hostile input such as a megabyte of "../" stays linear.
std::string remove_dot_segments(std::string_view input) {
    std::string output;
    output.reserve(input.size());
    // Start offsets in `output` of the segments moved there by step E, in order.
    std::vector<std::size_t> segment_starts;

    const auto starts_with = [&](std::size_t at, std::string_view prefix) {
        return input.substr(at).starts_with(prefix);
    };
    const auto rest_is = [&](std::size_t at, std::string_view whole) {
        return input.substr(at) == whole;
    };
    const auto drop_last_segment = [&] {
        if (segment_starts.empty()) return;
        output.resize(segment_starts.back());
        segment_starts.pop_back();
    };
    const auto append_segment = [&](std::string_view segment) {
        segment_starts.push_back(output.size());
        output.append(segment);
    };

    std::size_t i = 0;
    while (i < input.size()) {
        if (starts_with(i, "../")) {  // A
            i += 3;
        } else if (starts_with(i, "./") || starts_with(i, "/./")) {  // A; B: "/./" becomes "/"
            i += 2;
        } else if (rest_is(i, "/.")) {  // B: a final "/." becomes "/", which step E then moves
            append_segment("/");
            i = input.size();
        } else if (starts_with(i, "/../")) {  // C
            i += 3;
            drop_last_segment();
        } else if (rest_is(i, "/..")) {  // C, final
            drop_last_segment();
            append_segment("/");
            i = input.size();
        } else if (rest_is(i, ".") || rest_is(i, "..")) {  // D
            i = input.size();
        } else {  // E: the first segment, with its leading "/" if any, up to the next "/"
            const std::size_t next_slash = input.find('/', i + 1);
            const std::size_t end = std::min(next_slash, input.size());
            append_segment(input.substr(i, end - i));
            i = end;
        }
    }
    return output;
}

// RFC 3986 section 5.2.3.
std::string merge_paths(const UrlParts& base, std::string_view reference_path) {
    if (base.authority && base.path.empty()) return "/" + std::string(reference_path);
    const std::size_t last_slash = base.path.rfind('/');
    if (last_slash == std::string::npos) return std::string(reference_path);
    return base.path.substr(0, last_slash + 1) + std::string(reference_path);
}

}  // namespace

// Appendix B's expression ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))? taken one
// group at a time. Like the expression it does not check that a scheme is made of scheme
// characters, so it never fails.
UrlParts split_url(std::string_view reference) {
    UrlParts parts;
    std::string_view rest = reference;

    const std::size_t scheme_end = rest.find_first_of(":/?#");
    if (scheme_end != std::string_view::npos && scheme_end > 0 && rest[scheme_end] == ':') {
        parts.scheme = std::string(rest.substr(0, scheme_end));
        rest.remove_prefix(scheme_end + 1);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
        parts.authority = std::string(rest.substr(0, authority_end));
        rest.remove_prefix(authority_end);
    }

    const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
    parts.path = std::string(rest.substr(0, path_end));
    rest.remove_prefix(path_end);

    if (rest.starts_with('?')) {
        rest.remove_prefix(1);
        const std::size_t query_end = std::min(rest.find('#'), rest.size());
        parts.query = std::string(rest.substr(0, query_end));
        rest.remove_prefix(query_end);
    }

    if (rest.starts_with('#')) {
        rest.remove_prefix(1);
        parts.fragment = std::string(rest);
    }
    return parts;
}

bool is_web_address(std::string_view url) {
    UrlParts parts = split_url(url);
    if (!parts.scheme || !parts.authority) return false;
    const std::string scheme = ascii_lower(*parts.scheme);
    return scheme == "http" || scheme == "https";
}

std::string join_url(const UrlParts& parts) {
    std::string result;
    if (parts.scheme) result += *parts.scheme + ":";
    if (parts.authority) result += "//" + *parts.authority;
    result += parts.path;
    if (parts.query) result += "?" + *parts.query;
    if (parts.fragment) result += "#" + *parts.fragment;
    return result;
}

std::string network_location(std::string_view url) {
    return split_url(url).authority.value_or(std::string());
}

// RFC 3986 section 5.2.2, strict: a reference with a scheme is taken as it is, even when the
// scheme equals the base's ("http:g" stays "http:g").
std::string resolve_url(std::string_view base, std::string_view reference) {
    const UrlParts b = split_url(base);
    const UrlParts r = split_url(reference);
    UrlParts t;
    if (r.scheme) {
        t.scheme = r.scheme;
        t.authority = r.authority;
        t.path = remove_dot_segments(r.path);
        t.query = r.query;
    } else {
        if (r.authority) {
            t.authority = r.authority;
            t.path = remove_dot_segments(r.path);
            t.query = r.query;
        } else {
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.query ? r.query : b.query;
            } else {
                if (r.path.starts_with('/')) {
                    t.path = remove_dot_segments(r.path);
                } else {
                    t.path = remove_dot_segments(merge_paths(b, r.path));
                }
                t.query = r.query;
            }
            t.authority = b.authority;
        }
        t.scheme = b.scheme;
    }
    t.fragment = r.fragment;
    return join_url(t);
}

std::string document_base(std::string_view page_address,
                          const std::optional<std::string>& base_href) {
    if (!base_href) return std::string(page_address);
    // HTML's white space: tab, line feed, form feed, carriage return, space.
    constexpr std::string_view blanks = "\t\n\f\r ";
    std::string_view href = *base_href;
    const std::size_t first = href.find_first_not_of(blanks);
    href = first == std::string_view::npos
               ? std::string_view()
               : href.substr(first, href.find_last_not_of(blanks) - first + 1);
    std::string base = resolve_url(page_address, href);
    // A base without a "//" part ("javascript:", "data:") can hold no relative link.
    const UrlParts parts = split_url(base);
    return parts.scheme && parts.authority ? base : std::string(page_address);
}

std::string url_host(std::string_view url) {
    std::string location = network_location(url);
    std::string_view host = location;
    if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (host.starts_with('[')) {
        std::size_t end = host.find(']');
        return end == std::string_view::npos ? std::string() : std::string(host.substr(1, end - 1));
    }
    return std::string(host.substr(0, host.find(':')));
}
