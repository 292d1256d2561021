#include "sources/proxy_choice.h"

#include <cstdlib>
#include <initializer_list>

#include "platform/system_proxy.h"
#include "sources/address_scope.h"
#include "sources/url.h"

namespace {

std::optional<std::string> (*desktop_settings)(const std::string& url) = system_proxy_for;

bool any_set(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

// Exactly libcurl's names: it ignores HTTP_PROXY in capitals (a CGI program's environment has the
// request's "Proxy:" header there), so a proxy named only there is no proxy.
bool environment_names_a_proxy_server() {
    return any_set({"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
}

bool environment_names_proxy() {
    return environment_names_a_proxy_server() || any_set({"no_proxy", "NO_PROXY"});
}

std::optional<std::string> desktop_proxy_for(const std::string& url) {
    if (environment_names_proxy()) return std::nullopt;
    // No proxy reaches this machine's own loopback: no settings to read (nor plugins to load).
    const std::string host = url_host(url);
    if (host == "localhost" || address_scope(host) == AddressScope::loopback) return std::nullopt;
    return desktop_settings(url);
}

void take_desktop_proxy_from(std::optional<std::string> (*source)(const std::string& url)) {
    desktop_settings = source;
}
