#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image_decoder.h"

// A picture file as the tests see it: its size and the colours at some points, each channel
// rounded to 0 or 255, which tells flat test colours apart after lossy compression.
struct PictureProbe {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> colours;  // 0xRRGGBB; empty when the file cannot be decoded
};

inline PictureProbe probe_picture(const std::string& path,
                                  const std::vector<std::pair<int, int>>& points) {
    Image image;
    // A wanted size this large keeps the decoder from scaling the picture down.
    if (!decode_image_file(path, {max_image_side, max_image_side}, image).ok()) return {};
    PictureProbe probe{image.width, image.height, {}};
    for (auto [x, y] : points) {
        if (x < 0 || y < 0 || x >= image.width || y >= image.height) return {};
        std::uint32_t pixel = image.row(y)[x], rounded = 0;
        for (int shift : {16, 8, 0})
            if (((pixel >> shift) & 0xff) >= 128) rounded |= 0xffu << shift;
        probe.colours.push_back(rounded);
    }
    return probe;
}
