#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Whether `remote` names a newer version than `current`. Versions are dotted decimal numbers
// ("2.0.1"), compared part by part as numbers, a missing part counting as 0: 2.0.1, 2.1 and
// 2.0.0.1 are newer than 2.0.0, and so is 10.0.0. White space around `remote` is ignored; any
// other text (an HTML page a portal answered with, say) is never newer.
bool is_newer_version(std::string_view remote, std::string_view current);

// One GET of `url`, bounded by `limit` in all, asking for the latest published version: the
// version when the answer is status 200 and names one newer than `current`, else nullopt.
// Every failure (network, time limit, other statuses, a body that is no version) is nullopt.
std::optional<std::string> fetch_newer_version(
    const std::string& url, std::string_view current,
    std::chrono::milliseconds limit = std::chrono::seconds(10));
