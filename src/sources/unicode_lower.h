#pragma once

#include <string>
#include <string_view>

// Lower-cases UTF-8 text by Unicode's full lower-case mapping (SpecialCasing included, per
// character, no context), the same on every platform. Bytes that are not valid UTF-8 pass
// through unchanged.
std::string utf8_lower(std::string_view text);
