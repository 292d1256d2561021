#pragma once

#include <string>

#include "platform/status.h"

// One function per desktop, each handing `image_path` to that desktop's own background setting
// for every monitor. Each expects a path the desktop has not been given before (see
// fresh_copy.h) and an absolute one. Safe to call from several threads at once: nothing is
// shared between calls but GLib's own thread-safe singletons.

// GSettings, through the settings store the desktop reads (dconf). Every schema and key is
// checked before use, so a desktop that is not installed is an error, not an abort.
//   GNOME family: org.gnome.desktop.background picture-uri and, where the schema has it
//   (GNOME 42 and later, which shows it in dark mode), picture-uri-dark, as file:// URIs.
//   Cinnamon: org.cinnamon.desktop.background picture-uri, as a file:// URI.
//   MATE: org.mate.background picture-filename, as a plain path.
// In each, picture-options "none" (no picture shown) becomes "zoom". All keys change in one
// write, which has reached the store when the call returns.
Status set_gnome_background(const std::string& image_path);
Status set_cinnamon_background(const std::string& image_path);
Status set_mate_background(const std::string& image_path);

// KDE Plasma: a desktop script sent to plasmashell over D-Bus (org.kde.PlasmaShell
// evaluateScript) that sets the Image of every desktop (one per monitor) whose wallpaper plugin
// is org.kde.image to the file:// URI. An error reply (widgets locked, scripting forbidden, the
// script's own error when no desktop shows a picture) is a failure.
Status set_plasma_wallpaper(const std::string& image_path);

// XFCE: xfconf over D-Bus, channel xfce4-desktop. Sets every existing
// /backdrop/.../last-image property (each monitor and workspace); where there is none yet,
// creates /backdrop/screen0/monitor<name>/workspace<N>/last-image for each RandR monitor of
// $DISPLAY and each workspace, with image-style zoomed. An image-style of "none" becomes
// zoomed, since xfdesktop shows no picture with it.
Status set_xfce_backdrop(const std::string& image_path);

// sway: `output * bg <path> fill` over the IPC socket that $SWAYSOCK names.
Status set_sway_background(const std::string& image_path);

// LXQt: runs `pcmanfm-qt --set-wallpaper <path>` (an argument vector, no shell) and waits for
// it, up to ten seconds.
Status set_lxqt_wallpaper(const std::string& image_path);
