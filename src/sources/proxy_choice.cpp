#include "sources/proxy_choice.h"

#include <cstdlib>

#include "platform/system_proxy.h"

bool environment_names_proxy() {
    // Exactly libcurl's names: it ignores HTTP_PROXY in capitals (a CGI program's environment
    // has the request's "Proxy:" header there), so a proxy named only there is no proxy.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

std::optional<std::string> desktop_proxy_for(const std::string& url) {
    if (environment_names_proxy()) return std::nullopt;
    return system_proxy_for(url);
}
