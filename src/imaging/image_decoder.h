#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "imaging/exif_orientation.h"
#include "imaging/image.h"
#include "platform/status.h"

// Well above any picture that check_image_size() lets through in a compressed format.
inline constexpr std::int64_t max_picture_file_size = std::int64_t{1} << 30;

// A picture file's bytes, whole, in memory taken straight from the kernel (see PixelBuffer):
// read() fills it, so a vector's zero-filling would be wasted work on a file of megabytes,
// huge pages spare thousands of page faults, and the pages go back to the system as soon as
// the decode is over.
struct PictureFile {
    PixelBuffer storage;  // whole words: the last one may end past the file
    std::size_t size = 0;

    std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(storage.data()), size};
    }
};

// Reads the regular file open as `fd` whole, from where it stands, when it holds at most
// `max_bytes`; the error says what is wrong with it. Throws std::bad_alloc when the memory for
// it cannot be had.
Status read_picture_file(int fd, std::int64_t max_bytes, PictureFile& contents);

enum class ImageFormat { unknown, jpeg, png, webp, gif, bmp };

// The format that the file's first bytes announce; names lie (a PNG is often saved as .jpg).
ImageFormat sniff_image_format(std::span<const std::uint8_t> head);

// Decodes a whole file in memory by the format its first bytes announce (see below for
// `wanted`), turned upright as its EXIF orientation says (JPEG, PNG and WebP files). On failure
// `out` is empty and the error says what is wrong with the data.
Status decode_image(std::span<const std::uint8_t> file, Size wanted, Image& out);

// Reads and decodes the picture at `path`. `wanted` is the size the picture must keep covering
// (the largest monitor): a JPEG much larger than that is decoded at a reduced size, never
// below it. On failure `out` is empty and the error names the file and what is wrong with it.
Status decode_image_file(const std::string& path, Size wanted, Image& out);

// The EXIF orientation of the picture at `path`; upright when it states none or cannot be read.
Orientation read_picture_orientation(const std::string& path);
