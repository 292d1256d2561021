/*
 * Walks a list of wallpaper methods in order and stops at the first success, so later ones serve
 * as fallbacks.
 */
#include "platform/linux/desktops/backend_chain.h"

#include "platform/console.h"

Status apply_with_fallbacks(std::span<const WallpaperBackend> backends,
                            std::span<const std::string> image_paths) {
    if (backends.empty()) return {"no way to set the wallpaper on this system"};
    // Needs no end condition: the list is not empty, and its last entry returns either way.
    for (std::size_t i = 0;; ++i) {
        const WallpaperBackend& backend = backends[i];
        Status status = backend.apply(image_paths);
        if (status.ok()) return status;
        if (i + 1 == backends.size()) return {backend.name + " failed: " + status.error};
        console_line(backend.name + " failed: " + status.error + ". Using fallback.");
    }
}
