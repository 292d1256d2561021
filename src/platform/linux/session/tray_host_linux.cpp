#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/desktops/session_bus.h"
#include "platform/tray_host.h"

namespace {

constexpr int BUS_TIMEOUT_MS = 500;
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";

// The screen that DISPLAY names (":0.1" is screen 1), whose tray selection counts.
int default_screen() {
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen)) screen = 0;
    std::free(host);
    return screen;
}

// The session bus that the session names: in DBUS_SESSION_BUS_ADDRESS, or the user bus at
// $XDG_RUNTIME_DIR/bus. Without either there is none to ask, and none is launched for the
// asking (GLib would start one for the X display), look after look.
bool session_bus_named() {
    const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const gchar* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    GCharPtr user_bus(g_build_filename(runtime, "bus", nullptr));
    return g_file_test(user_bus.get(), G_FILE_TEST_EXISTS);
}

}  // namespace

struct TrayHostProbe::State {
    xcb_connection_t* x11 = nullptr;
    xcb_atom_t tray_selection = XCB_ATOM_NONE;
    // Made again after a failed call: the session bus may come up, or restart, after the program.
    std::unique_ptr<SessionBus> bus;

    bool x11_tray_owned() const {
        if (!x11 || tray_selection == XCB_ATOM_NONE) return false;
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            x11, xcb_get_selection_owner(x11, tray_selection), nullptr);
        const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
        std::free(reply);
        return owned;
    }

    bool status_notifier_host() {
        if (!session_bus_named()) return false;
        if (!bus) bus = std::make_unique<SessionBus>();
        if (!bus->connected()) {
            bus.reset();
            return false;
        }
        SessionBus::Reply owner =
            bus->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", g_variant_new("(s)", WATCHER_NAME), false, BUS_TIMEOUT_MS);
        if (!owner.ok()) {
            bus.reset();
            return false;
        }
        gboolean has_owner = FALSE;
        g_variant_get(owner.value.get(), "(b)", &has_owner);
        if (!has_owner) return false;
        SessionBus::Reply registered =
            bus->call(WATCHER_NAME, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                      "Get", g_variant_new("(ss)", WATCHER_NAME, "IsStatusNotifierHostRegistered"),
                      false, BUS_TIMEOUT_MS);
        if (!registered.ok() ||
            !g_variant_is_of_type(registered.value.get(), G_VARIANT_TYPE("(v)")))
            return false;
        GVariant* value = nullptr;
        g_variant_get(registered.value.get(), "(v)", &value);
        GVariantPtr held(value);
        return g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    }
};

TrayHostProbe::TrayHostProbe(void* x11_connection) : state_(std::make_unique<State>()) {
    state_->x11 = static_cast<xcb_connection_t*>(x11_connection);
    if (!state_->x11) return;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(default_screen());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        state_->x11,
        xcb_intern_atom(state_->x11, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    if (reply) state_->tray_selection = reply->atom;
    std::free(reply);
}

TrayHostProbe::~TrayHostProbe() = default;

bool TrayHostProbe::host_present() {
    // The X server first: where it has a tray, the answer is known without the session bus, and
    // the program never loads GIO for the asking (gio_library.h).
    return state_->x11_tray_owned() || state_->status_notifier_host();
}
