#pragma once

#include <optional>
#include <string_view>

// The image format that `bytes` begin with: "JPEG", "PNG", "GIF", "BMP" or "WebP", told by the
// file signature alone. Nullopt for anything else (an HTML error page, say).
std::optional<std::string_view> image_format(std::string_view bytes);
