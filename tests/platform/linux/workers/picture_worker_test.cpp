// The program's side of zorv-decode against the real worker (found through ZORV_WORKER_DIR):
// pixels, checks, JPEG files and header sizes come back from it as the decoders make them, and
// its memory cap shows as a reason the user understands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "imaging/image_decoder.h"
#include "platform/picture_worker.h"
#include "support/temp_home.h"
#include "test_images.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

constexpr std::uint32_t red = 0xff0000, green = 0x00ff00, blue = 0x0000ff;

class PictureWorker : public testing::Test {
protected:
    std::string write_picture(const std::string& name, const std::string& bytes) {
        std::string path = (home.path() / name).string();
        write_file(path, bytes);
        return path;
    }

    TempHome home;
};

// The colour at the middle of each of `count` equal vertical bands of the middle row, each
// channel rounded to 0 or 255.
std::vector<std::uint32_t> band_colours(const Image& image, int count) {
    std::vector<std::uint32_t> colours;
    for (int band = 0; band < count; ++band) {
        std::uint32_t pixel =
            image.row(image.height / 2)[(2 * band + 1) * image.width / (2 * count)];
        std::uint32_t rounded = 0;
        for (int shift : {16, 8, 0})
            if (((pixel >> shift) & 0xff) >= 128) rounded |= 0xffu << shift;
        colours.push_back(rounded);
    }
    return colours;
}

TEST_F(PictureWorker, DecodesUprightAtTheSizeThatStillCoversTheWantedOne) {
    // A 4K JPEG for a 1920x1080 monitor comes back at half its size; a phone's photo stored on
    // its side comes back upright.
    std::string large = write_picture("large.jpg", encode_jpeg(bands(3840, 2160, {{red}, {blue}})));
    Image image;
    Status decoded = decode_picture(large, {1920, 1080}, image);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_EQ(image.width, 1920);
    EXPECT_EQ(image.height, 1080);
    EXPECT_THAT(band_colours(image, 2), ElementsAre(red, blue));

    TestPicture shown = bands(36, 64, {{red}, {green}});
    std::string phone = write_picture(
        "phone.png", with_exif(encode_png(stored_for_orientation(shown, 6)), camera_exif(6)));
    decoded = decode_picture(phone, {1920, 1080}, image);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_EQ(image.width, 36);
    EXPECT_EQ(image.height, 64);
    EXPECT_THAT(band_colours(image, 2), ElementsAre(red, green));
}

TEST_F(PictureWorker, APictureLargerThanTheMemoryCapFailsWithTheCap) {
    WorkerLimits limits;
    limits.memory_bytes = std::uint64_t{256} << 20;
    // A valid 8000x8000 picture needs 244 MiB for its pixels alone, twice that to hand them over.
    std::string huge = write_picture("huge.png", encode_png(bands(8000, 8000, {{red}, {blue}})));
    Image image;
    Status status = decode_picture(huge, {1920, 1080}, image, limits);
    EXPECT_THAT(status.error, HasSubstr("cannot use the image " + huge));
    EXPECT_THAT(status.error, HasSubstr("the picture needs more than 256 MiB"));
    EXPECT_EQ(image.pixels.size(), 0u);
    CheckedPicture checked;
    status = check_picture(huge, checked, limits);
    EXPECT_THAT(status.error, HasSubstr("the picture needs more than 256 MiB"));

    // The same cap leaves room for a wallpaper-sized picture.
    std::string fine = write_picture("fine.png", encode_png(bands(1920, 1080, {{red}, {blue}})));
    status = decode_picture(fine, {1920, 1080}, image, limits);
    EXPECT_TRUE(status.ok()) << status.error;
    EXPECT_EQ(image.width, 1920);
}

TEST_F(PictureWorker, ACheckTellsTheFormatAndTurnsAPhotoUpright) {
    // A PNG under a JPEG's name, and a JPEG photo stored on its side.
    std::string png = write_picture("png.jpg", encode_png(bands(64, 32, {{red}})));
    CheckedPicture checked;
    Status status = check_picture(png, checked);
    ASSERT_TRUE(status.ok()) << status.error;
    EXPECT_EQ(checked.format, "png");
    EXPECT_EQ(checked.width, 64);
    EXPECT_EQ(checked.height, 32);
    EXPECT_FALSE(checked.upright_jpeg);

    TestPicture shown = bands(36, 64, {{red}, {blue}});
    std::string photo = write_picture(
        "photo.jpg", with_exif(encode_jpeg(stored_for_orientation(shown, 6)), camera_exif(6)));
    status = check_picture(photo, checked);
    ASSERT_TRUE(status.ok()) << status.error;
    EXPECT_EQ(checked.format, "jpeg");
    EXPECT_EQ(checked.width, 36);
    EXPECT_EQ(checked.height, 64);
    ASSERT_TRUE(checked.upright_jpeg);
    std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(checked.upright_jpeg->data()),
        checked.upright_jpeg->size());
    EXPECT_EQ(picture_orientation(bytes), Orientation::upright);
    Image upright;
    ASSERT_TRUE(decode_image(bytes, {max_image_side, max_image_side}, upright).ok());
    EXPECT_EQ(upright.width, 36);
    EXPECT_THAT(band_colours(upright, 2), ElementsAre(red, blue));

    std::string broken = write_picture("broken.jpg", truncated(encode_jpeg(shown), 0.5));
    status = check_picture(broken, checked);
    EXPECT_THAT(status.error, HasSubstr("cannot use the image " + broken));
    EXPECT_THAT(status.error, HasSubstr("Premature end of JPEG file"));
}

TEST_F(PictureWorker, EncodesPixelsAsAJpegFile) {
    Image image;
    image.allocate(300, 100);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) image.row(y)[x] = x < 150 ? 0xffff0000 : 0xff0000ff;
    std::string jpeg;
    Status status = encode_jpeg_in_worker(image, 90, jpeg);
    ASSERT_TRUE(status.ok()) << status.error;
    Image back;
    ASSERT_TRUE(decode_image({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()},
                             {max_image_side, max_image_side}, back)
                    .ok());
    EXPECT_EQ(back.width, 300);
    EXPECT_EQ(back.height, 100);
    EXPECT_THAT(band_colours(back, 2), ElementsAre(red, blue));
}

TEST_F(PictureWorker, ReadsHeaderSizesInBatches) {
    std::string jpeg = write_picture("wide.jpg", encode_jpeg(bands(640, 360, {{red}})));
    std::string phone =
        write_picture("phone.png", with_exif(encode_png(bands(64, 32, {{red}})), camera_exif(6)));
    std::string text = write_picture("page.jpg", "<html>Not found</html>\n");
    std::vector<std::string> paths = {jpeg, phone, text, (home.path() / "missing.jpg").string()};
    // More than one worker's batch.
    for (int i = 0; i < 40; ++i) paths.push_back(jpeg);
    Status status;
    std::vector<std::optional<PictureSize>> sizes = read_picture_sizes(paths, status);
    ASSERT_TRUE(status.ok()) << status.error;
    ASSERT_EQ(sizes.size(), paths.size());
    EXPECT_EQ(sizes[0], (PictureSize{640, 360}));
    EXPECT_EQ(sizes[1], (PictureSize{32, 64}));
    EXPECT_EQ(sizes[2], std::nullopt);
    EXPECT_EQ(sizes[3], std::nullopt);
    for (std::size_t i = 4; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], (PictureSize{640, 360}));
}

}  // namespace

TEST_F(PictureWorker, ComposesEachPictureOnItsOwnMonitorsAtOnce) {
    // Picture i on monitor i % 2: red on the first and third, blue on the second. The third
    // overlaps the second's right half and runs past the canvas; below the monitors is black.
    std::string first = write_picture("red.png", encode_png(bands(64, 48, {{red}})));
    std::string second = write_picture("blue.jpg", encode_jpeg(bands(640, 480, {{blue}})));
    const std::vector<std::string> paths{first, second};
    const std::vector<Rect> monitors{{0, 0, 100, 100}, {100, 0, 100, 100}, {150, 0, 100, 100}};
    Image canvas;
    Status status = compose_pictures_in_workers(paths, {220, 120}, monitors, canvas);
    ASSERT_TRUE(status.ok()) << status.error;
    ASSERT_EQ(canvas.width, 220);
    ASSERT_EQ(canvas.height, 120);
    // Each channel rounded to 0 or 255: the JPEG's blue is near blue.
    auto colour_at = [&](int x, int y) {
        std::uint32_t rounded = 0;
        for (int shift : {16, 8, 0})
            if (((canvas.row(y)[x] >> shift) & 0xff) >= 128) rounded |= 0xffu << shift;
        return rounded;
    };
    EXPECT_EQ(colour_at(50, 50), red);
    EXPECT_EQ(colour_at(120, 50), blue);
    EXPECT_EQ(colour_at(160, 50), red) << "the later monitor is not on top";
    EXPECT_EQ(colour_at(219, 99), red);
    EXPECT_EQ(colour_at(50, 110), 0u);

    // A picture that does not decode fails the whole layout, naming it.
    std::string broken =
        write_picture("broken.jpg", truncated(encode_jpeg(bands(64, 48, {{red}})), 0.3));
    const std::vector<std::string> with_broken{first, broken};
    status = compose_pictures_in_workers(with_broken, {220, 120}, monitors, canvas);
    EXPECT_THAT(status.error, HasSubstr("cannot use the image " + broken));
    EXPECT_EQ(canvas.pixels.size(), 0u);
}
