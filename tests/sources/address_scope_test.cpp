/*
 * Checks a table of address texts against the scope that address_scope() gives them, then feeds
 * that scope to leads_into_local_network(). The rows cover IPv4, IPv6, IPv6 forms that carry an
 * IPv4 address, and malformed text. The rows are independent, so a new one can go anywhere.
 */
#include "sources/address_scope.h"

#include <gtest/gtest.h>

namespace {

TEST(AddressScope, TellsWhereAnAddressLeads) {
    using enum AddressScope;
    struct Case {
        const char* ip;
        AddressScope scope;
    } cases[] = {
        {"93.184.216.34", public_internet},
        {"8.8.8.8", public_internet},
        {"127.0.0.1", loopback},
        {"127.255.255.254", loopback},
        {"169.254.169.254", link_local},  // where clouds answer with their secrets
        {"10.0.0.5", private_network},
        {"172.16.0.1", private_network},
        {"172.31.255.255", private_network},
        {"172.15.255.255", public_internet},
        {"172.32.0.0", public_internet},
        {"192.168.1.20", private_network},
        {"192.169.0.1", public_internet},
        {"100.64.0.1", private_network},
        {"100.127.255.255", private_network},
        {"100.128.0.1", public_internet},
        {"0.0.0.0", unspecified},
        {"0.1.2.3", unspecified},
        {"2001:db8::1", public_internet},
        {"2606:4700:4700::1111", public_internet},
        {"::1", loopback},
        {"0:0:0:0:0:0:0:1", loopback},
        {"::", unspecified},
        {"fe80::1", link_local},
        {"fe80::1%eth0", link_local},
        {"FEBF::1", link_local},
        {"fc00::1", private_network},
        {"fd12:3456:789a::1", private_network},
        {"fec0::1", private_network},
        {"::ffff:10.0.0.5", private_network},
        {"::ffff:127.0.0.1", loopback},
        {"::FFFF:7f00:1", loopback},
        {"::ffff:93.184.216.34", public_internet},
        {"::127.0.0.1", loopback},
        {"64:ff9b::192.168.0.1", private_network},
        {"64:ff9b::8.8.8.8", public_internet},
        {"2002:c0a8:0101::1", private_network},  // 6to4 of 192.168.1.1
        {"1:2:3:4:5:6:7:8", public_internet},
        // Anything that is not an address in text form is never taken for a public one.
        {"", unreadable},
        {"localhost", unreadable},
        {"256.1.1.1", unreadable},
        {"1.2.3", unreadable},
        {"1.2.3.4.5", unreadable},
        {"1.2.3.4 ", unreadable},
        {"1234.1.1.1", unreadable},
        {"1:2:3:4:5:6:7:8:9", unreadable},
        {"1:2:3:4:5:6:7", unreadable},
        {"1::2::3", unreadable},
        {":::1", unreadable},
        {"1:2:3:4:5:6:7::8", unreadable},
        {"12345::1", unreadable},
        {"g::1", unreadable},
        {"1.2.3.4::1", unreadable},
        {"fe80::1%", unreadable},
        {"[::1]", unreadable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(address_scope(c.ip), c.scope) << c.ip;
        // Anything but public_internet counts as local, unreadable text included, so a caller that
        // refuses local addresses also refuses "localhost" or "1.2.3".
        EXPECT_EQ(leads_into_local_network(address_scope(c.ip)), c.scope != public_internet)
            << c.ip;
    }
}

}  // namespace
