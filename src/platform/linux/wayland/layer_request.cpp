/*
 * Turns requests and answers between the program and the resident into bytes and back, and decides
 * which picture goes to which output. On the asking side, assign_pictures makes the list,
 * encode_show_request writes it, and decode_answer reads the reply. The resident reads bytes with
 * decode_show_request or is_quit_request, looks up pictures with picture_for_output and replies
 * through encode_answer. No state is kept between calls; both ends depend on the same field order
 * and on the same socket name from resident_socket_path.
 */
#include "platform/linux/wayland/layer_request.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "imaging/image.h"

std::string encode_show_request(std::span<const LayerAssignment> assignments) {
    std::string bytes("show");
    bytes += '\0';
    for (const LayerAssignment& assignment : assignments) {
        bytes += assignment.output;
        bytes += '\0';
        bytes += assignment.path;
        bytes += '\0';
        bytes += std::to_string(assignment.width) + "x" + std::to_string(assignment.height);
        bytes += '\0';
    }
    // The empty field is the only end mark, so an empty output name or path written above would
    // end the request early for the reader.
    bytes += '\0';
    return bytes;
}

std::string encode_quit_request() {
    // The length is given because a constructor taking only the pointer would stop at the first
    // NUL: four letters and two NUL bytes make 6.
    return std::string("quit\0\0", 6);
}

bool is_quit_request(std::string_view bytes) {
    return bytes == encode_quit_request();
}

namespace {

// "WIDTHxHEIGHT" of a picture the decoders may make.
std::optional<std::pair<int, int>> read_size(std::string_view text) {
    std::size_t cross = text.find('x');
    if (cross == std::string_view::npos) return std::nullopt;
    int width = 0, height = 0;
    auto read = [](std::string_view digits, int& value) {
        // from_chars stops at the first character that is no digit, so the end must be the end of
        // the text: "1920x1080x2" splits at the first x, and "1080x2" is then refused. A number
        // too large for int comes back as an error.
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return error == std::errc{} && end == digits.data() + digits.size() && !digits.empty() &&
               digits[0] != '-' && digits[0] != '+';
    };
    if (!read(text.substr(0, cross), width) || !read(text.substr(cross + 1), height) ||
        !check_image_size(width, height).ok())
        return std::nullopt;
    return std::pair{width, height};
}

}  // namespace

RequestParse decode_show_request(std::string_view bytes,
                                 std::vector<LayerAssignment>& assignments) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = bytes.find('\0', start);
        // No empty field yet, so more bytes may still complete the request; wrong words are only
        // noticed once the end has arrived.
        if (end == std::string_view::npos) return RequestParse::incomplete;
        std::string_view field = bytes.substr(start, end - start);
        start = end + 1;
        if (field.empty()) break;
        fields.push_back(field);
    }
    // Nothing may follow the end, and the fields are the word and whole assignments.
    if (start != bytes.size() || fields.size() < 4 || fields.size() % 3 != 1 || fields[0] != "show")
        return RequestParse::bad;
    assignments.clear();
    for (std::size_t i = 1; i < fields.size(); i += 3) {
        std::optional<std::pair<int, int>> size = read_size(fields[i + 2]);
        if (!size) return RequestParse::bad;
        assignments.push_back(
            {std::string(fields[i]), std::string(fields[i + 1]), size->first, size->second});
    }
    return RequestParse::complete;
}

std::string encode_answer(const std::string& error) {
    if (error.empty()) return "ok\n";
    std::string line = "error: " + error;
    // One line, whatever the error text holds.
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line + "\n";
}

std::optional<std::string> decode_answer(std::string_view line) {
    if (line == "ok") return std::string();
    constexpr std::string_view error_prefix = "error: ";
    // A bare "error: " is refused, since its empty text would read as success.
    if (line.starts_with(error_prefix) && line.size() > error_prefix.size())
        return std::string(line.substr(error_prefix.size()));
    return std::nullopt;
}

// The result points into `assignments`, so its offset from the start is also the index of the
// picture, which show_on relies on.
const LayerAssignment* picture_for_output(std::span<const LayerAssignment> assignments,
                                          std::string_view output) {
    for (const LayerAssignment& assignment : assignments)
        if (assignment.output == output) return &assignment;
    for (const LayerAssignment& assignment : assignments)
        if (assignment.output == every_output) return &assignment;
    return assignments.empty() ? nullptr : &assignments.front();
}

std::vector<LayerAssignment> assign_pictures(std::span<const std::string> image_paths,
                                             std::span<const std::string> outputs) {
    std::vector<LayerAssignment> assignments;
    if (image_paths.empty()) return assignments;
    // An empty name would end the encoded request and "*" would be taken for every output, so one
    // such name makes the whole list count as unnamed.
    bool named = !outputs.empty() &&
                 std::none_of(outputs.begin(), outputs.end(), [](const std::string& name) {
                     return name.empty() || name == every_output;
                 });
    if (image_paths.size() == 1 || !named) {
        assignments.push_back({std::string(every_output), image_paths.front(), 0, 0});
        return assignments;
    }
    // With two pictures and three outputs, the outputs get pictures 0, 1 and 0. The sizes stay 0
    // here, as only the paths are known.
    for (std::size_t i = 0; i < outputs.size(); ++i)
        assignments.push_back({outputs[i], image_paths[i % image_paths.size()], 0, 0});
    return assignments;
}

std::string resident_socket_path(std::string_view runtime_folder, std::string_view display) {
    // A display such as "wayland-1" is used as it is; "/run/user/1000/wayland-1" contains slashes
    // and is hashed. The length limit also keeps the file name short, as a socket address has
    // little room for a path.
    bool plain = !display.empty() && display.size() <= 32 &&
                 std::all_of(display.begin(), display.end(), [](char c) {
                     return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
                 });
    std::string name(display);
    if (!plain) {
        // FNV-1a: short, stable, and enough to keep two compositors of one user apart.
        std::uint64_t hash = 0xcbf29ce484222325u;
        for (char c : display) {
            // Without the cast, bytes above 127 would be sign-extended where char is signed and
            // give another hash.
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3u;
        }
        // 16 hex digits and the closing NUL.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        name = hex;
    }
    std::string folder(runtime_folder);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + "zorv-wallpaper-layer-" + name + ".sock";
}
