// Windows bitmaps, read by hand: the format is a header and raw rows, and no packaged library
// reads it that is worth a dependency.
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/image_formats.h"

namespace {

// Little-endian: bytes 0x34 0x12 give 0x1234. Neither reader checks bounds, so the caller must
// have made sure that the bytes from `at` on are there.
std::uint32_t read_u16(std::span<const std::uint8_t> data, std::size_t at) {
    return data[at] | (data[at + 1] << 8);
}
// The top byte is cast to unsigned before its shift: as a promoted int, a value of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t at) {
    return data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
           (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

constexpr std::uint32_t compression_none = 0;
constexpr std::uint32_t compression_bit_fields = 3;
constexpr std::uint32_t compression_alpha_bit_fields = 6;

// One colour channel packed in a 16 or 32-bit pixel, scaled to 0..255.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t bits) : mask(bits) {
        // A zero mask has no lowest set bit: countr_zero would give 32, and shifting by that is
        // undefined. With `max` left at 0 the channel reads as 0.
        if (!mask) return;
        shift = std::countr_zero(mask);
        max = mask >> shift;
    }
    unsigned operator()(std::uint32_t pixel) const {
        if (!max) return 0;
        // Adding max / 2 rounds to nearest. With a 5-bit mask `max` is 31, so 31 becomes 255 and
        // 16 becomes (4080 + 15) / 31 = 132.
        return static_cast<unsigned>((((pixel & mask) >> shift) * 255 + max / 2) / max);
    }
};

Status corrupt(const std::string& what) {
    return {"cannot decode the BMP data: " + what};
}

}  // namespace

// Checks header, variant, palette and row data in that order, and allocates `out` only after all
// of them, so a failure leaves `out` untouched.
Status decode_bmp(std::span<const std::uint8_t> file, Image& out) {
    // 26 bytes are the 14-byte file header and the 12-byte short header; the longer header needs
    // 54, checked in its own branch.
    if (file.size() < 26) return corrupt("the file ends early");
    std::uint32_t pixel_offset = read_u32(file, 10);
    std::uint32_t header_size = read_u32(file, 14);
    // 64 bits wide, so that negating the lowest 32-bit height below cannot overflow.
    std::int64_t width = 0, height = 0;
    unsigned bits = 0;
    std::uint32_t compression = compression_none, palette_size = 0;
    std::size_t palette_entry = 4;
    if (header_size == 12) {  // the old OS/2 header: 16-bit sizes, 3-byte palette entries
        width = read_u16(file, 18);
        height = static_cast<std::int16_t>(read_u16(file, 20));
        bits = read_u16(file, 24);
        palette_entry = 3;
    } else if (header_size >= 40 && file.size() >= 54) {
        width = static_cast<std::int32_t>(read_u32(file, 18));
        height = static_cast<std::int32_t>(read_u32(file, 22));
        bits = read_u16(file, 28);
        compression = read_u32(file, 30);
        palette_size = read_u32(file, 46);
    } else {
        return corrupt("unknown header (" + std::to_string(header_size) + " bytes)");
    }
    // A negative height marks rows stored from the top down; its size alone is the row count.
    bool top_down = height < 0;
    if (top_down) height = -height;
    if (Status size = check_image_size(width, height); !size.ok()) return size;

    // Masks sit after a 40-byte header, or inside the larger ones at the same place.
    std::uint32_t masks[3] = {0x7c00, 0x03e0, 0x001f};
    if (bits == 32) masks[0] = 0xff0000, masks[1] = 0xff00, masks[2] = 0xff;
    bool bit_fields =
        compression == compression_bit_fields || compression == compression_alpha_bit_fields;
    if (bit_fields) {
        // Three 4-byte masks from offset 54 end at 66. An alpha mask is not read: alpha plays no
        // part in the result.
        if (file.size() < 66) return corrupt("the file ends early");
        for (int i = 0; i < 3; ++i) masks[i] = read_u32(file, 54 + 4 * static_cast<std::size_t>(i));
    }
    bool palette_based = bits == 1 || bits == 4 || bits == 8;
    bool supported = (compression == compression_none &&
                      (palette_based || bits == 16 || bits == 24 || bits == 32)) ||
                     (bit_fields && (bits == 16 || bits == 32));
    if (!supported)
        return {"unsupported BMP variant (" + std::to_string(bits) + " bits a pixel, compression " +
                std::to_string(compression) + ")"};

    std::vector<std::uint32_t> palette;
    if (palette_based) {
        // A count of zero or above 256 falls back to the full palette of the depth, such as 16
        // entries for 4 bits.
        std::size_t count = palette_size && palette_size <= 256 ? palette_size : 1u << bits;
        std::size_t start = 14 + header_size + (bit_fields && header_size == 40 ? 12 : 0);
        if (start + count * palette_entry > file.size()) return corrupt("the file ends early");
        // Filled to 256 black entries whatever the count, so a pixel index beyond the stored
        // palette still lands inside the vector.
        palette.resize(256, pack_xrgb(0, 0, 0));
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t at = start + i * palette_entry;
            palette[i] = pack_xrgb(file[at + 2], file[at + 1], file[at]);
        }
    }

    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 15 bytes, stored as 16.
    std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    // Dividing the bytes left by the stride avoids a product of stride and height that could
    // overflow. The offset is compared first, since the subtraction would wrap.
    if (pixel_offset > file.size() ||
        (file.size() - pixel_offset) / stride < static_cast<std::size_t>(height))
        return corrupt("the file ends early");

    Channel red(masks[0]), green(masks[1]), blue(masks[2]);
    out.allocate(static_cast<int>(width), static_cast<int>(height));
    for (int y = 0; y < out.height; ++y) {
        // Bottom-up files store the last row first: with height 3, output row 0 comes from stored
        // row 2.
        const std::uint8_t* source =
            file.data() + pixel_offset +
            stride * static_cast<std::size_t>(top_down ? y : out.height - 1 - y);
        std::uint32_t* row = out.row(y);
        for (int x = 0; x < out.width; ++x) {
            if (palette_based) {
                std::size_t bit = static_cast<std::size_t>(x) * bits;
                // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 0 shifts
                // by 4 and x = 1 by 0; at 1 bit, x = 10 reads byte 1 shifted by 5.
                unsigned index = (source[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                row[x] = palette[index];
            } else if (bits == 24 || (bits == 32 && !bit_fields)) {
                // Bytes are stored blue, green, red; the fourth byte of a 32-bit pixel is skipped.
                const std::uint8_t* pixel = source + static_cast<std::size_t>(x) * (bits / 8);
                row[x] = pack_xrgb(pixel[2], pixel[1], pixel[0]);
            } else {
                std::uint32_t pixel =
                    bits == 16 ? read_u16({source, stride}, 2 * static_cast<std::size_t>(x))
                               : read_u32({source, stride}, 4 * static_cast<std::size_t>(x));
                row[x] = pack_xrgb(red(pixel), green(pixel), blue(pixel));
            }
        }
    }
    return {};
}
