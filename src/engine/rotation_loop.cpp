// The rotation loop: a change at once, then one after each interval, on a thread of its own.
#include <algorithm>
#include <cmath>
#include <exception>

#include "engine/wallpaper_manager.h"
#include "platform/console.h"
#include "platform/thread_priority.h"

namespace {

std::string describe(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " seconds";
    return std::to_string(duration.count()) + " ms";
}

}  // namespace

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

void WallpaperManager::_run_loop(const std::stop_token& stop) {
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
    const std::chrono::milliseconds spacing = config_.cycle_spacing;
    double minutes = interval_minutes.value;
    // Whole seconds, truncated; zero or less means no wait. The cap only keeps the conversion
    // defined for absurd intervals (30,000 years).
    double seconds = std::clamp(std::trunc(minutes * 60), 0.0, 1e12);
    std::chrono::milliseconds wait(static_cast<long long>(seconds) * 1000);
    if (wait < spacing && spacing_noted_for_ != minutes) {
        spacing_noted_for_ = minutes;
        note = "The interval is shorter than " + describe(spacing) + ": changes start " +
               describe(spacing) + " apart.";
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
                                 cycle_started + config_.cycle_spacing);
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
