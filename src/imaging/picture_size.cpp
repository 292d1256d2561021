#include "imaging/picture_size.h"

#include <cstdint>
#include <cstring>
#include <istream>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/exif_orientation.h"

namespace {

unsigned big_endian(const unsigned char* bytes, int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

std::optional<PictureSize> checked(unsigned width, unsigned height) {
    if (width == 0 || height == 0 || width > 1'000'000 || height > 1'000'000) return std::nullopt;
    return PictureSize{static_cast<int>(width), static_cast<int>(height)};
}

// The size as the picture is shown: a photo stored on its side shows with the sides swapped.
std::optional<PictureSize> shown_size(std::optional<PictureSize> stored, Orientation orientation) {
    if (stored && swaps_sides(orientation)) std::swap(stored->width, stored->height);
    return stored;
}

bool read_bytes(std::istream& file, std::vector<std::uint8_t>& bytes, std::size_t count) {
    bytes.resize(count);
    return static_cast<bool>(
        file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count)));
}

// The frame header (SOFn) holds the size; segments before it are skipped by their lengths,
// so a large embedded thumbnail costs one seek, not a read. Only the first EXIF segment (APP1)
// is read whole, for the orientation; a segment holds at most 64 KiB.
std::optional<PictureSize> jpeg_size(std::istream& file) {
    unsigned char bytes[9];
    std::vector<std::uint8_t> segment;
    std::optional<Orientation> orientation;
    // A header that wanders on for ever is no picture worth showing.
    for (int count = 0; count < 1000; ++count) {
        if (!file.read(reinterpret_cast<char*>(bytes), 2)) return std::nullopt;
        if (bytes[0] != 0xFF) return std::nullopt;
        unsigned char marker = bytes[1];
        // Fill bytes before a marker.
        while (marker == 0xFF) {
            if (!file.read(reinterpret_cast<char*>(&marker), 1)) return std::nullopt;
        }
        // Markers that stand alone, without a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image data before a frame
        if (!file.read(reinterpret_cast<char*>(bytes), 2)) return std::nullopt;
        unsigned length = big_endian(bytes, 2);
        if (length < 2) return std::nullopt;
        bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8 || !file.read(reinterpret_cast<char*>(bytes), 5)) return std::nullopt;
            // The EXIF segment comes before the frame; the decoders look no further either.
            return shown_size(checked(big_endian(bytes + 3, 2), big_endian(bytes + 1, 2)),
                              orientation.value_or(Orientation::upright));
        }
        if (marker == 0xE1 && !orientation) {
            if (!read_bytes(file, segment, length - 2)) return std::nullopt;
            // XMP shares the marker: the segment is EXIF only when it says so.
            if (segment.size() >= 6 && std::memcmp(segment.data(), "Exif\0\0", 6) == 0)
                orientation = exif_orientation(segment);
            continue;
        }
        file.seekg(length - 2, std::ios::cur);
    }
    return std::nullopt;
}

// Signature, then the IHDR chunk, which must come first; then the chunks up to the image data,
// for an eXIf chunk. Chunks are skipped by their lengths, and a chunk of EXIF data larger than
// a JPEG could hold is no camera's.
std::optional<PictureSize> png_size(std::istream& file) {
    unsigned char bytes[24];
    if (!file.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return std::nullopt;
    if (std::string_view(reinterpret_cast<char*>(bytes), 8) != "\x89PNG\r\n\x1A\n" ||
        std::string_view(reinterpret_cast<char*>(bytes) + 12, 4) != "IHDR")
        return std::nullopt;
    std::optional<PictureSize> size = checked(big_endian(bytes + 16, 4), big_endian(bytes + 20, 4));
    if (!size) return std::nullopt;
    file.seekg(5 + 4, std::ios::cur);  // the rest of IHDR (depth, colour type...) and its CRC
    constexpr unsigned max_exif_chunk = 65536;
    std::vector<std::uint8_t> chunk;
    for (int count = 0; count < 1000; ++count) {
        if (!file.read(reinterpret_cast<char*>(bytes), 8)) break;
        unsigned length = big_endian(bytes, 4);
        std::string_view type(reinterpret_cast<char*>(bytes) + 4, 4);
        if (type == "IDAT" || type == "IEND" || length > 0x7FFFFFFF) break;
        if (type == "eXIf") {
            if (length > max_exif_chunk || !read_bytes(file, chunk, length)) break;
            return shown_size(size, exif_orientation(chunk));
        }
        file.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur);
    }
    // A PNG without EXIF data, or with damage after the header: the header's size stands.
    return size;
}

}  // namespace

std::optional<PictureSize> read_picture_size(std::istream& file) {
    unsigned char start[2];
    if (!file.read(reinterpret_cast<char*>(start), 2)) return std::nullopt;
    if (start[0] == 0xFF && start[1] == 0xD8) return jpeg_size(file);
    file.seekg(0);
    return png_size(file);
}
