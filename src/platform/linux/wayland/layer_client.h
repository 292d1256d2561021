#pragma once

#include <chrono>
#include <span>
#include <string>

#include "platform/status.h"
#include "platform/wallpaper.h"

// Shows the pictures on the compositor's background layer (zwlr_layer_shell_v1) through
// zorv-wallpaper-layer, the small resident program that keeps one background surface on each
// output for as long as the compositor runs. The resident of this WAYLAND_DISPLAY is asked over
// its socket in $XDG_RUNTIME_DIR (which must be a socket of this user's); when none answers, it
// is started, detached from this process, from beside the running program or from the libexec
// folder it was installed in. Output `outputs[i]` (by name) shows `image_paths[i % n]`; one
// picture, or no output, shows on every output. The resident reads no file: each picture is
// decoded by zorv-decode (picture_worker.h) and its pixels passed over the socket.
//
// Returns once every output shows its picture, or with the decoder's or the resident's error (a
// picture that does not decode changes nothing on screen), or when no answer came within
// `limit`.
Status show_on_background_layer(std::span<const std::string> image_paths,
                                std::span<const DisplayMonitor> outputs,
                                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Ends the resident of this WAYLAND_DISPLAY, if one runs, and with it the pictures it shows:
// once the desktop's own mechanism has set the wallpaper, a background surface of ours left
// from an earlier change could hide it. Starts nothing, and waits at most `limit`.
void retire_background_layer(std::chrono::milliseconds limit = std::chrono::seconds(2));

// The resident's program file: `zorv-wallpaper-layer` beside the running executable, else in
// ../libexec/zorv-wallpaper-changer beside its folder, else in the libexec folder of the
// installation; empty when none is there.
std::string find_layer_program();
