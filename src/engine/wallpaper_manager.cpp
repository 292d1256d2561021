#include "engine/wallpaper_manager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "engine/image_signature.h"
#include "engine/monitor_pictures.h"
#include "platform/console.h"
#include "platform/display_changes.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/thread_priority.h"
#include "platform/wallpaper.h"

namespace {

constexpr const char* SETTINGS_FILE_NAME = "settings.json";
constexpr const char* WORKING_IMAGE_NAME = "daily_wallpaper_changer.jpg";
constexpr const char* CACHE_FOLDER_NAME = "daily_wallpaper_changer_cache";
constexpr const char* FAVORITES_FOLDER_NAME = "Zorv_Favorites";
constexpr std::size_t HISTORY_LIMIT = 10;
// How many pictures back the trail of shown pictures reaches.
constexpr std::size_t TRAIL_LIMIT = 100;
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

std::string random_hex() {
    std::random_device device;
    std::ostringstream text;
    text << std::hex << device() << device();
    return text.str();
}

void remove_file(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(to_fs_path(path), ignored);
}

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

// History entries of online pictures are their web addresses; every other entry is a path.
bool is_web_address(std::string_view address) {
    auto starts = [&](std::string_view scheme) {
        if (address.size() < scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            char c = address[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i]) return false;
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

// A file name for an address (64-bit FNV-1a): the cache needs no index of its own.
std::string cache_name(std::string_view address) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : address) hash = (hash ^ c) * 1099511628211ull;
    std::ostringstream name;
    name << std::hex << std::setw(16) << std::setfill('0') << hash << ".img";
    return name.str();
}

// A change that failed for `reason`, with the console line `heading` and `detail` make.
ChangeOutcome failure(ChangeFailure reason, std::string_view heading, std::string detail = {}) {
    std::string line = std::string(heading) + detail;
    return ChangeOutcome{false, reason, std::move(detail), std::move(line)};
}

// A failed change, said on the console.
ChangeOutcome reported(ChangeOutcome outcome) {
    console_line(outcome.failure);
    return outcome;
}

ChangeOutcome failed(ChangeFailure reason, std::string_view heading, std::string detail = {}) {
    return reported(failure(reason, heading, std::move(detail)));
}

ChangeOutcome stopped() {
    return failed(ChangeFailure::stopped, "Change stopped.");
}

// One generator per thread: the loop and manual changes pick at the same time.
std::mt19937_64& random_engine() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

std::string describe(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " seconds";
    return std::to_string(duration.count()) + " ms";
}

}  // namespace

WallpaperManager::WallpaperManager()
    : sources{std::string("https://") + GALLERY_HOST + "/"},
      current_wallpaper_path(join_path(working_folder(), WORKING_IMAGE_NAME)),
      cache_dir(join_path(working_folder(), CACHE_FOLDER_NAME)),
      favorites_dir(join_path(join_path(home_folder(), "Pictures"), FAVORITES_FOLDER_NAME)),
      settings_writer([](const std::string& path, const std::string& text) {
          return replace_file_atomically(path, text);
      }) {
    // Each engine stages its images under a name of its own: the standalone engine and the
    // desktop program may run side by side.
    staging_path_ = current_wallpaper_path + "." + random_hex() + ".part";
    shown_files_ = {current_wallpaper_path};
    // The working files are the user's alone: nobody else may plant or read them.
    const std::string working = working_folder();
    create_folder(working);
    if (Status made = make_private_folder(working); !made.ok())
        throw std::runtime_error(made.error);
    create_folder(favorites_dir);
    settings_dir = join_path(settings_root(), SETTINGS_FOLDER_NAME);
    settings_path = join_path(settings_dir, SETTINGS_FILE_NAME);
    create_folder(settings_dir);
    if (!file_exists(settings_path)) save_settings();
    wallpaper_setter = apply_wallpaper;
    wallpapers_setter = apply_wallpapers;
    monitor_lister = list_monitors;
}

WallpaperManager::~WallpaperManager() {
    stop();
}

EngineSettings WallpaperManager::_settings_locked() const {
    return {sources,    interval_minutes, resolutions, categories, history,
            local_mode, local_folder,     search_tags, per_monitor};
}

template <class Change>
void WallpaperManager::_change_and_save(Change change, std::string_view note) {
    SettingsSnapshot snapshot;
    {
        std::lock_guard guard(lock);
        if (!change()) return;
        snapshot = {_settings_locked(), ++snapshots_taken_};
    }
    // A waiting loop looks again: the interval may have changed.
    loop_wake_.notify_all();
    if (!note.empty()) console_line(note);
    _write_settings(snapshot);
}

void WallpaperManager::save_settings() {
    _change_and_save([] { return true; });
}

void WallpaperManager::_write_settings(const SettingsSnapshot& snapshot) {
    std::lock_guard guard(save_mutex_);
    // Saves may arrive out of order; the file always ends with the latest state.
    if (snapshot.generation <= generation_written_) return;
    generation_written_ = snapshot.generation;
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
    Status status =
        settings_writer(settings_path, encode_settings(snapshot.settings, text_line_end()));
    if (status.ok())
        console_line("Settings saved.");
    else
        console_line("Failed to save settings: " + status.error);
}

bool WallpaperManager::load_settings() {
    if (!file_exists(settings_path)) return false;
    std::string text, error;
    bool loaded = false;
    DecodedSettings decoded;
    if (read_settings_file(settings_path, text, error)) {
        std::lock_guard guard(lock);
        decoded = decode_settings(text, _settings_locked());
        error = decoded.error;
        if (decoded.settings) {
            EngineSettings& settings = *decoded.settings;
            sources = std::move(settings.sources);
            interval_minutes = settings.interval_minutes;
            resolutions = std::move(settings.resolutions);
            categories = std::move(settings.categories);
            history = std::move(settings.history);
            local_mode = settings.local_mode;
            local_folder = std::move(settings.local_folder);
            search_tags = std::move(settings.search_tags);
            per_monitor = settings.per_monitor;
            ++interval_changes_;
            loaded = true;
        }
    }
    loop_wake_.notify_all();
    for (const std::string& line : decoded.ignored_keys) console_line(line);
    {
        std::lock_guard guard(save_mutex_);
        keep_unreadable_file_ = !loaded;
    }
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

void WallpaperManager::set_sources_and_search_tags(std::vector<std::string> new_sources,
                                                   const std::vector<std::string>& tags) {
    _change_and_save([&] {
        sources = std::move(new_sources);
        search_tags = tags;
        return true;
    });
}

void WallpaperManager::set_paused(bool pause) {
    std::lock_guard guard(lock);
    paused = pause;
}

WallpaperManager::Snapshot WallpaperManager::snapshot() const {
    std::lock_guard guard(lock);
    return {_settings_locked(), paused, favorites_dir, current_wallpaper_path};
}

void WallpaperManager::set_per_monitor(bool enabled) {
    _change_and_save([&] {
        if (per_monitor == enabled) return false;
        per_monitor = enabled;
        return true;
    });
}

void WallpaperManager::start() {
    if (running.exchange(true)) return;
    stop_event = std::stop_source();
    thread = std::thread(&WallpaperManager::_run_loop, this, stop_event.get_token());
}

void WallpaperManager::stop() {
    running = false;
    stop_event.request_stop();
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void WallpaperManager::_run_loop(std::stop_token stop) {
    // Background work: its first change runs while the window is being built, which must not
    // wait for it.
    lower_current_thread_priority();
    while (!stop.stop_requested()) {
        auto started = std::chrono::steady_clock::now();
        if (!paused) {
            try {
                change_wallpaper("", stop);
            } catch (const std::exception& error) {
                console_line(std::string("Error in loop: ") + error.what());
            }
        }
        if (!_wait_for_next_cycle(started, stop)) break;
    }
}

std::chrono::milliseconds WallpaperManager::_interval_wait_locked(std::string& note) {
    double minutes = interval_minutes.value;
    // Whole seconds, truncated; zero or less means no wait. The cap only keeps the conversion
    // defined for absurd intervals (30,000 years).
    double seconds = std::clamp(std::trunc(minutes * 60), 0.0, 1e12);
    std::chrono::milliseconds wait(static_cast<long long>(seconds) * 1000);
    if (wait < cycle_spacing && spacing_noted_for_ != minutes) {
        spacing_noted_for_ = minutes;
        note = "The interval is shorter than " + describe(cycle_spacing) + ": changes start " +
               describe(cycle_spacing) + " apart.";
    }
    return wait;
}

bool WallpaperManager::_wait_for_next_cycle(std::chrono::steady_clock::time_point cycle_started,
                                            const std::stop_token& stop) {
    std::unique_lock guard(lock);
    for (;;) {
        // A new interval restarts the wait from the moment it was set.
        std::uint64_t seen = interval_changes_;
        std::string note;
        auto deadline = std::max(std::chrono::steady_clock::now() + _interval_wait_locked(note),
                                 cycle_started + cycle_spacing);
        if (!note.empty()) {
            guard.unlock();  // the console may be a file: no output under the lock
            console_line(note);
            guard.lock();
        }
        bool changed =
            loop_wake_.wait_until(guard, stop, deadline, [&] { return interval_changes_ != seen; });
        if (stop.stop_requested()) return false;
        if (!changed) return true;
    }
}

bool WallpaperManager::_take_turn(const std::stop_token& stop) {
    std::unique_lock guard(turn_mutex_);
    if (!turn_free_.wait(guard, stop, [this] { return !cycle_running_; })) return false;
    cycle_running_ = true;
    return true;
}

void WallpaperManager::_end_turn() {
    {
        std::lock_guard guard(turn_mutex_);
        cycle_running_ = false;
    }
    turn_free_.notify_all();
}

template <class Cycle>
ChangeOutcome WallpaperManager::_in_turn(const std::stop_token& stop, Cycle cycle) {
    if (!_take_turn(stop)) return stopped();
    struct TurnEnd {
        WallpaperManager* manager;
        ~TurnEnd() {
            for (std::size_t i = 0; i < manager->staged_count_; ++i)
                remove_file(manager->_staging_path(i));
            manager->staged_count_ = 1;
            manager->_end_turn();
        }
    } turn_end{this};
    return cycle();
}

ChangeOutcome WallpaperManager::change_wallpaper(const std::string& specific_url,
                                                 std::stop_token stop) {
    return _in_turn(stop, [&] { return _change_wallpaper(specific_url, stop, std::nullopt); });
}

ChangeOutcome WallpaperManager::previous_wallpaper(std::stop_token stop) {
    return _in_turn(stop, [&] {
        if (std::optional<TrailPlace> place = _trail_neighbour(-1))
            return _change_wallpaper(place->address, stop, place->index);
        return failed(ChangeFailure::no_history_entry,
                      "There is no earlier wallpaper in the history.");
    });
}

ChangeOutcome WallpaperManager::next_wallpaper(std::stop_token stop) {
    return _in_turn(stop, [&] {
        if (std::optional<TrailPlace> place = _trail_neighbour(+1))
            return _change_wallpaper(place->address, stop, place->index);
        return failed(ChangeFailure::no_history_entry,
                      "There is no later wallpaper in the history.");
    });
}

void WallpaperManager::repaint_for_new_layout(std::stop_token stop) {
    _in_turn(stop, [&] {
        Status status;
        if (!file_exists(current_wallpaper_path) || !repaint_wallpaper(shown_files_, status))
            console_line("The monitors changed; the wallpaper shown is not ours to set again.");
        else if (status.ok())
            console_line("The monitors changed: the wallpaper was set again.");
        else
            console_line("Failed to set wallpaper: " + status.error);
        return ChangeOutcome{};
    });
}

std::vector<std::string> WallpaperManager::_local_pictures(const std::string& folder) {
    std::vector<std::string> pictures;
    // Listing errors leave the cycle as an error: the caller reports them.
    for (const auto& entry : std::filesystem::directory_iterator(to_fs_path(folder))) {
        std::string name = from_fs_path(entry.path().filename());
        std::string lower = name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!lower.ends_with(".jpg") && !lower.ends_with(".jpeg") && !lower.ends_with(".png"))
            continue;
        std::error_code ignored;
        if (entry.is_regular_file(ignored)) pictures.push_back(join_path(folder, name));
    }
    if (pictures.empty()) console_line("Error: No images found in local folder.");
    return pictures;
}

WallpaperManager::PickSettings WallpaperManager::_pick_settings() const {
    PickSettings pick;
    {
        std::lock_guard guard(lock);
        pick.local = local_mode && !local_folder.empty();
        pick.folder = local_folder;
        pick.sources = sources;
        pick.resolutions = resolutions;
        pick.categories = categories;
        pick.search_tags = search_tags;
    }
    // A folder that is gone leaves the choice to the online sources.
    pick.local = pick.local && file_exists(pick.folder);
    return pick;
}

WallpaperManager::FoundImage WallpaperManager::_find_image(const std::string& specific_url,
                                                           const std::stop_token& stop) {
    if (!specific_url.empty()) return {specific_url, !is_web_address(specific_url), {}};

    const PickSettings pick = _pick_settings();
    if (pick.local) {
        std::vector<std::string> pictures = _local_pictures(pick.folder);
        if (pictures.empty()) return {"", true, {}};
        std::uniform_int_distribution<std::size_t> index(0, pictures.size() - 1);
        return {pictures[index(random_engine())], true, {}};
    }

    std::optional<FoundWallpaper> found = scraper.find_wallpaper(
        pick.sources, pick.resolutions, pick.categories, pick.search_tags, stop);
    if (!found) return {"", false, {}};
    return {std::move(found->url), false, std::move(found->download)};
}

std::optional<ChangeOutcome> WallpaperManager::_download(const std::string& url,
                                                         const std::string& target,
                                                         const PeerRule& peers,
                                                         const std::stop_token& stop) {
    auto download_failed = [](std::string detail) {
        return failure(ChangeFailure::download_failed, "Download failed: ", std::move(detail));
    };
    HttpResult result =
        http_get(url, {{"User-Agent", IMAGE_USER_AGENT}}, image_limits, stop, peers);
    if (result.refused)
        return failure(ChangeFailure::download_failed, "Skipped ", url + ": " + result.error);
    if (!result.response) return download_failed(result.error);
    const HttpResponse& response = *result.response;
    if (response.status >= 400)
        return download_failed("HTTP status " + std::to_string(response.status) + " from " + url);
    // Portals and broken servers answer with pages; only an image may become the wallpaper.
    if (!image_format(response.body)) {
        std::string type = response.content_type.empty() ? "no Content-Type"
                                                         : "Content-Type " + response.content_type;
        return download_failed("the response is not an image (" + type + ", " +
                               std::to_string(response.body.size()) + " bytes)");
    }
    // The working file is scratch: the next change rewrites it, so it is not flushed to disk.
    if (Status written = replace_file_atomically(target, response.body, Durability::unflushed);
        !written.ok())
        return download_failed(written.error);
    return std::nullopt;
}

std::string WallpaperManager::_staging_path(std::size_t index) const {
    return index == 0 ? staging_path_ : staging_path_ + "." + std::to_string(index + 1);
}

std::string WallpaperManager::_working_path(std::size_t index) const {
    if (index == 0) return current_wallpaper_path;
    // "daily_wallpaper_changer.jpg" -> "daily_wallpaper_changer_2.jpg" for the second monitor.
    std::string path = current_wallpaper_path;
    std::size_t dot = path.rfind('.');
    std::size_t name = path.find_last_of("/\\");
    if (dot == std::string::npos || (name != std::string::npos && dot < name)) dot = path.size();
    return path.insert(dot, "_" + std::to_string(index + 1));
}

Status WallpaperManager::_apply(std::size_t count) {
    // The working files still show what is on screen: keep them until the new ones are set.
    struct Slot {
        std::string working, previous;
        bool kept = false, placed = false;
    };
    std::vector<Slot> slots(count);
    for (std::size_t i = 0; i < count; ++i) {
        slots[i].working = _working_path(i);
        slots[i].previous = _staging_path(i) + ".previous";
    }
    auto restore = [&] {
        for (Slot& slot : slots) {
            if (!slot.kept) {
                if (slot.placed) remove_file(slot.working);
            } else if (Status back = move_file_replacing(slot.previous, slot.working); !back.ok()) {
                console_line("Could not restore the working image file: " + back.error);
            }
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        Slot& slot = slots[i];
        slot.kept = move_file_replacing(slot.working, slot.previous).ok();
        if (Status moved = move_file_replacing(_staging_path(i), slot.working); !moved.ok()) {
            restore();
            return moved;
        }
        slot.placed = true;
    }
    std::vector<std::string> working;
    for (const Slot& slot : slots) working.push_back(slot.working);
    Status applied;
    if (count == 1) {
        std::function<Status(const std::string&)> setter;
        {
            std::lock_guard guard(lock);
            setter = wallpaper_setter;
        }
        applied = setter(working.front());
    } else {
        std::function<Status(std::span<const std::string>)> setter;
        {
            std::lock_guard guard(lock);
            setter = wallpapers_setter;
        }
        applied = setter(working);
    }
    if (!applied.ok()) {
        restore();
        return applied;
    }
    for (const Slot& slot : slots)
        if (slot.kept) remove_file(slot.previous);
    // A layout with fewer monitors than the last one leaves working files nobody shows.
    for (std::size_t i = count; i < shown_files_.size(); ++i) remove_file(shown_files_[i]);
    shown_files_ = std::move(working);
    return applied;
}

void WallpaperManager::_record_in_history(const std::vector<std::string>& addresses) {
    _change_and_save([&] {
        bool changed = false;
        for (const std::string& address : addresses) {
            if (std::find(history.begin(), history.end(), address) != history.end()) continue;
            history.push_back(address);
            if (history.size() > HISTORY_LIMIT) history.erase(history.begin());
            changed = true;
        }
        return changed;
    });
}

std::string WallpaperManager::_cached_copy_path(const std::string& address) const {
    return join_path(cache_dir, cache_name(address));
}

void WallpaperManager::_keep_copy(const std::string& address, const std::string& file) {
    if (cache_max_files == 0) return;
    if (Status made = make_private_folder(cache_dir); !made.ok()) {
        console_line("Cannot keep a copy of the wallpaper: " + made.error);
        return;
    }
    const std::string kept = _cached_copy_path(address);
    if (Status copied = copy_file_atomically(file, kept, Durability::unflushed); !copied.ok()) {
        console_line("Cannot keep a copy of the wallpaper: " + copied.error);
        return;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    // Its age is when it was last shown: the least recently shown copies go first.
    fs::last_write_time(to_fs_path(kept), fs::file_time_type::clock::now(), error);

    struct Copy {
        fs::path path;
        fs::file_time_type shown;
        std::uintmax_t bytes;
    };
    std::vector<Copy> copies;
    for (fs::directory_iterator it(to_fs_path(cache_dir), error), end; !error && it != end;
         it.increment(error)) {
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error)) continue;
        Copy copy{it->path(), it->last_write_time(entry_error), it->file_size(entry_error)};
        if (!entry_error) copies.push_back(std::move(copy));
    }
    std::sort(copies.begin(), copies.end(),
              [](const Copy& a, const Copy& b) { return a.shown > b.shown; });
    std::uintmax_t total = 0;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        total += copies[i].bytes;
        // The newest copy stays even alone over the size bound: it is the one on screen.
        if (i > 0 && (i >= cache_max_files || total > cache_max_bytes))
            fs::remove(copies[i].path, error);
    }
}

std::optional<ChangeOutcome> WallpaperManager::_fetch(const std::string& url, bool use_kept,
                                                      const std::string& target,
                                                      const PeerRule& peers,
                                                      const std::stop_token& stop) {
    // Only a history entry asked for again comes from the kept copies: a picture the sources
    // chose is always fetched as they offer it now.
    const std::string kept = _cached_copy_path(url);
    if (use_kept && file_exists(kept) &&
        copy_file_atomically(kept, target, Durability::unflushed).ok()) {
        console_line("Using the kept copy of " + url);
        return std::nullopt;
    }
    console_line("Downloading " + url + "...");
    return _download(url, target, peers, stop);
}

ChangeOutcome WallpaperManager::_change_wallpaper(const std::string& specific_url,
                                                  const std::stop_token& stop,
                                                  std::optional<std::size_t> trail_index) {
    if (specific_url.empty()) {
        bool each_own;
        std::function<std::vector<DisplayMonitor>()> lister;
        {
            std::lock_guard guard(lock);
            each_own = per_monitor;
            lister = monitor_lister;
        }
        if (each_own)
            if (std::vector<DisplayMonitor> monitors = lister(); monitors.size() > 1)
                return _change_per_monitor(monitors, stop);
    }
    console_line("Finding new wallpaper...");
    auto [address, local, download] = _find_image(specific_url, stop);
    if (stop.stop_requested()) return stopped();
    if (address.empty()) {
        // An empty local folder has said so already; no online source was asked.
        if (local)
            return {false, ChangeFailure::no_local_pictures, "",
                    "Error: No images found in local folder."};
        return failed(ChangeFailure::nothing_found, "No wallpaper found.");
    }
    if (local) {
        Status copied = copy_file_atomically(address, staging_path_, Durability::unflushed);
        if (!copied.ok()) {
            // A pick from the local folder that cannot be copied leaves the cycle as an error;
            // a history entry's failure is the cycle's result.
            if (specific_url.empty()) throw std::runtime_error(copied.error);
            if (!file_exists(address))
                return failed(ChangeFailure::picture_gone, "The picture is gone: ", address);
            return failed(ChangeFailure::copy_failed, "Could not copy ",
                          address + ": " + copied.error);
        }
        console_line("Picked local: " + address);
    } else if (std::optional<ChangeOutcome> error =
                   _fetch(address, !specific_url.empty(), staging_path_, download, stop)) {
        return stop.stop_requested() ? stopped() : reported(std::move(*error));
    }
    return _set_and_record({address}, local, trail_index);
}

ChangeOutcome WallpaperManager::_change_per_monitor(const std::vector<DisplayMonitor>& monitors,
                                                    const std::stop_token& stop) {
    console_line("Finding new wallpapers for " + std::to_string(monitors.size()) + " monitors...");
    const PickSettings pick = _pick_settings();
    staged_count_ = monitors.size();
    std::vector<std::string> addresses;
    if (pick.local) {
        std::vector<std::string> pictures = _local_pictures(pick.folder);
        if (pictures.empty())
            return {false, ChangeFailure::no_local_pictures, pick.folder,
                    "Error: No images found in local folder."};
        std::vector<std::optional<PictureSize>> sizes;
        for (const std::string& picture : pictures) sizes.push_back(read_picture_size(picture));
        for (std::size_t index : choose_pictures(monitors, sizes, random_engine()))
            addresses.push_back(pictures[index]);
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            Status copied =
                copy_file_atomically(addresses[i], _staging_path(i), Durability::unflushed);
            if (!copied.ok()) throw std::runtime_error(copied.error);
            console_line("Picked local: " + addresses[i]);
        }
    } else {
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const DisplayMonitor& monitor = monitors[i];
            Shape shape = monitor.portrait() ? Shape::portrait : Shape::landscape;
            std::optional<FoundWallpaper> found = scraper.find_wallpaper(
                pick.sources, pick.resolutions, pick.categories, pick.search_tags, stop, shape);
            if (stop.stop_requested()) return stopped();
            if (!found)
                return failed(ChangeFailure::nothing_found,
                              "No wallpaper found for monitor " + monitor.name + ".");
            addresses.push_back(found->url);
            if (std::optional<ChangeOutcome> error =
                    _fetch(found->url, false, _staging_path(i), found->download, stop))
                return stop.stop_requested() ? stopped() : reported(std::move(*error));
        }
    }
    return _set_and_record(addresses, pick.local);
}

ChangeOutcome WallpaperManager::_set_and_record(const std::vector<std::string>& addresses,
                                                bool local,
                                                std::optional<std::size_t> trail_index) {
    console_line("Setting wallpaper...");
    if (Status applied = _apply(addresses.size()); !applied.ok())
        return failed(ChangeFailure::setting_failed, "Failed to set wallpaper: ", applied.error);
    if (!local)
        for (std::size_t i = 0; i < addresses.size(); ++i)
            _keep_copy(addresses[i], _working_path(i));
    _follow_trail(addresses.front(), trail_index);
    _record_in_history(addresses);
    return {true, ChangeFailure::none, "", ""};
}

void WallpaperManager::_seed_trail_locked() {
    // Before any change of this run, the history is the way back and its newest entry is on
    // screen.
    if (!trail_.empty()) return;
    trail_ = history;
    trail_at_ = trail_.empty() ? 0 : trail_.size() - 1;
}

std::optional<WallpaperManager::TrailPlace> WallpaperManager::_trail_neighbour(int step) {
    std::lock_guard guard(lock);
    _seed_trail_locked();
    if (trail_.empty()) return std::nullopt;
    const auto index = static_cast<std::ptrdiff_t>(trail_at_) + step;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(trail_.size())) return std::nullopt;
    const auto place = static_cast<std::size_t>(index);
    return TrailPlace{place, trail_[place]};
}

void WallpaperManager::_follow_trail(const std::string& address,
                                     std::optional<std::size_t> trail_index) {
    std::lock_guard guard(lock);
    _seed_trail_locked();
    if (trail_index) {
        // A step back or forward: the trail stays, only the place on it moves.
        trail_at_ = *trail_index;
    } else {
        // A picture shown anew: what lay ahead of the place on the trail is left behind, as in
        // a browser's history.
        if (!trail_.empty()) trail_.resize(trail_at_ + 1);
        // The same picture again in a row changed nothing on screen: no step back to it.
        if (trail_.empty() || trail_.back() != address) trail_.push_back(address);
        if (trail_.size() > TRAIL_LIMIT) trail_.erase(trail_.begin());
        trail_at_ = trail_.size() - 1;
    }
    std::erase(last_shown_, address);
    last_shown_.push_back(address);
    if (last_shown_.size() > TRAIL_LIMIT) last_shown_.erase(last_shown_.begin());
}

std::vector<std::string> WallpaperManager::recent_history() const {
    std::lock_guard guard(lock);
    std::vector<std::string> recent;
    auto add = [&](const std::string& address) {
        if (std::find(history.begin(), history.end(), address) != history.end() &&
            std::find(recent.begin(), recent.end(), address) == recent.end())
            recent.push_back(address);
    };
    for (auto it = last_shown_.rbegin(); it != last_shown_.rend(); ++it) add(*it);
    for (auto it = history.rbegin(); it != history.rend(); ++it) add(*it);
    return recent;
}

std::optional<std::string> WallpaperManager::save_to_favorites() {
    if (!file_exists(current_wallpaper_path)) return std::nullopt;
    // The user may have removed the folder since the start.
    create_folder(favorites_dir);
    // Copied first under a name of its own, so that the name follows what was copied even when
    // a change replaces the working file meanwhile.
    std::string copy = join_path(favorites_dir, ".WP_" + random_hex() + ".part");
    Status copied = copy_file_atomically(current_wallpaper_path, copy);
    if (!copied.ok()) {
        if (!file_exists(current_wallpaper_path)) return std::nullopt;
        throw std::runtime_error(copied.error);
    }
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    std::string stem = join_path(favorites_dir, "WP_" + std::to_string(seconds));
    std::string extension = extension_for(read_head(copy, 16));
    std::string path = stem + extension;
    for (int counter = 2; file_exists(path); ++counter)
        path = stem + "_" + std::to_string(counter) + extension;
    Status moved = move_file_replacing(copy, path);
    if (!moved.ok()) {
        remove_file(copy);
        throw std::runtime_error(moved.error);
    }
    console_line("Saved to favorites: " + path);
    return path;
}
