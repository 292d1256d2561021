#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/wallpaper.h"

// A picture's size in pixels, as its file's header states it.
struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The size of the JPEG or PNG file at `path` as it is shown, read from its header without
// decoding a pixel: the stated size, with width and height swapped when its EXIF orientation
// turns it a quarter turn (a phone's portrait photo stored on its side is portrait). Nullopt
// when the file cannot be read or is neither, or its header is damaged.
std::optional<PictureSize> read_picture_size(const std::string& path);
// The same from an open stream (a file's contents from its start).
std::optional<PictureSize> read_picture_size(std::istream& file);

// For each of `monitors`, the index in `sizes` of the picture it gets (nullopt sizes are
// pictures whose size is unknown). Each monitor gets, at random, one of the pictures of its
// orientation (portrait for a portrait monitor) that are at least its size; when there is none,
// the picture closest to it in aspect ratio (at random among equals). A picture goes to one
// monitor only while pictures remain that no monitor has; unknown sizes are taken only when no
// known one remains. Empty when `sizes` is.
std::vector<std::size_t> choose_pictures(std::span<const DisplayMonitor> monitors,
                                         std::span<const std::optional<PictureSize>> sizes,
                                         std::mt19937_64& random);
