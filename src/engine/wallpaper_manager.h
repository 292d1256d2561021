#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/settings_codec.h"
#include "platform/status.h"
#include "platform/wallpaper.h"
#include "sources/scraper.h"

// The engine's folder under the settings root, which holds the settings file; the uninstall
// mode removes exactly this folder.
inline constexpr const char* SETTINGS_FOLDER_NAME = "Zorv Wallpaper Changer";

// Why a change cycle did not set the wallpaper.
enum class ChangeFailure {
    none,
    nothing_found,      // no source offered a picture
    no_local_pictures,  // the local folder holds no picture
    download_failed,    // the picture could not be downloaded (no network, an error status, ...)
    copy_failed,        // a local picture is there but could not be copied
    picture_gone,       // the local picture asked for is no longer there
    setting_failed,     // the desktop did not take the picture
    stopped,            // the program stopped or quit meanwhile
    no_history_entry,   // no earlier (later) wallpaper to go back (forward) to
};

// What a change cycle ended with: whether the wallpaper was set and, when not, why: the reason,
// what it concerns (the error, the address or the path; may be empty) and the console line that
// said so. Tests as its `set`.
struct ChangeOutcome {
    bool set = false;
    ChangeFailure reason = ChangeFailure::none;
    std::string detail;
    std::string failure;
    explicit operator bool() const { return set; }
};

// The wallpaper engine: the settings and their file, the history, the working image file and
// the favorites folder.
//
// The persisted fields are public because the control window reads them to fill its pages and
// writes `sources` and `paused` directly. Every access from more than one thread goes through
// `lock`: setters and direct writes hold it for the change, readers copy lists under it. The
// lock is never held during network or file work: a save copies the settings under it and
// writes them after.
//
// Change cycles run one at a time, whoever asks (the rotation loop, a manual change): a cycle
// asked for while another runs waits for its turn.
class WallpaperManager {
public:
    // Builds the paths, creates the favorites and settings folders when missing, and writes the
    // default settings file when there is none. Throws std::runtime_error when a folder the
    // engine needs is not set in the environment or cannot be created. Never reads the file.
    WallpaperManager();

    // Stops the loop and waits for it.
    ~WallpaperManager();

    WallpaperManager(const WallpaperManager&) = delete;
    WallpaperManager& operator=(const WallpaperManager&) = delete;

    // Starts the rotation loop on its own thread: a change at once, then one after each
    // interval (cycles start at least `cycle_spacing` apart). Does nothing while running.
    void start();
    // Stops the loop and waits for it to end: a download or page fetch under way is broken off,
    // so this returns promptly. A wallpaper being set is finished first.
    void stop();
    // One change cycle: pick an image (the given address, the local folder or the online
    // sources), download or copy it into a file of its own, put that in place of the working
    // image file, set it on every monitor, record it. Set when the wallpaper was set. Waits
    // for a cycle under way to end first. A stop requested through `stop` ends the wait or the
    // download ("Change stopped."). Throws when listing the local folder or copying from it
    // fails.
    //
    // A given address is a history entry: a web address is taken from the kept copies when one
    // is there, else downloaded again; anything else is a local picture's path, copied again
    // (its absence is a failure that changes nothing).
    //
    // With `per_monitor` on and two or more monitors, a cycle without a given address picks one
    // picture per monitor: from the local folder by the sizes in the pictures' headers (see
    // choose_pictures), online one search per monitor for its shape. Each goes into a working
    // file of its own (the first monitor's is the working image file), all are set at once and
    // each address is recorded; one that cannot be had fails the cycle and changes nothing.
    ChangeOutcome change_wallpaper(const std::string& specific_url = "", std::stop_token stop = {});
    // One step back (or forward) along the pictures in the order they were shown, from the one
    // on screen, through the change cycle; a failure that changes nothing when there is no
    // earlier (later) one. A picture shown twice is on that trail twice. Before the first change
    // of the run the trail is the history, its newest entry on screen. A change to a picture
    // anew, after steps back, leaves the steps ahead behind, as a browser does.
    ChangeOutcome previous_wallpaper(std::stop_token stop = {});
    ChangeOutcome next_wallpaper(std::stop_token stop = {});
    // After the monitors changed: sets the working image file again for the new layout, where
    // the screen still shows it (see repaint_wallpaper), after a cycle under way. Nothing is
    // downloaded or recorded.
    void repaint_for_new_layout(std::stop_token stop = {});
    // Copies the working image file into the favorites folder as "WP_{seconds}" (with "_2",
    // "_3"... when that name is taken) and the extension of its content; its path, or nullopt
    // when there is no working image file yet. Throws when the copy fails.
    std::optional<std::string> save_to_favorites();

    // Writes the settings to the settings file, atomically.
    void save_settings();
    // Reads the settings file. False, and no field changed, when it is missing or unreadable.
    bool load_settings();

    void add_source(const std::string& url);
    void remove_source(const std::string& url);
    // Text that is no finite number is ignored silently; a number is stored as a fraction. The
    // loop's wait under way restarts with the new interval.
    void set_interval(std::string_view minutes);
    void set_interval(double minutes);
    void set_resolutions(const std::vector<std::string>& resolutions);
    void set_categories(const std::vector<std::string>& categories);
    // An empty folder keeps the stored one.
    void set_local_mode(bool enabled, const std::string& folder = "");
    void set_search_tags(const std::vector<std::string>& tags);
    // With two or more monitors, each gets a picture of its own, chosen to fit it (see
    // change_wallpaper).
    void set_per_monitor(bool enabled);

    // Replaces the source list as a whole and sets the search keywords, saving both at once.
    void set_sources_and_search_tags(std::vector<std::string> new_sources,
                                     const std::vector<std::string>& tags);
    // Holds back (or lets run again) the rotation loop's timed changes; manual changes still
    // run. Not saved: every start of the program begins unpaused.
    void set_paused(bool pause);

    // The history's entries, the most recently shown first: those shown in this run by when
    // they were last shown, then the rest newest first.
    std::vector<std::string> recent_history() const;

    // What the window shows of the engine, copied at one moment.
    struct Snapshot {
        EngineSettings settings;
        bool paused = false;
        std::string favorites_dir;
        std::string current_wallpaper_path;
    };
    Snapshot snapshot() const;

    std::vector<std::string> sources;
    IntervalMinutes interval_minutes;
    std::vector<std::string> resolutions;
    std::vector<std::string> categories;
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    WallpaperScraper scraper;
    std::thread thread;
    // The running loop's stop request; each loop has its own.
    std::stop_source stop_event;
    std::string current_wallpaper_path;
    // Copies of the latest downloaded wallpapers, beside the working file, so that going back
    // needs no download: at most `cache_max_files` files and `cache_max_bytes` in all, the
    // least recently shown removed first. Set before the engine is shared between threads.
    std::string cache_dir;
    std::size_t cache_max_files = 10;
    std::uintmax_t cache_max_bytes = 200 * 1024 * 1024;
    std::vector<std::string> history;
    std::string favorites_dir;
    bool local_mode = false;
    std::string local_folder;
    std::vector<std::string> search_tags;
    bool per_monitor = false;
    std::string settings_dir;
    std::string settings_path;

    // The one engine lock.
    mutable std::mutex lock;

    // Sets an image file as the wallpaper of every monitor; the platform's by default. Replaced
    // under `lock` once the loop may be running.
    std::function<Status(const std::string&)> wallpaper_setter;
    // The same for one picture per monitor, and the monitors it sets them on, in its order; the
    // platform's by default. Replaced under `lock` like `wallpaper_setter`.
    std::function<Status(std::span<const std::string>)> wallpapers_setter;
    std::function<std::vector<DisplayMonitor>()> monitor_lister;
    // Writes the settings file's text; an atomic replace by default. Set before the engine is
    // shared between threads.
    std::function<Status(const std::string& path, const std::string& text)> settings_writer;
    // Bounds of the image download.
    HttpLimits image_limits{std::chrono::milliseconds(10'000),
                            std::chrono::milliseconds(60'000),
                            1024,
                            std::chrono::seconds(15),
                            64 * 1024 * 1024,
                            5};
    // The least time between the starts of two of the loop's cycles, whatever the interval: a
    // tiny interval must not make the loop crawl the web back to back. Set before `start`.
    std::chrono::milliseconds cycle_spacing{5000};

private:
    struct SettingsSnapshot {
        EngineSettings settings;
        std::uint64_t generation = 0;
    };

    void _run_loop(std::stop_token stop);
    // Waits after a cycle that began at `cycle_started`; false when the loop is to end.
    bool _wait_for_next_cycle(std::chrono::steady_clock::time_point cycle_started,
                              const std::stop_token& stop);
    // The wait the interval asks for; the first time the spacing overrides it for this
    // interval, also the console line that says so. The caller holds `lock`.
    std::chrono::milliseconds _interval_wait_locked(std::string& note);

    // Waits until no other cycle runs and takes the turn; false when stopped meanwhile.
    bool _take_turn(const std::stop_token& stop);
    void _end_turn();
    // Runs `cycle` in a turn of its own, then removes what it left staged.
    template <class Cycle>
    ChangeOutcome _in_turn(const std::stop_token& stop, Cycle cycle);
    // `trail_index`: the place on the trail of shown pictures that this change steps to, when
    // it is a step back or forward.
    ChangeOutcome _change_wallpaper(const std::string& specific_url, const std::stop_token& stop,
                                    std::optional<std::size_t> trail_index);
    // What the sources' choice goes by, copied under `lock`: the local folder (`local` when it
    // is on and the folder is there) or the online sources and their filters.
    struct PickSettings {
        bool local = false;
        std::string folder;
        std::vector<std::string> sources, resolutions, categories, search_tags;
    };
    PickSettings _pick_settings() const;
    // The image address, whether it is a local file, and the rule its download follows (a
    // history entry's is that of an address the user typed: it entered the history only after
    // a download under the rule of the page that linked it); an empty address when none was
    // found.
    struct FoundImage {
        std::string address;
        bool local = false;
        PeerRule download;
    };
    FoundImage _find_image(const std::string& specific_url, const std::stop_token& stop);
    // Brings the picture at `url` into `target`: from the kept copies (with `use_kept`) or
    // downloaded under `peers`. The failure, not yet said on the console; nothing on success.
    std::optional<ChangeOutcome> _fetch(const std::string& url, bool use_kept,
                                        const std::string& target, const PeerRule& peers,
                                        const std::stop_token& stop);
    // The place on the trail `step` places from the picture shown (-1 back, +1 forward), if
    // any, and the address there.
    struct TrailPlace {
        std::size_t index;
        std::string address;
    };
    std::optional<TrailPlace> _trail_neighbour(int step);
    // The caller holds `lock`.
    void _seed_trail_locked();
    // Moves along the trail to `trail_index`, or puts `address` on it as shown anew.
    void _follow_trail(const std::string& address, std::optional<std::size_t> trail_index);
    // The kept copy of a downloaded picture; keeping a new one removes the oldest past the bounds.
    std::string _cached_copy_path(const std::string& address) const;
    void _keep_copy(const std::string& address, const std::string& file);
    // Downloads `url` into `target` under `peers`; the failure, not yet said on the console,
    // or nothing on success.
    std::optional<ChangeOutcome> _download(const std::string& url, const std::string& target,
                                           const PeerRule& peers, const std::stop_token& stop);
    ChangeOutcome _change_per_monitor(const std::vector<DisplayMonitor>& monitors,
                                      const std::stop_token& stop);
    // Sets the staged pictures (one per monitor, from `addresses`), keeps copies of the
    // downloaded ones and records them all, on the trail as `trail_index` says.
    ChangeOutcome _set_and_record(const std::vector<std::string>& addresses, bool local,
                                  std::optional<std::size_t> trail_index = std::nullopt);
    // The pictures of the local folder that may become the wallpaper, as full paths; empty (and
    // a console line) when there are none. Throws when the folder cannot be listed.
    std::vector<std::string> _local_pictures(const std::string& folder);
    // Where picture `index` of a cycle is staged, and the working file it then becomes.
    std::string _staging_path(std::size_t index) const;
    std::string _working_path(std::size_t index) const;
    // Puts the staged pictures in place of the working files (one per monitor) and sets them as
    // the wallpaper. When setting fails, the working files are put back as they were, matching
    // the screen.
    Status _apply(std::size_t count);
    void _record_in_history(const std::vector<std::string>& addresses);

    // The persisted settings; the caller holds `lock`.
    EngineSettings _settings_locked() const;
    // Runs `change` under `lock`; when it reports a change (true), copies the settings, wakes a
    // waiting loop, writes `note` to the console and saves the copy, after the lock is released.
    template <class Change>
    void _change_and_save(Change change, std::string_view note = {});
    // Writes a snapshot unless a later one has been written already.
    void _write_settings(const SettingsSnapshot& snapshot);

    // Where a cycle's image is staged before it replaces the working file.
    std::string staging_path_;
    // The working files on screen, one per monitor; used by the cycles' turns only.
    std::vector<std::string> shown_files_;
    // How many pictures the cycle under way may have staged; used by the cycles' turns only.
    std::size_t staged_count_ = 1;

    // Guarded by `lock`.
    std::condition_variable_any loop_wake_;
    std::uint64_t interval_changes_ = 0;
    std::optional<double> spacing_noted_for_;
    std::uint64_t snapshots_taken_ = 0;
    // The pictures in the order they were shown (the first of each change), and the place of
    // the one on screen; empty until a change or a step needs it.
    std::vector<std::string> trail_;
    std::size_t trail_at_ = 0;
    // The addresses shown in this run, the latest last, each once.
    std::vector<std::string> last_shown_;

    std::mutex turn_mutex_;
    std::condition_variable_any turn_free_;
    bool cycle_running_ = false;  // guarded by turn_mutex_

    // Serialises the writes of the settings file.
    std::mutex save_mutex_;
    // Guarded by save_mutex_.
    std::uint64_t generation_written_ = 0;
    // Set when the settings file could not be read: the next save first moves it aside.
    bool keep_unreadable_file_ = false;
};
