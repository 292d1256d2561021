// Which ways of setting the wallpaper each session gets, in which order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/desktops/desktop_detection.h"

namespace {

using enum DesktopBackend;

// One row of a table: the variables a session has, with those not named left at their defaults,
// and the mechanisms expected for it in the order they are tried.
struct Case {
    DesktopEnvironment environment;
    std::vector<DesktopBackend> chain;
};

// Turns a chain into text so that a failed comparison prints readable names; the order and the
// number of entries still count.
std::string names(const std::vector<DesktopBackend>& chain) {
    std::string text;
    for (DesktopBackend backend : chain) text += std::string(backend_name(backend)) + "; ";
    return text;
}

// X11 sessions, where the root window closes each chain as the last resort. XDG_CURRENT_DESKTOP is
// a colon-separated list taken in order: `MATE:GNOME:mate` gives mate, then gnome, and the second
// `mate` adds nothing. In the last row `i3` is no known desktop, so the session's name `xfce`
// decides.
TEST(DesktopDetection, ChoosesTheDesktopsOwnMechanismThenTheRootWindow) {
    const Case cases[] = {
        {{.xdg_current_desktop = "ubuntu:GNOME"}, {gnome, x11_root}},
        {{.xdg_current_desktop = "GNOME"}, {gnome, x11_root}},
        {{.xdg_current_desktop = "Budgie:GNOME"}, {gnome, x11_root}},
        {{.xdg_current_desktop = "Pantheon"}, {gnome, x11_root}},
        {{.xdg_current_desktop = "Unity:Unity7:ubuntu"}, {gnome, x11_root}},
        {{.xdg_current_desktop = "KDE"}, {kde, x11_root}},
        {{.xdg_current_desktop = "X-Cinnamon"}, {cinnamon, x11_root}},
        {{.xdg_current_desktop = "MATE"}, {mate, x11_root}},
        {{.xdg_current_desktop = "XFCE"}, {xfce, x11_root}},
        {{.xdg_current_desktop = "LXQt"}, {lxqt, x11_root}},
        {{.xdg_current_desktop = "i3"}, {x11_root}},
        {{}, {x11_root}},
        // Case does not matter; unknown entries are passed over; each family comes once.
        {{.xdg_current_desktop = "kde"}, {kde, x11_root}},
        {{.xdg_current_desktop = "Hyprland:xfce"}, {xfce, x11_root}},
        {{.xdg_current_desktop = "MATE:GNOME:mate"}, {mate, gnome, x11_root}},
        {{.xdg_current_desktop = ":"}, {x11_root}},
        // Without XDG_CURRENT_DESKTOP (old display managers, startx): the session's name...
        {{.desktop_session = "plasmawayland"}, {kde, x11_root}},
        {{.desktop_session = "/usr/share/xsessions/gnome-xorg"}, {gnome, x11_root}},
        {{.desktop_session = "cinnamon2d"}, {cinnamon, x11_root}},
        {{.desktop_session = "xfce"}, {xfce, x11_root}},
        {{.desktop_session = "i3"}, {x11_root}},
        // ...and the desktops' own variables.
        {{.kde_full_session = "true"}, {kde, x11_root}},
        {{.gnome_desktop_session_id = "this-is-deprecated"}, {gnome, x11_root}},
        {{.mate_desktop_session_id = "Default"}, {mate, x11_root}},
        // XDG_CURRENT_DESKTOP, when it names a desktop we know, wins over the rest.
        {{.xdg_current_desktop = "GNOME", .desktop_session = "plasma"}, {gnome, x11_root}},
        {{.xdg_current_desktop = "i3", .desktop_session = "xfce"}, {xfce, x11_root}},
    };
    // The rows share one assertion, so the variables are printed with it to tell which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(names(choose_backends(c.environment)), names(c.chain))
            << "XDG_CURRENT_DESKTOP=" << c.environment.xdg_current_desktop
            << " DESKTOP_SESSION=" << c.environment.desktop_session;
}

// The background layer takes the place of the root window at the end of the chain once the session
// counts as Wayland, be it through WAYLAND_DISPLAY, XDG_SESSION_TYPE in either case, or sway. A
// session name is not enough: `plasmawayland` alone gets the root window in the test above, and
// the layer here only with the session type beside it.
TEST(DesktopDetection, AWaylandSessionNeverPaintsTheRootWindowButTheBackgroundLayer) {
    const DesktopEnvironment wayland{.wayland_display = "wayland-1"};
    // The third row separates two decisions: `GNOME` picks the desktop's mechanism, so sway is not
    // in the chain, while the sway socket still makes the session Wayland and so picks the layer.
    const Case cases[] = {
        // sway is Wayland only: its desktop name or its socket make a Wayland session.
        {{.xdg_current_desktop = "sway"}, {sway, layer_shell}},
        {{.swaysock = "/run/user/1000/sway-ipc.1000.77.sock"}, {sway, layer_shell}},
        {{.xdg_current_desktop = "GNOME", .desktop_session = "plasma", .swaysock = "/s"},
         {gnome, layer_shell}},
        {{.xdg_current_desktop = "GNOME", .wayland_display = "wayland-0"}, {gnome, layer_shell}},
        {{.xdg_current_desktop = "KDE", .xdg_session_type = "wayland"}, {kde, layer_shell}},
        {{.desktop_session = "plasmawayland", .xdg_session_type = "Wayland"}, {kde, layer_shell}},
        // Compositors we do not know draw nothing else.
        {{.xdg_current_desktop = "Hyprland", .wayland_display = "wayland-1"}, {layer_shell}},
        {{.xdg_current_desktop = "niri", .wayland_display = "/tmp/niri.sock"}, {layer_shell}},
        {wayland, {layer_shell}},
        // A session type other than Wayland, or none, with no compositor: X11.
        {{.xdg_current_desktop = "GNOME", .xdg_session_type = "x11"}, {gnome, x11_root}},
        {{.xdg_session_type = "tty"}, {x11_root}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(choose_backends(c.environment)), names(c.chain))
            << "XDG_CURRENT_DESKTOP=" << c.environment.xdg_current_desktop
            << " WAYLAND_DISPLAY=" << c.environment.wayland_display
            << " XDG_SESSION_TYPE=" << c.environment.xdg_session_type;
}

// Checks how the message is put together. An earlier chain error comes first and turns "no way"
// into "; no other way"; the desktop's name follows in parentheses; the reason why there is no
// layer comes last, after a colon, and the colon goes too when that reason is empty.
TEST(DesktopDetection, AWaylandFailureNamesTheDesktop) {
    // The first three fields are the inputs of wayland_failure, and `reason` is the whole text
    // expected from it.
    struct FailureCase {
        std::string chain_error;
        DesktopEnvironment environment;
        std::string no_layer_shell;
        std::string reason;
    };
    // The name shown is XDG_CURRENT_DESKTOP as written, even for a desktop with no mechanism of
    // its own such as `weston`. Where that is missing, the rows expect the session's name
    // (`river`), `sway` for a sway socket, and `unknown desktop` when only the display is set.
    const FailureCase cases[] = {
        {"GNOME (GSettings) failed: the GSettings key is locked",
         {.xdg_current_desktop = "GNOME"},
         "the compositor offers no background layer (wlr-layer-shell)",
         "GNOME (GSettings) failed: the GSettings key is locked; no other way to set the "
         "wallpaper in this Wayland session (GNOME): the compositor offers no background layer "
         "(wlr-layer-shell)"},
        {"",
         {.xdg_current_desktop = "weston"},
         "the compositor offers no background layer (wlr-layer-shell)",
         "no way to set the wallpaper in this Wayland session (weston): the compositor offers no "
         "background layer (wlr-layer-shell)"},
        {"Wayland background layer (zorv-wallpaper-layer) failed: cannot read /a.jpg",
         {.xdg_current_desktop = "Hyprland"},
         "",
         "Wayland background layer (zorv-wallpaper-layer) failed: cannot read /a.jpg; no other "
         "way to set the wallpaper in this Wayland session (Hyprland)"},
        {"",
         {.desktop_session = "river"},
         "x",
         "no way to set the wallpaper in this Wayland "
         "session (river): x"},
        {"",
         {.swaysock = "/s"},
         "x",
         "no way to set the wallpaper in this Wayland session (sway): x"},
        {"",
         {.wayland_display = "wayland-0"},
         "x",
         "no way to set the wallpaper in this Wayland session (unknown desktop): x"},
    };
    // Compares the full text, so a change to the wording or punctuation of the message has to be
    // made in this table too.
    for (const FailureCase& c : cases)
        EXPECT_EQ(wayland_failure(c.chain_error, c.environment, c.no_layer_shell), c.reason);
}

}  // namespace
