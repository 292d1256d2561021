#pragma once

#include <string>
#include <string_view>
#include <vector>

// The ways of setting the wallpaper on Linux, one per desktop family.
enum class DesktopBackend { gnome, cinnamon, mate, kde, xfce, sway, lxqt, x11_root };

// The environment variables that tell which desktop the user is running; empty when unset.
struct DesktopEnvironment {
    std::string xdg_current_desktop{};  // colon-separated, most specific first ("ubuntu:GNOME")
    std::string desktop_session{};      // the session the display manager started ("plasma")
    std::string kde_full_session{};     // "true" inside Plasma
    std::string gnome_desktop_session_id{};
    std::string mate_desktop_session_id{};
    std::string swaysock{};  // sway's IPC socket
};

// The backends to try, in order, for `environment`: the desktops that XDG_CURRENT_DESKTOP names
// (matched case-insensitively, each family once, in the order listed); when it names none that
// we know, the desktop of DESKTOP_SESSION; when that says nothing either, the desktop's own
// variables. The X11 root window painter is always last, and alone when no desktop is known
// (i3 and other plain window managers show the root window). Pure.
std::vector<DesktopBackend> choose_backends(const DesktopEnvironment& environment);

// The name that the console lines give the backend ("GNOME (GSettings)").
std::string_view backend_name(DesktopBackend backend);
