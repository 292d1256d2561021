#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// How the stored pixels of a photo are to be turned to show it upright, as the camera wrote it in
// the EXIF tag Orientation (0x0112): phones store a portrait photo as the sensor saw it, on its
// side, and say "turn it right" here. The numbers are the tag's values; each name says what is
// done to the stored picture to show it.
enum class Orientation : std::uint8_t {
    upright = 1,       // shown as stored
    mirrored = 2,      // flipped left to right
    upside_down = 3,   // turned half a turn
    flipped = 4,       // flipped top to bottom
    transposed = 5,    // mirrored across the diagonal from the top left corner
    turned_right = 6,  // turned a quarter turn clockwise
    transversed = 7,   // mirrored across the diagonal from the top right corner
    turned_left = 8,   // turned a quarter turn anticlockwise
};

// Whether showing the picture upright swaps its width and height.
inline bool swaps_sides(Orientation orientation) {
    return static_cast<int>(orientation) >= 5;
}

// Where the pixels of the upright picture come from in a picture stored `width` x `height`
// pixels, row after row without gaps: shown pixel (x, y) is stored pixel
// start + x * step_x + y * step_y. The shown picture is `height` x `width` when the orientation
// swaps the sides.
struct StoredPixelWalk {
    std::ptrdiff_t start = 0;
    std::ptrdiff_t step_x = 1;
    std::ptrdiff_t step_y = 0;
};
StoredPixelWalk walk_stored_pixels(Orientation orientation, int width, int height);

// All of these read untrusted bytes: every offset is checked against the data, and anything
// missing, damaged or out of range counts as upright.

// The orientation in a TIFF block as EXIF stores it ("II*\0" or "MM\0*", then IFD0, whose tag
// 0x0112 holds it), optionally preceded by "Exif\0\0" (as in a JPEG's APP1 segment, and as some
// programs also write it into PNG and WebP files).
Orientation exif_orientation(std::span<const std::uint8_t> exif);

// The orientation of a JPEG, PNG or WebP file held whole in memory: from the first EXIF APP1
// segment before a JPEG's image data, the eXIf chunk before a PNG's image data, or a WebP's EXIF
// chunk. Upright for other formats and files without EXIF.
Orientation picture_orientation(std::span<const std::uint8_t> file);
