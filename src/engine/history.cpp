#include "engine/history.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr std::size_t HISTORY_LIMIT = 10;
// How many pictures back the trail of shown pictures reaches.
constexpr std::size_t TRAIL_LIMIT = 100;

}  // namespace

bool History::record(const std::vector<std::string>& addresses) {
    bool changed = false;
    for (const std::string& address : addresses) {
        if (std::find(entries_.begin(), entries_.end(), address) != entries_.end()) continue;
        entries_.push_back(address);
        if (entries_.size() > HISTORY_LIMIT) entries_.erase(entries_.begin());
        changed = true;
    }
    return changed;
}

void History::seed_trail() {
    // Before any change of this run, the history is the way back and its newest entry is on
    // screen.
    if (!trail_.empty()) return;
    trail_ = entries_;
    trail_at_ = trail_.empty() ? 0 : trail_.size() - 1;
}

std::optional<History::TrailPlace> History::neighbour(int step) {
    seed_trail();
    if (trail_.empty()) return std::nullopt;
    const auto index = static_cast<std::ptrdiff_t>(trail_at_) + step;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(trail_.size())) return std::nullopt;
    const auto place = static_cast<std::size_t>(index);
    return TrailPlace{place, trail_[place]};
}

void History::follow(const std::string& address, std::optional<std::size_t> trail_index) {
    seed_trail();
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

std::optional<std::string> History::on_screen() const {
    if (!trail_.empty()) return trail_[trail_at_];
    if (!entries_.empty()) return entries_.back();
    return std::nullopt;
}

std::vector<std::string> History::recent() const {
    std::vector<std::string> recent;
    auto add = [&](const std::string& address) {
        if (std::find(entries_.begin(), entries_.end(), address) != entries_.end() &&
            std::find(recent.begin(), recent.end(), address) == recent.end())
            recent.push_back(address);
    };
    for (auto it = last_shown_.rbegin(); it != last_shown_.rend(); ++it) add(*it);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) add(*it);
    return recent;
}
