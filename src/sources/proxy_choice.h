#pragma once

#include <optional>
#include <string>

// Whether the environment names a proxy, or addresses that go without one, in a variable that
// libcurl reads by itself (http_proxy, https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY,
// no_proxy, NO_PROXY) and is not empty.
bool environment_names_proxy();

// Whether the environment names a proxy server (not only addresses that go without one) for
// libcurl to use by itself.
bool environment_names_a_proxy_server();

// The proxy that a request to `url` is to go through by the desktop's settings
// (system_proxy_for), for the request to set; none when the desktop says a direct connection,
// and none when the environment names a proxy: as for every other program started from that
// environment, the variables win, and libcurl follows them by itself. May take seconds (a PAC
// script): never on the GUI thread.
std::optional<std::string> desktop_proxy_for(const std::string& url);

// Where desktop_proxy_for takes the desktop's settings from: system_proxy_for, unless replaced
// here (the fetch worker asks the program, which reads them). Set once, before threads start.
void take_desktop_proxy_from(std::optional<std::string> (*source)(const std::string& url));
