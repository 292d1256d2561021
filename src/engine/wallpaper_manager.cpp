// The engine's construction, its configuration, and the settings and history operations: each
// change is made under the engine lock and saved after it.
#include "engine/wallpaper_manager.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/file_steps.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/wallpaper.h"
#include "sources/url.h"

namespace {

constexpr const char* SETTINGS_FILE_NAME = "settings.json";
constexpr const char* BAN_LIST_FILE_NAME = "banned.txt";
constexpr const char* WORKING_IMAGE_NAME = "daily_wallpaper_changer.jpg";
constexpr const char* CACHE_FOLDER_NAME = "daily_wallpaper_changer_cache";
constexpr const char* FAVORITES_FOLDER_NAME = "Zorv_Favorites";

// Creates the engine's folders: the working folder, private to the user, then the favorites
// folder, then the settings folder, whose path it gives.
std::string create_engine_folders(const std::string& favorites_dir) {
    // The working files are the user's alone: nobody else may plant or read them.
    const std::string working = working_folder();
    create_folder(working);
    if (Status made = make_private_folder(working); !made.ok())
        throw std::runtime_error(made.error);
    create_folder(favorites_dir);
    std::string settings_dir = join_path(settings_root(), SETTINGS_FOLDER_NAME);
    create_folder(settings_dir);
    return settings_dir;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here, so the
// class must keep current_wallpaper_path_ ahead of staging_path_ and shown_files_, favorites_dir_
// ahead of settings_dir_, and settings_dir_ ahead of store_ and bans_. The body writes a first
// settings file when there is none; an existing one is not read until load_settings is called,
// while the ban list is loaded at once.
WallpaperManager::WallpaperManager()
    : sources{std::string("https://") + GALLERY_HOST + "/"},
      current_wallpaper_path_(join_path(working_folder(), WORKING_IMAGE_NAME)),
      kept_(join_path(working_folder(), CACHE_FOLDER_NAME)),
      favorites_dir_(join_path(join_path(home_folder(), "Pictures"), FAVORITES_FOLDER_NAME)),
      // Each engine stages its images under a name of its own: the standalone engine and the
      // desktop program may run side by side.
      staging_path_(current_wallpaper_path_ + "." + random_hex() + ".part"),
      shown_files_{current_wallpaper_path_},
      settings_dir_(create_engine_folders(favorites_dir_)),
      store_(join_path(settings_dir_, SETTINGS_FILE_NAME)),
      bans_(join_path(settings_dir_, BAN_LIST_FILE_NAME)),
      wallpaper_setter(apply_wallpaper),
      wallpapers_setter(apply_wallpapers),
      monitor_lister(list_monitors) {
    if (!store_.exists()) save_settings();
    bans_.load();
}

WallpaperManager::~WallpaperManager() {
    // The loop thread uses this object's fields and must have ended before they go; a std::thread
    // destroyed while joinable would also end the program.
    stop();
}

// Takes no engine lock, so it belongs before start(): the loop reads `config_`, and the store
// needs its writer set before threads share it.
void WallpaperManager::configure(Config config) {
    config_ = std::move(config);
    store_.set_writer(config_.settings_writer);
    kept_.set_limits(config_.kept_downloads);
}

void WallpaperManager::set_online_sources(OnlineSources online) {
    online_ = std::move(online);
}

void WallpaperManager::set_wallpaper_setter(std::function<Status(const std::string&)> setter) {
    std::lock_guard guard(lock);
    wallpaper_setter = std::move(setter);
}

void WallpaperManager::set_wallpapers_setter(
    std::function<Status(std::span<const std::string>)> setter) {
    std::lock_guard guard(lock);
    wallpapers_setter = std::move(setter);
}

void WallpaperManager::set_monitor_lister(std::function<std::vector<DisplayMonitor>()> lister) {
    std::lock_guard guard(lock);
    monitor_lister = std::move(lister);
}

// The caller holds the engine lock. The values are matched to EngineSettings by position, so this
// list must follow its field order: resolutions, categories and search_tags have one type, and a
// swap among them would still compile.
EngineSettings WallpaperManager::_settings_locked() const {
    return {sources,    interval_minutes, resolutions, categories, history.entries(),
            local_mode, local_folder,     search_tags, per_monitor};
}

// `change` edits the fields under the lock and returns false when there is nothing to save, which
// ends the call without a write. The copy and its number are taken under that same lock, so a
// higher number means a later state. The write runs after the lock is released, where threads may
// overtake each other: if copy 8 reaches the store before copy 7, the store drops 7.
template <class Change>
void WallpaperManager::_change_and_save(Change change, std::string_view note) {
    EngineSettings settings;
    std::uint64_t generation;
    {
        std::lock_guard guard(lock);
        if (!change()) return;
        settings = _settings_locked();
        generation = ++snapshots_taken_;
    }
    // A waiting loop looks again: the interval may have changed.
    loop_wake_.notify_all();
    if (!note.empty()) console_line(note);
    store_.write(settings, generation);
}

void WallpaperManager::save_settings() {
    _change_and_save([] { return true; });
}

// Reads the file before taking the lock, then decodes and applies it in one locked step, with the
// present values as the fallback for some missing keys. When the text cannot be decoded, no field
// is touched. Nothing is saved here, and a missing file returns false without a console line.
bool WallpaperManager::load_settings() {
    if (!store_.exists()) return false;
    std::string text, error;
    bool loaded = false;
    DecodedSettings decoded;
    if (store_.read(text, error)) {
        std::lock_guard guard(lock);
        decoded = decode_settings(text, _settings_locked());
        error = decoded.error;
        if (decoded.settings) {
            EngineSettings& settings = *decoded.settings;
            sources = std::move(settings.sources);
            interval_minutes = settings.interval_minutes;
            resolutions = std::move(settings.resolutions);
            categories = std::move(settings.categories);
            history.replace(std::move(settings.history));
            local_mode = settings.local_mode;
            local_folder = std::move(settings.local_folder);
            search_tags = std::move(settings.search_tags);
            per_monitor = settings.per_monitor;
            // Counted even when the file holds the same interval: the loop compares this counter,
            // not the value, and begins its wait anew.
            ++interval_changes_;
            loaded = true;
        }
    }
    loop_wake_.notify_all();
    for (const std::string& line : decoded.ignored_keys) console_line(line);
    store_.note_load(loaded);
    if (!loaded) {
        console_line("Failed to load settings: " + error);
        return false;
    }
    console_line("Settings loaded.");
    return true;
}

void WallpaperManager::add_source(const std::string& url) {
    _change_and_save([&] {
        if (std::find(sources.begin(), sources.end(), url) != sources.end()) return false;
        sources.push_back(url);
        return true;
    });
}

void WallpaperManager::remove_source(const std::string& url) {
    _change_and_save([&] {
        auto found = std::find(sources.begin(), sources.end(), url);
        if (found == sources.end()) return false;
        sources.erase(found);
        return true;
    });
}

void WallpaperManager::set_interval(std::string_view minutes) {
    if (std::optional<double> value = parse_interval_text(minutes)) set_interval(*value);
}

// `whole` is false even for 5, so the file then shows 5.0. Zero and negative values are taken: the
// loop turns them into no wait and falls back on its cycle spacing.
void WallpaperManager::set_interval(double minutes) {
    if (!std::isfinite(minutes)) return;
    _change_and_save([&] {
        interval_minutes = {minutes, false};
        ++interval_changes_;
        return true;
    });
}

void WallpaperManager::set_resolutions(const std::vector<std::string>& new_resolutions) {
    _change_and_save(
        [&] {
            resolutions = new_resolutions;
            return true;
        },
        "Resolutions set to: " + format_text_list(new_resolutions));
}

void WallpaperManager::set_categories(const std::vector<std::string>& new_categories) {
    _change_and_save(
        [&] {
            categories = new_categories;
            return true;
        },
        "Categories set to: " + format_text_list(new_categories));
}

// An empty `folder` keeps the one chosen earlier, so the mode can be switched off and on without
// losing it.
void WallpaperManager::set_local_mode(bool enabled, const std::string& folder) {
    _change_and_save([&] {
        local_mode = enabled;
        if (!folder.empty()) local_folder = folder;
        return true;
    });
}

void WallpaperManager::set_search_tags(const std::vector<std::string>& tags) {
    _change_and_save([&] {
        search_tags = tags;
        return true;
    });
}

// Both lists change under one lock and in one save, so no snapshot or saved copy pairs the new
// sources with the old tags. Moving from `new_sources` works because _change_and_save calls the
// change just once.
void WallpaperManager::set_sources_and_search_tags(std::vector<std::string> new_sources,
                                                   const std::vector<std::string>& tags) {
    _change_and_save([&] {
        sources = std::move(new_sources);
        search_tags = tags;
        return true;
    });
}

void WallpaperManager::set_per_monitor(bool enabled) {
    _change_and_save([&] {
        if (per_monitor == enabled) return false;
        per_monitor = enabled;
        return true;
    });
}

// The flag is not part of EngineSettings, so a pause is not saved. The loop looks at it at the
// start of each cycle.
void WallpaperManager::set_paused(bool pause) {
    std::lock_guard guard(lock);
    paused = pause;
}

WallpaperManager::Snapshot WallpaperManager::snapshot() const {
    std::lock_guard guard(lock);
    return {_settings_locked(), paused, favorites_dir_, current_wallpaper_path_};
}

// Pairs each monitor with a picture and the file to show for it. The lister is copied under the
// lock but called after it, so a slow display query holds up nobody who needs the engine's fields.
std::vector<WallpaperManager::ShownPicture> WallpaperManager::shown_pictures() const {
    std::vector<std::string> addresses;
    std::function<std::vector<DisplayMonitor>()> lister;
    {
        std::lock_guard guard(lock);
        addresses = shown_now_;
        if (addresses.empty() && !history.entries().empty())
            addresses.push_back(history.recent().front());
        lister = monitor_lister;
    }
    if (addresses.empty()) return {};
    std::vector<DisplayMonitor> monitors = lister();
    // Without a display the picture still is what the desktop was given.
    if (monitors.empty()) monitors.push_back({"", 0, 0, 16, 9});
    std::vector<ShownPicture> shown;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        // With fewer pictures than monitors the pictures start over: two pictures on three
        // monitors give 0, 1 and 0. The early return above keeps the divisor from being zero.
        const std::size_t picture = i % addresses.size();
        const std::string& address = addresses[picture];
        std::string file = address;
        if (is_web_address(address)) {
            // The kept download of a web picture may be gone by now; the working file of the same
            // picture number is named then. A local address is itself the file.
            file = kept_.path_for(address);
            if (!file_exists(file)) file = _working_path(picture);
        }
        shown.push_back({monitors[i], address, std::move(file)});
    }
    return shown;
}

WallpaperManager::LoopState WallpaperManager::loop_state() const {
    return {running, thread.joinable(), stop_event.stop_requested()};
}

void WallpaperManager::_record_in_history(const std::vector<std::string>& addresses) {
    _change_and_save([&] { return history.record(addresses); });
}

// Steps outward until a place holds a picture that is not banned: with step -1 and the first two
// banned, the place at -3 comes back. `step` must not be zero, or a banned place would be asked
// for again without end.
std::optional<History::TrailPlace> WallpaperManager::_trail_neighbour(int step) {
    std::lock_guard guard(lock);
    // Ends: past either end of the trail there is no place.
    for (int distance = step;; distance += step) {
        std::optional<History::TrailPlace> place = history.neighbour(distance);
        if (!place || !bans_.contains(place->address)) return place;
    }
}

void WallpaperManager::_follow_trail(const std::string& address,
                                     std::optional<std::size_t> trail_index) {
    std::lock_guard guard(lock);
    history.follow(address, trail_index);
}

std::vector<std::string> WallpaperManager::recent_history() const {
    std::lock_guard guard(lock);
    return history.recent();
}

std::optional<std::string> WallpaperManager::shown_address() const {
    std::lock_guard guard(lock);
    return history.on_screen();
}

Status WallpaperManager::ban(const std::string& address) {
    Status saved = bans_.add(address);
    if (saved.ok())
        console_line("Never showing again: " + address);
    else
        console_line("Could not save the list of pictures never to show again: " + saved.error);
    return saved;
}

Status WallpaperManager::allow_again(const std::string& address) {
    Status saved = bans_.remove(address);
    if (saved.ok())
        console_line("Allowed again: " + address);
    else
        console_line("Could not save the list of pictures never to show again: " + saved.error);
    return saved;
}

void WallpaperManager::set_download_progress_listener(ProgressListener listener) {
    std::lock_guard guard(progress_mutex_);
    progress_listener_ = std::move(listener);
}

// The listener runs under the mutex, so a replacement waits for a call in progress, and the former
// listener is not called once set_download_progress_listener has returned.
void WallpaperManager::_report_progress(std::optional<int> percent) {
    std::lock_guard guard(progress_mutex_);
    if (progress_listener_) progress_listener_(percent);
}
