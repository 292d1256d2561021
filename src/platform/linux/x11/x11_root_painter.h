#pragma once

#include <span>
#include <string>

#include "platform/status.h"

// Paints the picture at `image_path` on the root window of the X display named by DISPLAY,
// filled and centred on each monitor, the way X wallpaper setters agree on so that compositors
// and pseudo-transparent programs find it: one screen-sized pixmap, kept on the server after we
// disconnect (RetainPermanent), named by the root properties _XROOTPMAP_ID and
// ESETROOT_PMAP_ID; the previous setter's pixmap is freed by killing its retained client once.
//
// Nothing on the display changes until the whole new pixmap is ready, so a bad picture or a
// failed upload leaves the previous wallpaper in place. Needs a 24 or 32-bit TrueColor root.
// The pixmap also gets the root property _ZORV_WALLPAPER_PIXMAP, so that this program knows its
// own wallpaper again (see root_shows_our_wallpaper).
// With several pictures, monitor i (in the order of query_display_monitors) gets picture i % n.
Status paint_root_window(std::span<const std::string> image_paths);

// The root window of DISPLAY shows the pixmap that paint_root_window last named, not one that
// another program has set since.
bool root_shows_our_wallpaper();
