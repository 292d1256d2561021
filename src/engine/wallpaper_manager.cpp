#include "engine/wallpaper_manager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace {

constexpr const char* APP_FOLDER_NAME = "Zorv Wallpaper Changer";
constexpr const char* SETTINGS_FILE_NAME = "settings.json";
constexpr const char* WORKING_IMAGE_NAME = "daily_wallpaper_changer.jpg";
constexpr const char* FAVORITES_FOLDER_NAME = "Zorv_Favorites";
// A settings file is a few kilobytes; anything this large is not one of ours.
constexpr std::uintmax_t SETTINGS_FILE_MAX_BYTES = 8 * 1024 * 1024;

void create_folder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(to_fs_path(folder), error);
    if (error) throw std::runtime_error("cannot create folder " + folder + ": " + error.message());
}

bool file_exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(to_fs_path(path), error);
}

// Reads the whole file; returns false with `error` set when it cannot.
bool read_settings_file(const std::string& path, std::string& text, std::string& error) {
    std::filesystem::path fs_path = to_fs_path(path);
    std::error_code size_error;
    std::uintmax_t size = std::filesystem::file_size(fs_path, size_error);
    if (size_error) {
        error = "cannot read " + path + ": " + size_error.message();
        return false;
    }
    if (size > SETTINGS_FILE_MAX_BYTES) {
        error = path + " is larger than 8 MiB";
        return false;
    }
    std::ifstream file(fs_path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

}  // namespace

WallpaperManager::WallpaperManager()
    : sources{std::string("https://") + GALLERY_HOST + "/"},
      current_wallpaper_path(join_path(temp_folder(), WORKING_IMAGE_NAME)),
      favorites_dir(join_path(join_path(home_folder(), "Pictures"), FAVORITES_FOLDER_NAME)) {
    create_folder(favorites_dir);
    settings_dir = join_path(settings_root(), APP_FOLDER_NAME);
    settings_path = join_path(settings_dir, SETTINGS_FILE_NAME);
    create_folder(settings_dir);
    if (!file_exists(settings_path)) save_settings();
}

EngineSettings WallpaperManager::_settings_locked() const {
    return {sources, interval_minutes, resolutions, categories,
            history, local_mode,       local_folder, search_tags};
}

void WallpaperManager::save_settings() {
    std::lock_guard guard(lock);
    _save_settings_locked();
}

void WallpaperManager::_save_settings_locked() {
    if (keep_unreadable_file_) {
        // The user's hand edit may be worth more than our defaults: move it aside, never over.
        std::string kept = settings_path + ".bad";
        std::error_code error;
        std::filesystem::rename(to_fs_path(settings_path), to_fs_path(kept), error);
        if (error && file_exists(settings_path))
            console_line("Could not keep the unreadable settings file as " + kept + ": " +
                         error.message());
        else if (!error)
            console_line("The unreadable settings file was kept as " + kept);
        keep_unreadable_file_ = false;
    }
    Status status = replace_file_atomically(
        settings_path, encode_settings(_settings_locked(), text_line_end()));
    if (status.ok())
        console_line("Settings saved.");
    else
        console_line("Failed to save settings: " + status.error);
}

bool WallpaperManager::load_settings() {
    if (!file_exists(settings_path)) return false;
    std::string text, error;
    if (!read_settings_file(settings_path, text, error)) {
        std::lock_guard guard(lock);
        keep_unreadable_file_ = true;
        console_line("Failed to load settings: " + error);
        return false;
    }
    std::lock_guard guard(lock);
    DecodedSettings decoded = decode_settings(text, _settings_locked());
    if (!decoded.settings) {
        keep_unreadable_file_ = true;
        console_line("Failed to load settings: " + decoded.error);
        return false;
    }
    for (const std::string& line : decoded.ignored_keys) console_line(line);
    EngineSettings& loaded = *decoded.settings;
    sources = std::move(loaded.sources);
    interval_minutes = loaded.interval_minutes;
    resolutions = std::move(loaded.resolutions);
    categories = std::move(loaded.categories);
    history = std::move(loaded.history);
    local_mode = loaded.local_mode;
    local_folder = std::move(loaded.local_folder);
    search_tags = std::move(loaded.search_tags);
    keep_unreadable_file_ = false;
    console_line("Settings loaded.");
    return true;
}

void WallpaperManager::add_source(const std::string& url) {
    std::lock_guard guard(lock);
    if (std::find(sources.begin(), sources.end(), url) != sources.end()) return;
    sources.push_back(url);
    _save_settings_locked();
}

void WallpaperManager::remove_source(const std::string& url) {
    std::lock_guard guard(lock);
    auto found = std::find(sources.begin(), sources.end(), url);
    if (found == sources.end()) return;
    sources.erase(found);
    _save_settings_locked();
}

void WallpaperManager::set_interval(std::string_view minutes) {
    if (std::optional<double> value = parse_interval_text(minutes)) set_interval(*value);
}

void WallpaperManager::set_interval(double minutes) {
    if (!std::isfinite(minutes)) return;
    std::lock_guard guard(lock);
    interval_minutes = {minutes, false};
    _save_settings_locked();
}

void WallpaperManager::set_resolutions(const std::vector<std::string>& new_resolutions) {
    std::lock_guard guard(lock);
    resolutions = new_resolutions;
    console_line("Resolutions set to: " + format_text_list(resolutions));
    _save_settings_locked();
}

void WallpaperManager::set_categories(const std::vector<std::string>& new_categories) {
    std::lock_guard guard(lock);
    categories = new_categories;
    console_line("Categories set to: " + format_text_list(categories));
    _save_settings_locked();
}

void WallpaperManager::set_local_mode(bool enabled, const std::string& folder) {
    std::lock_guard guard(lock);
    local_mode = enabled;
    if (!folder.empty()) local_folder = folder;
    _save_settings_locked();
}

void WallpaperManager::set_search_tags(const std::vector<std::string>& tags) {
    std::lock_guard guard(lock);
    search_tags = tags;
    _save_settings_locked();
}
