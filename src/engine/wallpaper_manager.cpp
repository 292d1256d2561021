#include "engine/wallpaper_manager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#include "engine/image_signature.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/thread_priority.h"
#include "platform/wallpaper.h"

namespace {

constexpr const char* SETTINGS_FILE_NAME = "settings.json";
constexpr const char* WORKING_IMAGE_NAME = "daily_wallpaper_changer.jpg";
constexpr const char* FAVORITES_FOLDER_NAME = "Zorv_Favorites";
constexpr std::size_t HISTORY_LIMIT = 10;
constexpr const char* IMAGE_USER_AGENT = "Mozilla/5.0";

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
    settings_dir = join_path(settings_root(), SETTINGS_FOLDER_NAME);
    settings_path = join_path(settings_dir, SETTINGS_FILE_NAME);
    create_folder(settings_dir);
    if (!file_exists(settings_path)) save_settings();
    wallpaper_setter = apply_wallpaper;
}

WallpaperManager::~WallpaperManager() {
    stop_event->set();
    if (thread.joinable()) thread.join();
    for (std::thread& loop : stopped_loops_) loop.join();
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

void StopEvent::set() {
    {
        std::lock_guard guard(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

bool StopEvent::is_set() const {
    std::lock_guard guard(mutex_);
    return set_;
}

bool StopEvent::wait_for(std::chrono::milliseconds duration) const {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, duration, [this] { return set_; });
}

void WallpaperManager::start() {
    if (running.exchange(true)) return;
    // A loop stopped earlier may still be in its cycle; it keeps its own stop request.
    if (thread.joinable()) stopped_loops_.push_back(std::move(thread));
    stop_event = std::make_shared<StopEvent>();
    loop_finished_ = std::make_shared<StopEvent>();
    thread = std::thread(&WallpaperManager::_run_loop, this, stop_event, loop_finished_);
}

void WallpaperManager::stop() {
    running = false;
    stop_event->set();
    if (!thread.joinable()) return;
    if (loop_finished_->wait_for(std::chrono::seconds(1))) thread.join();
}

void WallpaperManager::_run_loop(std::shared_ptr<StopEvent> stop,
                                 std::shared_ptr<StopEvent> finished) {
    // Background work: its first change runs while the window is being built, which must not
    // wait for it.
    lower_current_thread_priority();
    while (!stop->is_set()) {
        if (!paused) {
            try {
                change_wallpaper();
            } catch (const std::exception& error) {
                console_line(std::string("Error in loop: ") + error.what());
            }
        }
        double seconds;
        {
            std::lock_guard guard(lock);
            seconds = interval_minutes.value * 60;
        }
        // Whole one-second steps, truncated; zero or less means no wait. The cap only keeps
        // the conversion defined for absurd intervals (a step a second for 30,000 years).
        long long steps = seconds >= 1 ? static_cast<long long>(std::min(seconds, 1e12)) : 0;
        // A paused loop with no wait would spin on the lock at full speed; a paused loop waits
        // at least one step, which a resume cannot notice anyway.
        if (steps == 0 && paused) steps = 1;
        for (long long step = 0; step < steps; ++step)
            if (stop->wait_for(std::chrono::seconds(1))) break;
    }
    finished->set();
}

std::pair<std::string, bool> WallpaperManager::_find_image(const std::string& specific_url) {
    if (!specific_url.empty()) return {specific_url, false};

    bool use_local;
    std::string folder;
    std::vector<std::string> source_list, resolution_list, category_list, tag_list;
    {
        std::lock_guard guard(lock);
        use_local = local_mode && !local_folder.empty();
        folder = local_folder;
        source_list = sources;
        resolution_list = resolutions;
        category_list = categories;
        tag_list = search_tags;
    }

    if (use_local && file_exists(folder)) {
        std::vector<std::string> names;
        // Listing errors leave the cycle as an error: the caller reports them.
        for (const auto& entry : std::filesystem::directory_iterator(to_fs_path(folder))) {
            std::string name = from_fs_path(entry.path().filename());
            std::string lower = name;
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (!lower.ends_with(".jpg") && !lower.ends_with(".jpeg") && !lower.ends_with(".png"))
                continue;
            std::error_code ignored;
            if (entry.is_regular_file(ignored)) names.push_back(std::move(name));
        }
        if (names.empty()) {
            console_line("Error: No images found in local folder.");
            return {"", true};
        }
        thread_local std::mt19937_64 random{std::random_device{}()};
        std::uniform_int_distribution<std::size_t> index(0, names.size() - 1);
        std::string path = join_path(folder, names[index(random)]);
        Status copied = copy_file_atomically(path, current_wallpaper_path, Durability::unflushed);
        if (!copied.ok()) throw std::runtime_error(copied.error);
        console_line("Picked local: " + path);
        return {path, true};
    }

    std::optional<std::string> address =
        scraper.get_random_wallpaper(source_list, resolution_list, category_list, tag_list);
    return {address.value_or(""), false};
}

std::string WallpaperManager::_download(const std::string& url) {
    HttpResult result = http_get(url, {{"User-Agent", IMAGE_USER_AGENT}}, image_limits);
    if (!result.response) return result.error;
    const HttpResponse& response = *result.response;
    if (response.status >= 400)
        return "HTTP status " + std::to_string(response.status) + " from " + url;
    // Portals and broken servers answer with pages; only an image may become the wallpaper.
    if (!image_format(response.body)) {
        std::string type = response.content_type.empty() ? "no Content-Type"
                                                         : "Content-Type " + response.content_type;
        return "the response is not an image (" + type + ", " +
               std::to_string(response.body.size()) + " bytes)";
    }
    // The working file is scratch: the next change rewrites it, so it is not flushed to disk.
    return replace_file_atomically(current_wallpaper_path, response.body, Durability::unflushed)
        .error;
}

void WallpaperManager::_record_in_history(const std::string& address) {
    std::lock_guard guard(lock);
    if (std::find(history.begin(), history.end(), address) != history.end()) return;
    history.push_back(address);
    if (history.size() > HISTORY_LIMIT) history.erase(history.begin());
    _save_settings_locked();
}

bool WallpaperManager::change_wallpaper(const std::string& specific_url) {
    console_line("Finding new wallpaper...");
    auto [address, from_local_folder] = _find_image(specific_url);
    if (address.empty()) {
        // An empty local folder has said so already; no online source was asked.
        if (!from_local_folder) console_line("No wallpaper found.");
        return false;
    }
    if (!from_local_folder) {
        console_line("Downloading " + address + "...");
        if (std::string error = _download(address); !error.empty()) {
            console_line("Download failed: " + error);
            return false;
        }
    }
    console_line("Setting wallpaper...");
    std::function<Status(const std::string&)> setter;
    {
        std::lock_guard guard(lock);
        setter = wallpaper_setter;
    }
    Status applied = setter(current_wallpaper_path);
    if (!applied.ok()) {
        console_line("Failed to set wallpaper: " + applied.error);
        return false;
    }
    _record_in_history(address);
    return true;
}

std::optional<std::string> WallpaperManager::save_to_favorites() {
    if (!file_exists(current_wallpaper_path)) return std::nullopt;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    std::string path = join_path(favorites_dir, "WP_" + std::to_string(seconds) + ".jpg");
    Status copied = copy_file_atomically(current_wallpaper_path, path);
    if (!copied.ok()) throw std::runtime_error(copied.error);
    console_line("Saved to favorites: " + path);
    return path;
}
