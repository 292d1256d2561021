// The Linux painter's decoders on any file, up to the scaled pixels of a small two-monitor
// screen: whatever a decoder hands back stays within the size caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/image_decoder.h"
#include "imaging/image_scaler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Image picture;
    if (!decode_image({data, size}, {320, 200}, picture).ok()) return 0;
    if (!check_image_size(picture.width, picture.height).ok()) std::abort();
    if (picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height)
        std::abort();
    const std::vector<Rect> monitors{{0, 0, 160, 200}, {160, 0, 160, 200}};
    Image canvas = compose_wallpaper(std::move(picture), {320, 200}, monitors);
    if (canvas.width != 320 || canvas.height != 200) std::abort();
    return 0;
}
