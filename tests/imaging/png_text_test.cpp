// A PNG file's text chunks: added after its header with the CRC that zlib computes, read back
// in order, and refused for what is no PNG file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "imaging/image_decoder.h"
#include "imaging/png_text.h"
#include "test_images.h"

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(PngText, AddedChunksAreReadBackAndCheckOut) {
    const std::string png = encode_png(bands(4, 3, {{0xff0000}}));
    const std::vector<PngText> texts{{"Thumb::URI", "file:///a%20b.png"}, {"Thumb::MTime", "17"}};
    std::optional<std::string> labelled = add_png_texts(png, texts);
    ASSERT_TRUE(labelled);
    EXPECT_THAT(read_png_texts(bytes_of(*labelled)), testing::Optional(texts));

    // Each chunk's CRC (over its type and data) is the one zlib computes.
    std::size_t at = 8;
    int checked = 0;
    while (at < labelled->size()) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(labelled->data()) + at;
        const std::uint32_t length = (data[0] << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
        const std::uint8_t* crc = data + 8 + length;
        EXPECT_EQ(crc32(0, data + 4, length + 4),
                  std::uint32_t((crc[0] << 24) | (crc[1] << 16) | (crc[2] << 8) | crc[3]));
        at += length + 12;
        ++checked;
    }
    EXPECT_GE(checked, 5);  // IHDR, two tEXt, IDAT, IEND
    Image image;
    ASSERT_TRUE(decode_image(bytes_of(*labelled), {4, 3}, image).ok());
    EXPECT_EQ(image.row(1)[1] & 0xffffff, 0xff0000u);
}

TEST(PngText, WhatIsNoWholePngFileHasNone) {
    const std::string png = encode_png(bands(4, 3, {{0xff0000}}));
    EXPECT_THAT(read_png_texts(bytes_of(png)), testing::Optional(testing::IsEmpty()));
    for (const std::string& broken : {std::string("GIF89a"), png.substr(0, png.size() - 6),
                                      std::string(png).replace(1, 1, "Q")})
        EXPECT_EQ(read_png_texts(bytes_of(broken)), std::nullopt);
    EXPECT_EQ(add_png_texts("GIF89a", std::vector<PngText>{{"a", "b"}}), std::nullopt);
    EXPECT_EQ(add_png_texts(png, std::vector<PngText>{{"", "b"}}), std::nullopt);
    EXPECT_EQ(add_png_texts(png, std::vector<PngText>{{std::string(80, 'k'), "b"}}), std::nullopt);
}

}  // namespace
