/*
 * Opens a private connection to the session bus and makes blocking method calls over it. A failed
 * connection leaves its reason in error_, which call() then hands back in each Reply, so a caller
 * may go straight to call() and look only at the result.
 */
#include "platform/linux/desktops/session_bus.h"

SessionBus::SessionBus() {
    if (std::string unloaded = load_gio(); !unloaded.empty()) {
        error_ = unloaded;
        return;
    }
    // One error slot serves both steps: the connection is tried only after the address lookup
    // succeeded, so the slot is still null then, as GLib requires.
    GError* raw_error = nullptr;
    GCharPtr address(gio().dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    if (address) {
        connection_ = gio().dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw_error);
    }
    GErrorPtr error(raw_error);
    if (!connection_) error_ = "no D-Bus session bus: " + error_message(error.get());
}

SessionBus::~SessionBus() {
    if (!connection_) return;
    gio().dbus_connection_close_sync(connection_, nullptr, nullptr);
    gio().object_unref(connection_);
}

SessionBus::Reply SessionBus::call(const char* service, const char* object, const char* interface,
                                   const char* method, GVariant* parameters, bool auto_start,
                                   int timeout_ms) {
    Reply reply;
    if (!connection_) {
        // Sinking the floating reference and dropping it frees the parameters, so they are
        // consumed on this path too.
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        reply.error = error_;
        return reply;
    }
    GError* raw_error = nullptr;
    reply.value.reset(gio().dbus_connection_call_sync(
        connection_, service, object, interface, method, parameters, nullptr,
        auto_start ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr,
        &raw_error));
    GErrorPtr error(raw_error);
    if (!reply.value) {
        // The name is null when the failure was not a D-Bus error reply, such as a timeout;
        // error_name then stays empty.
        if (GCharPtr name{gio().dbus_error_get_remote_error(error.get())})
            reply.error_name = name.get();
        reply.error = error_message(error.get());
    }
    return reply;
}
