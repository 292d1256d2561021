/*
 * Sorts the text of an IP address into a scope such as loopback, private network or public
 * internet. address_scope picks the parser by whether the text has a colon; the parsers give four
 * bytes or eight 16-bit groups in reading order, or nullopt for malformed text. ipv6_scope hands
 * an IPv4 address carried inside an IPv6 one to ipv4_scope, so both spellings get the same answer.
 */
#include "sources/address_scope.h"

#include <array>
#include <cstdint>
#include <optional>

// Parsed by hand: this layer has no system headers (inet_pton), and the input is only ever the
// text libcurl writes for the address it connected to.

namespace {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv4> parse_ipv4(std::string_view text) {
    Ipv4 address{};
    for (std::size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (!text.starts_with('.')) return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        // At most three digits are taken, so value stays below 1000. A fourth is left over and
        // fails as a missing dot or as trailing text. Leading zeros are read as decimal: "010" is
        // 10.
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3)
            value = value * 10 + static_cast<unsigned>(text[digits++] - '0');
        if (digits == 0 || value > 255) return std::nullopt;
        address[part] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits);
    }
    if (!text.empty()) return std::nullopt;
    return address;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Groups separated by ':' (a last one may be an IPv4 address, worth two groups); appends them
// to `groups`. False on anything else.
bool parse_groups(std::string_view text, std::size_t& count, Ipv6& groups, bool ipv4_allowed) {
    // No text means no groups, as before the gap in "::1" or after it in "fe80::".
    if (text.empty()) return true;
    while (true) {
        const std::size_t colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        // Only the last group may be dotted, and only where the address ends: the part before a
        // "::" is parsed with ipv4_allowed false.
        if (colon == std::string_view::npos && ipv4_allowed &&
            group.find('.') != std::string_view::npos) {
            std::optional<Ipv4> tail = parse_ipv4(group);
            if (!tail || count + 2 > groups.size()) return false;
            // Two bytes make one group: 192.168 becomes 0xC0A8.
            groups[count++] = static_cast<std::uint16_t>((*tail)[0] << 8 | (*tail)[1]);
            groups[count++] = static_cast<std::uint16_t>((*tail)[2] << 8 | (*tail)[3]);
            return true;
        }
        // An empty group means a stray colon at either end. Four hex digits at most keep value
        // within 16 bits, and the count check keeps the write inside the array.
        if (group.empty() || group.size() > 4 || count >= groups.size()) return false;
        unsigned value = 0;
        for (char c : group) {
            int digit = hex_value(c);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups[count++] = static_cast<std::uint16_t>(value);
        if (colon == std::string_view::npos) return true;
        text.remove_prefix(colon + 1);
    }
}

std::optional<Ipv6> parse_ipv6(std::string_view text) {
    // The zone names an interface, as in "fe80::1%eth0", and has no bearing on the scope, so it is
    // cut off; a '%' with nothing after it is refused.
    if (std::size_t zone = text.find('%'); zone != std::string_view::npos) {
        if (zone + 1 == text.size()) return std::nullopt;
        text = text.substr(0, zone);
    }
    Ipv6 head{}, tail{};
    std::size_t head_count = 0, tail_count = 0;
    const std::size_t gap = text.find("::");
    // Without a "::" all eight groups must be written out.
    if (gap == std::string_view::npos) {
        if (!parse_groups(text, head_count, head, true) || head_count != 8) return std::nullopt;
        return head;
    }
    const std::string_view after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    // At most seven written groups, so that "::" stands for at least one group of zeros.
    if (!parse_groups(text.substr(0, gap), head_count, head, false) ||
        !parse_groups(after, tail_count, tail, true) || head_count + tail_count > 7)
        return std::nullopt;
    Ipv6 address{};
    for (std::size_t i = 0; i < head_count; ++i) address[i] = head[i];
    // The tail is set against the end: in "fe80::1:2" it has two groups, which land at 6 and 7,
    // while 1 to 5 stay zero.
    for (std::size_t i = 0; i < tail_count; ++i) address[8 - tail_count + i] = tail[i];
    return address;
}

AddressScope ipv4_scope(const Ipv4& a) {
    if (a[0] == 0) return AddressScope::unspecified;
    if (a[0] == 127) return AddressScope::loopback;
    if (a[0] == 169 && a[1] == 254) return AddressScope::link_local;
    // The masks pick ranges: 172.16 to 172.31 (31 & 0xF0 is 16, 32 & 0xF0 is 32) and 100.64 to
    // 100.127, the shared range of carrier networks.
    if (a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
        (a[0] == 100 && (a[1] & 0xC0) == 64))
        return AddressScope::private_network;
    return AddressScope::public_internet;
}

Ipv4 ipv4_in(std::uint16_t high, std::uint16_t low) {
    return {static_cast<std::uint8_t>(high >> 8), static_cast<std::uint8_t>(high & 0xFF),
            static_cast<std::uint8_t>(low >> 8), static_cast<std::uint8_t>(low & 0xFF)};
}

AddressScope ipv6_scope(const Ipv6& a) {
    bool first_five_zero = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0;
    if (first_five_zero && a[5] == 0 && a[6] == 0) {
        if (a[7] == 0) return AddressScope::unspecified;
        if (a[7] == 1) return AddressScope::loopback;
    }
    if (first_five_zero && (a[5] == 0xFFFF || a[5] == 0))  // IPv4-mapped, IPv4-compatible
        return ipv4_scope(ipv4_in(a[6], a[7]));
    if (a[0] == 0x64 && a[1] == 0xFF9B && a[2] == 0 && a[3] == 0 && a[4] == 0 && a[5] == 0)
        return ipv4_scope(ipv4_in(a[6], a[7]));                  // NAT64
    // The IPv4 address follows the prefix here: 2002:c0a8:101:: carries 192.168.1.1.
    if (a[0] == 0x2002) return ipv4_scope(ipv4_in(a[1], a[2]));  // 6to4
    // The mask keeps the top ten bits, so this covers fe80 to febf.
    if ((a[0] & 0xFFC0) == 0xFE80) return AddressScope::link_local;
    // Unique local addresses, fc00 to fdff, and the old site-local ones, fec0 to feff.
    if ((a[0] & 0xFE00) == 0xFC00 || (a[0] & 0xFFC0) == 0xFEC0)
        return AddressScope::private_network;
    return AddressScope::public_internet;
}

}  // namespace

AddressScope address_scope(std::string_view ip) {
    // The colon is tested first because an IPv6 text may also contain dots, as in ::ffff:10.0.0.1.
    if (ip.find(':') != std::string_view::npos) {
        std::optional<Ipv6> address = parse_ipv6(ip);
        return address ? ipv6_scope(*address) : AddressScope::unreadable;
    }
    std::optional<Ipv4> address = parse_ipv4(ip);
    return address ? ipv4_scope(*address) : AddressScope::unreadable;
}

// Everything but a public address counts, `unreadable` and `unspecified` included, so text that
// fails to parse is treated like a local address. A scope added to the enum counts as local too
// until it is named here.
bool leads_into_local_network(AddressScope scope) {
    return scope != AddressScope::public_internet;
}
