#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

// Ctrl+Alt+W where the program cannot take the key itself: in a Wayland session no client sees
// keys meant for another, so the desktop has to be asked for the shortcut in its own way.

// The ways Ctrl+Alt+W can reach the program, for the Dashboard's line about it.
enum class HotkeyRoute {
    none,             // it does not work in this session
    key_grab,         // the program holds the key itself (X11 grab, RegisterHotKey)
    shortcut_portal,  // the desktop's GlobalShortcuts portal calls the program
    kde_shortcuts,    // KDE's global shortcut service calls the program
    desktop_binding,  // a key binding of the desktop runs "<program> --change-now"
};

// Whether this is a Wayland session: WAYLAND_DISPLAY is set, XDG_SESSION_TYPE is "wayland", or
// the desktop is sway; the same test that the wallpaper's way is chosen by. Always false on
// Windows.
bool is_wayland_session();

// The hotkey asked of the desktop over D-Bus: the GlobalShortcuts portal (registered with the
// frontend's host registry first where it has one), else KDE's global shortcut service on
// Plasma. Everything runs on a thread of the object's own, with a D-Bus connection and an event
// loop of its own, so that a press arrives while the program's GUI is idle.
class DesktopShortcut {
public:
    struct Outcome {
        HotkeyRoute route = HotkeyRoute::none;
        // Why it does not work (route none), or what the desktop said about the key.
        std::string detail;
    };

    // Starts asking. `on_result` runs once, on the object's thread, when the desktop has
    // answered (a portal may first ask the user in a dialog of its own); `on_press` runs on the
    // same thread at each press of the shortcut from then on. Neither runs after the object is
    // gone.
    DesktopShortcut(std::function<void(const Outcome&)> on_result, std::function<void()> on_press);
    // Ends the session with the desktop and the thread.
    ~DesktopShortcut();
    DesktopShortcut(const DesktopShortcut&) = delete;
    DesktopShortcut& operator=(const DesktopShortcut&) = delete;

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

// The desktops where the program can add a key binding of the desktop's own that runs
// "<program> --change-now", when the user agrees.
enum class BindingDesktop { none, gnome, cinnamon, mate, sway };

// The desktop of this session that takes such a binding; none elsewhere (and on Windows).
BindingDesktop binding_desktop();

// The desktop's name as the Dashboard says it ("GNOME", "Cinnamon", "MATE", "sway").
std::string_view binding_desktop_name(BindingDesktop desktop);

// Whether the binding for `executable` is in the desktop's settings now. sway forgets its
// bindings when it restarts, so there it is never "in place" before it is made in this session.
bool has_desktop_binding(BindingDesktop desktop, const std::string& executable);

// Makes the desktop run `"<executable>" --change-now` at Ctrl+Alt+W: GNOME's, Cinnamon's or
// MATE's custom key binding (in their settings, for good) or sway's bindsym (until sway
// restarts). The path is quoted for the desktop's command line, whatever it holds.
Status add_desktop_binding(BindingDesktop desktop, const std::string& executable);
