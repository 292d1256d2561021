#pragma once

#include <string>
#include <vector>

#include "platform/wallpaper.h"

// What the Wayland compositor of WAYLAND_DISPLAY offers the wallpaper, asked over a connection
// of its own that ends before this returns.
struct CompositorOffer {
    std::string error;  // why the compositor could not be asked; empty when it answered
    // It offers zwlr_layer_shell_v1, the background layer that zorv-wallpaper-layer draws on.
    bool layer_shell = false;
    // Its outputs in the order it announced them: the name (wl_output 4 or xdg-output), and the
    // place and size in the layout (xdg-output's logical ones; else the current mode at 0,0).
    // Outputs without a size are left out.
    std::vector<DisplayMonitor> outputs;
};

CompositorOffer ask_compositor();
