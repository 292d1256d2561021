// The header reader that fits pictures to monitors, on any file: a JPEG's segments up to its
// frame header with the EXIF segment among them, a PNG's chunks up to its image data. And the
// orientation reader that the decoders use, on the same bytes as a whole file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "imaging/exif_orientation.h"
#include "imaging/picture_size.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
    std::optional<PictureSize> picture = read_picture_size(file);
    if (picture && (picture->width <= 0 || picture->height <= 0)) std::abort();
    int orientation = static_cast<int>(picture_orientation({data, size}));
    if (orientation < 1 || orientation > 8) std::abort();
    return 0;
}
