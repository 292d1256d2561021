#include <proxy.h>

#include <memory>
#include <vector>

#include "platform/proxy_list.h"
#include "platform/system_proxy.h"

namespace {

struct ProxyListDeleter {
    void operator()(char** proxies) const { px_proxy_factory_free_proxies(proxies); }
};

// One factory for the whole process: it caches the settings and a fetched PAC script, and its
// desktop plugin starts a helper that watches the settings. libproxy serialises the calls on
// it. Never freed: a fetch on a worker thread may still ask while the process exits.
pxProxyFactory* proxy_factory() {
    static pxProxyFactory* const factory = px_proxy_factory_new();
    return factory;
}

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& url) {
    pxProxyFactory* factory = proxy_factory();
    if (!factory) return std::nullopt;
    std::unique_ptr<char*, ProxyListDeleter> proxies(
        px_proxy_factory_get_proxies(factory, url.c_str()));
    if (!proxies) return std::nullopt;
    std::vector<std::string> answers;
    for (char** proxy = proxies.get(); *proxy; ++proxy) answers.emplace_back(*proxy);
    return first_usable_proxy(answers);
}
