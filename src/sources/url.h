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

// An absolute address with an http or https scheme (in any letter case) and a "//" authority:
// what the program fetches. libcurl would guess a scheme for "example.com/page"; an address
// must say what it is.
bool is_web_address(std::string_view url);

// Recomposes the parts (RFC 3986 section 5.3).
std::string join_url(const UrlParts& parts);

// The network location (authority) of an address as written, with user information and port
// where it has them; empty when the address has no "//" authority.
std::string network_location(std::string_view url);

// The host of an address: its network location without user information and port, and an IPv6
// literal without its brackets ("http://u@[::1]:8080/" gives "::1"); empty when there is none.
std::string url_host(std::string_view url);

// Resolves `reference` against `base` exactly as RFC 3986 section 5.2 does (strict parser,
// remove_dot_segments, merge). No normalisation beyond what section 5.2 asks.
std::string resolve_url(std::string_view base, std::string_view reference);

// What the relative links of a page fetched from `page_address` (after redirects) resolve
// against, as a browser has it: the href of its first <base> element that has one (leading and
// trailing white space aside), resolved against the page's address, when that gives an address
// with a scheme and a "//" part (so not "javascript:" or "data:"); else the page's address.
std::string document_base(std::string_view page_address,
                          const std::optional<std::string>& base_href);
