#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "imaging/image.h"

// Where pictures go on a canvas of monitors (the X screen, or a box around all of them): plain
// geometry, no pixels.

// The smallest size that covers every monitor's width and every monitor's height.
Size largest_size(std::span<const Rect> monitors);

// The size picture `index` of `count` must keep covering, monitor i showing picture i % count:
// the largest of its monitors.
Size wanted_size(std::size_t index, std::size_t count, std::span<const Rect> monitors);

// For each monitor, the parts of it that show on a canvas of `canvas_size`: inside the canvas
// and not covered by a later monitor, which is painted over it. Painting each monitor's parts
// only gives what painting the monitors in order gives, in any order and at the same time.
std::vector<std::vector<Rect>> visible_parts(std::span<const Rect> monitors, Size canvas_size);
