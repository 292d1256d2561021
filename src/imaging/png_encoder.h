#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image.h"
#include "imaging/png_text.h"
#include "platform/status.h"

// `image` as an 8-bit RGB PNG file, with `texts` as tEXt chunks ahead of the pixels, in memory.
// On failure `out` is empty and the error says what libpng refused.
Status encode_png_with_text(const Image& image, std::span<const PngText> texts, std::string& out);
