#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The pictures shown: the history that the settings file keeps (each address once, oldest
// first, at most the last ten appended) and, for this run, the trail of pictures in the order
// they were shown with the place of the one on screen, which the steps back and forward follow,
// and the addresses shown, each once.
//
// Not thread-safe: the engine holds its lock around every call.
class History {
public:
    // The stored entries, oldest first.
    const std::vector<std::string>& entries() const { return entries_; }
    // Takes the entries of a settings file as they are (a hand-edited file may hold more than
    // ten). The trail stays.
    void replace(std::vector<std::string> entries) { entries_ = std::move(entries); }
    // Appends each address not in the history yet, dropping the oldest entry past ten; whether
    // anything changed.
    bool record(const std::vector<std::string>& addresses);

    // A place on the trail and the address there.
    struct TrailPlace {
        std::size_t index;
        std::string address;
    };
    // The place `step` places from the picture shown (-1 back, +1 forward), if any. Before the
    // first change of the run the trail is the history, its newest entry on screen.
    std::optional<TrailPlace> neighbour(int step);
    // Moves along the trail to `trail_index` (a step back or forward), or puts `address` on it as
    // shown anew, leaving the steps ahead behind, as a browser does. Either way `address` becomes
    // the latest shown.
    void follow(const std::string& address, std::optional<std::size_t> trail_index);

    // The picture on screen: the place on the trail, or before the first change of the run the
    // newest entry; nullopt when there is none.
    std::optional<std::string> on_screen() const;

    // The entries, the most recently shown first: those shown in this run by when they were
    // last shown, then the rest newest first.
    std::vector<std::string> recent() const;

private:
    // Starts the trail from the history when nothing was shown in this run yet.
    void seed_trail();

    std::vector<std::string> entries_;
    // The pictures in the order they were shown (the first of each change), and the place of
    // the one on screen; empty until a change or a step needs it.
    std::vector<std::string> trail_;
    std::size_t trail_at_ = 0;
    // The addresses shown in this run, the latest last, each once.
    std::vector<std::string> last_shown_;
};
