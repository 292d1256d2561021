#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A PNG file's text chunks (tEXt), read and added by walking its chunk list: no pixel is
// decoded, so both systems' workers use these whatever decodes their pictures.

// A text chunk: its keyword and its text.
using PngText = std::pair<std::string, std::string>;

// The tEXt chunks of a PNG file, in the order they come; nullopt when the bytes are no PNG
// file or a chunk runs past their end.
std::optional<std::vector<PngText>> read_png_texts(std::span<const std::uint8_t> file);

// `png` with `texts` added as tEXt chunks right after its header chunk; nullopt when it is no
// PNG file that starts with one, or a keyword is empty, longer than 79 bytes or holds a zero.
std::optional<std::string> add_png_texts(std::string_view png, std::span<const PngText> texts);
