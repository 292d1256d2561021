#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/wallpaper.h"

// One function per desktop, each handing pictures to that desktop's own background setting.
// Each expects paths the desktop has not been given before (see fresh_copy.h) and absolute ones.
// Safe to call from several threads at once: nothing is shared between calls but GLib's own
// thread-safe singletons.
//
// Where a function takes several pictures and the monitors, monitor i of `monitors` (in the
// order of list_monitors()) shows `image_paths[i % n]`; one picture is shown on every monitor.

// What a desktop that shows one picture for all its monitors is given.
enum class PictureSpan {
    each_monitor,   // a picture to fill each monitor with
    whole_desktop,  // one picture for the box around all the monitors (spanned_image.h)
};

// GSettings, through the settings store the desktop reads (dconf). Every schema and key is
// checked before use, so a desktop that is not installed is an error, not an abort.
//   GNOME family: org.gnome.desktop.background picture-uri and, where the schema has it
//   (GNOME 42 and later, which shows it in dark mode), picture-uri-dark, as file:// URIs.
//   Cinnamon: org.cinnamon.desktop.background picture-uri, as a file:// URI.
//   MATE: org.mate.background picture-filename, as a plain path.
// For each monitor, picture-options "none" (no picture shown) becomes "zoom", and so does a
// "spanned" that one of our whole-desktop pictures left (the picture key names one), so that a
// single picture fills each monitor again; any other choice of the user's stays. For the whole
// desktop picture-options becomes "spanned" (an error when the key cannot take it or is
// locked). All keys change in one write, which has reached the store when the call returns.
Status set_gnome_background(const std::string& image_path, PictureSpan span);
Status set_cinnamon_background(const std::string& image_path, PictureSpan span);
Status set_mate_background(const std::string& image_path, PictureSpan span);
// Why a GSettings write would not last (no dconf backend, or dconf without its session bus);
// empty when it would.
std::string check_settings_store();

// KDE Plasma: a desktop script sent to plasmashell over D-Bus (org.kde.PlasmaShell
// evaluateScript) that sets the Image of every desktop (one per monitor) whose wallpaper plugin
// is org.kde.image to a file:// URI: with several pictures, that of the monitor whose place is
// the desktop's screenGeometry, else picture `screen % n`. An error reply (widgets locked,
// scripting forbidden, the script's own error when no desktop shows a picture) is a failure.
Status set_plasma_wallpapers(std::span<const std::string> image_paths,
                             std::span<const DisplayMonitor> monitors);

// XFCE: xfconf over D-Bus, channel xfce4-desktop. Sets every existing
// /backdrop/screen<S>/monitor<NAME>/.../last-image property (each monitor and workspace) to the
// picture of the monitor called NAME; a NAME that no monitor has (xfdesktop once numbered its
// monitors) gets picture NAME % n when it is a number, else the first. Where there is none yet,
// creates /backdrop/screen0/monitor<name>/workspace<N>/last-image for each monitor (those of
// $DISPLAY when `monitors` is empty) and each workspace, with image-style zoomed. An
// image-style of "none" becomes zoomed, since xfdesktop shows no picture with it.
Status set_xfce_backdrops(std::span<const std::string> image_paths,
                          std::span<const DisplayMonitor> monitors);

// sway, over the IPC socket that $SWAYSOCK names: `output * bg <path> fill` for one picture (or
// when no output is known); with several, `output <name> bg <path> fill` for each output, all
// in one message.
Status set_sway_backgrounds(std::span<const std::string> image_paths,
                            std::span<const DisplayMonitor> outputs);
// Runs `command` (one or several, separated by ';') in sway over its IPC socket; an error that
// names the command when sway cannot be reached or refuses any of them.
Status run_sway_command(const std::string& command);
// sway's active outputs in sway's own order (GET_OUTPUTS), each at its place in the layout;
// empty when sway cannot be asked.
std::vector<DisplayMonitor> sway_outputs();

// LXQt: runs `pcmanfm-qt --set-wallpaper <path>` (an argument vector, no shell) and waits for
// it, up to ten seconds. The whole-desktop picture goes with `--wallpaper-mode stretch`, which
// pcmanfm-qt lays over the box around all its screens; a picture for each monitor after one of
// ours for the whole desktop goes with `--wallpaper-mode zoom` (proportions kept), and
// otherwise with no mode, so that the user's own choice stays.
Status set_lxqt_wallpaper(const std::string& image_path, PictureSpan span);
