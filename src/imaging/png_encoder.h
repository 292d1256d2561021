#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image.h"
#include "platform/status.h"

// A PNG file's text chunk: its keyword and its text.
using PngText = std::pair<std::string, std::string>;

// `image` as an 8-bit RGB PNG file, with `texts` as tEXt chunks ahead of the pixels, in memory.
// On failure `out` is empty and the error says what libpng refused.
Status encode_png_with_text(const Image& image, std::span<const PngText> texts, std::string& out);

// The tEXt chunks of a PNG file, in the order they come, read from its chunk list without
// decoding anything; nullopt when the bytes are no PNG file or a chunk runs past their end.
std::optional<std::vector<PngText>> read_png_texts(std::span<const std::uint8_t> file);
