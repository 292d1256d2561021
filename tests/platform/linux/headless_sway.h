#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// An output's size in sway's headless backend, which takes any mode it is given.
struct OutputSize {
    int width = 640;
    int height = 360;
};

// A headless sway with outputs HEADLESS-1, HEADLESS-2, ... of `sizes` side by side, their top
// edges in line, drawn by the pixman renderer, as a Wayland session of one test. sway refuses to
// run as root, so under root it runs as nobody, in a runtime folder of its own inside `folder`
// (its Wayland socket and IPC socket are there). `config_lines` are added to its configuration
// (a bar, a key binding, an `exec`). Throws std::runtime_error when it does not start.
class HeadlessSway {
public:
    explicit HeadlessSway(const std::filesystem::path& folder,
                          std::vector<OutputSize> sizes = {OutputSize{}, OutputSize{}},
                          const std::string& config_lines = "");
    ~HeadlessSway();
    HeadlessSway(const HeadlessSway&) = delete;
    HeadlessSway& operator=(const HeadlessSway&) = delete;

    // sway's IPC socket (SWAYSOCK).
    const std::string& socket() const { return socket_; }
    // The runtime folder (XDG_RUNTIME_DIR) and the display's name in it (WAYLAND_DISPLAY) that a
    // client of this sway is started with.
    const std::filesystem::path& runtime_folder() const { return runtime_; }
    std::string display_name() const;

    // The colour at the centre of each output, 0xRRGGBB, from a grim screenshot of them all;
    // empty when grim fails.
    std::vector<std::uint32_t> output_centres();
    // Waits up to five seconds for the outputs to show `colours`; what they show in the end.
    std::vector<std::uint32_t> wait_for(const std::vector<std::uint32_t>& colours);

private:
    void stop();

    std::filesystem::path runtime_;
    std::vector<OutputSize> sizes_;
    pid_t pid_ = -1;
    std::string socket_, display_;
};
