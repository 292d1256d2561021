#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sources/address_scope.h"
#include "sources/http_client.h"

// How the program and zorv-fetch say the bounds of a fetch and the rule of its peers (pure).
// The reading side throws nlohmann::json::exception for a member that is missing or of the
// wrong type, and std::invalid_argument for a value out of range.

nlohmann::json limits_to_json(const HttpLimits& limits);
HttpLimits limits_from_json(const nlohmann::json& json);

// The rule of a fetch: whether the address came from a public page, and the loopback addresses
// that count as public (tests stand in for public servers with them; the program sends none).
nlohmann::json peer_rule_to_json(bool found_on_public_page,
                                 const std::vector<std::string>& addresses_deemed_public);
PeerRule peer_rule_from_json(const nlohmann::json& json);

// address_scope, but the addresses given count as public.
AddressScope scope_deeming_public(std::string_view ip,
                                  const std::vector<std::string>& addresses_deemed_public);
