#include "platform/linux/desktops/gio_library.h"

#include <dlfcn.h>

#include <atomic>
#include <type_traits>

#include "platform/console.h"

namespace {

constexpr const char* gio_soname = "libgio-2.0.so.0";

struct LoadedGio {
    GioFunctions functions;
    std::string error;  // empty when every function was found
};

std::atomic<bool> loaded{false};

std::string last_dl_error() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}

LoadedGio load() {
    LoadedGio result;
    // Local: nothing else in the process binds to it by chance. GObject comes in as its
    // dependency, and the handle finds its functions too. Never closed: GLib's types stay
    // registered for the life of the process.
    void* library = dlopen(gio_soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        result.error = "GIO could not be loaded (" + last_dl_error() + ")";
    } else {
        auto resolve = [&](auto& slot, const char* name) {
            if (!result.error.empty()) return;
            dlerror();
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
            if (!slot) result.error = "GIO could not be loaded (" + last_dl_error() + ")";
        };
#define ZORV_GIO_RESOLVE(name) resolve(result.functions.name, "g_" #name);
        ZORV_GIO_FUNCTIONS(ZORV_GIO_RESOLVE)
#undef ZORV_GIO_RESOLVE
    }
    if (!result.error.empty()) {
        result.functions = {};
        console_line(result.error + ": the desktop's settings cannot be changed.");
    } else {
        loaded = true;
    }
    return result;
}

const LoadedGio& loaded_gio() {
    // Made once, by the first caller; the others wait for it.
    static const LoadedGio gio_library = load();
    return gio_library;
}

}  // namespace

std::string load_gio() {
    return loaded_gio().error;
}

const GioFunctions& gio() {
    return loaded_gio().functions;
}

bool gio_loaded() {
    return loaded;
}
