#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Bounds on one GET, so that a stalled, slow or hostile server cannot hold a caller for long or
// fill its memory.
struct HttpLimits {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
    long low_speed_bytes_per_second = 1024;   // abort when slower than this ...
    std::chrono::seconds low_speed_time{15};  // ... for this long
    std::size_t max_body_bytes = 10 * 1024 * 1024;
    long max_redirects = 5;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::string content_type;
};

struct HttpResult {
    std::optional<HttpResponse> response;  // any status, error statuses included
    std::string error;                     // why there is no response
};

// Initialises libcurl once. Call it before starting threads; http_get calls it too.
void http_global_init();

// One GET of an absolute http or https address (also after redirects; at most
// `limits.max_redirects` of them), with TLS verification, the given request headers and the
// limits. A body over `limits.max_body_bytes` fails, whatever the server announced. A stop
// requested through `stop` ends the transfer at once (waiting to connect, for an answer or in
// the middle of the body) with the error text "stopped".
HttpResult http_get(const std::string& url, const HttpHeaders& headers, const HttpLimits& limits,
                    std::stop_token stop = {});
