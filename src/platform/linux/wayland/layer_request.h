#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the program asks zorv-wallpaper-layer (the resident that shows the wallpaper on the
// compositor's background layer) over its socket, and how the resident picks an output's
// picture. Pure; shared by both sides.

// The picture at `path` (absolute) for the output called `output`; "*" stands for every output
// that has no picture of its own. The resident decodes nothing: the program passes the
// picture's pixels (decoded by zorv-decode), `width` x `height` x8r8g8b8 words without padding,
// as a sealed memfd beside the request, one descriptor per assignment in their order; the path
// only names the picture in messages.
struct LayerAssignment {
    std::string output;
    std::string path;
    int width = 0;
    int height = 0;
    bool operator==(const LayerAssignment&) const = default;
};

inline constexpr std::string_view every_output = "*";

// The request: "show", then each output name, path and "WIDTHxHEIGHT", every field ending in a
// NUL byte, and an empty field to end the request. Names and paths hold no NUL byte (no file
// name can) and are never empty.
std::string encode_show_request(std::span<const LayerAssignment> assignments);

// The request to stop showing anything and end: "quit" and the empty field.
std::string encode_quit_request();
bool is_quit_request(std::string_view bytes);

enum class RequestParse { incomplete, bad, complete };
// Reads a request from the bytes received so far; `assignments` is filled when complete. A
// request with no assignment, an empty field, an assignment without its three fields, a size
// that no picture may have (see check_image_size) or another word than "show" is bad.
RequestParse decode_show_request(std::string_view bytes, std::vector<LayerAssignment>& assignments);

// The answer is one line: "ok" once every output shows its picture, else "error: <what>".
std::string encode_answer(const std::string& error);
// The error of a complete answer line (without its newline): empty for "ok", nullopt when the
// line is neither.
std::optional<std::string> decode_answer(std::string_view line);

// The assignment whose picture an output called `output` shows: its own, else that of "*",
// else the first one. Null when there are none.
const LayerAssignment* picture_for_output(std::span<const LayerAssignment> assignments,
                                          std::string_view output);

// The assignments for `image_paths` shown on `outputs` (names, in the order of list_monitors):
// output i gets picture i % n; one picture, or no output names, is "*" with the first picture.
std::vector<LayerAssignment> assign_pictures(std::span<const std::string> image_paths,
                                             std::span<const std::string> outputs);

// The resident's socket for the Wayland display `display` (WAYLAND_DISPLAY: a name in
// `runtime_folder`, or an absolute path): "zorv-wallpaper-layer-<display>.sock" in
// `runtime_folder`, with a display that is a path or an odd name (anything but letters, digits,
// '-', '_' and '.') replaced by a hash of it, so that each compositor has its own.
std::string resident_socket_path(std::string_view runtime_folder, std::string_view display);
