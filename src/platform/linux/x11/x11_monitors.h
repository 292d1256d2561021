#pragma once

#include <xcb/xcb.h>

#include <vector>

#include "imaging/image.h"
#include "platform/wallpaper.h"

// Where the monitors of `screen` are, and their names: the active RandR 1.5 monitors (which
// include those a user made with `xrandr --setmonitor`), else the CRTCs that show something
// (named by their first output), else the whole screen (named "screen"). A monitor keeps its
// whole geometry even where it reaches past the screen (the picture fills the monitor; what
// lies off the screen is not painted). The list is never empty and holds no two monitors of the
// same geometry; its order is the one the pictures of apply_wallpapers follow.
std::vector<DisplayMonitor> query_display_monitors(xcb_connection_t* connection,
                                                   const xcb_screen_t* screen);
// The same, as places only.
std::vector<Rect> query_monitors(xcb_connection_t* connection, const xcb_screen_t* screen);
// The monitors of the display that DISPLAY names; empty when it cannot be opened.
std::vector<DisplayMonitor> list_x11_monitors();

// `monitors` without those that show nothing of a `screen`-sized area and without repeats; the
// whole screen when nothing is left. Pure, for the query above.
std::vector<DisplayMonitor> visible_monitors(const std::vector<DisplayMonitor>& monitors,
                                             Size screen);
std::vector<Rect> visible_monitors(const std::vector<Rect>& monitors, Size screen);

inline Rect place_of(const DisplayMonitor& monitor) {
    return {monitor.x, monitor.y, monitor.width, monitor.height};
}
