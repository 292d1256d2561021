/*
 * Builds small picture files in memory for the image tests and the seed writer, so that no binary
 * samples are needed. A TestPicture of RGBA bytes goes through libjpeg, libpng, libwebp or giflib,
 * or a hand-written BMP writer, and comes back as a string holding the whole file. Further
 * functions take such a string and return a changed copy: cut short, with another size in its
 * header, or with EXIF data inserted. They work at fixed byte offsets, so they rely on the layout
 * that the encoders here produce. Tests in turn patch the EXIF bytes at fixed offsets.
 */
#include "test_images.h"

#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

// Paints vertical bands of nearly equal width, left to right. The list of colours must not be
// empty, as each column picks one of them.
TestPicture bands(int width, int height, const std::vector<Band>& colours) {
    TestPicture picture{width, height, std::vector<std::uint8_t>(4u * width * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Scales the column to an index: with width 24 and three colours, x = 7 gives 21 / 24
            // = 0 and x = 8 gives 24 / 24 = 1. As x stays below width, the index stays below the
            // number of colours.
            const Band& band = colours[static_cast<std::size_t>(x) * colours.size() / width];
            std::uint8_t* pixel = &picture.rgba[4 * (static_cast<std::size_t>(y) * width + x)];
            pixel[0] = band.rgb >> 16;
            pixel[1] = (band.rgb >> 8) & 0xff;
            pixel[2] = band.rgb & 0xff;
            pixel[3] = band.alpha;
        }
    return picture;
}

namespace {

// Drops every fourth byte without blending, so a transparent pixel keeps its stored colour and
// becomes opaque.
std::vector<std::uint8_t> rgb_of(const TestPicture& picture) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(picture.rgba.size() / 4 * 3);
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4)
        rgb.insert(rgb.end(), picture.rgba.begin() + i, picture.rgba.begin() + i + 3);
    return rgb;
}

// libpng's write callback: the io pointer is the std::string that encode_png passes to
// png_set_write_fn, and the file grows there piece by piece.
void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

// Encodes with libjpeg; `scans`, when given, replaces the scan script.
std::string encode_jpeg_with(const TestPicture& picture, bool progressive,
                             const std::vector<jpeg_scan_info>* scans) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);  // a failure here exits the test program, loudly
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    // This installs libjpeg's own progressive script, so it has to come after the defaults and
    // before the caller's scans, which then take its place.
    if (progressive) jpeg_simple_progression(&info);
    if (scans) {
        // libjpeg keeps only this pointer, so the vector must live until jpeg_finish_compress
        // returns.
        info.scan_info = scans->data();
        info.num_scans = static_cast<int>(scans->size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> rgb = rgb_of(picture);
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &rgb[static_cast<std::size_t>(info.next_scanline) * 3 * picture.width];
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Flushes the last bytes and sets the final buffer and size, so both are read only after it.
    // The buffer was allocated by jpeg_mem_dest and belongs to this function, even after the
    // compressor is destroyed; hence the free below.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string file(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return file;
}

// giflib's write callback. Returning the full length reports success; a different count would make
// giflib treat the write as failed.
int append_gif_bytes(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

// Low byte first whatever the host's byte order, as BMP and RIFF want it.
void put_u16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8);
}
void put_u32(std::string& out, std::uint32_t value) {
    put_u16(out, value & 0xffff);
    put_u16(out, value >> 16);
}

}  // namespace

namespace {

// What write_png needs, prepared by its caller: pixels holds 4 bytes per pixel when transparent is
// set and 3 otherwise, with no padding between rows.
struct PngRows {
    int width, height;
    bool transparent;
    std::vector<std::uint8_t> pixels;
};

// libpng jumps back here on error; nothing in this frame changes after the jump point.
bool write_png(png_structp png, png_infop info, const PngRows& rows) {
    // The vector and the output string belong to encode_png, so a jump back here skips no
    // destructor. The false result lets encode_png release libpng's structures before it throws.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, rows.width, rows.height, 8,
                 rows.transparent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Derived from the data, so that one loop serves both layouts: 24x16 pixels in RGB are 1152
    // bytes, 72 a row; in RGBA they are 1536, 96 a row.
    std::size_t row_bytes = rows.pixels.size() / rows.height;
    for (int y = 0; y < rows.height; ++y) png_write_row(png, &rows.pixels[y * row_bytes]);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

std::string encode_png(const TestPicture& picture) {
    bool transparent = false;
    // Looks at the alpha bytes alone. A single value other than 255 makes the whole file RGBA;
    // otherwise the alpha channel is left out.
    for (std::size_t i = 3; i < picture.rgba.size(); i += 4) transparent |= picture.rgba[i] != 255;
    PngRows rows{picture.width, picture.height, transparent,
                 transparent ? picture.rgba : rgb_of(picture)};
    std::string file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &file, append_png_bytes, nullptr);
    bool written = write_png(png, info, rows);
    png_destroy_write_struct(&png, &info);
    if (!written) throw std::runtime_error("libpng failed to encode");
    return file;
}

std::string encode_jpeg(const TestPicture& picture, bool progressive) {
    return encode_jpeg_with(picture, progressive, nullptr);
}

// Makes a valid progressive JPEG with as many scans as one per coefficient gives: 1 for DC and 3 *
// 63 for AC, 190 in all.
std::string encode_jpeg_with_many_scans(const TestPicture& picture) {
    std::vector<jpeg_scan_info> scans;
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});  // the DC coefficients of all components
    // Progressive JPEG allows only one component in an AC scan, so each component gets its own 63
    // scans, each a single coefficient at full precision.
    for (int component = 0; component < 3; ++component)
        for (int coefficient = 1; coefficient < 64; ++coefficient)
            scans.push_back({1, {component, 0, 0, 0}, coefficient, coefficient, 0, 0});
    return encode_jpeg_with(picture, true, &scans);
}

// Lossless on purpose: the file holds a VP8L chunk right after the RIFF header, which is the one
// WebP form with_exif accepts.
std::string encode_webp(const TestPicture& picture) {
    std::uint8_t* output = nullptr;
    std::size_t size = WebPEncodeLosslessRGBA(picture.rgba.data(), picture.width, picture.height,
                                              picture.width * 4, &output);
    std::string file(reinterpret_cast<char*>(output), size);
    WebPFree(output);
    return file;
}

std::string encode_gif(const TestPicture& picture) {
    // Numbers the colours in order of first appearance: pixels red, red, green get 0, 0, 1. Alpha
    // is ignored. An index is one byte, so a picture may have 256 colours at most.
    std::map<std::uint32_t, int> indexes;
    // Filled up with black entries below, because GifMakeMapObject takes only a power of two from
    // 2 up: one colour becomes 2 entries, three become 4.
    std::vector<GifColorType> palette;
    std::vector<GifPixelType> pixels;
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        std::uint32_t rgb = picture.rgba[i] << 16 | picture.rgba[i + 1] << 8 | picture.rgba[i + 2];
        auto [it, added] = indexes.try_emplace(rgb, static_cast<int>(palette.size()));
        if (added) palette.push_back({picture.rgba[i], picture.rgba[i + 1], picture.rgba[i + 2]});
        pixels.push_back(static_cast<GifPixelType>(it->second));
    }
    while (palette.size() < 2 || (palette.size() & (palette.size() - 1))) palette.push_back({});

    std::string file;
    int error = 0;
    GifFileType* gif = EGifOpen(&file, append_gif_bytes, &error);
    ColorMapObject* colours = GifMakeMapObject(static_cast<int>(palette.size()), palette.data());
    EGifPutScreenDesc(gif, picture.width, picture.height, 8, 0, colours);
    EGifPutImageDesc(gif, 0, 0, picture.width, picture.height, false, nullptr);
    for (int y = 0; y < picture.height; ++y)
        EGifPutLine(gif, &pixels[static_cast<std::size_t>(y) * picture.width], picture.width);
    // Writes the GIF trailer and frees gif, so file is complete only after this call.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(colours);
    return file;
}

std::string encode_bmp(const TestPicture& picture) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets (15 +
    // 3) / 4 * 4 = 16.
    std::uint32_t stride = (picture.width * 3 + 3) / 4 * 4;
    std::uint32_t pixel_bytes = stride * picture.height;
    std::string file = "BM";
    // The pixels start at 54, after a 14-byte file header and a 40-byte info header. The six zeros
    // further down are the rest of the info header, from compression (none) on.
    put_u32(file, 54 + pixel_bytes);
    put_u32(file, 0);
    put_u32(file, 54);
    put_u32(file, 40);
    put_u32(file, picture.width);
    put_u32(file, picture.height);  // positive: bottom row first
    put_u16(file, 1);
    put_u16(file, 24);
    for (int i = 0; i < 6; ++i) put_u32(file, 0);
    for (int y = picture.height - 1; y >= 0; --y) {
        std::string row(stride, '\0');
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* pixel =
                &picture.rgba[4 * (static_cast<std::size_t>(y) * picture.width + x)];
            // BMP stores blue, green, red. The padding at the row's end keeps the zeros it was
            // created with.
            row[3 * x] = static_cast<char>(pixel[2]);
            row[3 * x + 1] = static_cast<char>(pixel[1]);
            row[3 * x + 2] = static_cast<char>(pixel[0]);
        }
        file += row;
    }
    return file;
}

// Rounds down: half of a 1001-byte file is its first 500 bytes. A fraction of 1 gives the whole
// file.
std::string truncated(const std::string& file, double fraction) {
    return file.substr(0, static_cast<std::size_t>(file.size() * fraction));
}

// Only the header's numbers change, so the compressed data still describes the old picture. Each
// side has two bytes, which limits it to 65535.
std::string with_jpeg_size(std::string file, int width, int height) {
    // Walk the marker segments to the frame header (SOF0..SOF2).
    for (std::size_t at = 2; at + 9 < file.size();) {
        auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(file[i]); };
        if (byte(at) != 0xff) break;
        std::uint8_t marker = byte(at + 1);
        if (marker >= 0xc0 && marker <= 0xc2) {
            file[at + 5] = static_cast<char>(height >> 8);
            file[at + 6] = static_cast<char>(height & 0xff);
            file[at + 7] = static_cast<char>(width >> 8);
            file[at + 8] = static_cast<char>(width & 0xff);
            return file;
        }
        // A segment's length counts its own two bytes but not the two marker bytes: length 16
        // means the next marker is 18 bytes on.
        at += 2 + (byte(at + 2) << 8 | byte(at + 3));
    }
    throw std::runtime_error("no frame header in the JPEG file");
}

// As with the JPEG, the image data stays that of the old size.
std::string with_png_size(std::string file, int width, int height) {
    // IHDR is the first chunk: length at 8, type at 12, width at 16, height at 20, CRC at 29.
    auto put_big_endian = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    put_big_endian(16, static_cast<std::uint32_t>(width));
    put_big_endian(20, static_cast<std::uint32_t>(height));
    // The CRC covers the chunk's type and data, 4 + 13 = 17 bytes from offset 12. Without the
    // update a decoder would reject the header for its checksum before looking at the size.
    put_big_endian(29, static_cast<std::uint32_t>(
                           crc32(0, reinterpret_cast<const Bytef*>(file.data() + 12), 17)));
    return file;
}

// Builds a TIFF block whose offsets all count from its first byte. Orientation 0 leaves the tag
// out. The tests patch the second entry at its fixed place (10 + 12 = 22), so the order of entries
// matters to them.
std::string camera_exif(int orientation, bool big_endian) {
    std::string tiff = big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    auto put = [&](std::string& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            int shift = big_endian ? 8 * (bytes - 1 - i) : 8 * i;
            out += static_cast<char>((value >> shift) & 0xff);
        }
    };
    // IFD0 at 8: the camera's name, the orientation, the resolution and the EXIF directory, in
    // tag order as cameras write them; the values that do not fit in four bytes follow it.
    const int entries = orientation ? 4 : 3;
    // Header, entry count, entries and next-directory offset come first. With four entries, data
    // is 62, resolution 70, sub_directory 78, and the date text starts at 96.
    const std::uint32_t data = 8 + 2 + 12 * entries + 4;
    const std::string make("Camera\0", 7);
    const std::uint32_t resolution = data + 8, sub_directory = resolution + 8;
    put(tiff, 8, 4);
    put(tiff, entries, 2);
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value,
                     bool in_place_short) {
        put(tiff, tag, 2);
        put(tiff, type, 2);
        put(tiff, count, 4);
        // A SHORT sits in the first two bytes of the four-byte value field. Written as four bytes
        // in big-endian order, 6 would be 00 00 00 06 and read back as 0.
        if (in_place_short) {
            put(tiff, value, 2);
            put(tiff, 0, 2);
        } else {
            put(tiff, value, 4);
        }
    };
    entry(0x010F, 2, static_cast<std::uint32_t>(make.size()), data, false);
    if (orientation) entry(0x0112, 3, 1, static_cast<std::uint32_t>(orientation), true);
    entry(0x011A, 5, 1, resolution, false);
    entry(0x8769, 4, 1, sub_directory, false);
    put(tiff, 0, 4);  // no next directory
    // The name takes 7 bytes with its terminator; one more makes the 8 that the resolution offset
    // counts on.
    tiff += make + std::string(1, '\0');
    // The resolution is a fraction, 72 / 1, stored as numerator and denominator.
    put(tiff, 72, 4);
    put(tiff, 1, 4);
    // The EXIF directory: when the photo was taken.
    const std::string taken("2024:05:01 12:00:00\0", 20);
    put(tiff, 1, 2);
    put(tiff, 0x9003, 2);
    put(tiff, 2, 2);
    put(tiff, static_cast<std::uint32_t>(taken.size()), 4);
    // The text follows its directory directly: 2 bytes of count, one 12-byte entry and 4 bytes of
    // next offset.
    put(tiff, sub_directory + 2 + 12 + 4, 4);
    put(tiff, 0, 4);
    return tiff + taken;
}

namespace {

std::string big_endian_u32(std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
    return out;
}

std::string little_endian_u32(std::uint32_t value) {
    std::string out;
    put_u32(out, value);
    return out;
}

}  // namespace

// Picks the container by the file's first bytes and returns a new file; pictures are not encoded
// again.
std::string with_exif(const std::string& file, const std::string& exif) {
    if (file.starts_with("\xff\xd8")) {
        std::string payload = std::string("Exif\0\0", 6) + exif;
        // The length includes its own two bytes: a 116-byte block gives 6 + 116 + 2 = 124. Two
        // bytes hold it, so exif may be at most 65527 bytes long.
        std::size_t length = payload.size() + 2;
        std::string segment = "\xff\xe1";
        segment += static_cast<char>(length >> 8);
        segment += static_cast<char>(length & 0xff);
        return file.substr(0, 2) + segment + payload + file.substr(2);
    }
    if (file.starts_with("\x89PNG")) {
        // After IHDR (signature 8 bytes, IHDR 8 + 13 + 4).
        std::string chunk = "eXIf" + exif;
        std::uint32_t crc =
            crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
        return file.substr(0, 33) + big_endian_u32(static_cast<std::uint32_t>(exif.size())) +
               chunk + big_endian_u32(crc) + file.substr(33);
    }
    if (file.starts_with("RIFF") && file.compare(12, 4, "VP8L") == 0) {
        // The extended format: a VP8X chunk with the EXIF flag and the canvas size (from the
        // lossless bitstream's header), the image, then the EXIF chunk.
        auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(file[i] & 0xff); };
        // Byte 20 is the lossless signature; the next 28 bits hold width - 1 and height - 1, 14
        // bits each. For 48x32 they are 47 and 31, the same form in which VP8X wants them, in
        // three bytes each.
        std::uint32_t bits = byte(21) | byte(22) << 8 | byte(23) << 16 | byte(24) << 24;
        std::uint32_t width = (bits & 0x3fff) + 1, height = ((bits >> 14) & 0x3fff) + 1;
        std::string header = "VP8X" + little_endian_u32(10);
        header += std::string("\x08\0\0\0", 4);
        for (std::uint32_t side : {width - 1, height - 1})
            for (int shift : {0, 8, 16}) header += static_cast<char>((side >> shift) & 0xff);
        std::string chunks = header + file.substr(12) + "EXIF" +
                             little_endian_u32(static_cast<std::uint32_t>(exif.size())) + exif;
        // RIFF chunks start at even offsets. The pad byte is not in the chunk's own length but
        // does count in the RIFF size, so it must be added before that is computed.
        if (exif.size() % 2) chunks += '\0';
        return "RIFF" + little_endian_u32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WEBP" +
               chunks;
    }
    throw std::runtime_error("with_exif takes a JPEG, a PNG or a lossless WebP file");
}

// The reverse of what a decoder does: returns the pixels to store so that turning them by this
// orientation gives shown again. From 5 on the sides are swapped.
TestPicture stored_for_orientation(const TestPicture& shown, int orientation) {
    bool swapped = orientation >= 5;
    TestPicture stored{swapped ? shown.height : shown.width, swapped ? shown.width : shown.height,
                       std::vector<std::uint8_t>(shown.rgba.size())};
    const int w = stored.width, h = stored.height;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Where stored row r and column c show, by the EXIF table: orientation 6, say, has
            // row 0 on the right and column 0 at the top.
            int x = c, y = r;
            switch (orientation) {
                case 2:
                    x = w - 1 - c, y = r;
                    break;
                case 3:
                    x = w - 1 - c, y = h - 1 - r;
                    break;
                case 4:
                    x = c, y = h - 1 - r;
                    break;
                case 5:
                    x = r, y = c;
                    break;
                case 6:
                    // For a shown picture 2 wide and 3 high, w is 3 and h is 2. Stored row 0 then
                    // takes x = 1 and y = 0, 1, 2: the right column from top to bottom.
                    x = h - 1 - r, y = c;
                    break;
                case 7:
                    x = h - 1 - r, y = w - 1 - c;
                    break;
                case 8:
                    x = r, y = w - 1 - c;
                    break;
                // Orientation 1 ends here and is copied unchanged.
                default:
                    break;
            }
            std::memcpy(&stored.rgba[4 * (static_cast<std::size_t>(r) * w + c)],
                        &shown.rgba[4 * (static_cast<std::size_t>(y) * shown.width + x)], 4);
        }
    return stored;
}
