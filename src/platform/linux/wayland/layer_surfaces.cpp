/*
 * Keeps a background surface with its picture on each output of the Wayland compositor. connect()
 * binds the globals, after which the listeners mostly record what the compositor says as flags and
 * sizes in Output and Surface objects. show() takes a new set of pictures and follow_outputs()
 * serves outputs that are new or resized; both hand the work to show_on(), which makes fresh
 * surfaces, paints them and swaps them for the old ones. Waiting on the socket goes through
 * prepare_read(), a poll of fd() and read_and_dispatch(), in that order.
 */
#include "platform/linux/wayland/layer_surfaces.h"

#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "imaging/image_scaler.h"
// The layer shell names an argument "namespace", which C++ takes as its keyword.
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
#include "xdg-output-unstable-v1-client-protocol.h"

// One background surface with its role, buffer and pending frame callback, all owned here.
// Listeners hold its raw address, so it lives on the heap and only its unique_ptr is moved. The
// destructor drops the layer role before the wl_surface, as the protocol asks, and the buffer
// after the surface that shows it.
struct LayerWallpaper::Surface {
    Output* output = nullptr;
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    // Null until painted; show_on takes a null buffer as the sign that this surface was skipped.
    wl_buffer* buffer = nullptr;
    // Set from the commit of the picture until the compositor reports the frame.
    wl_callback* frame = nullptr;
    // From the latest configure event. The size is in surface units, which show_on multiplies by
    // the output's scale to get pixels.
    std::uint32_t serial = 0, width = 0, height = 0;
    bool configured = false, attached = false, closed = false;

    ~Surface() {
        if (frame) wl_callback_destroy(frame);
        if (layer) zwlr_layer_surface_v1_destroy(layer);
        if (surface) wl_surface_destroy(surface);
        if (buffer) wl_buffer_destroy(buffer);
    }
};

struct LayerWallpaper::Output {
    std::uint32_t id = 0;
    wl_output* output = nullptr;
    zxdg_output_v1* xdg_output = nullptr;
    std::string name;
    int scale = 1;
    bool done = false;           // its first description is complete
    bool wants_picture = false;  // new, or its surface changed size
    bool removed = false;        // the compositor took it away
    std::unique_ptr<Surface> shown;

    ~Output() {
        // Members are destroyed only after this body, so the surface has to be dropped by hand
        // before the output it was made for is released.
        shown.reset();
        if (xdg_output) zxdg_output_v1_destroy(xdg_output);
        if (output) {
            // Only newer versions have a release request that tells the compositor; for older ones
            // just the local object is destroyed.
            if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
                wl_output_release(output);
            else
                wl_output_destroy(output);
        }
    }
};

namespace {

using Output = LayerWallpaper::Output;
using Surface = LayerWallpaper::Surface;

// The listeners' callbacks; `data` is the object that the listener was added for.

void output_geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                     const char*, int32_t) {}
// Handlers that do nothing are still needed: libwayland aborts when an event meets a null entry in
// the listener.
void output_mode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void output_done(void* data, wl_output*) {
    auto* output = static_cast<Output*>(data);
    // Only the first done event asks for a picture; later ones repeat whenever some property
    // changes.
    if (!output->done) output->wants_picture = true;
    output->done = true;
}
void output_scale(void* data, wl_output*, int32_t factor) {
    // At least 1, because the buffer's size is multiplied by it.
    static_cast<Output*>(data)->scale = std::max(1, factor);
}
void output_name(void* data, wl_output*, const char* name) {
    static_cast<Output*>(data)->name = name;
}
void output_description(void*, wl_output*, const char*) {}
const wl_output_listener output_listener = {output_geometry, output_mode, output_done,
                                            output_scale,    output_name, output_description};

void xdg_position(void*, zxdg_output_v1*, int32_t, int32_t) {}
void xdg_size(void*, zxdg_output_v1*, int32_t, int32_t) {}
void xdg_done(void*, zxdg_output_v1*) {}
void xdg_name(void* data, zxdg_output_v1*, const char* name) {
    auto* output = static_cast<Output*>(data);
    // A name that wl_output already gave is kept.
    if (output->name.empty()) output->name = name;
}
void xdg_description(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener xdg_output_listener = {xdg_position, xdg_size, xdg_done, xdg_name,
                                                     xdg_description};

// Before the first picture this only stores the values, and show_on acknowledges the stored serial
// when it attaches the buffer. Once a picture is attached, the event is acknowledged at once and a
// new size marks the output for follow_outputs to repaint.
void surface_configure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width,
                       uint32_t height) {
    auto* surface = static_cast<Surface*>(data);
    // Compared before the stored size is overwritten. The first configure is no resize, as there
    // was no size before it.
    bool resized = surface->configured && (width != surface->width || height != surface->height);
    surface->serial = serial;
    surface->width = width;
    surface->height = height;
    surface->configured = true;
    if (surface->attached) {
        // A surface on screen keeps its picture until a new one at the new size replaces it.
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        wl_surface_commit(surface->surface);
        if (resized) surface->output->wants_picture = true;
    }
}
void surface_closed(void* data, zwlr_layer_surface_v1*) {
    // Only noted here, since show_on may be working with this surface while events are dispatched;
    // follow_outputs drops a closed surface later.
    static_cast<Surface*>(data)->closed = true;
}
const zwlr_layer_surface_v1_listener layer_surface_listener = {surface_configure, surface_closed};

void frame_done(void* data, wl_callback* callback, uint32_t) {
    auto* surface = static_cast<Surface*>(data);
    wl_callback_destroy(callback);
    // Cleared so that the destructor does not destroy the callback a second time, and so that the
    // wait in show_on ends.
    surface->frame = nullptr;
}
const wl_callback_listener frame_listener = {frame_done};

void registry_global(void* data, wl_registry*, uint32_t id, const char* interface,
                     uint32_t version) {
    static_cast<LayerWallpaper*>(data)->add_global(id, interface, version);
}
void registry_global_remove(void* data, wl_registry*, uint32_t id) {
    static_cast<LayerWallpaper*>(data)->remove_global(id);
}
const wl_registry_listener registry_listener = {registry_global, registry_global_remove};

// `picture` filled into a wl_shm buffer of `width` x `height` pixels, cropped at the centre, as
// the X11 root painter fills a monitor. The buffer's memory is the compositor's to keep (our
// mapping is undone).
Status paint_buffer(wl_shm* shm, const LayerPicture& picture, int width, int height,
                    wl_buffer*& buffer) {
    Size size{width, height};
    Image canvas;
    {
        // The passed pixels themselves, shared rather than copied: composing only reads them.
        Image view;
        view.width = picture.width;
        view.height = picture.height;
        view.pixels = PixelBuffer::adopt(picture.pixels,
                                         static_cast<std::size_t>(picture.width) * picture.height,
                                         picture.mapping);
        // A single rectangle over the whole canvas: each output has its own buffer, so there is
        // just one monitor to fill.
        Rect whole{0, 0, width, height};
        canvas = compose_wallpaper(std::move(view), size, std::span(&whole, 1));
    }
    // For 1920 x 1080 the stride is 7680 bytes and the buffer 8294400. The casts make the products
    // size_t before multiplying.
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    int fd = ::memfd_create("zorv-wallpaper", MFD_CLOEXEC);
    if (fd < 0) return {std::string("cannot make shared memory: ") + std::strerror(errno)};
    // A new memfd is empty, and writing to mapped pages past its end would raise SIGBUS.
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        ::close(fd);
        return {std::string("cannot make shared memory: ") + std::strerror(errno)};
    }
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        ::close(fd);
        return {std::string("cannot map shared memory: ") + std::strerror(errno)};
    }
    // wl_shm's XRGB8888 is a little-endian word: our pixels' layout on such machines.
    auto* words = static_cast<std::uint32_t*>(mapped);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(words, canvas.pixels.data(), bytes);
    } else {
        for (std::size_t i = 0; i < canvas.pixels.size(); ++i)
            words[i] = __builtin_bswap32(canvas.pixels.data()[i]);
    }
    // The pixels now live in the shared memory, so the canvas is freed before the buffer is handed
    // over.
    canvas = Image{};
    ::munmap(mapped, bytes);
    // libwayland duplicates the descriptor when it queues the request, so ours can be closed
    // below.
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(bytes));
    buffer = wl_shm_pool_create_buffer(pool, 0, width, height, static_cast<int32_t>(stride),
                                       WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive on the compositor's side, so the pool object is not
    // needed any longer.
    wl_shm_pool_destroy(pool);
    ::close(fd);
    return {};
}

}  // namespace

LayerWallpaper::LayerWallpaper() = default;

// Everything bound through the display has to go before the disconnect, and the outputs with their
// surfaces go first. The null checks cover a connect() that stopped partway.
LayerWallpaper::~LayerWallpaper() {
    outputs_.clear();
    if (layer_shell_) zwlr_layer_shell_v1_destroy(layer_shell_);
    if (xdg_output_manager_) zxdg_output_manager_v1_destroy(xdg_output_manager_);
    if (shm_) wl_shm_destroy(shm_);
    if (compositor_) wl_compositor_destroy(compositor_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
}

Status LayerWallpaper::connect() {
    display_ = wl_display_connect(nullptr);
    if (!display_)
        return {std::string("cannot connect to the Wayland compositor: ") + std::strerror(errno)};
    registry_ = wl_display_get_registry(display_);
    // add_global runs inside the first roundtrip and sends the binds there, so the events of the
    // bound objects arrive only with the second. On an error, what was bound so far is left to the
    // destructor.
    wl_registry_add_listener(registry_, &registry_listener, this);
    // The globals, then the outputs' descriptions.
    if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0)
        return {"the Wayland compositor ended the connection"};
    if (!layer_shell_)
        return {"the Wayland compositor offers no layer shell (zwlr_layer_shell_v1)"};
    if (!compositor_ || !shm_) return {"the Wayland compositor offers no wl_compositor or wl_shm"};
    return {};
}

int LayerWallpaper::fd() const {
    return wl_display_get_fd(display_);
}

bool LayerWallpaper::connected() const {
    // A display error is fatal and stays set, so once this is false it remains false.
    return wl_display_get_error(display_) == 0;
}

void LayerWallpaper::add_global(std::uint32_t id, const char* interface, std::uint32_t version) {
    auto bind = [&](const wl_interface* type, std::uint32_t highest) {
        // Binding above the offered version is a protocol error, and binding above `highest` could
        // bring events the listeners have no entry for. A compositor offering wl_compositor 6 is
        // bound at 4, one offering 3 at 3.
        return wl_registry_bind(registry_, id, type, std::min(version, highest));
    };
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !compositor_) {
        compositor_ = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !shm_) {
        shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !layer_shell_) {
        layer_shell_ = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 4));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 &&
               !xdg_output_manager_) {
        xdg_output_manager_ =
            static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3));
        // The manager may be announced after some outputs; those were passed over by watch_output
        // and are caught up on here.
        for (auto& output : outputs_) watch_output(*output);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        // On the heap, because the listener keeps its address while outputs_ grows and moves its
        // elements.
        auto output = std::make_unique<Output>();
        output->id = id;
        output->output = static_cast<wl_output*>(bind(&wl_output_interface, 4));
        wl_output_add_listener(output->output, &output_listener, output.get());
        // Version 1 sends no done event: what it says comes in the same burst.
        if (wl_output_get_version(output->output) < WL_OUTPUT_DONE_SINCE_VERSION) {
            output->done = true;
            output->wants_picture = true;
        }
        watch_output(*output);
        outputs_.push_back(std::move(output));
    }
}

// May be called more than once for an output: it does nothing until the manager is known, and
// nothing again once the xdg_output exists.
void LayerWallpaper::watch_output(Output& output) {
    // The name comes from wl_output itself from version 4 on; before that, from xdg-output.
    if (!xdg_output_manager_ || output.xdg_output ||
        wl_output_get_version(output.output) >= WL_OUTPUT_NAME_SINCE_VERSION)
        return;
    output.xdg_output = zxdg_output_manager_v1_get_xdg_output(xdg_output_manager_, output.output);
    zxdg_output_v1_add_listener(output.xdg_output, &xdg_output_listener, &output);
}

void LayerWallpaper::remove_global(std::uint32_t id) {
    // Taken away only between changes (follow_outputs): a change under way may hold it.
    for (auto& output : outputs_)
        if (output->id == id) {
            // show_on keeps raw Output pointers across roundtrips that can call this, so erasing
            // here would leave them dangling. The id of any other kind of global matches no
            // output.
            output->removed = true;
            output->wants_picture = false;
        }
}

// Gets ready to poll fd(). True means that a read is announced, and read_and_dispatch must follow
// to finish or cancel it; after false nothing is left announced.
bool LayerWallpaper::prepare_read() {
    // The announcement is refused while events are still queued, so these are dispatched first;
    // otherwise poll could sleep although there is work to do.
    while (wl_display_prepare_read(display_) != 0)
        if (wl_display_dispatch_pending(display_) < 0) return false;
    // Requests have to leave before the poll, or we might wait for the answer to one never sent.
    // EAGAIN only means that the socket is full, and the rest stays queued.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return false;
    }
    return true;
}

bool LayerWallpaper::read_and_dispatch(bool readable) {
    if (readable) {
        // Reading ends the announcement even when it fails, so no cancel is needed on that path.
        if (wl_display_read_events(display_) < 0) return false;
    } else {
        wl_display_cancel_read(display_);
    }
    return wl_display_dispatch_pending(display_) >= 0;
}

Status LayerWallpaper::show(std::vector<LayerAssignment> assignments,
                            std::vector<LayerPicture> pictures) {
    // pictures_[i] belongs to assignments_[i]; show_on uses one index for both.
    if (pictures.size() != assignments.size())
        return {"the request's pictures do not match its outputs"};
    std::vector<Output*> shown_on;
    // An output still being described is left out; its first done event marks it, and
    // follow_outputs then gives it its picture.
    for (auto& output : outputs_)
        if (output->done && !output->removed) shown_on.push_back(output.get());
    if (shown_on.empty()) return {"the Wayland compositor has no output to show the wallpaper on"};
    // Swapped in first because show_on reads the members. On failure the old set returns, so that
    // outputs appearing later get the pictures that were shown before.
    std::vector<LayerAssignment> previous = std::exchange(assignments_, std::move(assignments));
    std::vector<LayerPicture> previous_pictures = std::exchange(pictures_, std::move(pictures));
    Status shown = show_on(shown_on);
    if (!shown.ok()) {
        assignments_ = std::move(previous);
        pictures_ = std::move(previous_pictures);
    }
    return shown;
}

void LayerWallpaper::clear() {
    assignments_.clear();
    pictures_.clear();
    for (auto& output : outputs_) output->shown.reset();
    // Waits until the compositor has handled the removals, so the pictures are gone when this
    // returns. The outputs stay bound, and with no assignments follow_outputs paints nothing.
    wl_display_roundtrip(display_);
}

// To be called between changes, after events were dispatched. A picture that cannot be shown is
// only reported on stderr, and its output keeps wants_picture, so the next call tries again; the
// result tells only whether the connection still stands.
bool LayerWallpaper::follow_outputs() {
    // Done first, while nobody holds pointers to the outputs, so that none of those collected
    // below is about to be destroyed.
    std::erase_if(outputs_, [](const std::unique_ptr<Output>& output) { return output->removed; });
    std::vector<Output*> wanting;
    for (auto& output : outputs_) {
        if (output->shown && output->shown->closed) output->shown.reset();
        if (output->done && output->wants_picture && !assignments_.empty())
            wanting.push_back(output.get());
    }
    if (!wanting.empty())
        if (Status shown = show_on(wanting); !shown.ok())
            std::fprintf(stderr, "zorv-wallpaper-layer: %s\n", shown.error.c_str());
    return connected();
}

// Works in phases over all the given outputs: create the surfaces, wait for their sizes, paint
// every buffer, commit them, wait for the first frames, then swap. Shared by show() and
// follow_outputs().
Status LayerWallpaper::show_on(std::span<Output* const> outputs) {
    // Holds the new surface until the swap; an early return destroys it and leaves the output's
    // `shown` untouched.
    struct Pending {
        Output* output;
        std::unique_ptr<Surface> surface;
        std::size_t picture;
    };
    std::vector<Pending> pending;
    for (Output* output : outputs) {
        const LayerAssignment* assignment = picture_for_output(assignments_, output->name);
        if (!assignment) continue;
        // The assignment points into assignments_, so the distance is its index: the third one
        // gives 2, and pictures_[2] is its picture.
        auto picture = static_cast<std::size_t>(assignment - assignments_.data());
        auto surface = std::make_unique<Surface>();
        surface->output = output;
        surface->surface = wl_compositor_create_surface(compositor_);
        surface->layer = zwlr_layer_shell_v1_get_layer_surface(
            layer_shell_, surface->surface, output->output, ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND,
            "wallpaper");
        zwlr_layer_surface_v1_add_listener(surface->layer, &layer_surface_listener, surface.get());
        // A size of 0 leaves the choice to the compositor, which the protocol allows only with
        // opposite edges anchored, as set next.
        zwlr_layer_surface_v1_set_size(surface->layer, 0, 0);
        zwlr_layer_surface_v1_set_anchor(surface->layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                             ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                             ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                             ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
        // -1 stretches the surface beneath panels and bars instead of shrinking it to the space
        // they leave.
        zwlr_layer_surface_v1_set_exclusive_zone(surface->layer, -1);
        zwlr_layer_surface_v1_set_keyboard_interactivity(
            surface->layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
        // A commit without a buffer asks for the first configure event; nothing shows yet.
        wl_surface_commit(surface->surface);
        pending.push_back({output, std::move(surface), picture});
    }
    if (pending.empty()) return {};
    auto waiting = [&] {
        return std::any_of(pending.begin(), pending.end(), [](const Pending& entry) {
            return !entry.surface->configured && !entry.surface->closed;
        });
    };
    // Usually one roundtrip brings the configure events; two more are allowed for a slower answer.
    // A closed surface is not waited for, and one still without a size is refused below.
    for (int round = 0; round < 3 && waiting(); ++round)
        if (wl_display_roundtrip(display_) < 0)
            return {"the Wayland compositor ended the connection"};

    // Every picture is made before any is shown: a picture that fails changes nothing.
    for (Pending& entry : pending) {
        Surface& surface = *entry.surface;
        // Left without a buffer, which keeps it out of the commits and the swap, while the other
        // outputs go on.
        if (entry.output->removed || surface.closed) continue;
        if (!surface.configured || surface.width == 0 || surface.height == 0)
            return {"the Wayland compositor gave the background of output " + entry.output->name +
                    " no size"};
        // A surface of 1280 x 720 at scale 2 gets a buffer of 2560 x 1440 pixels.
        int scale = entry.output->scale;
        if (Status painted = paint_buffer(shm_, pictures_[entry.picture],
                                          static_cast<int>(surface.width) * scale,
                                          static_cast<int>(surface.height) * scale, surface.buffer);
            !painted.ok()) {
            malloc_trim(0);
            return painted;
        }
    }
    // Composing frees large blocks; this hands them back to the system instead of keeping them in
    // a process that stays resident.
    malloc_trim(0);
    for (Pending& entry : pending) {
        Surface& surface = *entry.surface;
        if (!surface.buffer) continue;
        // The protocol wants the configure acknowledged before a buffer is attached. No events
        // were dispatched since painting, so this serial still belongs to the painted size.
        zwlr_layer_surface_v1_ack_configure(surface.layer, surface.serial);
        if (wl_surface_get_version(surface.surface) >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION)
            wl_surface_set_buffer_scale(surface.surface, entry.output->scale);
        wl_surface_attach(surface.surface, surface.buffer, 0, 0);
        // Either request covers the whole surface, whatever its size; the older one counts in
        // surface units rather than buffer pixels.
        if (wl_surface_get_version(surface.surface) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
            wl_surface_damage_buffer(surface.surface, 0, 0, INT32_MAX, INT32_MAX);
        else
            wl_surface_damage(surface.surface, 0, 0, INT32_MAX, INT32_MAX);
        // Has to precede the commit, since a frame callback belongs to the next commit.
        surface.frame = wl_surface_frame(surface.surface);
        wl_callback_add_listener(surface.frame, &frame_listener, &surface);
        surface.attached = true;
        wl_surface_commit(surface.surface);
    }
    // The old surfaces stay until the new ones are drawn: no black between two pictures. An
    // output that is off draws nothing; a second is long enough to wait for it.
    auto drawing = [&] {
        return std::any_of(pending.begin(), pending.end(),
                           [](const Pending& entry) { return entry.surface->frame != nullptr; });
    };
    // One deadline for all outputs together, not a second for each.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (drawing()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Less than a millisecond counts as 0 and ends the wait. A negative timeout must not reach
        // poll, which would then wait without limit.
        if (left.count() <= 0) break;
        if (!prepare_read()) return {"the Wayland compositor ended the connection"};
        pollfd ready{fd(), POLLIN, 0};
        bool readable =
            ::poll(&ready, 1, static_cast<int>(left.count())) > 0 && (ready.revents & POLLIN);
        // A timeout or an interrupted poll comes here as not readable, which cancels the announced
        // read before the loop checks the time again.
        if (!read_and_dispatch(readable)) return {"the Wayland compositor ended the connection"};
    }
    for (Pending& entry : pending) {
        // After a timeout the callback may still be pending; the surface is kept all the same, and
        // frame_done or the destructor clears the callback later.
        if (!entry.surface->attached) continue;
        entry.output->shown = std::move(entry.surface);  // the old surface goes now
        entry.output->wants_picture = false;
    }
    // Sends the removal of the old surfaces and waits until the compositor has handled it, so
    // success is reported only after the swap.
    if (wl_display_roundtrip(display_) < 0) return {"the Wayland compositor ended the connection"};
    return {};
}
