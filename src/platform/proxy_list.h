#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the platforms write proxies, turned into libcurl's proxy addresses. Pure text work, the
// same on every platform.

// The first of libproxy's answers (best first: "http://host:port", "socks://host:port",
// "direct://") that libcurl can use, as libcurl takes it; none when that first usable answer is
// "direct://" or nothing is usable. SOCKS 5 proxies resolve the names themselves ("socks5h"),
// as behind a company proxy the local resolver often knows only the company's names.
std::optional<std::string> first_usable_proxy(const std::vector<std::string>& answers);

// The proxy for an address of `scheme` ("http" or "https") in a proxy list as Windows writes
// it: entries apart by ';' or white space, each "host[:port]" for every scheme or
// "scheme=host[:port]" for one ("http=proxy:80;https=proxy:443;socks=gate:1080"). An entry for
// the scheme comes first, then one for every scheme, then a SOCKS entry (SOCKS 4, as Windows
// speaks it). The port defaults to 80 (1080 for SOCKS). None when the list names nothing for
// the scheme.
std::optional<std::string> proxy_from_windows_list(std::string_view list, std::string_view scheme);

// Whether a request to `host` bypasses the proxy under Windows' bypass list ("<local>;
// *.example.com;10.*", entries apart by ';', ',' or white space; "*" matches any run of
// characters, case does not matter, "<local>" matches names without a dot). Loopback names and
// addresses always bypass it: no proxy can reach this computer's own servers.
bool bypasses_windows_proxy(std::string_view bypass_list, std::string_view host);

// The host of an absolute address ("http://user@Host:8080/path" gives "Host", "http://[::1]/"
// gives "::1"); empty when it has none.
std::string host_of_address(std::string_view url);
