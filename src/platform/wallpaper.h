#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/status.h"

// Sets the image file at `image_path` (JPEG, PNG, WebP, BMP or GIF, whatever its name says) as
// the wallpaper of every monitor, on the calling thread. Tries the platform's preferred
// mechanism first and falls back to the next one, writing a console line for each mechanism
// that fails; the result is a failure only when no mechanism could set the wallpaper.
//
// The platform is asked again on every call, even for the same path: desktops keep their own
// copy of the picture, and a changed file under an unchanged name must still show.
Status apply_wallpaper(const std::string& image_path);

// A monitor of the desktop: its name as the platform knows it (the RandR monitor or output on
// X11, sway's output, the display device on Windows) and its place on the whole desktop.
struct DisplayMonitor {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool portrait() const { return height > width; }
    bool operator==(const DisplayMonitor&) const = default;
};

// The monitors the wallpaper is set on, in the order apply_wallpapers takes its pictures.
// Empty when no monitor can be found (no display).
std::vector<DisplayMonitor> list_monitors();

// Sets `image_paths[i]` as the wallpaper of monitor i of list_monitors(), each filled to its
// monitor, as apply_wallpaper does for one picture (mechanisms, fallbacks and console lines).
// The monitors are asked again here: when there are more than pictures, the pictures are used
// again in turn; extra pictures are left unused. One picture is apply_wallpaper.
Status apply_wallpapers(std::span<const std::string> image_paths);
