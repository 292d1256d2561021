#include <dlfcn.h>
#include <proxy.h>

#include <memory>
#include <vector>

#include "platform/proxy_list.h"
#include "platform/system_proxy.h"

namespace {

// libproxy, loaded at the first question rather than with the program: most runs never ask
// (local folders, a proxy named in the environment, loopback addresses), and the idle tray
// program then maps none of it. Its header gives the calls' types.
struct Libproxy {
    decltype(&px_proxy_factory_new) factory_new = nullptr;
    decltype(&px_proxy_factory_get_proxies) get_proxies = nullptr;
    decltype(&px_proxy_factory_free_proxies) free_proxies = nullptr;
    // One factory for the whole process: it caches the settings and a fetched PAC script, and
    // its desktop plugin starts a helper that watches the settings. libproxy serialises the
    // calls on it. Never freed, nor the library closed: a fetch on a worker thread may still
    // ask while the process exits.
    pxProxyFactory* factory = nullptr;
};

// Null when libproxy cannot be loaded or makes no factory: then no desktop proxy is known.
const Libproxy* libproxy() {
    static const Libproxy* const loaded = []() -> const Libproxy* {
        void* library = dlopen("libproxy.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        static Libproxy calls;
        calls.factory_new =
            reinterpret_cast<decltype(calls.factory_new)>(dlsym(library, "px_proxy_factory_new"));
        calls.get_proxies = reinterpret_cast<decltype(calls.get_proxies)>(
            dlsym(library, "px_proxy_factory_get_proxies"));
        calls.free_proxies = reinterpret_cast<decltype(calls.free_proxies)>(
            dlsym(library, "px_proxy_factory_free_proxies"));
        if (!calls.factory_new || !calls.get_proxies || !calls.free_proxies) return nullptr;
        calls.factory = calls.factory_new();
        return calls.factory ? &calls : nullptr;
    }();
    return loaded;
}

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& url) {
    const Libproxy* calls = libproxy();
    if (!calls) return std::nullopt;
    char** proxies = calls->get_proxies(calls->factory, url.c_str());
    if (!proxies) return std::nullopt;
    std::vector<std::string> answers;
    for (char** proxy = proxies; *proxy; ++proxy) answers.emplace_back(*proxy);
    calls->free_proxies(proxies);
    return first_usable_proxy(answers);
}
