#pragma once

#include <cstddef>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "imaging/picture_size.h"
#include "platform/wallpaper.h"

// For each of `monitors`, the index in `sizes` of the picture it gets (nullopt sizes are
// pictures whose size is unknown). Each monitor gets, at random, one of the pictures of its
// orientation (portrait for a portrait monitor) that are at least its size; when there is none,
// the picture closest to it in aspect ratio (at random among equals). A picture goes to one
// monitor only while pictures remain that no monitor has; unknown sizes are taken only when no
// known one remains. Empty when `sizes` is.
std::vector<std::size_t> choose_pictures(std::span<const DisplayMonitor> monitors,
                                         std::span<const std::optional<PictureSize>> sizes,
                                         std::mt19937_64& random);
