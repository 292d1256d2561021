/*
 * Lays one picture per monitor out on a single canvas, encodes it as a JPEG and passes it on as a
 * fresh copy. The monitors' places and the box around them are worked out first, then the box is
 * checked against the size limits, and only then are the pictures composed and encoded in workers.
 * The first step that fails ends the chain and its Status goes back to the caller. The suffix
 * given to the copy is what later identifies it as spanned.
 */
#include "platform/linux/desktops/spanned_image.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "imaging/jpeg_encoder.h"
#include "platform/linux/desktops/fresh_copy.h"
#include "platform/picture_worker.h"

std::vector<Rect> places_in_box(std::span<const DisplayMonitor> monitors, Size& box) {
    // The edges are 64-bit so that x + width cannot overflow. Monitors of 1920x1080 at -1920,0 and
    // 2560x1440 at 0,0 give left -1920 and right 2560: a box of 4480x1440, with places starting at
    // x 0 and 1920.
    long long left = LLONG_MAX, top = LLONG_MAX, right = LLONG_MIN, bottom = LLONG_MIN;
    for (const DisplayMonitor& monitor : monitors) {
        if (monitor.width <= 0 || monitor.height <= 0) continue;
        left = std::min<long long>(left, monitor.x);
        top = std::min<long long>(top, monitor.y);
        right = std::max(right, static_cast<long long>(monitor.x) + monitor.width);
        bottom = std::max(bottom, static_cast<long long>(monitor.y) + monitor.height);
    }
    std::vector<Rect> places;
    // The starting values are still in place only when every monitor was empty or none was given.
    if (left > right) {
        box = {};
        return places;
    }
    // Clamped, because a span too wide for an int could turn negative and slip past the caller's
    // upper limits.
    box = {static_cast<int>(std::min<long long>(right - left, INT_MAX)),
           static_cast<int>(std::min<long long>(bottom - top, INT_MAX))};
    // Empty monitors keep an entry of zero size, so that places[i] still belongs to monitors[i].
    for (const DisplayMonitor& monitor : monitors)
        places.push_back({static_cast<int>(monitor.x - left), static_cast<int>(monitor.y - top),
                          std::max(monitor.width, 0), std::max(monitor.height, 0)});
    return places;
}

Status make_spanned_image(std::span<const std::string> image_paths,
                          std::span<const DisplayMonitor> monitors, std::string& jpeg) {
    jpeg.clear();
    Size box;
    std::vector<Rect> places = places_in_box(monitors, box);
    if (image_paths.empty() || places.empty()) return {"no monitor to lay the pictures out on"};
    // Checked before the canvas takes its memory: the same bound as for a picture we decode.
    std::int64_t pixels = std::int64_t{box.width} * box.height;
    if (box.width > jpeg_max_side || box.height > jpeg_max_side || pixels > max_image_pixels)
        return {"the monitors span " + std::to_string(box.width) + "x" +
                std::to_string(box.height) + " pixels, more than one picture for all of them " +
                "may have (" + std::to_string(jpeg_max_side) + " a side and " +
                std::to_string(max_image_pixels / 1'000'000) + " megapixels)"};
    Image canvas;
    if (Status composed = compose_pictures_in_workers(image_paths, box, places, canvas);
        !composed.ok())
        return composed;
    // High enough that a picture shrunk and shown again shows no artefacts at the seams between
    // monitors, where two unrelated pictures meet.
    return encode_jpeg_in_worker(canvas, upright_jpeg_quality, jpeg);
}

Status with_spanned_image(std::span<const std::string> image_paths,
                          std::span<const DisplayMonitor> monitors,
                          const std::function<Status(const std::string& copy_path)>& hand_over) {
    std::string jpeg;
    if (Status made = make_spanned_image(image_paths, monitors, jpeg); !made.ok()) return made;
    return with_fresh_file(jpeg, spanned_suffix, hand_over);
}

bool is_spanned_copy(const std::string& path) {
    return is_fresh_copy(path, spanned_suffix);
}
