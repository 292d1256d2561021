#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/settings_codec.h"
#include "sources/scraper.h"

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

    WallpaperManager(const WallpaperManager&) = delete;
    WallpaperManager& operator=(const WallpaperManager&) = delete;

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

private:
    // The save itself; the caller holds `lock`.
    void _save_settings_locked();
    EngineSettings _settings_locked() const;

    // Set when the settings file could not be read: the next save first moves it aside.
    bool keep_unreadable_file_ = false;
};
