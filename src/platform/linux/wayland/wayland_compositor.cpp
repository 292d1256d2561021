/*
 * Opens a short-lived connection to the Wayland compositor, collects what it announces and turns
 * that into a CompositorOffer. Two round trips do the work: in the first, registry_global binds
 * the outputs and the xdg-output manager; in the second, those outputs report their names, places
 * and sizes. The listeners run inside the round trips on the calling thread and write, through
 * their data pointers, into a Registry on ask_compositor's stack and the Output objects it owns.
 * The proxies must be destroyed before the display is disconnected.
 */
#include "platform/linux/wayland/wayland_compositor.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace {

struct Output {
    wl_output* output = nullptr;
    zxdg_output_v1* xdg_output = nullptr;
    DisplayMonitor monitor;
    int mode_width = 0, mode_height = 0;
    // Set once xdg-output has sent a size; until then the current mode's size stands in for it.
    bool logical_size = false;

    // The release request exists only in newer versions of wl_output; an output bound at an older
    // one can only be dropped on the client's side.
    ~Output() {
        if (xdg_output) zxdg_output_v1_destroy(xdg_output);
        if (output) {
            if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
                wl_output_release(output);
            else
                wl_output_destroy(output);
        }
    }
};

struct Registry {
    bool layer_shell = false;
    zxdg_output_manager_v1* xdg_output_manager = nullptr;
    // Held by pointer because each Output's address is its listeners' data: it must not move when
    // the vector grows.
    std::vector<std::unique_ptr<Output>> outputs;
};

void output_geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                     const char*, int32_t) {}
void output_mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    auto* output = static_cast<Output*>(data);
    // A compositor may announce other modes too; only the current one gives the output's size.
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        output->mode_width = width;
        output->mode_height = height;
    }
}
// Nothing reads the values before the round trips end, so the end of a batch needs no handling.
void output_done(void*, wl_output*) {}
void output_scale(void*, wl_output*, int32_t) {}
void output_name(void* data, wl_output*, const char* name) {
    static_cast<Output*>(data)->monitor.name = name;
}
void output_description(void*, wl_output*, const char*) {}
// libwayland aborts on an event whose handler is null, so the events that are ignored still need
// their empty functions.
const wl_output_listener output_listener = {output_geometry, output_mode, output_done,
                                            output_scale,    output_name, output_description};

void xdg_position(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    auto* output = static_cast<Output*>(data);
    output->monitor.x = x;
    output->monitor.y = y;
}
// This is the size in the layout, after scaling: a 3840x2160 mode at scale 2 arrives as 1920x1080.
void xdg_size(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
    auto* output = static_cast<Output*>(data);
    output->monitor.width = width;
    output->monitor.height = height;
    output->logical_size = true;
}
void xdg_done(void*, zxdg_output_v1*) {}
void xdg_name(void* data, zxdg_output_v1*, const char* name) {
    // wl_output's own name (version 4) is the same; either may come first.
    auto* output = static_cast<Output*>(data);
    if (output->monitor.name.empty()) output->monitor.name = name;
}
void xdg_description(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener xdg_output_listener = {xdg_position, xdg_size, xdg_done, xdg_name,
                                                     xdg_description};

void registry_global(void* data, wl_registry* registry, uint32_t id, const char* interface,
                     uint32_t version) {
    auto* found = static_cast<Registry*>(data);
    // Only its presence matters here, so it is not bound.
    if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) {
        found->layer_shell = true;
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 &&
               !found->xdg_output_manager) {
        // Version 2 names the outputs.
        found->xdg_output_manager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, id, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        // The version is capped by what the compositor offers and by the events output_listener
        // handles: an offer of 3 binds 3, and the name must then come from xdg-output; an offer of
        // 5 binds 4.
        auto output = std::make_unique<Output>();
        output->output = static_cast<wl_output*>(
            wl_registry_bind(registry, id, &wl_output_interface, std::min(version, 4u)));
        wl_output_add_listener(output->output, &output_listener, output.get());
        found->outputs.push_back(std::move(output));
    }
}
void registry_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registry_listener = {registry_global, registry_global_remove};

std::string display_name() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name && name[0] ? name : "wayland-0";
}

}  // namespace

CompositorOffer ask_compositor() {
    CompositorOffer offer;
    std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> display(
        wl_display_connect(nullptr), &wl_display_disconnect);
    if (!display) {
        offer.error = "cannot connect to the Wayland compositor at " + display_name() + ": " +
                      std::strerror(errno);
        return offer;
    }
    Registry found;
    {
        std::unique_ptr<wl_registry, decltype(&wl_registry_destroy)> registry(
            wl_display_get_registry(display.get()), &wl_registry_destroy);
        wl_registry_add_listener(registry.get(), &registry_listener, &found);
        // The globals, then the outputs' own events.
        if (wl_display_roundtrip(display.get()) >= 0) {
            if (found.xdg_output_manager)
                for (auto& output : found.outputs) {
                    output->xdg_output = zxdg_output_manager_v1_get_xdg_output(
                        found.xdg_output_manager, output->output);
                    zxdg_output_v1_add_listener(output->xdg_output, &xdg_output_listener,
                                                output.get());
                }
            // Needed even without an xdg-output manager: the outputs were bound while the first
            // round trip was being handled, so their modes and names arrive in this one.
            wl_display_roundtrip(display.get());
        }
        // Catches a failure of either round trip; the outputs may be half filled by then, so none
        // are reported.
        if (int error = wl_display_get_error(display.get())) {
            offer.error = "the Wayland compositor at " + display_name() +
                          " ended the connection: " + std::strerror(error);
            found.outputs.clear();
        }
        offer.layer_shell = found.layer_shell;
        for (auto& output : found.outputs) {
            DisplayMonitor monitor = output->monitor;
            if (!output->logical_size) {
                monitor.width = output->mode_width;
                monitor.height = output->mode_height;
            }
            if (monitor.width > 0 && monitor.height > 0)
                offer.outputs.push_back(std::move(monitor));
        }
        // Destroying these proxies uses the connection, so it happens while the display is still
        // open.
        found.outputs.clear();
        if (found.xdg_output_manager) zxdg_output_manager_v1_destroy(found.xdg_output_manager);
    }
    return offer;
}
