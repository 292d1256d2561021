#pragma once

#include <memory>
#include <string>

#include "platform/linux/desktops/gio_library.h"

// Owners for the GLib objects the desktop backends hold: every one is given back on every path.
// Those that GIO made go back through it (gio_library.h), which is loaded once such an object
// exists.

struct GObjectUnref {
    void operator()(gpointer object) const { gio().object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GSettingsSchemaUnref {
    void operator()(GSettingsSchema* schema) const { gio().settings_schema_unref(schema); }
};
using GSettingsSchemaPtr = std::unique_ptr<GSettingsSchema, GSettingsSchemaUnref>;

struct GSettingsSchemaKeyUnref {
    void operator()(GSettingsSchemaKey* key) const { gio().settings_schema_key_unref(key); }
};
using GSettingsSchemaKeyPtr = std::unique_ptr<GSettingsSchemaKey, GSettingsSchemaKeyUnref>;

// The message of a GError, without the "GDBus.Error:name: " prefix of a remote D-Bus error (only
// GIO makes those: before it is loaded, no error can be one).
inline std::string error_message(GError* error) {
    if (!error) return "unknown error";
    if (gio_loaded() && gio().dbus_error_is_remote_error(error))
        gio().dbus_error_strip_remote_error(error);
    return error->message;
}
