/*
 * Turns a handful of environment variables into an ordered list of wallpaper backends to try. The
 * variables are first copied into a plain struct, and everything else works from that struct
 * alone, so a given set of values gives the same answer each time. Evidence is weighed in tiers: a
 * later tier is looked at only while the list is still empty. A last entry, picked by session
 * type, is then appended, so the list is never empty. The remaining functions build text for
 * messages.
 */
#include "platform/linux/desktops/desktop_detection.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "base/ascii.h"

namespace {

// XDG_CURRENT_DESKTOP entries as the desktops write them (lower-cased). Ubuntu, Unity, Budgie
// and Pantheon draw the background that GNOME's settings name.
std::optional<DesktopBackend> desktop_named(std::string_view name) {
    struct Known {
        std::string_view name;
        DesktopBackend backend;
    };
    static constexpr Known known[] = {
        {"gnome", DesktopBackend::gnome},
        {"gnome-classic", DesktopBackend::gnome},
        {"gnome-flashback", DesktopBackend::gnome},
        {"ubuntu", DesktopBackend::gnome},
        {"unity", DesktopBackend::gnome},
        {"budgie", DesktopBackend::gnome},
        {"budgie-desktop", DesktopBackend::gnome},
        {"pantheon", DesktopBackend::gnome},
        {"x-cinnamon", DesktopBackend::cinnamon},
        {"cinnamon", DesktopBackend::cinnamon},
        {"mate", DesktopBackend::mate},
        {"kde", DesktopBackend::kde},
        {"plasma", DesktopBackend::kde},
        {"xfce", DesktopBackend::xfce},
        {"lxqt", DesktopBackend::lxqt},
        {"sway", DesktopBackend::sway},
    };
    // The whole entry has to match, so a new spelling needs its own row; callers lower-case the
    // name first.
    for (const Known& entry : known)
        if (entry.name == name) return entry.backend;
    return std::nullopt;
}

// DESKTOP_SESSION is a session file's name, sometimes with its folder, often with a suffix for
// the display server ("gnome-xorg", "plasmawayland", "cinnamon2d", "ubuntu-wayland").
std::optional<DesktopBackend> desktop_of_session(std::string_view session) {
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, which keeps the whole string. A
    // value ending in a slash leaves an empty name, which matches no prefix.
    std::string name = ascii_lower(session.substr(session.rfind('/') + 1));
    struct Prefix {
        std::string_view prefix;
        DesktopBackend backend;
    };
    static constexpr Prefix prefixes[] = {
        {"gnome", DesktopBackend::gnome},    {"ubuntu", DesktopBackend::gnome},
        {"unity", DesktopBackend::gnome},    {"budgie", DesktopBackend::gnome},
        {"pantheon", DesktopBackend::gnome}, {"cinnamon", DesktopBackend::cinnamon},
        {"mate", DesktopBackend::mate},      {"plasma", DesktopBackend::kde},
        {"kde", DesktopBackend::kde},        {"xfce", DesktopBackend::xfce},
        {"lxqt", DesktopBackend::lxqt},      {"sway", DesktopBackend::sway},
    };
    // Prefixes absorb the suffixes: "plasmawayland" gives kde. None of them begins another, so
    // their order does not matter; an overlapping addition would have to put the longer one first.
    for (const Prefix& entry : prefixes)
        if (name.starts_with(entry.prefix)) return entry.backend;
    return std::nullopt;
}

}  // namespace

std::vector<DesktopBackend> choose_backends(const DesktopEnvironment& environment) {
    std::vector<DesktopBackend> chain;
    // Keeps the first position of a repeated backend: "ubuntu:GNOME" maps to gnome twice but
    // yields one entry.
    auto add = [&](DesktopBackend backend) {
        if (std::find(chain.begin(), chain.end(), backend) == chain.end()) chain.push_back(backend);
    };

    std::string_view desktops = environment.xdg_current_desktop;
    while (!desktops.empty()) {
        std::size_t colon = desktops.find(':');
        if (auto backend = desktop_named(ascii_lower(desktops.substr(0, colon)))) add(*backend);
        // After the last entry the view becomes empty, which ends the loop. Empty entries, as in
        // "GNOME::KDE", match nothing and are skipped.
        desktops = colon == std::string_view::npos ? "" : desktops.substr(colon + 1);
    }
    if (chain.empty() && !environment.desktop_session.empty())
        if (auto backend = desktop_of_session(environment.desktop_session)) add(*backend);
    // These checks are independent, so several may add a backend, and their order is the order of
    // trying.
    if (chain.empty()) {
        if (ascii_lower(environment.kde_full_session) == "true") add(DesktopBackend::kde);
        if (!environment.gnome_desktop_session_id.empty()) add(DesktopBackend::gnome);
        if (!environment.mate_desktop_session_id.empty()) add(DesktopBackend::mate);
        if (!environment.swaysock.empty()) add(DesktopBackend::sway);
    }
    // No table above yields either of these two, so this one always lands last. With only SWAYSOCK
    // set, the result is sway, then layer_shell.
    add(is_wayland_session(environment) ? DesktopBackend::layer_shell : DesktopBackend::x11_root);
    return chain;
}

DesktopEnvironment read_desktop_environment() {
    auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        // getenv returns null for an unset variable, from which a std::string must not be built.
        // Unset and set-but-empty look the same from here on.
        return std::string(value ? value : "");
    };
    // Filled by position: the order must follow the struct's fields. All are strings, so a swap
    // would still compile.
    return {variable("XDG_CURRENT_DESKTOP"),     variable("DESKTOP_SESSION"),
            variable("KDE_FULL_SESSION"),        variable("GNOME_DESKTOP_SESSION_ID"),
            variable("MATE_DESKTOP_SESSION_ID"), variable("SWAYSOCK"),
            variable("WAYLAND_DISPLAY"),         variable("XDG_SESSION_TYPE")};
}

bool is_wayland_session(const DesktopEnvironment& environment) {
    // One sign is enough: a set WAYLAND_DISPLAY outweighs an XDG_SESSION_TYPE of "x11".
    if (!environment.wayland_display.empty() || !environment.swaysock.empty() ||
        ascii_lower(environment.xdg_session_type) == "wayland")
        return true;
    std::string_view desktops = environment.xdg_current_desktop;
    while (!desktops.empty()) {
        std::size_t colon = desktops.find(':');
        if (ascii_lower(desktops.substr(0, colon)) == "sway") return true;
        desktops = colon == std::string_view::npos ? "" : desktops.substr(colon + 1);
    }
    return false;
}

std::string desktop_label(const DesktopEnvironment& environment) {
    // Returned as it was set, colons and capitals included.
    if (!environment.xdg_current_desktop.empty()) return environment.xdg_current_desktop;
    if (!environment.desktop_session.empty()) return environment.desktop_session;
    if (!environment.swaysock.empty()) return "sway";
    return "unknown desktop";
}

std::string wayland_failure(const std::string& chain_error, const DesktopEnvironment& environment,
                            const std::string& no_layer_shell) {
    // Both openings run on into the next line: "no way to set the wallpaper..." or "<error>; no
    // other way to set the wallpaper...".
    std::string reason = chain_error.empty() ? "no way" : chain_error + "; no other way";
    reason += " to set the wallpaper in this Wayland session (" + desktop_label(environment) + ")";
    if (!no_layer_shell.empty()) reason += ": " + no_layer_shell;
    return reason;
}

std::string_view backend_name(DesktopBackend backend) {
    switch (backend) {
        case DesktopBackend::gnome:
            return "GNOME (GSettings)";
        case DesktopBackend::cinnamon:
            return "Cinnamon (GSettings)";
        case DesktopBackend::mate:
            return "MATE (GSettings)";
        case DesktopBackend::kde:
            return "KDE Plasma (D-Bus)";
        case DesktopBackend::xfce:
            return "XFCE (xfconf)";
        case DesktopBackend::sway:
            return "sway (IPC)";
        case DesktopBackend::lxqt:
            return "LXQt (pcmanfm-qt)";
        case DesktopBackend::x11_root:
            return "X11 root window";
        case DesktopBackend::layer_shell:
            return "Wayland background layer (zorv-wallpaper-layer)";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // about an unhandled one.
    return "unknown";
}
