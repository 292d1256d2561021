#include "imaging/exif_orientation.h"

#include <cstring>
#include <string_view>

namespace {

using Bytes = std::span<const std::uint8_t>;

bool starts_with(Bytes bytes, std::size_t at, std::string_view prefix) {
    return at <= bytes.size() && bytes.size() - at >= prefix.size() &&
           std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

// `count` bytes at `at` as a number in the given byte order; the caller has checked the bounds.
std::uint32_t number(Bytes bytes, std::size_t at, int count, bool little_endian) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        std::uint32_t byte = bytes[at + (little_endian ? count - 1 - i : i)];
        value = value << 8 | byte;
    }
    return value;
}

// Whether `count` bytes from `at` lie within `bytes`, without overflowing.
bool fits(Bytes bytes, std::size_t at, std::size_t count) {
    return at <= bytes.size() && bytes.size() - at >= count;
}

constexpr std::string_view exif_prefix{"Exif\0\0", 6};

Orientation jpeg_orientation(Bytes file) {
    std::size_t at = 2;  // after the start-of-image marker
    while (fits(file, at, 2)) {
        if (file[at] != 0xFF) return Orientation::upright;
        while (fits(file, at, 1) && file[at] == 0xFF) ++at;  // fill bytes before a marker
        if (!fits(file, at, 1)) break;
        std::uint8_t marker = file[at++];
        // Markers that stand alone, without a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        // The image data begins (or the file ends): the EXIF segment comes before it.
        if (marker == 0xDA || marker == 0xD9) break;
        if (!fits(file, at, 2)) break;
        std::size_t length = number(file, at, 2, false);
        if (length < 2 || !fits(file, at, length)) break;
        Bytes payload = file.subspan(at + 2, length - 2);
        // The first EXIF segment speaks; XMP and others share the APP1 marker.
        if (marker == 0xE1 && starts_with(payload, 0, exif_prefix))
            return exif_orientation(payload);
        at += length;
    }
    return Orientation::upright;
}

Orientation png_orientation(Bytes file) {
    std::size_t at = 8;  // after the signature
    while (fits(file, at, 8)) {
        std::size_t length = number(file, at, 4, false);
        if (length > 0x7FFFFFFF || !fits(file, at + 8, length)) break;
        // Before the image data, where browsers look for it too.
        if (starts_with(file, at + 4, "IDAT") || starts_with(file, at + 4, "IEND")) break;
        if (starts_with(file, at + 4, "eXIf"))
            return exif_orientation(file.subspan(at + 8, length));
        at += 8 + length + 4;  // length and type, data, CRC
    }
    return Orientation::upright;
}

Orientation webp_orientation(Bytes file) {
    std::size_t at = 12;  // after "RIFF", the size and "WEBP"
    // The EXIF chunk of an extended file usually follows the image data.
    while (fits(file, at, 8)) {
        std::size_t length = number(file, at + 4, 4, true);
        if (!fits(file, at + 8, length)) break;
        if (starts_with(file, at, "EXIF")) return exif_orientation(file.subspan(at + 8, length));
        at += 8 + length + (length & 1);  // chunks are padded to an even length
    }
    return Orientation::upright;
}

}  // namespace

Orientation exif_orientation(std::span<const std::uint8_t> exif) {
    if (starts_with(exif, 0, exif_prefix)) exif = exif.subspan(exif_prefix.size());
    // The TIFF header: byte order, 42 in that order, and where the first directory (IFD0) is;
    // offsets count from the start of this header.
    bool little_endian;
    if (starts_with(exif, 0, std::string_view("II*\0", 4)))
        little_endian = true;
    else if (starts_with(exif, 0, std::string_view("MM\0*", 4)))
        little_endian = false;
    else
        return Orientation::upright;
    if (!fits(exif, 0, 8)) return Orientation::upright;
    std::size_t directory = number(exif, 4, 4, little_endian);
    if (!fits(exif, directory, 2)) return Orientation::upright;
    std::size_t entries = number(exif, directory, 2, little_endian);
    for (std::size_t i = 0; i < entries; ++i) {
        // Each entry: tag, type, count, and a value of up to four bytes in place.
        std::size_t entry = directory + 2 + 12 * i;
        if (!fits(exif, entry, 12)) break;
        if (number(exif, entry, 2, little_endian) != 0x0112) continue;
        constexpr std::uint32_t type_short = 3;
        if (number(exif, entry + 2, 2, little_endian) != type_short ||
            number(exif, entry + 4, 4, little_endian) != 1)
            return Orientation::upright;
        std::uint32_t value = number(exif, entry + 8, 2, little_endian);
        if (value < 1 || value > 8) return Orientation::upright;
        return static_cast<Orientation>(value);
    }
    return Orientation::upright;
}

StoredPixelWalk walk_stored_pixels(Orientation orientation, int width, int height) {
    const std::ptrdiff_t row = width;
    const std::ptrdiff_t last_row = (static_cast<std::ptrdiff_t>(height) - 1) * row;
    const std::ptrdiff_t last_column = row - 1;
    switch (orientation) {
        case Orientation::upright:
            break;
        case Orientation::mirrored:
            return {last_column, -1, row};
        case Orientation::upside_down:
            return {last_row + last_column, -1, -row};
        case Orientation::flipped:
            return {last_row, 1, -row};
        case Orientation::transposed:
            return {0, row, 1};
        case Orientation::turned_right:
            return {last_row, -row, 1};
        case Orientation::transversed:
            return {last_row + last_column, -row, -1};
        case Orientation::turned_left:
            return {last_column, row, -1};
    }
    return {0, 1, row};
}

Orientation picture_orientation(std::span<const std::uint8_t> file) {
    if (starts_with(file, 0, "\xFF\xD8")) return jpeg_orientation(file);
    if (starts_with(file, 0, "\x89PNG\r\n\x1A\n")) return png_orientation(file);
    if (starts_with(file, 0, "RIFF") && starts_with(file, 8, "WEBP")) return webp_orientation(file);
    return Orientation::upright;
}
