/*
 * Compares the leading bytes with fixed signatures and returns a view of a string literal, so the
 * result stays valid after `bytes` is gone.
 */
#include "sources/image_signature.h"

std::optional<std::string_view> image_format(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xD8\xFF")) return "JPEG";
    if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "PNG";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "GIF";
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
        return "WebP";
    // "BM" alone is too weak: also require the header size of a known BMP variant.
    if (bytes.size() >= 18 && bytes.starts_with("BM")) {
        // Little-endian: bytes 0x28 0x00 give 40. Without the casts, a byte from 0x80 up could
        // turn negative.
        unsigned header =
            static_cast<unsigned char>(bytes[14]) | static_cast<unsigned char>(bytes[15]) << 8;
        if (bytes[16] == 0 && bytes[17] == 0 &&
            (header == 12 || header == 40 || header == 52 || header == 56 || header == 64 ||
             header == 108 || header == 124))
            return "BMP";
    }
    return std::nullopt;
}
