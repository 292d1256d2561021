#pragma once

#include <optional>
#include <string>
#include <string_view>

// The five components of a URI reference as RFC 3986 appendix B splits it. A component that is
// absent (no "scheme:", no "//", no "?", no "#") is nullopt; the path is always present.
struct UrlParts {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

UrlParts split_url(std::string_view reference);

// Recomposes the parts (RFC 3986 section 5.3).
std::string join_url(const UrlParts& parts);

// The network location (authority) of an address as written, with user information and port
// where it has them; empty when the address has no "//" authority.
std::string network_location(std::string_view url);

// Resolves `reference` against `base` exactly as RFC 3986 section 5.2 does (strict parser,
// remove_dot_segments, merge). No normalisation beyond what section 5.2 asks.
std::string resolve_url(std::string_view base, std::string_view reference);
