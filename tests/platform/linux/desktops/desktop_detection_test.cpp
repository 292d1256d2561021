// Which ways of setting the wallpaper each session gets, in which order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/desktops/desktop_detection.h"

namespace {

using enum DesktopBackend;

struct Case {
    DesktopEnvironment environment;
    std::vector<DesktopBackend> chain;
};

std::string names(const std::vector<DesktopBackend>& chain) {
    std::string text;
    for (DesktopBackend backend : chain) text += std::string(backend_name(backend)) + "; ";
    return text;
}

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
        {{.xdg_current_desktop = "sway"}, {sway, x11_root}},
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
        {{.swaysock = "/run/user/1000/sway-ipc.1000.77.sock"}, {sway, x11_root}},
        // XDG_CURRENT_DESKTOP, when it names a desktop we know, wins over the rest.
        {{.xdg_current_desktop = "GNOME", .desktop_session = "plasma", .swaysock = "/s"},
         {gnome, x11_root}},
        {{.xdg_current_desktop = "i3", .desktop_session = "xfce"}, {xfce, x11_root}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(choose_backends(c.environment)), names(c.chain))
            << "XDG_CURRENT_DESKTOP=" << c.environment.xdg_current_desktop
            << " DESKTOP_SESSION=" << c.environment.desktop_session;
}

}  // namespace
