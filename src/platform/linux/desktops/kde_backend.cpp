// KDE Plasma keeps one wallpaper per desktop (one desktop per monitor) in plasmashell, which
// takes changes as a desktop script over D-Bus.
#include <cstdio>
#include <span>
#include <vector>

#include "platform/linux/desktops/desktop_backends.h"
#include "platform/linux/desktops/gio_handles.h"
#include "platform/linux/desktops/session_bus.h"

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
// A desktop shows the picture of the monitor at its screen's place; when none is there (Plasma
// counts and places its screens its own way, in scaled pixels under Wayland) it goes by the
// screen's number. Older engines hand a rectangle's sides over as functions, newer as values.
std::string plasma_script(const std::vector<std::string>& uris,
                          std::span<const DisplayMonitor> monitors) {
    std::string uri_list, monitor_list;
    for (const std::string& uri : uris) uri_list += (uri_list.empty() ? "" : ", ") + js_string(uri);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const DisplayMonitor& monitor = monitors[i];
        monitor_list += std::string(i == 0 ? "" : ",\n    ") + "{x: " + std::to_string(monitor.x) +
                        ", y: " + std::to_string(monitor.y) +
                        ", width: " + std::to_string(monitor.width) +
                        ", height: " + std::to_string(monitor.height) +
                        ", uri: " + js_string(uris[i % uris.size()]) + "}";
    }
    return "var uris = [" + uri_list +
           "];\n"
           "var monitors = [" +
           monitor_list +
           "];\n"
           "function side(rect, name) {\n"
           "    var value = rect[name];\n"
           "    return typeof value === \"function\" ? value.call(rect) : value;\n"
           "}\n"
           "function uriFor(desktop) {\n"
           "    var screen = typeof desktop.screen === \"number\" && desktop.screen >= 0 ? "
           "desktop.screen : 0;\n"
           "    if (monitors.length > 0 && typeof screenGeometry === \"function\") {\n"
           "        var place = screenGeometry(screen);\n"
           "        for (var m = 0; place && m < monitors.length; m++) {\n"
           "            if (side(place, \"x\") === monitors[m].x && side(place, \"y\") === "
           "monitors[m].y &&\n"
           "                side(place, \"width\") === monitors[m].width &&\n"
           "                side(place, \"height\") === monitors[m].height)\n"
           "                return monitors[m].uri;\n"
           "        }\n"
           "    }\n"
           "    return uris[screen % uris.length];\n"
           "}\n"
           "var shown = 0;\n"
           "var all = desktops();\n"
           "for (var i = 0; i < all.length; i++) {\n"
           "    var desktop = all[i];\n"
           "    if (desktop.wallpaperPlugin !== \"org.kde.image\") continue;\n"
           "    var uri = uriFor(desktop);\n"
           "    desktop.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
           "    desktop.writeConfig(\"Image\", uri);\n"
           "    shown++;\n"
           "}\n"
           "if (shown === 0) throw new Error(\"no desktop uses the picture wallpaper "
           "(org.kde.image)\");\n";
}

}  // namespace

Status set_plasma_wallpapers(std::span<const std::string> image_paths,
                             std::span<const DisplayMonitor> monitors) {
    if (image_paths.empty()) return {"no picture to set"};
    std::vector<std::string> uris;
    for (const std::string& image_path : image_paths) {
        GError* raw_error = nullptr;
        GCharPtr uri(g_filename_to_uri(image_path.c_str(), nullptr, &raw_error));
        GErrorPtr error(raw_error);
        if (!uri)
            return {"cannot make a file URI of " + image_path + ": " + error_message(error.get())};
        uris.emplace_back(uri.get());
    }

    SessionBus bus;
    if (!bus.connected()) return {bus.error()};
    // With one picture every desktop shows it, wherever its screen is.
    std::string script =
        plasma_script(uris, uris.size() > 1 ? monitors : std::span<const DisplayMonitor>());
    SessionBus::Reply reply = bus.call("org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell",
                                       "evaluateScript", g_variant_new("(s)", script.c_str()));
    if (!reply.ok()) return {"plasmashell: " + reply.error};
    return {};
}
