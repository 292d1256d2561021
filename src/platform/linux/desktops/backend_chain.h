#pragma once

#include <functional>
#include <span>
#include <string>

#include "platform/status.h"

// One way of setting the wallpaper (a desktop's own settings, the X root window, ...): one
// picture for every monitor, as apply_wallpapers takes them.
struct WallpaperBackend {
    std::string name;
    std::function<Status(std::span<const std::string> image_paths)> apply;
};

// Tries `backends` in order until one sets the wallpaper. A failure that another backend follows
// writes the console line "<name> failed: <error>. Using fallback."; when the last one fails too
// the result carries its name and error (the caller reports it, so no line is written for it).
Status apply_with_fallbacks(std::span<const WallpaperBackend> backends,
                            std::span<const std::string> image_paths);
