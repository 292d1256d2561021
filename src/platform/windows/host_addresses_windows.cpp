/*
 * Resolves a host name to its distinct IPv4 and IPv6 addresses as text, in the order the resolver
 * gives them. A failed start or lookup yields an empty list, so callers cannot tell the two apart.
 */
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "platform/host_addresses.h"

std::vector<std::string> host_addresses(const std::string& host) {
    // Counted by Windows: libcurl has started Winsock too, and each start has its end.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return {};
    std::vector<std::string> addresses;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing an address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
        for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
            char text[INET6_ADDRSTRLEN] = {};
            // Stays null for other address families, which are then skipped below.
            const void* raw = nullptr;
            if (entry->ai_family == AF_INET)
                raw = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
            else if (entry->ai_family == AF_INET6)
                raw = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
            if (raw && inet_ntop(entry->ai_family, raw, text, sizeof text) &&
                std::find(addresses.begin(), addresses.end(), text) == addresses.end())
                addresses.emplace_back(text);
        }
        freeaddrinfo(found);
    }
    WSACleanup();
    return addresses;
}
