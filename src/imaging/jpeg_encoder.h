#pragma once

#include <string>

#include "imaging/image.h"
#include "platform/status.h"

// The widest and tallest picture a JPEG file can hold.
inline constexpr int jpeg_max_side = 65500;

// `image` as a baseline JPEG file (YCbCr, optimised Huffman tables) at `quality` (1 to 100), in
// memory. On failure `out` is empty and the error says what libjpeg refused.
Status encode_jpeg(const Image& image, int quality, std::string& out);
