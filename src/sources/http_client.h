#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "sources/address_scope.h"

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Bounds on one GET, so that a stalled, slow or hostile server cannot hold a caller for long or
// fill its memory.
struct HttpLimits {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
    long low_speed_bytes_per_second = 1024;   // abort when slower than this ...
    std::chrono::seconds low_speed_time{15};  // ... for this long
    std::size_t max_body_bytes = std::size_t{10} * 1024 * 1024;
    long max_redirects = 5;
};

// Which servers a GET may reach, so that an address taken from a web page never leads the
// program into the user's own network. Every hop (the first request and each redirect) is
// checked against the IP address actually connected to, before the request goes out, so that
// no host name or DNS answer gets around it.
//
// A hop may go into the local network only when what sent the program there is trusted: for
// the first hop, the caller (an address the user typed, or a page served from the local
// network); for a redirect, the server of the hop before it. So a public server can neither
// redirect nor (through a page the caller reads) link into the local network.
struct PeerRule {
    // The address was found on a page served from a public address: its first hop must be
    // public too.
    bool found_on_public_page = false;
    // Where an IP address leads; tests substitute one that calls a loopback address public.
    std::function<AddressScope(std::string_view ip)> scope_of = address_scope;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::string content_type;
    // Where the body finally came from, after redirects: what its relative links resolve against.
    std::string effective_url;
    // The server that sent the body has a public address: addresses found in the body are
    // fetched with PeerRule::found_on_public_page.
    bool from_public_server = false;
};

struct HttpResult {
    std::optional<HttpResponse> response;  // any status, error statuses included
    std::string error;                     // why there is no response
    // The PeerRule refused a hop; `error` says where it led, e.g. "it leads into the local
    // network (10.0.0.5)".
    bool refused = false;
};

// Initialises libcurl once. Call it before starting threads; http_get calls it too.
void http_global_init();

// One GET of an absolute http or https address (also after redirects; at most
// `limits.max_redirects` of them), with TLS verification, the given request headers and the
// limits. A body over `limits.max_body_bytes` fails, whatever the server announced. A stop
// requested through `stop` ends the transfer at once (waiting to connect, for an answer or in
// the middle of the body) with the error text "stopped". A hop that `peers` refuses is not
// sent: the result is `refused`.
//
// `progress` (when given) hears how much of the body came and how much the server announced,
// each time libcurl looks (many times a second), only while the size is known; a redirect's
// body is a transfer of its own.
using HttpProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;
HttpResult http_get(const std::string& url, const HttpHeaders& headers, const HttpLimits& limits,
                    const std::stop_token& stop = {}, const PeerRule& peers = {},
                    const HttpProgress& progress = {});
