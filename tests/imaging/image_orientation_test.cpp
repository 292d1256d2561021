// Photos as cameras and phones store them: the EXIF orientation read from untrusted bytes, and
// the decoders turning each picture upright.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "imaging/exif_orientation.h"
#include "imaging/image_decoder.h"
#include "test_images.h"

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

constexpr std::uint32_t red = 0xff0000, green = 0x00ff00, blue = 0x0000ff, white = 0xffffff;

// Each quarter of the picture its own colour: red, green above; blue, white below.
TestPicture quarters(int width, int height) {
    TestPicture picture = bands(width, height, {{red}, {green}});
    TestPicture lower = bands(width, height, {{blue}, {white}});
    std::size_t half = picture.rgba.size() / 2;
    std::copy(lower.rgba.begin() + static_cast<std::ptrdiff_t>(half), lower.rgba.end(),
              picture.rgba.begin() + static_cast<std::ptrdiff_t>(half));
    return picture;
}

// The colours near the corners: top left, top right, bottom left, bottom right, each channel
// rounded to 0 or 255 (JPEG is lossy).
std::array<std::uint32_t, 4> corners(const Image& image) {
    std::array<std::uint32_t, 4> colours{};
    const int inset = 4;
    const std::pair<int, int> points[] = {{inset, inset},
                                          {image.width - 1 - inset, inset},
                                          {inset, image.height - 1 - inset},
                                          {image.width - 1 - inset, image.height - 1 - inset}};
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t pixel = image.row(points[i].second)[points[i].first];
        for (int shift : {16, 8, 0})
            if (((pixel >> shift) & 0xff) >= 128) colours[i] |= 0xffu << shift;
    }
    return colours;
}

std::string with_tiff_number(std::string exif, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) exif[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return exif;
}

TEST(ExifOrientation, IsReadInBothByteOrdersAndDamageCountsAsUpright) {
    const std::string little = camera_exif(6);
    // IFD0 is at 8; its second entry (at 22) is the orientation, its value at 30.
    struct Case {
        const char* what;
        std::string exif;
        Orientation orientation;
    } cases[] = {
        {"little-endian, as phones write it", little, Orientation::turned_right},
        {"big-endian, as some cameras write it", camera_exif(8, true), Orientation::turned_left},
        {"after the APP1 prefix", std::string("Exif\0\0", 6) + camera_exif(3),
         Orientation::upside_down},
        {"each of the eight", camera_exif(5, true), Orientation::transposed},
        {"no orientation tag", camera_exif(0), Orientation::upright},
        {"a value beyond the eight", with_tiff_number(little, 30, 9, 2), Orientation::upright},
        {"a value of zero", with_tiff_number(little, 30, 0, 2), Orientation::upright},
        {"the tag as a LONG", with_tiff_number(little, 24, 4, 2), Orientation::upright},
        {"the tag with two values", with_tiff_number(little, 26, 2, 4), Orientation::upright},
        {"cut inside the tag", little.substr(0, 31), Orientation::upright},
        {"cut inside the header", little.substr(0, 6), Orientation::upright},
        {"IFD0 beyond the end", with_tiff_number(little, 4, 0xfffffff0u, 4), Orientation::upright},
        {"more entries than there are bytes", with_tiff_number(little, 8, 0xffff, 2),
         Orientation::turned_right},
        {"not TIFF", "XMP data, not TIFF at all", Orientation::upright},
        {"empty", "", Orientation::upright},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exif_orientation(bytes_of(c.exif)), c.orientation) << c.what;
}

TEST(ExifOrientation, IsFoundWhereEachFormatKeepsIt) {
    const std::string jpeg = encode_jpeg(quarters(16, 16));
    const std::string png = encode_png(quarters(16, 16));
    const std::string exif = camera_exif(6);
    std::string xmp_first = with_exif(jpeg, exif);
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta/>";
    xmp_first.insert(2, std::string("\xff\xe1\0", 3) + static_cast<char>(xmp.size() + 2) + xmp);
    std::string png_after_data = png;
    png_after_data.insert(png.size() - 12, with_exif(png, exif).substr(33, 12 + exif.size()));
    std::string segment_too_long = with_exif(jpeg, exif);
    segment_too_long[4] = '\x7f';
    struct Case {
        const char* what;
        std::string file;
        Orientation orientation;
    } cases[] = {
        {"JPEG", with_exif(jpeg, exif), Orientation::turned_right},
        {"JPEG with XMP before the EXIF segment", xmp_first, Orientation::turned_right},
        {"JPEG whose segment runs past the end", segment_too_long, Orientation::upright},
        {"PNG", with_exif(png, camera_exif(3, true)), Orientation::upside_down},
        {"PNG with eXIf after the image data", png_after_data, Orientation::upright},
        {"WebP", with_exif(encode_webp(quarters(16, 16)), exif), Orientation::turned_right},
        {"JPEG without EXIF", jpeg, Orientation::upright},
        {"GIF", encode_gif(quarters(16, 16)), Orientation::upright},
    };
    for (const Case& c : cases)
        EXPECT_EQ(picture_orientation(bytes_of(c.file)), c.orientation) << c.what;
}

TEST(ImageDecoders, TurnEachPictureUprightAsItsExifSays) {
    // Stored 48x32 in four colours; shown, the corners hold them as the EXIF table says.
    using Corners = std::array<std::uint32_t, 4>;
    const Corners shown[] = {
        {red, green, blue, white},  // 1: as stored
        {green, red, white, blue},  // 2: mirrored
        {white, blue, green, red},  // 3: half a turn
        {blue, white, red, green},  // 4: flipped
        {red, blue, green, white},  // 5: transposed
        {blue, red, white, green},  // 6: a quarter turn clockwise
        {white, green, blue, red},  // 7: transversed
        {green, white, red, blue},  // 8: a quarter turn anticlockwise
    };
    const TestPicture stored = quarters(48, 32);
    const std::pair<const char*, std::string> formats[] = {
        {"JPEG", encode_jpeg(stored)},
        {"PNG", encode_png(stored)},
        {"WebP", encode_webp(stored)},
    };
    for (const auto& [format, file] : formats)
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(format) + " orientation " + std::to_string(orientation));
            std::string photo = with_exif(file, camera_exif(orientation, orientation % 2 == 0));
            Image image;
            // A wanted size this large keeps the JPEG decoder from scaling the picture down.
            Status decoded = decode_image(bytes_of(photo), {max_image_side, max_image_side}, image);
            ASSERT_TRUE(decoded.ok()) << decoded.error;
            bool turned = orientation >= 5;
            EXPECT_EQ(image.width, turned ? 32 : 48);
            EXPECT_EQ(image.height, turned ? 48 : 32);
            EXPECT_EQ(corners(image), shown[orientation - 1]);
        }
}

TEST(ImageDecoders, ReduceAJpegByTheSizeItIsShownAt) {
    // Stored 1600x800, shown 800x1600: for a landscape monitor of 800x400 the shown picture
    // must stay 800 wide, so the decoder may not halve it (halving the stored picture as if it
    // were shown as stored would leave it 400 wide).
    std::string photo = with_exif(encode_jpeg(quarters(1600, 800)), camera_exif(6));
    Image image;
    ASSERT_TRUE(decode_image(bytes_of(photo), {800, 400}, image).ok());
    EXPECT_EQ(image.width, 800);
    EXPECT_EQ(image.height, 1600);
    // And a portrait monitor of 200x400 takes a quarter of it.
    ASSERT_TRUE(decode_image(bytes_of(photo), {200, 400}, image).ok());
    EXPECT_EQ(image.width, 200);
    EXPECT_EQ(image.height, 400);
    EXPECT_EQ(corners(image), (std::array<std::uint32_t, 4>{blue, red, white, green}));
}

}  // namespace
