#include "platform/wallpaper.h"

#include <malloc.h>

#include <cstdlib>
#include <vector>

#include "platform/linux/backend_chain.h"
#include "platform/linux/desktop_backends.h"
#include "platform/linux/desktop_detection.h"
#include "platform/linux/fresh_copy.h"
#include "platform/linux/x11_root_painter.h"

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

DesktopEnvironment read_desktop_environment() {
    return {variable("XDG_CURRENT_DESKTOP"),     variable("DESKTOP_SESSION"),
            variable("KDE_FULL_SESSION"),        variable("GNOME_DESKTOP_SESSION_ID"),
            variable("MATE_DESKTOP_SESSION_ID"), variable("SWAYSOCK")};
}

// A desktop's own mechanism, handed a fresh copy of the picture each time (see fresh_copy.h).
WallpaperBackend desktop_backend(DesktopBackend backend, Status (*set)(const std::string&)) {
    return {std::string(backend_name(backend)),
            [set](const std::string& image_path) { return with_fresh_copy(image_path, set); }};
}

WallpaperBackend make_backend(DesktopBackend backend) {
    switch (backend) {
        case DesktopBackend::gnome:
            return desktop_backend(backend, set_gnome_background);
        case DesktopBackend::cinnamon:
            return desktop_backend(backend, set_cinnamon_background);
        case DesktopBackend::mate:
            return desktop_backend(backend, set_mate_background);
        case DesktopBackend::kde:
            return desktop_backend(backend, set_plasma_wallpaper);
        case DesktopBackend::xfce:
            return desktop_backend(backend, set_xfce_backdrop);
        case DesktopBackend::sway:
            return desktop_backend(backend, set_sway_background);
        case DesktopBackend::lxqt:
            return desktop_backend(backend, set_lxqt_wallpaper);
        case DesktopBackend::x11_root:
            break;
    }
    // The root window painter reads the file once, so the same name is never a problem there.
    return {std::string(backend_name(DesktopBackend::x11_root)), paint_root_window};
}

}  // namespace

Status apply_wallpaper(const std::string& image_path) {
    // Asked on every call: the environment is the session's, and cheap to read. Everything is
    // built per call, so overlapping calls from several threads share nothing.
    std::vector<WallpaperBackend> backends;
    for (DesktopBackend backend : choose_backends(read_desktop_environment()))
        backends.push_back(make_backend(backend));
    Status applied = apply_with_fallbacks(backends, image_path);
    // A change is over in a moment and the next one may be hours away, but the big blocks that
    // the image libraries and GLib freed stay with malloc: in this thread's arena, and after
    // one of them was freed glibc raises its mmap threshold so that the next ones come from the
    // arena too. Hand the free pages back now rather than keep them until then.
    malloc_trim(0);
    return applied;
}
