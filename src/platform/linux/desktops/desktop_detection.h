#pragma once

#include <string>
#include <string_view>
#include <vector>

// The ways of setting the wallpaper on Linux, one per desktop family.
// layer_shell is the compositor's background layer, drawn by zorv-wallpaper-layer.
enum class DesktopBackend { gnome, cinnamon, mate, kde, xfce, sway, lxqt, x11_root, layer_shell };

// The environment variables that tell which desktop the user is running; empty when unset.
struct DesktopEnvironment {
    std::string xdg_current_desktop{};  // colon-separated, most specific first ("ubuntu:GNOME")
    std::string desktop_session{};      // the session the display manager started ("plasma")
    std::string kde_full_session{};     // "true" inside Plasma
    std::string gnome_desktop_session_id{};
    std::string mate_desktop_session_id{};
    std::string swaysock{};          // sway's IPC socket
    std::string wayland_display{};   // WAYLAND_DISPLAY: the compositor's socket
    std::string xdg_session_type{};  // "wayland", "x11", "tty"
};

// The variables above as this process has them.
DesktopEnvironment read_desktop_environment();

// A Wayland session: WAYLAND_DISPLAY is set, XDG_SESSION_TYPE says "wayland", or the desktop is
// sway (which is Wayland only). The X server such a session may have is Xwayland, whose root
// window nobody sees. Pure.
bool is_wayland_session(const DesktopEnvironment& environment);

// The desktop as the user would name it, for messages: XDG_CURRENT_DESKTOP, else
// DESKTOP_SESSION, else "sway" for sway's socket, else "unknown desktop". Pure.
std::string desktop_label(const DesktopEnvironment& environment);

// The reason a Wayland session's change failed, naming its desktop: `chain_error` is the last
// failure of the ways tried (empty when there was none to try), and `no_layer_shell` why the
// compositor's background layer was not one of them (empty when it was). Pure.
std::string wayland_failure(const std::string& chain_error, const DesktopEnvironment& environment,
                            const std::string& no_layer_shell);

// The backends to try, in order, for `environment`: the desktops that XDG_CURRENT_DESKTOP names
// (matched case-insensitively, each family once, in the order listed); when it names none that
// we know, the desktop of DESKTOP_SESSION; when that says nothing either, the desktop's own
// variables. In an X11 session the X11 root window painter is always last, and alone when no
// desktop is known (i3 and other plain window managers show the root window). In a Wayland
// session the compositor's background layer takes its place (alone for compositors we do not
// know: Hyprland, river, niri, labwc, Wayfire, weston, ...), and the root window is never used.
// Pure.
std::vector<DesktopBackend> choose_backends(const DesktopEnvironment& environment);

// The name that the console lines give the backend ("GNOME (GSettings)").
std::string_view backend_name(DesktopBackend backend);
