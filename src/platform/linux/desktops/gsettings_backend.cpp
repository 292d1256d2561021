// GNOME, Cinnamon and MATE keep their background in GSettings.
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux/desktops/desktop_backends.h"
#include "platform/linux/desktops/gio_handles.h"
#include "platform/linux/desktops/spanned_image.h"

namespace {

struct BackgroundSchema {
    const char* id;
    const char* picture_key;
    const char* dark_picture_key;  // written when the schema has it; may be null
    bool takes_uri;                // a file:// URI, else a plain path
};

constexpr BackgroundSchema gnome{"org.gnome.desktop.background", "picture-uri", "picture-uri-dark",
                                 true};
constexpr BackgroundSchema cinnamon{"org.cinnamon.desktop.background", "picture-uri", nullptr,
                                    true};
constexpr BackgroundSchema mate{"org.mate.background", "picture-filename", nullptr, false};

constexpr const char* options_key = "picture-options";

// The key's checks that writing a string to it would otherwise make a critical warning (a
// string key, and the value in its range), as an error text; empty when it can take `value`.
std::string check_string_key(GSettingsSchema* schema, const char* key, const char* value) {
    std::string where = std::string(gio().settings_schema_get_id(schema)) + " " + key;
    if (!gio().settings_schema_has_key(schema, key))
        return "the GSettings key " + where + " is missing";
    GSettingsSchemaKeyPtr schema_key(gio().settings_schema_get_key(schema, key));
    if (!g_variant_type_equal(gio().settings_schema_key_get_value_type(schema_key.get()),
                              G_VARIANT_TYPE_STRING))
        return "the GSettings key " + where + " does not hold text";
    GVariantPtr candidate(g_variant_ref_sink(g_variant_new_string(value)));
    if (!gio().settings_schema_key_range_check(schema_key.get(), candidate.get()))
        return "the GSettings key " + where + " does not take '" + value + "'";
    return {};
}

// The file that the picture key names now; empty when it names none.
std::string shown_file(GSettings* settings, const BackgroundSchema& target) {
    GCharPtr value(gio().settings_get_string(settings, target.picture_key));
    if (!target.takes_uri) return value.get();
    GCharPtr path(g_filename_from_uri(value.get(), nullptr, nullptr));
    return path ? path.get() : "";
}

// The picture-options value to write with the picture, if any: `error` is set when the
// whole-desktop picture cannot be shown as one.
std::optional<std::string> options_to_write(GSettingsSchema* schema, GSettings* settings,
                                            const BackgroundSchema& target, PictureSpan span,
                                            std::string& error) {
    if (span == PictureSpan::whole_desktop) {
        error = check_string_key(schema, options_key, "spanned");
        if (error.empty() && !gio().settings_is_writable(settings, options_key))
            error = std::string("the GSettings key ") + target.id + " " + options_key +
                    " is locked by the administrator";
        if (!error.empty()) return std::nullopt;
        return "spanned";
    }
    if (!check_string_key(schema, options_key, "zoom").empty() ||
        !gio().settings_is_writable(settings, options_key))
        return std::nullopt;
    GCharPtr options(gio().settings_get_string(settings, options_key));
    std::string_view current = options.get();
    // Our whole-desktop picture needed "spanned"; one picture stretched over every monitor is
    // not what the user chose. A "spanned" of the user's own, under any other picture, stays.
    if (current == "none" ||
        (current == "spanned" && is_spanned_copy(shown_file(settings, target))))
        return "zoom";
    return std::nullopt;
}

Status set_background(const BackgroundSchema& target, const std::string& image_path,
                      PictureSpan span) {
    if (std::string unloaded = load_gio(); !unloaded.empty()) return {unloaded};
    GSettingsSchemaSource* source = gio().settings_schema_source_get_default();
    GSettingsSchemaPtr schema(source ? gio().settings_schema_source_lookup(source, target.id, TRUE)
                                     : nullptr);
    if (!schema) return {std::string("the GSettings schema ") + target.id + " is not installed"};

    std::string value = image_path;
    if (target.takes_uri) {
        GError* raw_error = nullptr;
        GCharPtr uri(g_filename_to_uri(image_path.c_str(), nullptr, &raw_error));
        GErrorPtr error(raw_error);
        if (!uri)
            return {"cannot make a file URI of " + image_path + ": " + error_message(error.get())};
        value = uri.get();
    }
    std::vector<const char*> picture_keys{target.picture_key};
    if (target.dark_picture_key &&
        gio().settings_schema_has_key(schema.get(), target.dark_picture_key))
        picture_keys.push_back(target.dark_picture_key);
    for (const char* key : picture_keys)
        if (std::string error = check_string_key(schema.get(), key, value.c_str()); !error.empty())
            return {error};
    if (std::string error = check_settings_store(); !error.empty()) return {error};

    GObjectPtr<GSettings> settings(gio().settings_new_full(schema.get(), nullptr, nullptr));
    for (const char* key : picture_keys)
        if (!gio().settings_is_writable(settings.get(), key))
            return {std::string("the GSettings key ") + target.id + " " + key +
                    " is locked by the administrator"};

    std::string options_error;
    std::optional<std::string> options =
        options_to_write(schema.get(), settings.get(), target, span, options_error);
    if (!options_error.empty()) return {options_error};

    // One change set, so the desktop redraws once, with the picture and how to show it.
    gio().settings_delay(settings.get());
    for (const char* key : picture_keys)
        gio().settings_set_string(settings.get(), key, value.c_str());
    if (options) gio().settings_set_string(settings.get(), options_key, options->c_str());
    gio().settings_apply(settings.get());
    // Hands the write to the store before we return (and before the process can exit).
    gio().settings_sync();

    // dconf drops a write that its service refused (with a warning of its own); what is read
    // back then is the old value.
    GCharPtr stored(gio().settings_get_string(settings.get(), target.picture_key));
    if (value != stored.get())
        return {std::string("the settings store did not keep ") + target.id + " " +
                target.picture_key + " (is dconf-service available on the session bus?)"};
    return {};
}

}  // namespace

// Writes through GSettings go to a store only with a real backend: the memory one (what GIO
// falls back to without the dconf module) drops them when the process ends.
std::string check_settings_store() {
    if (std::string unloaded = load_gio(); !unloaded.empty()) return unloaded;
    GObjectPtr<GSettingsBackend> backend(gio().settings_backend_get_default());
    std::string_view type = gio().type_name(G_OBJECT_TYPE(backend.get()));
    if (type == "GMemorySettingsBackend" || type == "GNullSettingsBackend")
        return "GSettings has no lasting store here (is the dconf GSettings backend installed?)";
    if (type == "DConfSettingsBackend") {
        // dconf writes through the session bus; without one a write only warns, later.
        GError* raw_error = nullptr;
        GObjectPtr<GDBusConnection> bus(
            gio().bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
        GErrorPtr error(raw_error);
        if (!bus) return "dconf needs the D-Bus session bus: " + error_message(error.get());
    }
    return {};
}

Status set_gnome_background(const std::string& image_path, PictureSpan span) {
    return set_background(gnome, image_path, span);
}

Status set_cinnamon_background(const std::string& image_path, PictureSpan span) {
    return set_background(cinnamon, image_path, span);
}

Status set_mate_background(const std::string& image_path, PictureSpan span) {
    return set_background(mate, image_path, span);
}
