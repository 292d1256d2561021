#pragma once

#include <string>
#include <vector>

// The addresses that `host` (a name, or an IPv4 or IPv6 literal without brackets) resolves to
// on this machine, in numeric form ("192.0.2.7", "2001:db8::1"); empty when it does not resolve.
// Blocks while the resolver works: never on the GUI thread.
std::vector<std::string> host_addresses(const std::string& host);
