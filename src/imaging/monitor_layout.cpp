/*
 * Plain rectangle arithmetic that settles how large each picture must be and which parts of each
 * monitor stay visible. visible_parts clips a monitor to the canvas, then has subtract cut the
 * later monitors out of what is left; subtract relies on intersection to find each overlap.
 * wanted_size gathers the monitors that share one picture and hands them to largest_size. Nothing
 * is kept between calls.
 */
#include "imaging/monitor_layout.h"

#include <algorithm>

namespace {

Rect intersection(Rect a, Rect b) {
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width);
    const int bottom = std::min(a.y + a.height, b.y + b.height);
    // Rectangles that merely touch share no pixel, so they count as not meeting.
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

bool empty(Rect rect) {
    return rect.width <= 0 || rect.height <= 0;
}

// The parts of `pieces` that `cut` does not cover: each piece leaves at most four strips, the
// bands above and below the cut and the two sides between them.
std::vector<Rect> subtract(const std::vector<Rect>& pieces, Rect cut) {
    std::vector<Rect> left_over;
    for (const Rect& piece : pieces) {
        const Rect inside = intersection(piece, cut);
        if (empty(inside)) {
            left_over.push_back(piece);
            continue;
        }
        // Cutting {40,40,20,20} out of {0,0,100,100} leaves {0,0,100,40}, {0,60,100,40},
        // {0,40,40,20} and {60,40,40,20}. The bands take the piece's full width and the sides just
        // the cut's height, so strips never overlap.
        const Rect strips[] = {
            {piece.x, piece.y, piece.width, inside.y - piece.y},
            {piece.x, inside.y + inside.height, piece.width,
             piece.y + piece.height - inside.y - inside.height},
            {piece.x, inside.y, inside.x - piece.x, inside.height},
            {inside.x + inside.width, inside.y, piece.x + piece.width - inside.x - inside.width,
             inside.height},
        };
        for (const Rect& strip : strips)
            if (!empty(strip)) left_over.push_back(strip);
    }
    return left_over;
}

}  // namespace

Size largest_size(std::span<const Rect> monitors) {
    Size largest;
    // Width and height may come from different monitors: 1920x1080 and 1080x1920 give 1920x1920.
    for (const Rect& monitor : monitors) {
        largest.width = std::max(largest.width, monitor.width);
        largest.height = std::max(largest.height, monitor.height);
    }
    return largest;
}

Size wanted_size(std::size_t index, std::size_t count, std::span<const Rect> monitors) {
    std::vector<Rect> own;
    // A count of zero would make the step zero and the loop endless.
    for (std::size_t i = index; count > 0 && i < monitors.size(); i += count)
        own.push_back(monitors[i]);
    return largest_size(own);
}

std::vector<std::vector<Rect>> visible_parts(std::span<const Rect> monitors, Size canvas_size) {
    const Rect canvas{0, 0, canvas_size.width, canvas_size.height};
    std::vector<std::vector<Rect>> parts(monitors.size());
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect shown = intersection(monitors[i], canvas);
        // The list stays empty but keeps its place, so parts[i] still belongs to monitor i.
        if (empty(shown)) continue;
        std::vector<Rect> pieces{shown};
        for (std::size_t later = i + 1; later < monitors.size() && !pieces.empty(); ++later)
            pieces = subtract(pieces, monitors[later]);
        parts[i] = std::move(pieces);
    }
    return parts;
}
