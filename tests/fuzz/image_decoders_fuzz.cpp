// The Linux painter's decoders on any file, up to the scaled pixels of a small two-monitor
// screen: whatever a decoder hands back stays within the size caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/linux/image_decoder.h"
#include "platform/linux/image_formats.h"
#include "platform/linux/image_scaler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    const Size wanted{320, 200};
    Image picture;
    Status status;
    switch (sniff_image_format(file)) {
        case ImageFormat::jpeg:
            status = decode_jpeg(file, wanted, picture);
            break;
        case ImageFormat::png:
            status = decode_png(file, picture);
            break;
        case ImageFormat::webp:
            status = decode_webp(file, picture);
            break;
        case ImageFormat::gif:
            status = decode_gif(file, picture);
            break;
        case ImageFormat::bmp:
            status = decode_bmp(file, picture);
            break;
        case ImageFormat::unknown:
            return 0;
    }
    if (!status.ok()) return 0;
    if (!check_image_size(picture.width, picture.height).ok()) std::abort();
    if (picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height)
        std::abort();
    const std::vector<Rect> monitors{{0, 0, 160, 200}, {160, 0, 160, 200}};
    Image canvas = compose_wallpaper(std::move(picture), {320, 200}, monitors);
    if (canvas.width != 320 || canvas.height != 200) std::abort();
    return 0;
}
