// PNG files written through libpng, which reports errors by jumping back, as when reading.
#include "imaging/png_encoder.h"

#include <png.h>

#include <cstring>

namespace {

// Both libpng callbacks reach this one object: the writer appends to `bytes`, which belongs to the
// caller, and the error handler fills `error`.
struct PngOutput {
    std::string* bytes;
    std::string error;
};

void write_png_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
    output->bytes->append(reinterpret_cast<const char*>(data), length);
}

// Given in place of a null pointer, for which libpng would take its stdio flush and treat the
// PngOutput as a FILE.
void flush_nothing(png_structp) {}

// libpng requires that an error handler never returns. The message is copied first, since after
// the jump to run_encode's setjmp this is where encode_png_with_text finds the reason.
[[noreturn]] void fail_png(png_structp png, png_const_charp message) {
    auto* output = static_cast<PngOutput*>(png_get_error_ptr(png));
    output->error = message;
    png_longjmp(png, 1);
}

void ignore_png_warning(png_structp, png_const_charp) {}

// Runs the encode in a function of its own: the jump back must not skip a destructor.
bool run_encode(png_structp png, png_infop info, const Image& image, std::vector<png_text>& chunks,
                std::vector<std::uint8_t>& row) {
    // setjmp gives 0 on the direct call and 1 when fail_png jumps here, so an error in any libpng
    // call below ends as false.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Has to come before png_write_info, which writes the chunks known so far; that puts the texts
    // ahead of the pixels.
    if (!chunks.empty()) png_set_text(png, info, chunks.data(), static_cast<int>(chunks.size()));
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        const std::uint32_t* pixels = image.row(y);
        for (int x = 0; x < image.width; ++x) {
            // Red is in bits 16 to 23, green in 8 to 15, blue in 0 to 7: 0x00123456 becomes the
            // bytes 0x12, 0x34, 0x56. The top byte is dropped.
            row[3 * static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(pixels[x] >> 16);
            row[3 * static_cast<std::size_t>(x) + 1] = static_cast<std::uint8_t>(pixels[x] >> 8);
            row[3 * static_cast<std::size_t>(x) + 2] = static_cast<std::uint8_t>(pixels[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

Status encode_png_with_text(const Image& image, std::span<const PngText> texts, std::string& out) {
    out.clear();
    if (Status size = check_image_size(image.width, image.height); !size.ok()) return size;
    PngOutput output{&out, {}};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, fail_png, ignore_png_warning);
    if (!png) return {"libpng cannot start a PNG file"};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return {"libpng cannot start a PNG file"};
    }
    png_set_write_fn(png, &output, write_png_bytes, flush_nothing);
    // The entries point into the strings of `texts` without copying them, so those must stay
    // unchanged until run_encode returns.
    std::vector<png_text> chunks;
    for (const auto& [keyword, text] : texts) {
        png_text chunk{};
        chunk.compression = PNG_TEXT_COMPRESSION_NONE;
        chunk.key = const_cast<char*>(keyword.c_str());
        chunk.text = const_cast<char*>(text.c_str());
        chunk.text_length = text.size();
        chunks.push_back(chunk);
    }
    // One row, reused for each line of the picture: a width of 5 takes 15 bytes. It is sized after
    // the size check has passed.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 3);
    const bool written = run_encode(png, info, image, chunks, row);
    png_destroy_write_struct(&png, &info);
    if (!written) {
        // The signature and some chunks may have been appended before the error.
        out.clear();
        return {"cannot write the PNG file: " + output.error};
    }
    return {};
}
