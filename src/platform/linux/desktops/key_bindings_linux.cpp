// Ctrl+Alt+W as a key binding of the desktop's own that runs "<program> --change-now": GNOME's,
// Cinnamon's and MATE's custom key bindings in GSettings, sway's bindsym over its IPC.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_shortcut.h"
#include "platform/linux/desktops/desktop_backends.h"
#include "platform/linux/desktops/desktop_detection.h"
#include "platform/linux/desktops/gio_handles.h"

namespace {

// The name of the program's own entry among the desktop's custom key bindings.
constexpr const char* entry_name = "zorv-wallpaper-changer";
constexpr const char* binding_title = "Zorv Wallpaper Changer: change the wallpaper";

// Where a GSettings desktop keeps its custom key bindings: a list naming the entries (none on
// MATE, which reads every entry under its folder) and one relocatable schema per entry.
struct BindingSettings {
    const char* list_schema;  // may be null
    const char* list_key;
    bool list_holds_paths;  // GNOME lists the entries' paths, Cinnamon their names
    const char* entry_schema;
    const char* entry_folder;  // the entries' parent path, ending in '/'
    const char* command_key;
    bool binding_is_list;  // Cinnamon takes several key combinations per entry
};

constexpr BindingSettings gnome_bindings{
    "org.gnome.settings-daemon.plugins.media-keys",
    "custom-keybindings",
    true,
    "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding",
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/",
    "command",
    false};
constexpr BindingSettings cinnamon_bindings{"org.cinnamon.desktop.keybindings",
                                            "custom-list",
                                            false,
                                            "org.cinnamon.desktop.keybindings.custom-keybinding",
                                            "/org/cinnamon/desktop/keybindings/custom-keybindings/",
                                            "command",
                                            true};
constexpr BindingSettings mate_bindings{nullptr,
                                        nullptr,
                                        false,
                                        "org.mate.control-center.keybinding",
                                        "/org/mate/desktop/keybindings/",
                                        "action",
                                        false};

// The keys in GTK's accelerator form, as all three desktops read them.
constexpr const char* gtk_binding = "<Control><Alt>w";

const BindingSettings* settings_of(BindingDesktop desktop) {
    switch (desktop) {
        case BindingDesktop::gnome:
            return &gnome_bindings;
        case BindingDesktop::cinnamon:
            return &cinnamon_bindings;
        case BindingDesktop::mate:
            return &mate_bindings;
        case BindingDesktop::sway:
        case BindingDesktop::none:
            break;
    }
    return nullptr;
}

std::string entry_path(const BindingSettings& target) {
    return std::string(target.entry_folder) + entry_name + "/";
}

std::string list_item(const BindingSettings& target) {
    return target.list_holds_paths ? entry_path(target) : std::string(entry_name);
}

// The command line that the desktop splits with GLib's shell rules (g_shell_parse_argv, as
// all three do): the path in single quotes, so nothing in it is special.
std::string gtk_command_line(const std::string& executable) {
    GCharPtr quoted(g_shell_quote(executable.c_str()));
    return std::string(quoted.get()) + " --change-now";
}

GSettingsSchemaPtr find_schema(const char* id) {
    GSettingsSchemaSource* source = gio().settings_schema_source_get_default();
    return GSettingsSchemaPtr(source ? gio().settings_schema_source_lookup(source, id, TRUE)
                                     : nullptr);
}

bool list_has(GSettings* settings, const char* key, const std::string& item) {
    gchar** items = gio().settings_get_strv(settings, key);
    bool found = false;
    for (gchar** entry = items; entry && *entry; ++entry) found = found || item == *entry;
    g_strfreev(items);
    return found;
}

std::optional<std::string> read_binding(GSettings* entry, const BindingSettings& target) {
    if (!target.binding_is_list) {
        GCharPtr binding(gio().settings_get_string(entry, "binding"));
        return std::string(binding.get());
    }
    gchar** bindings = gio().settings_get_strv(entry, "binding");
    std::optional<std::string> first;
    if (bindings && bindings[0]) first = bindings[0];
    g_strfreev(bindings);
    return first;
}

Status add_gsettings_binding(const BindingSettings& target, const std::string& executable) {
    if (std::string unloaded = load_gio(); !unloaded.empty()) return {unloaded};
    GSettingsSchemaPtr entry_schema = find_schema(target.entry_schema);
    if (!entry_schema)
        return {std::string("the GSettings schema ") + target.entry_schema + " is not installed"};
    GSettingsSchemaPtr list_schema;
    if (target.list_schema) {
        list_schema = find_schema(target.list_schema);
        if (!list_schema)
            return {std::string("the GSettings schema ") + target.list_schema +
                    " is not installed"};
    }
    if (std::string error = check_settings_store(); !error.empty()) return {error};

    const std::string path = entry_path(target);
    GObjectPtr<GSettings> entry(gio().settings_new_full(entry_schema.get(), nullptr, path.c_str()));
    const std::string command = gtk_command_line(executable);
    gio().settings_delay(entry.get());
    gio().settings_set_string(entry.get(), "name", binding_title);
    gio().settings_set_string(entry.get(), target.command_key, command.c_str());
    if (target.binding_is_list) {
        const gchar* bindings[] = {gtk_binding, nullptr};
        gio().settings_set_strv(entry.get(), "binding", bindings);
    } else {
        gio().settings_set_string(entry.get(), "binding", gtk_binding);
    }
    gio().settings_apply(entry.get());

    // The list last: the desktop sees the entry only once it is whole.
    GObjectPtr<GSettings> list;
    if (list_schema) {
        list.reset(gio().settings_new_full(list_schema.get(), nullptr, nullptr));
        const std::string item = list_item(target);
        if (!list_has(list.get(), target.list_key, item)) {
            gchar** items = gio().settings_get_strv(list.get(), target.list_key);
            std::vector<const gchar*> extended;
            for (gchar** existing = items; existing && *existing; ++existing)
                extended.push_back(*existing);
            extended.push_back(item.c_str());
            extended.push_back(nullptr);
            gio().settings_set_strv(list.get(), target.list_key, extended.data());
            g_strfreev(items);
        }
    }
    gio().settings_sync();

    // Read back: dconf drops a write that its service refused.
    GCharPtr stored(gio().settings_get_string(entry.get(), target.command_key));
    if (command != stored.get() ||
        (list && !list_has(list.get(), target.list_key, list_item(target))))
        return {std::string("the settings store did not keep the key binding at ") + path};
    return {};
}

bool has_gsettings_binding(const BindingSettings& target, const std::string& executable) {
    if (!load_gio().empty()) return false;
    GSettingsSchemaPtr entry_schema = find_schema(target.entry_schema);
    if (!entry_schema) return false;
    if (target.list_schema) {
        GSettingsSchemaPtr list_schema = find_schema(target.list_schema);
        if (!list_schema) return false;
        GObjectPtr<GSettings> list(gio().settings_new_full(list_schema.get(), nullptr, nullptr));
        if (!list_has(list.get(), target.list_key, list_item(target))) return false;
    }
    GObjectPtr<GSettings> entry(
        gio().settings_new_full(entry_schema.get(), nullptr, entry_path(target).c_str()));
    GCharPtr command(gio().settings_get_string(entry.get(), target.command_key));
    return command.get() == gtk_command_line(executable) &&
           read_binding(entry.get(), target) == std::string(gtk_binding);
}

// The path as one word of a sway command that sway hands to `sh -c`. sway splits its commands
// at blanks, ';' and ',' outside quotes and replaces "$name" with its variables (and "$$" with
// "$"), in two passes (when the binding is made and when it runs); some versions also undo
// backslash escapes. So: the leading '/' bare (a word that starts with a quote would lose its
// quotes in the first pass), the rest in single quotes for sh, each ' as '"'"'. A path with a
// backslash, a '$' or a control character is refused: no quoting survives every version.
std::optional<std::string> sway_word(const std::string& executable) {
    if (executable.empty() || executable[0] != '/') return std::nullopt;
    std::string word = "/'";
    for (char c : executable.substr(1)) {
        if (c == '\\' || c == '$' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::nullopt;
        if (c == '\'')
            word += "'\"'\"'";
        else
            word += c;
    }
    return word + "'";
}

}  // namespace

BindingDesktop binding_desktop() {
    // The session's own desktop decides; its first family that takes bindings of ours.
    for (DesktopBackend backend : choose_backends(read_desktop_environment())) {
        switch (backend) {
            case DesktopBackend::gnome:
                return BindingDesktop::gnome;
            case DesktopBackend::cinnamon:
                return BindingDesktop::cinnamon;
            case DesktopBackend::mate:
                return BindingDesktop::mate;
            case DesktopBackend::sway:
                return BindingDesktop::sway;
            default:
                break;
        }
    }
    return BindingDesktop::none;
}

std::string_view binding_desktop_name(BindingDesktop desktop) {
    switch (desktop) {
        case BindingDesktop::gnome:
            return "GNOME";
        case BindingDesktop::cinnamon:
            return "Cinnamon";
        case BindingDesktop::mate:
            return "MATE";
        case BindingDesktop::sway:
            return "sway";
        case BindingDesktop::none:
            break;
    }
    return "";
}

bool has_desktop_binding(BindingDesktop desktop, const std::string& executable) {
    const BindingSettings* target = settings_of(desktop);
    return target && has_gsettings_binding(*target, executable);
}

Status add_desktop_binding(BindingDesktop desktop, const std::string& executable) {
    if (desktop == BindingDesktop::sway) {
        std::optional<std::string> word = sway_word(executable);
        if (!word)
            return {"sway cannot run a program at this path from a key binding: " + executable};
        return run_sway_command("bindsym Ctrl+Alt+w exec " + *word + " --change-now");
    }
    const BindingSettings* target = settings_of(desktop);
    if (!target) return {"this desktop takes no key binding from the program"};
    return add_gsettings_binding(*target, executable);
}
