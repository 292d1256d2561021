#pragma once

#include <string_view>

// Where an IP address leads, as far as fetching what a web page links to is concerned.
enum class AddressScope {
    public_internet,
    loopback,         // 127.0.0.0/8, ::1
    link_local,       // 169.254.0.0/16, fe80::/10
    private_network,  // 10/8, 172.16/12, 192.168/16, 100.64/10 (carrier NAT, VPN meshes),
                      // fc00::/7, fec0::/10
    unspecified,      // 0.0.0.0/8, :: (a connection to it reaches this machine)
    unreadable,       // not an IP address in text form
};

// The scope of an IPv4 address in dotted-decimal form or of an IPv6 address in any of its text
// forms ("::", an IPv4 tail, a "%zone" suffix). An IPv6 address that carries an IPv4 address
// (IPv4-mapped, IPv4-compatible, the NAT64 prefix 64:ff9b::/96, 6to4 2002::/16) has the scope
// of that IPv4 address.
AddressScope address_scope(std::string_view ip);

// Every scope but the public internet leads into the user's own network, or cannot be told.
bool leads_into_local_network(AddressScope scope);
