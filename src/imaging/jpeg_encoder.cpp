// JPEG through libjpeg-turbo. As in the decoder, libjpeg reports errors through a callback that
// must not return, so the whole encode runs in one function that sets a jump point and nothing
// with a destructor lives in the frames that a jump crosses.
#include "imaging/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <bit>

namespace {

struct EncoderCallbacks {
    jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it as info->err
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void fail_encode(j_common_ptr info) {
    auto* callbacks = reinterpret_cast<EncoderCallbacks*>(info->err);
    (*info->err->format_message)(info, callbacks->message);
    std::longjmp(callbacks->jump, 1);
}

// Everything that may jump back is in here; the caller owns all the memory, and `buffer` (which
// libjpeg grows with malloc) is the caller's to free whatever happens.
bool run_encode(jpeg_compress_struct& info, EncoderCallbacks& callbacks, const Image& image,
                int quality, unsigned char*& buffer, unsigned long& size) {
    if (setjmp(callbacks.jump)) return false;

    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 4;
    // The words are 0xXXRRGGBB in the machine's byte order: B, G, R, X in memory on a
    // little-endian machine.
    info.in_color_space = std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;

    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg only reads the rows it is given, whatever the pointer's constness.
        auto* row = reinterpret_cast<JSAMPROW>(
            const_cast<std::uint32_t*>(image.row(static_cast<int>(info.next_scanline))));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

}  // namespace

Status encode_jpeg(const Image& image, int quality, std::string& out) {
    out.clear();
    static_assert(jpeg_max_side == JPEG_MAX_DIMENSION);
    if (image.width <= 0 || image.height <= 0 || image.width > jpeg_max_side ||
        image.height > jpeg_max_side)
        return {"a JPEG cannot hold a picture of " + std::to_string(image.width) + "x" +
                std::to_string(image.height) + " pixels (at most " + std::to_string(jpeg_max_side) +
                " a side)"};

    jpeg_compress_struct info{};
    EncoderCallbacks callbacks{};
    info.err = jpeg_std_error(&callbacks.manager);
    callbacks.manager.error_exit = fail_encode;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool encoded = run_encode(info, callbacks, image, quality, buffer, size);
    jpeg_destroy_compress(&info);
    if (encoded) out.assign(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    if (encoded) return {};
    return {std::string("cannot encode the JPEG data: ") + callbacks.message};
}
