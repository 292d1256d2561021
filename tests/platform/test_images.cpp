/*
 * Paints RGBA pictures in memory, encodes them as PNG, JPEG, WebP, GIF or BMP, and alters finished
 * files so that they are cut short or state another size. A picture starts in bands() as tightly
 * packed rows, top row first, four bytes per pixel. An encoder reads that buffer and returns the
 * whole file as a byte string, which the functions at the end take and return changed. The calls
 * share no state, so they can run in any order.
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

TestPicture bands(int width, int height, const std::vector<Band>& colours) {
    TestPicture picture{width, height, std::vector<std::uint8_t>(4u * width * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Scaling x by the number of colours spreads the remainder over the strips: three
            // colours over width 10 give strips of 4, 3 and 3 pixels. There must be at least one
            // colour.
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

// Drops alpha without blending, so a transparent pixel keeps its stored colour.
std::vector<std::uint8_t> rgb_of(const TestPicture& picture) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(picture.rgba.size() / 4 * 3);
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4)
        rgb.insert(rgb.end(), picture.rgba.begin() + i, picture.rgba.begin() + i + 3);
    return rgb;
}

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
    // Starting from a null buffer, libjpeg allocates the memory itself and may move it as it
    // grows. Pointer and size are final after jpeg_finish_compress, and the caller must free the
    // buffer.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs in_color_space set beforehand, and clears any scan script, so the progressive settings
    // have to follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    // Comes after jpeg_simple_progression so that the given script wins. libjpeg keeps just the
    // pointer, so the vector must outlive jpeg_finish_compress.
    if (scans) {
        info.scan_info = scans->data();
        info.num_scans = static_cast<int>(scans->size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> rgb = rgb_of(picture);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &rgb[static_cast<std::size_t>(info.next_scanline) * 3 * picture.width];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string file(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return file;
}

// giflib takes a return value other than `length` as a failed write.
int append_gif_bytes(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

// Low byte first, as BMP stores numbers: 54 becomes the bytes 54, 0. Bits above the sixteenth are
// lost.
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

// `pixels` holds four bytes per pixel when `transparent` is set and three otherwise. write_png
// tells libpng the format from the flag but derives the row length from the buffer, so the two
// must agree.
struct PngRows {
    int width, height;
    bool transparent;
    std::vector<std::uint8_t> pixels;
};

// libpng jumps back here on error; nothing in this frame changes after the jump point.
bool write_png(png_structp png, png_infop info, const PngRows& rows) {
    // The objects with destructors live in encode_png, which also destroys the libpng structs
    // whether this returns true or false.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, rows.width, rows.height, 8,
                 rows.transparent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // A zero height does not get this far: png_set_IHDR reports it as an error first.
    std::size_t row_bytes = rows.pixels.size() / rows.height;
    for (int y = 0; y < rows.height; ++y) png_write_row(png, &rows.pixels[y * row_bytes]);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

std::string encode_png(const TestPicture& picture) {
    bool transparent = false;
    // One pixel that is not fully opaque makes the whole file RGBA; otherwise it has no alpha
    // channel.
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

// Gives each AC coefficient of each component a scan of its own: 1 + 3 * 63 = 190 scans.
// Progressive JPEG lets components share a DC scan, but an AC scan must hold a single one.
std::string encode_jpeg_with_many_scans(const TestPicture& picture) {
    std::vector<jpeg_scan_info> scans;
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});  // the DC coefficients of all components
    for (int component = 0; component < 3; ++component)
        for (int coefficient = 1; coefficient < 64; ++coefficient)
            scans.push_back({1, {component, 0, 0, 0}, coefficient, coefficient, 0, 0});
    return encode_jpeg_with(picture, true, &scans);
}

std::string encode_webp(const TestPicture& picture) {
    std::uint8_t* output = nullptr;
    // Lossless, though libwebp's default settings may change the colour under fully transparent
    // pixels. A failed encode gives size 0 and so an empty string.
    std::size_t size = WebPEncodeLosslessRGBA(picture.rgba.data(), picture.width, picture.height,
                                              picture.width * 4, &output);
    std::string file(reinterpret_cast<char*>(output), size);
    WebPFree(output);
    return file;
}

// Alpha is ignored, and the picture may have at most 256 distinct colours, since a pixel is a
// one-byte palette index.
std::string encode_gif(const TestPicture& picture) {
    std::map<std::uint32_t, int> indexes;
    std::vector<GifColorType> palette;
    std::vector<GifPixelType> pixels;
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        std::uint32_t rgb = picture.rgba[i] << 16 | picture.rgba[i + 1] << 8 | picture.rgba[i + 2];
        // A new colour gets the next free index and a known one keeps its own: red, green, red
        // gives pixels 0, 1, 0. giflib wants a power of two, so three colours are then padded with
        // black to four.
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
    EGifCloseFile(gif, &error);
    // giflib copied the map in EGifPutScreenDesc, so this one is still ours to free.
    GifFreeMapObject(colours);
    return file;
}

std::string encode_bmp(const TestPicture& picture) {
    // BMP rows are padded to a multiple of four bytes: width 5 needs 15 bytes and takes 16.
    std::uint32_t stride = (picture.width * 3 + 3) / 4 * 4;
    std::uint32_t pixel_bytes = stride * picture.height;
    std::string file = "BM";
    // 54 is the 14-byte file header plus the 40-byte info header, so a 5x2 picture makes 54 + 32 =
    // 86 bytes.
    put_u32(file, 54 + pixel_bytes);
    put_u32(file, 0);
    put_u32(file, 54);
    put_u32(file, 40);
    put_u32(file, picture.width);
    put_u32(file, picture.height);  // positive: bottom row first
    put_u16(file, 1);
    put_u16(file, 24);
    // Zero compression means plain pixels, for which the image size may be zero too; resolution
    // and palette counts are left unset.
    for (int i = 0; i < 6; ++i) put_u32(file, 0);
    for (int y = picture.height - 1; y >= 0; --y) {
        std::string row(stride, '\0');
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* pixel =
                &picture.rgba[4 * (static_cast<std::size_t>(y) * picture.width + x)];
            row[3 * x] = static_cast<char>(pixel[2]);
            row[3 * x + 1] = static_cast<char>(pixel[1]);
            row[3 * x + 2] = static_cast<char>(pixel[0]);
        }
        file += row;
    }
    return file;
}

// Rounds down, so half of 101 bytes is 50; a fraction above 1 returns the whole file.
std::string truncated(const std::string& file, double fraction) {
    return file.substr(0, static_cast<std::size_t>(file.size() * fraction));
}

// Rewrites the stated size in the copy and leaves the compressed data alone. Both sizes must fit
// in 16 bits.
std::string with_jpeg_size(std::string file, int width, int height) {
    // Walk the marker segments to the frame header (SOF0..SOF2).
    for (std::size_t at = 2; at + 9 < file.size();) {
        // Plain char may be signed, and 0xff would then never compare equal.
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
        // The big-endian length counts its own two bytes but not the marker's: a segment at 2 with
        // length 16 puts the next at 20.
        at += 2 + (byte(at + 2) << 8 | byte(at + 3));
    }
    throw std::runtime_error("no frame header in the JPEG file");
}

std::string with_png_size(std::string file, int width, int height) {
    // IHDR is the first chunk: length at 8, type at 12, width at 16, height at 20, CRC at 29.
    auto put_big_endian = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    put_big_endian(16, static_cast<std::uint32_t>(width));
    put_big_endian(20, static_cast<std::uint32_t>(height));
    // The checksum covers the type and 13 data bytes, 12 to 28, so it must follow both size
    // changes. With the old one, decoders that check it would reject the header as corrupt.
    put_big_endian(29, static_cast<std::uint32_t>(
                           crc32(0, reinterpret_cast<const Bytef*>(file.data() + 12), 17)));
    return file;
}
