// Saving the wallpaper shown into the favorites folder.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "engine/file_steps.h"
#include "engine/wallpaper_manager.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "sources/image_signature.h"

namespace {

// The favorites extension for an image's first bytes; ".jpg" for what is not recognised.
std::string extension_for(std::string_view head) {
    std::optional<std::string_view> format = image_format(head);
    if (format == "PNG") return ".png";
    if (format == "GIF") return ".gif";
    if (format == "BMP") return ".bmp";
    if (format == "WebP") return ".webp";
    return ".jpg";
}

std::string read_head(const std::string& path, std::size_t bytes) {
    std::ifstream file(to_fs_path(path), std::ios::binary);
    std::string head(bytes, '\0');
    file.read(head.data(), static_cast<std::streamsize>(bytes));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return head;
}

}  // namespace

std::optional<std::string> WallpaperManager::save_to_favorites() {
    if (!file_exists(current_wallpaper_path_)) return std::nullopt;
    // The user may have removed the folder since the start.
    create_folder(favorites_dir_);
    // Copied first under a name of its own, so that the name follows what was copied even when
    // a change replaces the working file meanwhile.
    std::string copy = join_path(favorites_dir_, ".WP_" + random_hex() + ".part");
    Status copied = copy_file_atomically(current_wallpaper_path_, copy);
    if (!copied.ok()) {
        if (!file_exists(current_wallpaper_path_)) return std::nullopt;
        throw std::runtime_error(copied.error);
    }
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    std::string stem = join_path(favorites_dir_, "WP_" + std::to_string(seconds));
    std::string extension = extension_for(read_head(copy, 16));
    std::string path = stem + extension;
    for (int counter = 2; file_exists(path); ++counter) {
        path = stem;
        path += "_";
        path += std::to_string(counter);
        path += extension;
    }
    Status moved = move_file_replacing(copy, path);
    if (!moved.ok()) {
        remove_file(copy);
        throw std::runtime_error(moved.error);
    }
    console_line("Saved to favorites: " + path);
    return path;
}
