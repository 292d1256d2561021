/*
 * Checks that image_format names a format from a picture's first bytes and gives nothing for near
 * misses, such as a RIFF file that holds WAVE. Literals with zero bytes inside carry an explicit
 * length, since std::string would otherwise stop at the first zero.
 */
#include "sources/image_signature.h"

#include <gtest/gtest.h>

#include <string>

TEST(ImageSignature, TellsImagesFromEverythingElse) {
    struct Case {
        std::string bytes;
        std::optional<std::string_view> format;
    } cases[] = {
        {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), "JPEG"},
        {std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "PNG"},
        {"GIF89a\x01\x00", "GIF"},
        {"GIF87a", "GIF"},
        {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "WebP"},
        {std::string("BM\x36\0\x0c\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18), "BMP"},
        {"<!DOCTYPE html><html>", std::nullopt},
        {"BM is not enough", std::nullopt},
        {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), std::nullopt},
        {"\xFF\xD8", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(image_format(c.bytes), c.format) << c.bytes;
}
