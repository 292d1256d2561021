#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/settings_codec.h"
#include "platform/status.h"
#include "sources/scraper.h"

// A stop request that a waiting thread sees at once. Each rotation loop has its own, so that a
// start after a stop never revives a loop that is still finishing its cycle.
class StopEvent {
public:
    void set();
    bool is_set() const;
    // Waits up to `duration`; true when the stop was requested.
    bool wait_for(std::chrono::milliseconds duration) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

// The engine's folder under the settings root, which holds the settings file; the uninstall
// mode removes exactly this folder.
inline constexpr const char* SETTINGS_FOLDER_NAME = "Zorv Wallpaper Changer";

// The wallpaper engine: the settings and their file, the history, the working image file and
// the favorites folder.
//
// The persisted fields are public because the control window reads them to fill its pages and
// writes `sources` and `paused` directly. Every access from more than one thread goes through
// `lock`: setters and direct writes hold it for the change and the save that follows, readers
// copy lists under it. The lock is never held during network or file-copy work.
class WallpaperManager {
public:
    // Builds the paths, creates the favorites and settings folders when missing, and writes the
    // default settings file when there is none. Throws std::runtime_error when a folder the
    // engine needs is not set in the environment or cannot be created. Never reads the file.
    WallpaperManager();

    // Stops the loop and waits for it (and any earlier one) to finish its cycle.
    ~WallpaperManager();

    WallpaperManager(const WallpaperManager&) = delete;
    WallpaperManager& operator=(const WallpaperManager&) = delete;

    // Starts the rotation loop on its own thread: a change at once, then one after each
    // interval. Does nothing while running.
    void start();
    // Requests the loop to stop and waits at most a second for it; a cycle under way finishes.
    void stop();
    // One change cycle: pick an image (the given address, the local folder or the online
    // sources), bring it into the working image file, set it on every monitor, record it.
    // True when the wallpaper was set. Throws when listing the local folder or copying from it
    // fails.
    bool change_wallpaper(const std::string& specific_url = "");
    // Copies the working image file into the favorites folder; its path, or nullopt when there
    // is no working image file yet. Throws when the copy fails.
    std::optional<std::string> save_to_favorites();

    // Writes all eight settings to the settings file, atomically.
    void save_settings();
    // Reads the settings file. False, and no field changed, when it is missing or unreadable.
    bool load_settings();

    void add_source(const std::string& url);
    void remove_source(const std::string& url);
    // Text that is no finite number is ignored silently; a number is stored as a fraction.
    void set_interval(std::string_view minutes);
    void set_interval(double minutes);
    void set_resolutions(const std::vector<std::string>& resolutions);
    void set_categories(const std::vector<std::string>& categories);
    // An empty folder keeps the stored one.
    void set_local_mode(bool enabled, const std::string& folder = "");
    void set_search_tags(const std::vector<std::string>& tags);

    std::vector<std::string> sources;
    IntervalMinutes interval_minutes;
    std::vector<std::string> resolutions;
    std::vector<std::string> categories;
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    WallpaperScraper scraper;
    std::thread thread;
    std::shared_ptr<StopEvent> stop_event = std::make_shared<StopEvent>();
    std::string current_wallpaper_path;
    std::vector<std::string> history;
    std::string favorites_dir;
    bool local_mode = false;
    std::string local_folder;
    std::vector<std::string> search_tags;
    std::string settings_dir;
    std::string settings_path;

    // The one engine lock.
    mutable std::mutex lock;

    // Sets an image file as the wallpaper of every monitor; the platform's by default. Replaced
    // under `lock` once the loop may be running.
    std::function<Status(const std::string&)> wallpaper_setter;
    // Bounds of the image download.
    HttpLimits image_limits{std::chrono::milliseconds(10'000), std::chrono::milliseconds(60'000),
                            1024, std::chrono::seconds(15), 64 * 1024 * 1024, 5};

private:
    void _run_loop(std::shared_ptr<StopEvent> stop, std::shared_ptr<StopEvent> finished);
    // The image address and whether the local folder was used (then the image is already in
    // the working file); an empty address when none was found.
    std::pair<std::string, bool> _find_image(const std::string& specific_url);
    // Downloads `url` into the working image file; an error text, or empty on success.
    std::string _download(const std::string& url);
    void _record_in_history(const std::string& address);

    // The save itself; the caller holds `lock`.
    void _save_settings_locked();
    EngineSettings _settings_locked() const;

    // Set when the settings file could not be read: the next save first moves it aside.
    bool keep_unreadable_file_ = false;
    // Set by the loop of `thread` when it has ended.
    std::shared_ptr<StopEvent> loop_finished_;
    // Loops stopped while their cycle went on, joined at destruction.
    std::vector<std::thread> stopped_loops_;
};
