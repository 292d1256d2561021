#pragma once

#include <optional>
#include <string>

// The proxy that the desktop's settings name for `url` (an absolute http or https address), in
// the form libcurl takes ("http://host:port", "socks5h://host:port"); none for a direct
// connection, and when the settings cannot be read.
//
// Linux: libproxy, which reads the running desktop's settings (GNOME's GSettings, KDE's
// kioslaverc, through its plugins) and runs PAC scripts and WPAD. Windows: the user's proxy
// settings (Internet Options), automatic detection and the setup script included, through
// WinHTTP.
//
// Reading the settings may fetch and run a PAC script, so a call can take seconds: never call
// it on the GUI thread. Safe to call from several threads at once.
std::optional<std::string> system_proxy_for(const std::string& url);
