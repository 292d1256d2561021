// Thumbnails against the real zorv-decode (ZORV_WORKER_DIR) in a temporary HOME: made once and
// kept in the cache with the text chunks that name their picture, read back from there while
// they still match it, made anew when they do not, and none, without a crash, for a picture
// that is gone or broken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/image_decoder.h"
#include "imaging/png_encoder.h"
#include "platform/thumbnail_worker.h"
#include "support/temp_home.h"
#include "test_images.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;

namespace {

constexpr std::uint32_t red = 0xff0000, blue = 0x0000ff;

class Thumbnails : public testing::Test {
protected:
    std::string write_picture(const std::string& name, const std::string& bytes) {
        std::string path = (home.path() / "pictures" / name).string();
        write_file(path, bytes);
        return path;
    }
    std::filesystem::path cache_root() const { return home.path() / ".cache" / "thumbnails"; }
    static ThumbnailJob job_for(const std::string& path, const std::string& name) {
        return {path, "file://" + path, name};
    }

    TempHome home;
};

std::uint32_t rounded(std::uint32_t pixel) {
    std::uint32_t colour = 0;
    for (int shift : {16, 8, 0})
        if (((pixel >> shift) & 0xff) >= 128) colour |= 0xffu << shift;
    return colour;
}

// The colours at a quarter and three quarters of the middle row.
std::vector<std::uint32_t> halves(const Thumbnail& thumbnail) {
    const std::uint32_t* row =
        thumbnail.pixels.data() + static_cast<std::size_t>(thumbnail.height / 2) * thumbnail.width;
    return {rounded(row[thumbnail.width / 4]), rounded(row[3 * thumbnail.width / 4])};
}

std::int64_t mtime_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mtime;
}

TEST_F(Thumbnails, AreMadeKeptUnderTheirNameWithTheChunksThatNameThePictureAndReadBack) {
    const std::string path =
        write_picture("a wide one.png", encode_png(bands(1000, 500, {{red}, {blue}})));
    const std::vector<ThumbnailJob> jobs{job_for(path, "wide.png")};

    std::vector<Thumbnail> made = load_thumbnails(jobs, cache_root().string());
    ASSERT_EQ(made.size(), 1u);
    ASSERT_EQ(made[0].source, Thumbnail::Source::made) << made[0].error;
    EXPECT_EQ(made[0].width, 256);
    EXPECT_EQ(made[0].height, 128);
    EXPECT_THAT(halves(made[0]), ElementsAre(red, blue));

    const std::filesystem::path kept = cache_root() / "large" / "wide.png";
    ASSERT_TRUE(std::filesystem::exists(kept));
    EXPECT_EQ(std::filesystem::status(cache_root()).permissions(),
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(kept.parent_path()).permissions(),
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(kept).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Nothing left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kept.parent_path()), {}), 1);
    const std::string png = read_file(kept);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png.data()),
                                              png.size());
    std::optional<std::vector<PngText>> texts = read_png_texts(bytes);
    ASSERT_TRUE(texts);
    EXPECT_THAT(*texts,
                testing::IsSupersetOf(
                    {Pair("Thumb::URI", "file://" + path),
                     Pair("Thumb::MTime", std::to_string(mtime_of(path))),
                     Pair("Thumb::Size", std::to_string(std::filesystem::file_size(path)))}));
    Image decoded;
    ASSERT_TRUE(decode_image(bytes, {256, 256}, decoded).ok());
    EXPECT_EQ(decoded.width, 256);
    EXPECT_EQ(decoded.height, 128);

    std::vector<Thumbnail> again = load_thumbnails(jobs, cache_root().string());
    ASSERT_EQ(again[0].source, Thumbnail::Source::cache) << again[0].error;
    EXPECT_EQ(again[0].pixels, made[0].pixels);

    // The picture changed since: the kept one no longer names it and is made anew.
    write_file(path, encode_png(bands(100, 100, {{blue}, {red}})));
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    std::vector<Thumbnail> changed = load_thumbnails(jobs, cache_root().string());
    ASSERT_EQ(changed[0].source, Thumbnail::Source::made) << changed[0].error;
    EXPECT_EQ(changed[0].width, 100);  // never enlarged
    EXPECT_THAT(halves(changed[0]), ElementsAre(blue, red));
}

// A broken kept file is made anew; a broken or missing picture has none, and the pictures
// beside it in the same run keep theirs. More pictures than one run takes go in several.
TEST_F(Thumbnails, BrokenFilesCostOnlyTheirOwnThumbnail) {
    std::vector<ThumbnailJob> jobs;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "p" + std::to_string(i) + ".png";
        jobs.push_back(
            job_for(write_picture(name, encode_png(bands(64, 64, {{i % 2 ? red : blue}}))), name));
    }
    jobs[3] =
        job_for(write_picture("broken.png", truncated(encode_png(bands(64, 64, {{red}})), 0.5)),
                "broken.png");
    jobs[4] = job_for((home.path() / "pictures" / "gone.png").string(), "gone.png");
    jobs[5] = job_for(write_picture("noise.jpg", std::string(5000, 'x')), "noise.png");
    write_file(cache_root() / "large" / "p6.png", "\x89PNG\r\n\x1a\n broken");

    std::vector<Thumbnail> thumbnails = load_thumbnails(jobs, cache_root().string());
    ASSERT_EQ(thumbnails.size(), jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (i >= 3 && i <= 5) {
            EXPECT_EQ(thumbnails[i].source, Thumbnail::Source::none) << i;
            EXPECT_FALSE(thumbnails[i].error.empty()) << i;
            EXPECT_FALSE(std::filesystem::exists(cache_root() / "large" / jobs[i].cache_name));
            continue;
        }
        ASSERT_NE(thumbnails[i].source, Thumbnail::Source::none) << i << thumbnails[i].error;
        EXPECT_EQ(rounded(thumbnails[i].pixels[0]), i % 2 ? red : blue) << i;
    }
    EXPECT_EQ(thumbnails[4].error, "the picture is gone");
    EXPECT_EQ(thumbnails[6].source, Thumbnail::Source::made);
    std::vector<Thumbnail> kept =
        load_thumbnails(std::span(jobs).subspan(6, 1), cache_root().string());
    EXPECT_EQ(kept[0].source, Thumbnail::Source::cache) << kept[0].error;
}

}  // namespace
