// JPEG through libjpeg-turbo. libjpeg reports errors through a callback that must not return,
// so the whole decode runs in one function that sets a jump point; nothing with a destructor lives
// in the frames that a jump crosses.
#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <bit>
#include <vector>

#include "imaging/image_formats.h"

namespace {

// A hostile progressive file can hold thousands of tiny scans and keep the decoder busy for
// minutes; real files have about ten.
constexpr int max_progressive_scans = 100;

struct JpegCallbacks {
    jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it as info->err
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    jpeg_progress_mgr progress;
};

[[noreturn]] void fail_jpeg(j_common_ptr info) {
    auto* callbacks = reinterpret_cast<JpegCallbacks*>(info->err);
    (*info->err->format_message)(info, callbacks->message);
    std::longjmp(callbacks->jump, 1);
}

void on_jpeg_message(j_common_ptr info, int level) {
    // Warnings (level -1) include running out of data: libjpeg would fill the rest with grey
    // and carry on, but a half-grey wallpaper is a failure for us.
    int code = info->err->msg_code;
    if (level == -1 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) fail_jpeg(info);
}

void check_scan_count(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > max_progressive_scans) {
        auto* callbacks = reinterpret_cast<JpegCallbacks*>(info->err);
        std::snprintf(callbacks->message, sizeof callbacks->message,
                      "more than %d progressive scans", max_progressive_scans);
        std::longjmp(callbacks->jump, 1);
    }
}

// The largest power-of-two reduction (down to 1/8) that keeps the picture at least `wanted`.
unsigned pick_scale_denominator(unsigned width, unsigned height, Size wanted) {
    unsigned denominator = 1;
    while (denominator < 8) {
        unsigned next = denominator * 2;
        // libjpeg rounds reduced sizes up.
        if ((width + next - 1) / next < static_cast<unsigned>(wanted.width)) break;
        if ((height + next - 1) / next < static_cast<unsigned>(wanted.height)) break;
        denominator = next;
    }
    return denominator;
}

void cmyk_to_xrgb(const JSAMPLE* cmyk, std::uint32_t* out, int width, bool inverted) {
    // Adobe's files store CMYK inverted (0 = full ink), which is what Photoshop writes.
    for (int x = 0; x < width; ++x, cmyk += 4) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        out[x] = pack_xrgb(c * k / 255, m * k / 255, y * k / 255);
    }
}

// Everything that may jump back is in here; the caller owns all the memory.
bool run_decode(jpeg_decompress_struct& info, JpegCallbacks& callbacks,
                std::span<const std::uint8_t> file, Size wanted, Image& out,
                std::vector<JSAMPLE>& cmyk_row, Status& refusal) {
    if (setjmp(callbacks.jump)) return false;

    jpeg_create_decompress(&info);
    info.progress = &callbacks.progress;  // after creation, which clears it
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);

    refusal = check_image_size(info.image_width, info.image_height);
    if (!refusal.ok()) return false;

    unsigned denominator = pick_scale_denominator(info.image_width, info.image_height, wanted);
    info.scale_num = 1;
    info.scale_denom = denominator;
    bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    if constexpr (std::endian::native == std::endian::big)
        if (!cmyk) info.out_color_space = JCS_EXT_XRGB;

    jpeg_start_decompress(&info);
    out.allocate(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
    if (cmyk) cmyk_row.resize(static_cast<std::size_t>(info.output_width) * 4);
    while (info.output_scanline < info.output_height) {
        int y = static_cast<int>(info.output_scanline);
        JSAMPROW row = cmyk ? cmyk_row.data() : reinterpret_cast<JSAMPROW>(out.row(y));
        jpeg_read_scanlines(&info, &row, 1);
        if (cmyk) cmyk_to_xrgb(row, out.row(y), out.width, info.saw_Adobe_marker);
    }
    // Reading to the end catches a file cut inside the last scan of a progressive picture.
    jpeg_finish_decompress(&info);
    return true;
}

}  // namespace

Status decode_jpeg(std::span<const std::uint8_t> file, Size wanted, Image& out) {
    jpeg_decompress_struct info{};
    JpegCallbacks callbacks{};
    info.err = jpeg_std_error(&callbacks.manager);
    callbacks.manager.error_exit = fail_jpeg;
    callbacks.manager.emit_message = on_jpeg_message;
    callbacks.progress.progress_monitor = check_scan_count;

    std::vector<JSAMPLE> cmyk_row;
    Status refusal;
    bool decoded = run_decode(info, callbacks, file, wanted, out, cmyk_row, refusal);
    jpeg_destroy_decompress(&info);
    if (decoded) return {};
    out = Image{};
    if (!refusal.ok()) return refusal;
    return {std::string("cannot decode the JPEG data: ") + callbacks.message};
}
