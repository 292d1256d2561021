#pragma once

#include <cstdint>
#include <span>

#include "imaging/image.h"
#include "platform/status.h"

// One decoder per file format, each over the whole file in memory. Every one refuses a picture
// that check_image_size() refuses before it takes memory for pixels, and treats a truncated or
// corrupt file as a failure rather than showing half a picture.
//
// `wanted` is the size the picture has to keep covering (the largest monitor). A decoder that
// can decode at a reduced size cheaply (JPEG's DCT scaling) may hand back a picture smaller by a
// power of two, never smaller than `wanted` in either dimension.
Status decode_jpeg(std::span<const std::uint8_t> file, Size wanted, Image& out);
Status decode_png(std::span<const std::uint8_t> file, Image& out);
Status decode_webp(std::span<const std::uint8_t> file, Image& out);
// The first frame of an animation, over black where it is transparent.
Status decode_gif(std::span<const std::uint8_t> file, Image& out);
// Uncompressed 1, 4, 8, 24 and 32-bit files and 16/32-bit bit fields; RLE is refused.
Status decode_bmp(std::span<const std::uint8_t> file, Image& out);
