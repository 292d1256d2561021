/*
 * Decodes a still WebP picture from memory straight into the pixels of an Image, with no buffer in
 * between. The header is read first, so animations and refused sizes end before anything is
 * allocated and leave `out` as it was. A failure in the decoding itself empties `out`.
 */
#include <webp/decode.h>

#include <bit>

#include "imaging/image_formats.h"

namespace {

// The status names as libwebp documents them; the numbers alone tell a user nothing.
const char* describe(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "corrupt data";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported feature";
        case VP8_STATUS_SUSPENDED:
            return "suspended";
        case VP8_STATUS_USER_ABORT:
            return "aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "the file ends early";
        default:
            return "unknown error";
    }
}

}  // namespace

Status decode_webp(std::span<const std::uint8_t> file, Image& out) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return {"cannot start the WebP decoder"};
    VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &config.input);
    if (status != VP8_STATUS_OK)
        return {std::string("cannot read the WebP header: ") + describe(status)};
    if (config.input.has_animation) return {"animated WebP files are not supported"};
    if (Status size = check_image_size(config.input.width, config.input.height); !size.ok())
        return size;

    out.allocate(config.input.width, config.input.height);
    // Premultiplied alpha is the picture over black, which is what a transparent part shows.
    config.output.colorspace = std::endian::native == std::endian::little ? MODE_bgrA : MODE_Argb;
    // Makes libwebp write into `out.pixels` and keeps WebPFreeDecBuffer from freeing that memory.
    // The allocation must therefore come before the pointer is taken.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(out.pixels.data());
    // Stride and size are in bytes, four to a pixel: a width of 100 gives a stride of 400.
    config.output.u.RGBA.stride = out.width * 4;
    config.output.u.RGBA.size = out.pixels.size() * 4;
    status = WebPDecode(file.data(), file.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        // The decoder may have filled part of the picture before it failed.
        out = Image{};
        return {std::string("cannot decode the WebP data: ") + describe(status)};
    }
    return {};
}
