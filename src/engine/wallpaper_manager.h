#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/ban_list.h"
#include "engine/change_outcome.h"
#include "engine/history.h"
#include "engine/kept_downloads.h"
#include "engine/online_fetch.h"
#include "engine/settings_codec.h"
#include "engine/settings_store.h"
#include "platform/status.h"
#include "platform/wallpaper.h"

// The wallpaper engine: the settings and their file, the history, the working image file and
// the favorites folder, the change cycle and the rotation loop.
//
// Its parts live in files of their own: the settings operations here and in
// wallpaper_manager.cpp, the change cycle in change_cycle.cpp, the loop in rotation_loop.cpp,
// favorites in favorites.cpp; the settings file, the history, the kept downloads and the
// pictures never to show again are classes of their own (settings_store.h, history.h,
// kept_downloads.h, ban_list.h).
//
// The settings operations, the change cycles and the snapshot may be called from several
// threads at once; `start` and `stop` come from one thread, and the configuration is set before
// `start`. The fields are guarded by one engine lock, which is never held during network or file
// work or while the wallpaper is set: a save copies the settings under it and writes them after,
// under a mutex of the settings file's own. Change cycles run one at a time, whoever asks (the
// rotation loop, a manual change): a cycle asked for while another runs waits for its turn.
class WallpaperManager {
public:
    // Builds the paths, creates the favorites and settings folders when missing, and writes the
    // default settings file when there is none. Throws std::runtime_error when a folder the
    // engine needs is not set in the environment or cannot be created. Never reads the
    // settings file; reads the list of pictures never to show again.
    WallpaperManager();

    // Stops the loop and waits for it.
    ~WallpaperManager();

    WallpaperManager(const WallpaperManager&) = delete;
    WallpaperManager& operator=(const WallpaperManager&) = delete;

    // Starts the rotation loop on its own thread: a change at once, then one after each
    // interval (cycles start at least `Config::cycle_spacing` apart). Does nothing while
    // running.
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
    void repaint_for_new_layout(const std::stop_token& stop = {});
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
    // The address of the picture on screen (the first monitor's) as the history keeps it;
    // nullopt before any was shown.
    std::optional<std::string> shown_address() const;

    // "Never Show Again": pictures by their addresses exactly as the history keeps them (see
    // BanList), kept in a file of their own beside the settings file. No change cycle takes a
    // banned picture again: the local folder's pick passes it over, the online sources' offers
    // pass it over before any download, a step back or forward steps past it, and a history
    // entry asked for by hand fails (ChangeFailure::banned). When every picture there is banned
    // the cycle fails with ChangeFailure::all_banned and the wallpaper stays. Saved at once; a
    // failed save is returned (and said on the console), and the change holds for this run.
    // Never takes the engine lock.
    Status ban(const std::string& address);
    Status allow_again(const std::string& address);
    bool is_banned(const std::string& address) const { return bans_.contains(address); }
    const std::string& ban_list_path() const { return bans_.path(); }

    // Told how far a download of a change cycle is, as a whole percent, at most about four
    // times a second and only when the percent changed (and only when the server said the
    // size), then nullopt when that download has ended. Called on the cycle's thread; once this
    // returns, the listener it replaced is called no more. May be set at any time.
    using ProgressListener = std::function<void(std::optional<int> percent)>;
    void set_download_progress_listener(ProgressListener listener);

    // What the window shows of the engine, copied at one moment.
    struct Snapshot {
        EngineSettings settings;
        bool paused = false;
        std::string favorites_dir;
        std::string current_wallpaper_path;
    };
    Snapshot snapshot() const;

    // What the screen shows after the latest change: the monitors as the monitor lister gives
    // them now, monitor i with the picture i % n of the n that change set (one: every monitor
    // shows it), by its address and the file that holds it: a local picture's own path, a
    // downloaded one's kept copy, else the working file. Before a change of this run, the
    // history's newest entry. Empty when there is none. Callable from any thread; the lister is
    // called without the lock.
    struct ShownPicture {
        DisplayMonitor monitor;
        std::string address;
        std::string file;
    };
    std::vector<ShownPicture> shown_pictures() const;
    // The rotation loop as `start` and `stop` left it: whether it runs, whether its thread is
    // still to be waited for, and whether a stop was asked of it. For the thread that starts
    // and stops the loop (only `running` may be read from others).
    struct LoopState {
        bool running = false;
        bool thread_joinable = false;
        bool stop_requested = false;
    };
    LoopState loop_state() const;

    // The engine's paths, fixed at construction. The working image file (the first monitor's
    // working file) and the folder of the kept copies of downloads are the user's alone.
    const std::string& current_wallpaper_path() const { return current_wallpaper_path_; }
    const std::string& cache_dir() const { return kept_.dir(); }
    // Where the kept copy of the downloaded picture at `address` is when there is one (see
    // KeptDownloads::path_for); callable from any thread.
    std::string kept_copy_path(const std::string& address) const { return kept_.path_for(address); }
    const std::string& favorites_dir() const { return favorites_dir_; }
    const std::string& settings_dir() const { return settings_dir_; }
    const std::string& settings_path() const { return store_.path(); }

    // How the engine works beyond its settings. Set before `start`, before the engine is shared
    // between threads.
    struct Config {
        // Writes the settings file's text.
        SettingsStore::Writer settings_writer = replace_settings_file;
        // Bounds of the image download.
        HttpLimits image_limits{
            std::chrono::milliseconds(10'000), std::chrono::milliseconds(60'000), 1024,
            std::chrono::seconds(15),          std::size_t{64} * 1024 * 1024,     5};
        // The least time between the starts of two of the loop's cycles, whatever the interval:
        // a tiny interval must not make the loop crawl the web back to back.
        std::chrono::milliseconds cycle_spacing{5000};
        // How many downloaded pictures are kept, and how many bytes in all.
        KeptDownloads::Limits kept_downloads;
    };
    const Config& config() const { return config_; }
    void configure(Config config);
    // How the online sources are read (by zorv-fetch). Set before `start`, like the
    // configuration.
    void set_online_sources(OnlineSources online);

    // How the wallpaper is set on every monitor, how one picture per monitor is set, and which
    // monitors there are, in the order of the latter; the platform's by default. May be
    // replaced at any time, also while the loop runs: a cycle uses those it finds.
    void set_wallpaper_setter(std::function<Status(const std::string&)> setter);
    void set_wallpapers_setter(std::function<Status(std::span<const std::string>)> setter);
    void set_monitor_lister(std::function<std::vector<DisplayMonitor>()> lister);

private:
    // The rotation loop (rotation_loop.cpp).
    void _run_loop(const std::stop_token& stop);
    // Waits after a cycle that began at `cycle_started`; false when the loop is to end.
    bool _wait_for_next_cycle(std::chrono::steady_clock::time_point cycle_started,
                              const std::stop_token& stop);
    // The wait the interval asks for; the first time the spacing overrides it for this
    // interval, also the console line that says so. The caller holds `lock`.
    std::chrono::milliseconds _interval_wait_locked(std::string& note);

    // The change cycle (change_cycle.cpp).
    //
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
    // What the sources' choice goes by, copied under `lock`.
    struct PickSettings;
    PickSettings _pick_settings() const;
    // The sources and filters of `pick`, for a monitor of `shape`.
    static SourceChoice _source_choice(const PickSettings& pick, Shape shape);
    // The history entry `specific_url`, or else a pick from the local folder of `pick`, and
    // whether it is a local file.
    struct FoundImage;
    FoundImage _find_image(const std::string& specific_url, const PickSettings& pick);
    // Brings the history entry `url` into `target`: from the kept copies, or downloaded. The
    // failure, not yet said on the console; nothing on success.
    std::optional<ChangeOutcome> _fetch(const std::string& url, const std::string& target,
                                        const std::stop_token& stop);
    // The failure of a download into `target`, which is thrown away; not yet said.
    ChangeOutcome _download_failure(const std::string& url, const std::string& target,
                                    const DownloadFailure& failed_download);
    // The online sources' choice for a monitor of `shape`, downloaded into `target` in one
    // worker run: its address in `address` (left empty when none was offered), or the failure,
    // said on the console.
    std::optional<ChangeOutcome> _find_online(const PickSettings& pick, Shape shape,
                                              const std::string& target, std::string& address,
                                              const std::stop_token& stop);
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

    // The settings and the history under `lock` (wallpaper_manager.cpp).
    //
    // The persisted settings; the caller holds `lock`.
    EngineSettings _settings_locked() const;
    // Runs `change` under `lock`; when it reports a change (true), copies the settings, wakes a
    // waiting loop, writes `note` to the console and saves the copy, after the lock is released.
    template <class Change>
    void _change_and_save(Change change, std::string_view note = {});
    void _record_in_history(const std::vector<std::string>& addresses);
    // The nearest place on the trail in the direction of `step` from the picture shown whose
    // picture is not banned, if any (see History).
    std::optional<History::TrailPlace> _trail_neighbour(int step);
    // The banned web addresses that the online sources are told to pass over: the newest
    // first, as many as fit in the worker's request.
    std::vector<std::string> _banned_web_addresses() const;
    void _report_progress(std::optional<int> percent);
    // Moves along the trail to `trail_index`, or puts `address` on it as shown anew.
    void _follow_trail(const std::string& address, std::optional<std::size_t> trail_index);

    // The one engine lock. It guards the persisted settings, the history, the desktop hooks and
    // what the loop's wait looks at.
    mutable std::mutex lock;

    // The persisted settings (with the history's entries); guarded by `lock`.
    std::vector<std::string> sources;
    IntervalMinutes interval_minutes;
    std::vector<std::string> resolutions;
    std::vector<std::string> categories;
    History history;
    bool local_mode = false;
    std::string local_folder;
    std::vector<std::string> search_tags;
    bool per_monitor = false;

    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    OnlineSources online_;
    std::thread thread;
    // The running loop's stop request; each loop has its own.
    std::stop_source stop_event;

    std::string current_wallpaper_path_;
    KeptDownloads kept_;
    std::string favorites_dir_;
    // Where a cycle's image is staged before it replaces the working file.
    std::string staging_path_;
    // The working files on screen, one per monitor; used by the cycles' turns only.
    std::vector<std::string> shown_files_;
    // The addresses of the pictures set by the latest change of this run; guarded by `lock`.
    std::vector<std::string> shown_now_;
    // How many pictures the cycle under way may have staged; used by the cycles' turns only.
    std::size_t staged_count_ = 1;
    std::string settings_dir_;
    SettingsStore store_;
    BanList bans_;
    Config config_;

    // Guards the progress listener and is held while it is called, so that a listener that
    // was replaced is never called after.
    std::mutex progress_mutex_;
    ProgressListener progress_listener_;

    // Guarded by `lock`.
    std::function<Status(const std::string&)> wallpaper_setter;
    std::function<Status(std::span<const std::string>)> wallpapers_setter;
    std::function<std::vector<DisplayMonitor>()> monitor_lister;
    std::condition_variable_any loop_wake_;
    std::uint64_t interval_changes_ = 0;
    std::optional<double> spacing_noted_for_;
    // How many copies of the settings were taken for saving: the copies' order.
    std::uint64_t snapshots_taken_ = 0;

    // Whether a cycle holds the turn; guarded by turn_mutex_.
    std::mutex turn_mutex_;
    std::condition_variable_any turn_free_;
    bool cycle_running_ = false;
};
