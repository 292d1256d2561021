#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11/x11_handles.h"
#include "test_images.h"

// The program's tray menu from top to bottom; "" is a separator, "|" parts one entry's texts.
inline const std::vector<std::string> tray_menu_layout{"Open Dashboard",
                                                       "",
                                                       "Change Now",
                                                       "Previous Wallpaper",
                                                       "Favorite It",
                                                       "Never Show Again",
                                                       "Pause Loop|Resume Loop",
                                                       "",
                                                       "Exit App"};

// Where entry `entry` of a popup menu laid out as `layout` is, as a distance from the menu's top:
// the separators are found in the picture of the menu (thin lines across it in a colour of their
// own) and the entries between two of them share that stretch equally. nullopt, with `why` set,
// when the picture does not show the layout's separators.
std::optional<int> menu_entry_offset(const TestPicture& menu,
                                     const std::vector<std::string>& layout,
                                     const std::string& entry, std::string& why);

// How many pixels of `picture` are exactly 0xRRGGBB `rgb`.
int pixels_of(const TestPicture& picture, std::uint32_t rgb);

class DesktopProbe;
// Clicks entry `entry` of the open tray menu `menu` (see menu_entry_offset), after moving the
// pointer off it so that no entry is highlighted while the menu is read; `clicked` (when given)
// is set to the moment before the click. Empty when done, else what went wrong.
std::string choose_menu_entry(DesktopProbe& probe, xcb_window_t menu, const std::string& entry,
                              std::chrono::steady_clock::time_point* clicked = nullptr);

// What a user would see on the test's display, asked from the X server directly: which windows
// the window manager shows, what sits in the tray, what the wallpaper is.
class DesktopProbe {
public:
    explicit DesktopProbe(const std::string& display);

    struct Area {
        int x = 0;  // on the screen
        int y = 0;
        int width = 0;
        int height = 0;
        int centre_x() const { return x + width / 2; }
        int centre_y() const { return y + height / 2; }
        bool operator==(const Area&) const = default;
        std::string text() const;  // WIDTHxHEIGHT+X+Y
    };

    bool window_manager_running();  // _NET_SUPPORTING_WM_CHECK names a live window
    bool tray_host_running();       // the tray selection of screen 0 has an owner

    // Windows the window manager manages (_NET_CLIENT_LIST) with this title, mapped or not.
    std::vector<xcb_window_t> managed_windows(const std::string& title);
    // Those of them that are on screen.
    std::vector<xcb_window_t> shown_windows(const std::string& title);
    // Viewable windows with this title embedded in the tray host (trayer's panel).
    std::vector<xcb_window_t> tray_icons(const std::string& title);
    // The same for icons whose WM_CLASS instance is `instance` (Wine docks every Windows
    // program's icon as a window of its explorer.exe, named after nothing).
    std::vector<xcb_window_t> tray_icons_of_class(const std::string& instance);
    // A viewable override-redirect top-level with this title: a popup menu.
    std::optional<xcb_window_t> popup(const std::string& title);
    xcb_window_t active_window();
    // The class part of the window's WM_CLASS (what a menu entry's StartupWMClass matches).
    std::string class_name(xcb_window_t window);
    // The window names an icon of its own (_NET_WM_ICON).
    bool has_icon(xcb_window_t window);
    // The process that made the window, as its _NET_WM_PID names it; nullopt when it names none.
    std::optional<std::uint32_t> process_of(xcb_window_t window);
    // Every window with this title, where it is and whether it is managed and viewable: for
    // failure messages.
    std::string describe_windows(const std::string& title);

    Area area_of(xcb_window_t window);
    // The root pixmap (_XROOTPMAP_ID) at a screen point as 0xRRGGBB; nullopt when none is set.
    std::optional<std::uint32_t> wallpaper_at(int x, int y);
    // What the screen shows at a point, as 0xRRGGBB.
    std::uint32_t screen_at(int x, int y);
    // The window's contents as they are drawn now.
    TestPicture capture(xcb_window_t window);
    // Sets a wallpaper of one colour the way another setter would: a pixmap of its own named
    // by _XROOTPMAP_ID and ESETROOT_PMAP_ID (it lasts as long as this probe).
    void set_other_wallpaper(std::uint32_t rgb);

private:
    xcb_atom_t atom(const char* name);
    std::string window_name(xcb_window_t window);
    std::string window_class(xcb_window_t window);  // the instance part of WM_CLASS
    std::vector<xcb_window_t> tray_icons_where(const std::function<bool(xcb_window_t)>& wanted);
    bool viewable(xcb_window_t window);
    std::vector<xcb_window_t> children(xcb_window_t window);
    bool is_tray_host(xcb_window_t window);

    XcbConnection connection_;
    xcb_window_t root_ = 0;
};
