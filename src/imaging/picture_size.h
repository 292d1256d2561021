#pragma once

#include <iosfwd>
#include <optional>

// A picture's size in pixels, as its file's header states it.
struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The size of the JPEG or PNG file that `file` holds (its contents from its start) as it is
// shown, read from its header without decoding a pixel: the stated size, with width and height
// swapped when its EXIF orientation turns it a quarter turn (a phone's portrait photo stored on
// its side is portrait). Nullopt when the file cannot be read or is neither, or its header is
// damaged.
std::optional<PictureSize> read_picture_size(std::istream& file);
