#pragma once

#include <cstdint>
#include <string>

#include "imaging/pixel_buffer.h"
#include "platform/status.h"

// A decoded picture: rows top to bottom, no padding, each pixel a native-endian 0xXXRRGGBB word
// (pixman's x8r8g8b8 and the layout of a 24/32-bit TrueColor X server on the same machine).
// The top byte means nothing.
struct Image {
    int width = 0;
    int height = 0;
    PixelBuffer pixels;

    // All black.
    void allocate(int new_width, int new_height) {
        pixels =
            take_pixels(static_cast<std::size_t>(new_width) * static_cast<std::size_t>(new_height));
        width = new_width;
        height = new_height;
    }
    std::uint32_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
    const std::uint32_t* row(int y) const {
        return pixels.data() + static_cast<std::size_t>(y) * width;
    }
};

struct Size {
    int width = 0;
    int height = 0;
};

// A monitor's place on the X screen.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// The largest picture we agree to decode, checked against the file's header before any pixel
// memory is taken: a small file can claim a huge picture.
inline constexpr int max_image_side = 16384;
inline constexpr std::int64_t max_image_pixels = 100'000'000;

inline Status check_image_size(std::int64_t width, std::int64_t height) {
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width <= 0 || height <= 0) return {"the image claims an empty size (" + size + ")"};
    if (width > max_image_side || height > max_image_side || width * height > max_image_pixels)
        return {"the image is too large (" + size + "; at most " + std::to_string(max_image_side) +
                " pixels a side and " + std::to_string(max_image_pixels / 1'000'000) +
                " megapixels)"};
    return {};
}

inline std::uint32_t pack_xrgb(unsigned red, unsigned green, unsigned blue) {
    return 0xff000000u | (red << 16) | (green << 8) | blue;
}
