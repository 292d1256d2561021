#include "platform/wallpaper.h"

#include "platform/linux/backend_chain.h"
#include "platform/linux/x11_root_painter.h"

Status apply_wallpaper(const std::string& image_path) {
    // Desktop-specific mechanisms go before the root window painter, which every X session
    // shows unless a desktop draws its own background over it.
    static const WallpaperBackend backends[] = {
        {"X11 root window", paint_root_window},
    };
    return apply_with_fallbacks(backends, image_path);
}
