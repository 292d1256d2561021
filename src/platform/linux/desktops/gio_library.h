#pragma once

// GIO (with GObject, which it brings along) is not linked: the desktop code that talks GSettings
// or D-Bus loads it the first time it runs, so that a program on a desktop that never needs it
// (the X11 root window, sway) does not carry it and its dependencies in memory. Its headers still
// give the types and the signatures; its functions are called through the table below.
//
// GLib's own functions (g_variant_*, g_free, the main context, ...) are linked as usual: the
// toolkit maps libglib-2.0 into every process anyway.
#ifndef G_SETTINGS_ENABLE_BACKEND
#define G_SETTINGS_ENABLE_BACKEND
#endif
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <string>

// Each function that the desktop code calls from libgio-2.0 or libgobject-2.0, by its name
// without the g_ prefix.
#define ZORV_GIO_FUNCTIONS(X)               \
    X(bus_get_sync)                         \
    X(cancellable_cancel)                   \
    X(cancellable_new)                      \
    X(dbus_address_get_for_bus_sync)        \
    X(dbus_connection_call)                 \
    X(dbus_connection_call_sync)            \
    X(dbus_connection_close_sync)           \
    X(dbus_connection_flush_sync)           \
    X(dbus_connection_get_unique_name)      \
    X(dbus_connection_new_for_address_sync) \
    X(dbus_connection_set_exit_on_close)    \
    X(dbus_connection_signal_subscribe)     \
    X(dbus_connection_signal_unsubscribe)   \
    X(dbus_error_get_remote_error)          \
    X(dbus_error_is_remote_error)           \
    X(dbus_error_strip_remote_error)        \
    X(object_unref)                         \
    X(settings_apply)                       \
    X(settings_backend_get_default)         \
    X(settings_delay)                       \
    X(settings_get_string)                  \
    X(settings_get_strv)                    \
    X(settings_is_writable)                 \
    X(settings_new_full)                    \
    X(settings_schema_get_id)               \
    X(settings_schema_get_key)              \
    X(settings_schema_has_key)              \
    X(settings_schema_key_get_value_type)   \
    X(settings_schema_key_range_check)      \
    X(settings_schema_key_unref)            \
    X(settings_schema_source_get_default)   \
    X(settings_schema_source_lookup)        \
    X(settings_schema_unref)                \
    X(settings_set_string)                  \
    X(settings_set_strv)                    \
    X(settings_sync)                        \
    X(type_name)

// The functions, each with the library's own signature: gio().settings_new_full(...) is
// g_settings_new_full(...).
struct GioFunctions {
// A declarator, which parentheses would break.
#define ZORV_GIO_POINTER(name) \
    decltype(&g_##name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)
    ZORV_GIO_FUNCTIONS(ZORV_GIO_POINTER)
#undef ZORV_GIO_POINTER
};

// Loads libgio-2.0 the first time it is called, once per process (from any thread), and keeps
// it loaded. Empty when GIO is there; otherwise why not ("GIO could not be loaded (REASON)"),
// on every call, after one console line the first time.
std::string load_gio();

// The functions. Only for code that load_gio() answered with success, or that holds an object
// GIO made.
const GioFunctions& gio();

// Whether GIO has been loaded in this process; never loads it.
bool gio_loaded();
