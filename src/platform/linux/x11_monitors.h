#pragma once

#include <xcb/xcb.h>

#include <vector>

#include "platform/linux/image.h"

// Where the monitors of `screen` are: the active RandR 1.5 monitors (which include those a user
// made with `xrandr --setmonitor`), else the CRTCs that show something, else the whole screen.
// A monitor keeps its whole geometry even where it reaches past the screen (the picture fills
// the monitor; what lies off the screen is not painted). The list is never empty and holds no
// duplicates.
std::vector<Rect> query_monitors(xcb_connection_t* connection, const xcb_screen_t* screen);

// `monitors` without those that show nothing of a `screen`-sized area and without repeats; the
// whole screen when nothing is left. Pure, for the query above.
std::vector<Rect> visible_monitors(const std::vector<Rect>& monitors, Size screen);
