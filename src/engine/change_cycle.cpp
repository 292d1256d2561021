// The change cycle: pick a picture (or one per monitor), stage it in a file of its own, put it
// in place of the working file and set it, putting the working files back when the desktop
// does not take it; then keep a copy of a download and record it. One cycle at a time.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#include "base/ascii.h"
#include "base/progress_throttle.h"
#include "base/random.h"
#include "engine/file_steps.h"
#include "engine/monitor_pictures.h"
#include "engine/wallpaper_manager.h"
#include "platform/console.h"
#include "platform/display_changes.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/picture_worker.h"
#include "platform/wallpaper.h"
#include "sources/image_signature.h"
#include "sources/url.h"

namespace {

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

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

ChangeOutcome stopped() {
    return failed(ChangeFailure::stopped, "Change stopped.");
}

ChangeOutcome all_banned() {
    return failed(ChangeFailure::all_banned,
                  "Every picture available is on the list of pictures never to show again; the "
                  "wallpaper stays.");
}

// How much of the fetch worker's request (at most 1 MiB) the addresses to pass over may take.
constexpr std::size_t PASSED_OVER_BYTES = std::size_t{512} * 1024;

// Passes a download's progress on, thinned out: the worker sends a few reports a second, and
// one that sends more is not let through any faster. Says the end of the download, when it
// said anything, as it goes.
class DownloadProgress {
public:
    explicit DownloadProgress(std::function<void(std::optional<int>)> report)
        : report_(std::move(report)) {}
    ~DownloadProgress() {
        if (told_) report_(std::nullopt);
    }
    DownloadProgress(const DownloadProgress&) = delete;
    DownloadProgress& operator=(const DownloadProgress&) = delete;

    // For the worker's progress lines; lives no longer than this.
    std::function<void(double)> callback() {
        return [this](double fraction) {
            if (std::optional<int> percent = throttle_.take(fraction)) {
                report_(percent);
                told_ = true;
            }
        };
    }

private:
    std::function<void(std::optional<int>)> report_;
    ProgressThrottle throttle_;
    bool told_ = false;
};

}  // namespace

// What the sources' choice goes by: the local folder (`local` when it is on and the folder is
// there) or the online sources and their filters.
struct WallpaperManager::PickSettings {
    bool local = false;
    std::string folder;
    std::vector<std::string> sources, resolutions, categories, search_tags;
};

// The picture a change sets when it is not the online sources' choice: a history entry asked
// for again, or a pick from the local folder (empty when the folder has none, or when every
// picture there is banned: `all_banned`).
struct WallpaperManager::FoundImage {
    std::string address;
    bool local = false;
    bool all_banned = false;
};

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
        if (std::optional<History::TrailPlace> place = _trail_neighbour(-1))
            return _change_wallpaper(place->address, stop, place->index);
        return failed(ChangeFailure::no_history_entry,
                      "There is no earlier wallpaper in the history.");
    });
}

ChangeOutcome WallpaperManager::next_wallpaper(std::stop_token stop) {
    return _in_turn(stop, [&] {
        if (std::optional<History::TrailPlace> place = _trail_neighbour(+1))
            return _change_wallpaper(place->address, stop, place->index);
        return failed(ChangeFailure::no_history_entry,
                      "There is no later wallpaper in the history.");
    });
}

void WallpaperManager::repaint_for_new_layout(const std::stop_token& stop) {
    _in_turn(stop, [&] {
        Status status;
        if (!file_exists(current_wallpaper_path_) || !repaint_wallpaper(shown_files_, status))
            console_line("The monitors changed; the wallpaper shown is not ours to set again.");
        else if (status.ok())
            console_line("The monitors changed: the wallpaper was set again.");
        else
            console_line("Failed to set wallpaper: " + status.error);
        return ChangeOutcome{};
    });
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
    if (!specific_url.empty() && bans_.contains(specific_url))
        return failed(ChangeFailure::banned,
                      "Not shown: the picture is on the list of pictures never to show again: ",
                      specific_url);
    console_line("Finding new wallpaper...");
    const PickSettings pick = specific_url.empty() ? _pick_settings() : PickSettings{};
    if (specific_url.empty() && !pick.local) {
        std::string address;
        if (std::optional<ChangeOutcome> error =
                _find_online(pick, Shape::landscape, staging_path_, address, stop))
            return *error;
        if (address.empty()) return failed(ChangeFailure::nothing_found, "No wallpaper found.");
        return _set_and_record({address}, false, trail_index);
    }
    auto [address, local, everything_banned] = _find_image(specific_url, pick);
    if (stop.stop_requested()) return stopped();
    if (everything_banned) return all_banned();
    // An empty local folder has said so already.
    if (address.empty())
        return {false, ChangeFailure::no_local_pictures, "",
                "Error: No images found in local folder."};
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
    } else if (std::optional<ChangeOutcome> error = _fetch(address, staging_path_, stop)) {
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
        pictures = bans_.without_banned(pictures);
        if (pictures.empty()) return all_banned();
        // The sizes their headers state, read by the decode worker: the headers are bytes from
        // outside. Without them the choice goes by chance alone.
        Status read;
        std::vector<std::optional<PictureSize>> sizes = read_picture_sizes(pictures, read);
        if (!read.ok()) {
            console_line("Could not read the pictures' sizes: " + read.error);
            sizes.assign(pictures.size(), std::nullopt);
        }
        for (std::size_t index : choose_pictures(monitors, sizes, thread_random()))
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
            std::string address;
            if (std::optional<ChangeOutcome> error =
                    _find_online(pick, shape, _staging_path(i), address, stop))
                return *error;
            if (address.empty())
                return failed(ChangeFailure::nothing_found,
                              "No wallpaper found for monitor " + monitor.name + ".");
            addresses.push_back(std::move(address));
        }
    }
    return _set_and_record(addresses, pick.local);
}

std::vector<std::string> WallpaperManager::_local_pictures(const std::string& folder) {
    std::vector<std::string> pictures;
    // Listing errors leave the cycle as an error: the caller reports them.
    for (const auto& entry : std::filesystem::directory_iterator(to_fs_path(folder))) {
        std::string name = from_fs_path(entry.path().filename());
        if (!ends_with_ascii_lower(name, ".jpg") && !ends_with_ascii_lower(name, ".jpeg") &&
            !ends_with_ascii_lower(name, ".png"))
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
                                                           const PickSettings& pick) {
    // History entries of online pictures are their web addresses; every other entry is a path.
    if (!specific_url.empty()) return {specific_url, !is_web_address(specific_url)};
    std::vector<std::string> pictures = _local_pictures(pick.folder);
    if (pictures.empty()) return {"", true};
    pictures = bans_.without_banned(pictures);
    if (pictures.empty()) return {"", true, true};
    std::uniform_int_distribution<std::size_t> index(0, pictures.size() - 1);
    return {pictures[index(thread_random())], true};
}

SourceChoice WallpaperManager::_source_choice(const PickSettings& pick, Shape shape) {
    return {pick.sources, pick.resolutions, pick.categories, pick.search_tags, shape, {}};
}

std::vector<std::string> WallpaperManager::_banned_web_addresses() const {
    std::vector<std::string> all = bans_.addresses();
    std::vector<std::string> web;
    std::size_t bytes = 0;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (!is_web_address(*it)) continue;
        // Each costs its length and a little JSON around it.
        bytes += it->size() + 8;
        if (bytes > PASSED_OVER_BYTES) break;
        web.push_back(*it);
    }
    return web;
}

std::optional<ChangeOutcome> WallpaperManager::_fetch(const std::string& url,
                                                      const std::string& target,
                                                      const std::stop_token& stop) {
    // Only a history entry asked for again comes from the kept copies: a picture the sources
    // chose is always fetched as they offer it now.
    if (kept_.copy_to(url, target)) {
        console_line("Using the kept copy of " + url);
        return std::nullopt;
    }
    console_line("Downloading " + url + "...");
    // The entry is as an address the user typed: it entered the history only after a download
    // under the rule of the page that linked it.
    std::optional<DownloadFailure> failed_download;
    {
        DownloadProgress progress(
            [this](std::optional<int> percent) { _report_progress(percent); });
        failed_download = download_online_picture(online_, {url, false}, config_.image_limits,
                                                  target, stop, progress.callback());
    }
    if (!failed_download) return std::nullopt;
    return _download_failure(url, target, *failed_download);
}

ChangeOutcome WallpaperManager::_download_failure(const std::string& url, const std::string& target,
                                                  const DownloadFailure& failed_download) {
    // Nothing half-written stays behind.
    remove_file(target);
    if (failed_download.refused)
        return failure(ChangeFailure::download_failed, "Skipped ",
                       url + ": " + failed_download.text);
    return failure(ChangeFailure::download_failed, "Download failed: ", failed_download.text);
}

std::optional<ChangeOutcome> WallpaperManager::_find_online(const PickSettings& pick, Shape shape,
                                                            const std::string& target,
                                                            std::string& address,
                                                            const std::stop_token& stop) {
    SourceChoice choice = _source_choice(pick, shape);
    choice.passed_over = _banned_web_addresses();
    FetchedOnline fetched;
    {
        DownloadProgress progress(
            [this](std::optional<int> percent) { _report_progress(percent); });
        fetched = find_and_download_online_picture(online_, choice, config_.image_limits, target,
                                                   stop, progress.callback());
    }
    if (stop.stop_requested()) {
        remove_file(target);
        return stopped();
    }
    if (!fetched.failure.empty()) {
        remove_file(target);
        return failed(ChangeFailure::worker_failed,
                      "Could not ask the online sources: ", fetched.failure);
    }
    // A banned address left out of the request for its size is caught here, though only after
    // its download.
    if (fetched.found && bans_.contains(fetched.found->url)) {
        console_line("Skipped " + fetched.found->url +
                     ": it is on the list of pictures never to show again.");
        fetched.found.reset();
        ++fetched.passed_over;
    }
    if (!fetched.found) {
        remove_file(target);
        if (fetched.passed_over > 0) return all_banned();
        return std::nullopt;
    }
    if (fetched.failed_download)
        return reported(_download_failure(fetched.found->url, target, *fetched.failed_download));
    address = fetched.found->url;
    return std::nullopt;
}

std::string WallpaperManager::_staging_path(std::size_t index) const {
    return index == 0 ? staging_path_ : staging_path_ + "." + std::to_string(index + 1);
}

std::string WallpaperManager::_working_path(std::size_t index) const {
    if (index == 0) return current_wallpaper_path_;
    // "daily_wallpaper_changer.jpg" -> "daily_wallpaper_changer_2.jpg" for the second monitor.
    std::string path = current_wallpaper_path_;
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

ChangeOutcome WallpaperManager::_set_and_record(const std::vector<std::string>& addresses,
                                                bool local,
                                                std::optional<std::size_t> trail_index) {
    console_line("Setting wallpaper...");
    if (Status applied = _apply(addresses.size()); !applied.ok()) {
        // The desktop's side knows the pictures by their working files; the user by where they
        // came from ("the decoder crashed on https://...").
        for (std::size_t i = 0; i < addresses.size(); ++i)
            replace_all(applied.error, _working_path(i), addresses[i]);
        return failed(ChangeFailure::setting_failed, "Failed to set wallpaper: ", applied.error);
    }
    if (!local)
        for (std::size_t i = 0; i < addresses.size(); ++i)
            kept_.keep(addresses[i], _working_path(i));
    {
        std::lock_guard guard(lock);
        shown_now_ = addresses;
    }
    _follow_trail(addresses.front(), trail_index);
    _record_in_history(addresses);
    return {true, ChangeFailure::none, "", ""};
}
