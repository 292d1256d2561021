#include "imaging/image_orientation.h"

#include <algorithm>
#include <cstddef>
#include <utility>

void turn_upright(Image& image, Orientation orientation) {
    if (orientation == Orientation::upright || image.pixels.size() == 0) return;
    const auto [start, step_x, step_y] = walk_stored_pixels(orientation, image.width, image.height);
    Image shown;
    if (swaps_sides(orientation))
        shown.allocate(image.height, image.width);
    else
        shown.allocate(image.width, image.height);
    const std::uint32_t* stored = image.pixels.data();
    // In tiles, so that a quarter turn reads the stored rows a few cache lines at a time
    // instead of one pixel from each row of the whole picture for every shown row.
    constexpr int tile = 64;
    for (int tile_y = 0; tile_y < shown.height; tile_y += tile) {
        int end_y = std::min(shown.height, tile_y + tile);
        for (int tile_x = 0; tile_x < shown.width; tile_x += tile) {
            int end_x = std::min(shown.width, tile_x + tile);
            for (int y = tile_y; y < end_y; ++y) {
                std::uint32_t* out = shown.row(y);
                std::ptrdiff_t in = start + y * step_y + tile_x * step_x;
                for (int x = tile_x; x < end_x; ++x, in += step_x) out[x] = stored[in];
            }
        }
    }
    image = std::move(shown);
}
