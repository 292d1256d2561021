#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/wayland/layer_request.h"
#include "platform/status.h"

struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

// The pixels of an assignment's picture as the program passed them: x8r8g8b8 words without
// padding, in a mapping that `mapping` keeps (read-only: nothing here writes into a picture).
struct LayerPicture {
    std::shared_ptr<void> mapping;
    std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
};

// The Wayland side of zorv-wallpaper-layer: a connection to the compositor, its outputs as they
// come and go, and on each output one background-layer surface that shows its picture.
class LayerWallpaper {
public:
    // A surface on the background layer with the buffer it shows.
    struct Surface;
    struct Output;

    LayerWallpaper();
    ~LayerWallpaper();
    LayerWallpaper(const LayerWallpaper&) = delete;
    LayerWallpaper& operator=(const LayerWallpaper&) = delete;

    // Connects to the compositor of WAYLAND_DISPLAY and learns its outputs; an error when it
    // cannot be reached or offers no layer shell, shared memory or compositor.
    Status connect();
    int fd() const;
    // Reads and handles what the compositor sent, when fd() is readable (or only what was
    // read already); false once the connection is over.
    bool prepare_read();
    bool read_and_dispatch(bool readable);

    // Shows the pictures that `assignments` give each output (see picture_for_output; picture
    // i of `pictures` is assignment i's), and keeps them for outputs that come later. Every
    // picture is laid out first: when one fails, nothing on screen changes. Each output's old
    // surface goes only once the new one has been committed with its picture and drawn (or a second
    // has passed).
    Status show(std::vector<LayerAssignment> assignments, std::vector<LayerPicture> pictures);
    // Takes every surface away and forgets the pictures.
    void clear();
    // Gives outputs that came (or changed size) since the last call their picture; false once
    // the connection is over.
    bool follow_outputs();

    // Called by the listeners.
    void add_global(std::uint32_t id, const char* interface, std::uint32_t version);
    void remove_global(std::uint32_t id);

private:
    Status show_on(std::span<Output* const> outputs);
    void watch_output(Output& output);
    bool connected() const;

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    zwlr_layer_shell_v1* layer_shell_ = nullptr;
    zxdg_output_manager_v1* xdg_output_manager_ = nullptr;
    std::vector<std::unique_ptr<Output>> outputs_;
    std::vector<LayerAssignment> assignments_;
    std::vector<LayerPicture> pictures_;
};
