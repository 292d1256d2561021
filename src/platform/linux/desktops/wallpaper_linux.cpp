#include "platform/wallpaper.h"

#include <malloc.h>

#include <algorithm>
#include <vector>

#include "platform/linux/desktops/backend_chain.h"
#include "platform/linux/desktops/desktop_backends.h"
#include "platform/linux/desktops/desktop_detection.h"
#include "platform/linux/desktops/fresh_copy.h"
#include "platform/linux/desktops/spanned_image.h"
#include "platform/linux/wayland/layer_client.h"
#include "platform/linux/wayland/wayland_compositor.h"
#include "platform/linux/x11/x11_monitors.h"
#include "platform/linux/x11/x11_root_painter.h"

namespace {

using SpanSetter = Status (*)(const std::string& image_path, PictureSpan span);
using MonitorSetter = Status (*)(std::span<const std::string> image_paths,
                                 std::span<const DisplayMonitor> monitors);

// A desktop that takes one picture for all monitors: a fresh copy of the picture for one, else
// a fresh whole-desktop picture made of them all (see fresh_copy.h and spanned_image.h).
WallpaperBackend spanning_backend(DesktopBackend backend, SpanSetter set,
                                  const std::vector<DisplayMonitor>& monitors) {
    return {std::string(backend_name(backend)),
            [set, monitors](std::span<const std::string> image_paths) {
                if (image_paths.size() == 1)
                    return with_fresh_copy(image_paths[0], [set](const std::string& copy) {
                        return set(copy, PictureSpan::each_monitor);
                    });
                return with_spanned_image(image_paths, monitors, [set](const std::string& copy) {
                    return set(copy, PictureSpan::whole_desktop);
                });
            }};
}

// A desktop that takes a picture for each monitor: a fresh copy of every picture.
WallpaperBackend per_monitor_backend(DesktopBackend backend, MonitorSetter set,
                                     const std::vector<DisplayMonitor>& monitors) {
    return {std::string(backend_name(backend)),
            [set, monitors](std::span<const std::string> image_paths) {
                return with_fresh_copies(image_paths,
                                         [set, &monitors](std::span<const std::string> copies) {
                                             return set(copies, monitors);
                                         });
            }};
}

// `monitors` is what list_monitors() found for several pictures, and empty for one.
WallpaperBackend make_backend(DesktopBackend backend, const std::vector<DisplayMonitor>& monitors) {
    switch (backend) {
        case DesktopBackend::gnome:
            return spanning_backend(backend, set_gnome_background, monitors);
        case DesktopBackend::cinnamon:
            return spanning_backend(backend, set_cinnamon_background, monitors);
        case DesktopBackend::mate:
            return spanning_backend(backend, set_mate_background, monitors);
        case DesktopBackend::kde:
            return per_monitor_backend(backend, set_plasma_wallpapers, monitors);
        case DesktopBackend::xfce:
            return per_monitor_backend(backend, set_xfce_backdrops, monitors);
        case DesktopBackend::sway:
            return per_monitor_backend(backend, set_sway_backgrounds, monitors);
        case DesktopBackend::lxqt:
            return spanning_backend(backend, set_lxqt_wallpaper, monitors);
        case DesktopBackend::layer_shell:
            return {std::string(backend_name(backend)),
                    [monitors](std::span<const std::string> image_paths) {
                        return show_on_background_layer(image_paths, monitors);
                    }};
        case DesktopBackend::x11_root:
            break;
    }
    // The root window painter reads the files once, so the same name is never a problem there.
    return {std::string(backend_name(DesktopBackend::x11_root)), paint_root_window};
}

// What the compositor of a Wayland session offers; asked once per call, only in such a session.
struct Compositor {
    bool asked = false;
    CompositorOffer offer;
};

std::vector<DisplayMonitor> monitors_of(const DesktopEnvironment& environment,
                                        Compositor& compositor) {
    // sway's own listing names its outputs as its commands take them.
    if (choose_backends(environment).front() == DesktopBackend::sway)
        if (std::vector<DisplayMonitor> outputs = sway_outputs(); !outputs.empty()) return outputs;
    // In a Wayland session any X server is Xwayland, which knows the outputs only roughly.
    if (is_wayland_session(environment)) {
        if (!compositor.asked) compositor = {true, ask_compositor()};
        return compositor.offer.outputs;
    }
    return list_x11_monitors();
}

}  // namespace

Status apply_wallpaper(const std::string& image_path) {
    return apply_wallpapers(std::span(&image_path, 1));
}

std::vector<DisplayMonitor> list_monitors() {
    Compositor compositor;
    return monitors_of(read_desktop_environment(), compositor);
}

Status apply_wallpapers(std::span<const std::string> image_paths) {
    if (image_paths.empty()) return {"no picture to set"};
    // Asked on every call: the environment is the session's, and cheap to read. Everything is
    // built per call, so overlapping calls from several threads share nothing.
    DesktopEnvironment environment = read_desktop_environment();
    const bool wayland = is_wayland_session(environment);
    Compositor compositor;
    // The background layer is tried only where the compositor offers it: elsewhere a change
    // through it would show nothing.
    if (wayland) compositor = {true, ask_compositor()};
    // One picture needs no monitors; with more, the pictures beyond the monitors are left out,
    // and when only one is left (or no monitor is found) it is the one-picture case throughout.
    std::vector<DisplayMonitor> monitors;
    std::span<const std::string> shown = image_paths.first(1);
    if (image_paths.size() > 1) {
        monitors = monitors_of(environment, compositor);
        shown = image_paths.first(std::clamp<std::size_t>(monitors.size(), 1, image_paths.size()));
        if (shown.size() == 1) monitors.clear();
    }
    std::vector<WallpaperBackend> backends;
    for (DesktopBackend backend : choose_backends(environment)) {
        if (backend == DesktopBackend::layer_shell && !compositor.offer.layer_shell) continue;
        backends.push_back(make_backend(backend, monitors));
        // Once the desktop shows the picture itself, a background surface of ours that an
        // earlier change left (when the desktop's step failed) must not cover it.
        if (wayland && compositor.offer.layer_shell && backend != DesktopBackend::layer_shell)
            backends.back().apply = [apply = std::move(backends.back().apply)](
                                        std::span<const std::string> image_paths) {
                Status applied = apply(image_paths);
                if (applied.ok()) retire_background_layer();
                return applied;
            };
    }
    Status applied;
    if (!backends.empty()) applied = apply_with_fallbacks(backends, shown);
    if (wayland && (backends.empty() || !applied.ok())) {
        std::string no_layer_shell;
        if (!compositor.offer.layer_shell)
            no_layer_shell = compositor.offer.error.empty()
                                 ? "the compositor offers no background layer (wlr-layer-shell)"
                                 : compositor.offer.error;
        applied = {wayland_failure(applied.error, environment, no_layer_shell)};
    }
    // A change is over in a moment and the next one may be hours away, but the big blocks that
    // the image libraries and GLib freed stay with malloc: in this thread's arena, and after
    // one of them was freed glibc raises its mmap threshold so that the next ones come from the
    // arena too. Hand the free pages back now rather than keep them until then.
    malloc_trim(0);
    return applied;
}
