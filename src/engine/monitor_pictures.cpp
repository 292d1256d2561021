/*
 * Deals out pictures to monitors one after another, at random among those that suit. Each round
 * narrows the candidates: first to pictures not yet given out, then to those of known size, then
 * to the ones that cover the monitor or, failing that, come nearest in shape. The result follows
 * the order of the monitors, so earlier ones choose from more pictures.
 */
#include "engine/monitor_pictures.h"

#include <algorithm>
#include <cmath>

namespace {

double aspect_distance(const PictureSize& picture, const DisplayMonitor& monitor) {
    // Logarithms make the distance even in both directions: twice as wide and half as wide are
    // both about 0.69 away.
    return std::abs(std::log(static_cast<double>(picture.width) / picture.height) -
                    std::log(static_cast<double>(monitor.width) / std::max(monitor.height, 1)));
}

}  // namespace

std::vector<std::size_t> choose_pictures(std::span<const DisplayMonitor> monitors,
                                         std::span<const std::optional<PictureSize>> sizes,
                                         std::mt19937_64& random) {
    std::vector<std::size_t> chosen;
    if (sizes.empty()) return chosen;
    std::vector<bool> used(sizes.size(), false);
    auto pick = [&](const std::vector<std::size_t>& among) {
        // The list must not be empty, or size() - 1 would wrap round; the calls below pass at
        // least one candidate.
        std::uniform_int_distribution<std::size_t> index(0, among.size() - 1);
        return among[index(random)];
    };
    for (const DisplayMonitor& monitor : monitors) {
        // The pictures this monitor may get: those no monitor has yet, while any remain.
        bool fresh_left = std::find(used.begin(), used.end(), false) != used.end();
        std::vector<std::size_t> known, unknown;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            // Once each picture has been given out, repeats are allowed: with two pictures, a
            // third monitor may get either.
            if (fresh_left && used[i]) continue;
            (sizes[i] ? known : unknown).push_back(i);
        }
        std::size_t choice;
        if (known.empty()) {
            choice = pick(unknown);
        } else {
            std::vector<std::size_t> fitting;
            for (std::size_t i : known) {
                const PictureSize& size = *sizes[i];
                // A square picture counts as landscape.
                bool portrait = size.height > size.width;
                if (portrait == monitor.portrait() && size.width >= monitor.width &&
                    size.height >= monitor.height)
                    fitting.push_back(i);
            }
            if (fitting.empty()) {
                double best = HUGE_VAL;
                for (std::size_t i : known) {
                    double distance = aspect_distance(*sizes[i], monitor);
                    // Sizes differ by whole pixels: closer than this is the same shape.
                    if (distance < best - 1e-9) {
                        best = distance;
                        fitting.clear();
                    }
                    if (distance <= best + 1e-9) fitting.push_back(i);
                }
            }
            choice = pick(fitting);
        }
        used[choice] = true;
        chosen.push_back(choice);
    }
    return chosen;
}
