/*
 * Turns proxy settings written in several text forms into one proxy address for libcurl, and
 * decides which hosts go without a proxy. One function picks from a list of proxy URLs and another
 * reads the Windows list format; both return nullopt when no proxy is to be used. The bypass check
 * compares plain host names, and host_of_address yields that form from a URL, with IPv6 brackets
 * removed. Schemes and patterns are lowered before they are compared.
 */
#include "platform/proxy_list.h"

#include <cstddef>

#include "base/ascii.h"

namespace {

bool is_separator(char c, std::string_view separators) {
    return separators.find(c) != std::string_view::npos;
}

// The parts are views into `text`, which must outlive them. The end of the text counts as one more
// separator, and empty parts are dropped: "a;;b" gives "a" and "b".
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_separator(text[i], separators)) continue;
        if (i > start) parts.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return parts;
}

// Whether `host:port` (or "[v6]:port") names its port.
bool has_port(std::string_view server) {
    // Colons inside brackets belong to the address: "[::1]" has no port, while "[::1]:80" has its
    // last colon after the bracket.
    std::size_t colon = server.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::size_t bracket = server.rfind(']');
    return bracket == std::string_view::npos || colon > bracket;
}

// `*` matches any run of characters; both sides lower case already.
bool matches_wildcard(std::string_view pattern, std::string_view text) {
    // On a mismatch the last star takes one more character and matching starts again behind it.
    // With "*.lan" and "a.b.lan" the try at the first dot fails on "b", and a later one succeeds
    // at the second dot. Going back to the last star alone is enough, as an earlier one could gain
    // nothing by taking more.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_loopback(std::string_view host) {
    return host == "localhost" || host.ends_with(".localhost") || host.starts_with("127.") ||
           host == "::1";
}

}  // namespace

std::optional<std::string> first_usable_proxy(const std::vector<std::string>& answers) {
    for (const std::string& answer : answers) {
        std::size_t separator = answer.find("://");
        if (separator == std::string::npos) continue;
        std::string scheme = ascii_lower(std::string_view(answer).substr(0, separator));
        std::string rest = answer.substr(separator + 3);
        // The answers are in order of preference, so a "direct" entry ends the search even if
        // proxies follow it.
        if (scheme == "direct") return std::nullopt;
        if (rest.empty()) continue;
        if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
            scheme == "socks5h")
            return scheme.append("://").append(rest);
        if (scheme == "socks" || scheme == "socks5") return "socks5h://" + rest;
        // Anything else (an FTP proxy, say) is no proxy libcurl can talk to: try the next one.
    }
    return std::nullopt;
}

std::optional<std::string> proxy_from_windows_list(std::string_view list, std::string_view scheme) {
    std::optional<std::string_view> for_scheme, for_all, socks;
    for (std::string_view entry : split(list, "; \t\r\n")) {
        std::size_t equals = entry.find('=');
        std::size_t scheme_mark = entry.find("://");
        // An equals sign after "://" is part of the address and does not mark a key.
        if (equals != std::string_view::npos &&
            (scheme_mark == std::string_view::npos || equals < scheme_mark)) {
            std::string key = ascii_lower(entry.substr(0, equals));
            std::string_view server = entry.substr(equals + 1);
            if (server.empty()) continue;
            if (key == scheme && !for_scheme) for_scheme = server;
            if (key == "socks" && !socks) socks = server;
        } else if (!for_all) {
            for_all = entry;
        }
    }
    bool is_socks = false;
    std::string_view server;
    if (for_scheme)
        server = *for_scheme;
    else if (for_all)
        server = *for_all;
    else if (socks) {
        server = *socks;
        is_socks = true;
    } else
        return std::nullopt;

    // A server may say how to talk to it ("http://proxy:80", "socks=socks5://gate").
    if (std::size_t mark = server.find("://"); mark != std::string_view::npos) {
        std::string written = ascii_lower(server.substr(0, mark));
        server = server.substr(mark + 3);
        if (written.starts_with("socks")) is_socks = true;
    }
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    if (server.empty()) return std::nullopt;
    std::string address = (is_socks ? "socks4://" : "http://") + std::string(server);
    if (!has_port(server)) address += is_socks ? ":1080" : ":80";
    return address;
}

bool bypasses_windows_proxy(std::string_view bypass_list, std::string_view host) {
    std::string name = ascii_lower(host);
    // Loopback hosts bypass the proxy even with an empty list.
    if (is_loopback(name)) return true;
    for (std::string_view entry : split(bypass_list, "; ,\t\r\n")) {
        std::string pattern = ascii_lower(entry);
        if (pattern == "<local>") {
            if (name.find('.') == std::string::npos && name.find(':') == std::string::npos)
                return true;
            continue;
        }
        if (std::size_t mark = pattern.find("://"); mark != std::string::npos)
            pattern.erase(0, mark + 3);
        if (matches_wildcard(pattern, name)) return true;
    }
    return false;
}

std::string host_of_address(std::string_view url) {
    std::size_t mark = url.find("://");
    if (mark == std::string_view::npos) return {};
    std::string_view authority = url.substr(mark + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        return close == std::string_view::npos ? std::string{}
                                               : std::string(authority.substr(1, close - 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}
