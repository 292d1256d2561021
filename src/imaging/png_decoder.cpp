// PNG through libpng, which reports errors by jumping back to a jump point, as libjpeg does: the
// decode runs in one function and the caller owns every allocation.
#include <png.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/image_formats.h"

namespace {

// What the callbacks below share with decode_png: the reader advances `offset` through `file`, and
// the error handler leaves its text in `error`. It lives in decode_png's frame, so it survives the
// jump.
struct PngInput {
    std::span<const std::uint8_t> file;
    std::size_t offset = 0;
    std::string error;
};

void read_png_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    // `offset` never passes the end, so the subtraction cannot wrap, whereas offset + length
    // could. png_error does not return, so the copy runs only when enough bytes remain.
    if (input->file.size() - input->offset < length) png_error(png, "the file ends early");
    std::memcpy(data, input->file.data() + input->offset, length);
    input->offset += length;
}

// libpng's error handler must not return. The message is copied first, then the jump lands in
// run_decode, which returns false.
[[noreturn]] void fail_png(png_structp png, png_const_charp message) {
    auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
    input->error = message;
    png_longjmp(png, 1);
}

void ignore_png_warning(png_structp, png_const_charp) {}

// Transparent parts go over black, as if the desktop behind the picture were black.
void blend_over_black(Image& image) {
    for (std::uint32_t& pixel : image.pixels) {
        unsigned alpha = pixel >> 24;
        if (alpha == 255) continue;
        // Adding 127 rounds to the nearest value: a channel of 201 at alpha 128 gives 25855 / 255
        // = 101, where plain division would give 100.
        auto channel = [&](int shift) { return (((pixel >> shift) & 0xff) * alpha + 127) / 255; };
        pixel = pack_xrgb(channel(16), channel(8), channel(0));
    }
}

bool run_decode(png_structp png, png_infop info, Image& out, std::vector<png_bytep>& rows,
                bool& has_alpha, Status& refusal) {
    if (setjmp(png_jmpbuf(png))) return false;

    // libpng's own size limit would speak first with a vaguer message.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
    // Checked before any pixels are allocated, since the header can claim any size.
    refusal = check_image_size(width, height);
    if (!refusal.ok()) return false;

    // A tRNS chunk gives transparency to a picture whose colour type has no alpha; png_set_expand
    // turns it into a real alpha channel.
    has_alpha = (color_type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    // These three bring palettes, low bit depths, 16-bit samples and greys to 8-bit RGB, with
    // alpha if there is any. The branches below make that four bytes a pixel, ordered so that each
    // word reads 0xAARRGGBB on either byte order.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    if constexpr (std::endian::native == std::endian::little) {
        png_set_bgr(png);
        if (!has_alpha) png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    } else {
        if (has_alpha)
            png_set_swap_alpha(png);
        else
            png_set_filler(png, 0xff, PNG_FILLER_BEFORE);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // libpng writes straight into the picture's rows, so a row must be exactly four bytes a pixel:
    // 7680 for a width of 1920.
    if (png_get_rowbytes(png, info) != std::size_t{width} * 4)
        png_error(png, "unexpected row layout");

    out.allocate(static_cast<int>(width), static_cast<int>(height));
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = reinterpret_cast<png_bytep>(out.row(static_cast<int>(y)));
    png_read_image(png, rows.data());
    // Reads on to the closing chunk, so a file cut after its pixels fails too.
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

Status decode_png(std::span<const std::uint8_t> file, Image& out) {
    PngInput input{file, 0, {}};
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, fail_png, ignore_png_warning);
    if (!png) return {"cannot start the PNG decoder"};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return {"cannot start the PNG decoder"};
    }
    png_set_read_fn(png, &input, read_png_bytes);

    std::vector<png_bytep> rows;
    bool has_alpha = false;
    Status refusal;
    bool decoded = run_decode(png, info, out, rows, has_alpha, refusal);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!decoded) {
        // An error midway leaves a partly filled picture, which is dropped. A refusal is reported
        // first, as no libpng message goes with it.
        out = Image{};
        if (!refusal.ok()) return refusal;
        return {"cannot decode the PNG data: " + input.error};
    }
    if (has_alpha) blend_over_black(out);
    return {};
}
