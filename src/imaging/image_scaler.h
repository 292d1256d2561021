#pragma once

#include <optional>
#include <span>
#include <vector>

#include "imaging/image.h"
#include "imaging/monitor_layout.h"

// Lays `picture` out over a canvas of `canvas_size` (the X screen): each monitor gets the whole
// picture scaled to fill it, aspect ratio kept, the overflow cropped equally on both sides.
// Parts of the canvas that no monitor covers are black.
Image compose_wallpaper(Image picture, Size canvas_size, std::span<const Rect> monitors);

// The same with a picture of its own for each monitor: monitor i gets `pictures[i % n]`.
Image compose_wallpapers(std::vector<Image> pictures, Size canvas_size,
                         std::span<const Rect> monitors);

// Halves `picture` (averaging 2x2 blocks) for as long as it stays at least `wanted` in both
// dimensions: scaling from there down is then never more than 2:1 for the largest monitor.
void reduce_to_cover(Image& picture, Size wanted);

// Paints `picture` scaled to fill `area` of `canvas`, cropped at the centre; the part of `area`
// outside the canvas is clipped.
void paint_fill(const Image& picture, Image& canvas, Rect area);
// How far into `picture` filling `area` starts when it needs no scaling: the picture's centre
// shown at 1:1, as paint_fill shows it. Nullopt when filling the area scales the picture.
struct Offset {
    int x = 0;
    int y = 0;
};
std::optional<Offset> unscaled_offset(const Image& picture, Rect area);

// `picture` scaled down, aspect ratio kept, to fit within `box` (each side at least one pixel);
// a picture that fits already is returned as it is, never enlarged.
Image shrink_to_fit(Image picture, Size box);
