/*
 * Carries the limits and peer rule of a fetch as JSON, each writer paired with a reader that looks
 * up the same member names, so a renamed member must change in both. A rule read back may hold a
 * callback that checks a list of addresses before falling back on address_scope.
 */
#include "sources/web_request.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Zero passes; a value below it throws, naming the member.
std::int64_t positive(const nlohmann::json& json, const char* key) {
    std::int64_t value = json.at(key).get<std::int64_t>();
    if (value < 0) throw std::invalid_argument(std::string(key) + " is negative");
    return value;
}

}  // namespace

nlohmann::json limits_to_json(const HttpLimits& limits) {
    // Each inner pair starts with a string, so the library builds an object, not an array.
    return {{"connect_ms", limits.connect_timeout.count()},
            {"total_ms", limits.total_timeout.count()},
            {"low_speed_bytes_per_second", limits.low_speed_bytes_per_second},
            {"low_speed_seconds", limits.low_speed_time.count()},
            {"max_body_bytes", limits.max_body_bytes},
            {"max_redirects", limits.max_redirects}};
}

HttpLimits limits_from_json(const nlohmann::json& json) {
    HttpLimits limits;
    limits.connect_timeout = std::chrono::milliseconds(positive(json, "connect_ms"));
    limits.total_timeout = std::chrono::milliseconds(positive(json, "total_ms"));
    limits.low_speed_bytes_per_second = positive(json, "low_speed_bytes_per_second");
    limits.low_speed_time = std::chrono::seconds(positive(json, "low_speed_seconds"));
    // The sign check comes before the cast, which would turn -1 into a huge size limit.
    limits.max_body_bytes = static_cast<std::size_t>(positive(json, "max_body_bytes"));
    limits.max_redirects = positive(json, "max_redirects");
    return limits;
}

nlohmann::json peer_rule_to_json(bool found_on_public_page,
                                 const std::vector<std::string>& addresses_deemed_public) {
    return {{"found_on_public_page", found_on_public_page},
            {"addresses_deemed_public", addresses_deemed_public}};
}

PeerRule peer_rule_from_json(const nlohmann::json& json) {
    PeerRule rule;
    rule.found_on_public_page = json.at("found_on_public_page").get<bool>();
    auto deemed = json.at("addresses_deemed_public").get<std::vector<std::string>>();
    // An empty list leaves scope_of as PeerRule sets it. Otherwise the callback owns the list,
    // since it outlives this call.
    if (!deemed.empty())
        rule.scope_of = [deemed = std::move(deemed)](std::string_view ip) {
            return scope_deeming_public(ip, deemed);
        };
    return rule;
}

AddressScope scope_deeming_public(std::string_view ip,
                                  const std::vector<std::string>& addresses_deemed_public) {
    // Matches text exactly: another spelling of a listed address goes to address_scope.
    if (std::find(addresses_deemed_public.begin(), addresses_deemed_public.end(), ip) !=
        addresses_deemed_public.end())
        return AddressScope::public_internet;
    return address_scope(ip);
}
