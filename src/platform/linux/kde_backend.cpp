// KDE Plasma keeps one wallpaper per desktop (one desktop per monitor) in plasmashell, which
// takes changes as a desktop script over D-Bus.
#include <gio/gio.h>

#include <cstdio>

#include "platform/linux/desktop_backends.h"
#include "platform/linux/gio_handles.h"
#include "platform/linux/session_bus.h"

namespace {

// `text` as a JavaScript string literal.
std::string js_string(const std::string& text) {
    std::string literal = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            literal += escape;
        } else {
            literal += c;
        }
    }
    return literal + "\"";
}

// Plain ES5 with no trailing features: older Plasma releases run scripts on an older engine.
// Throwing is how a script reports failure: Plasma answers the call with the error.
std::string plasma_script(const std::string& uri) {
    return "var uri = " + js_string(uri) +
           ";\n"
           "var shown = 0;\n"
           "var all = desktops();\n"
           "for (var i = 0; i < all.length; i++) {\n"
           "    var desktop = all[i];\n"
           "    if (desktop.wallpaperPlugin !== \"org.kde.image\") continue;\n"
           "    desktop.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
           "    desktop.writeConfig(\"Image\", uri);\n"
           "    shown++;\n"
           "}\n"
           "if (shown === 0) throw new Error(\"no desktop uses the picture wallpaper "
           "(org.kde.image)\");\n";
}

}  // namespace

Status set_plasma_wallpaper(const std::string& image_path) {
    GError* raw_error = nullptr;
    GCharPtr uri(g_filename_to_uri(image_path.c_str(), nullptr, &raw_error));
    GErrorPtr error(raw_error);
    if (!uri)
        return {"cannot make a file URI of " + image_path + ": " + error_message(error.get())};

    SessionBus bus;
    if (!bus.connected()) return {bus.error()};
    std::string script = plasma_script(uri.get());
    SessionBus::Reply reply = bus.call("org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell",
                                       "evaluateScript", g_variant_new("(s)", script.c_str()));
    if (!reply.ok()) return {"plasmashell: " + reply.error};
    return {};
}
