// The whole-desktop picture that desktops showing one picture for all monitors get: each
// monitor's picture filled to its place in the box around the monitors, wherever they start.
#include "platform/linux/desktops/spanned_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "picture_probe.h"
#include "support/temp_home.h"
#include "test_images.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

struct BoxCase {
    const char* what;
    std::vector<DisplayMonitor> monitors;
    Size box;
    std::vector<Rect> places;
};

TEST(SpannedImage, MonitorsArePlacedRelativeToTheBoxAroundThem) {
    std::vector<BoxCase> cases{
        {"side by side from the origin",
         {{"left", 0, 0, 1920, 1080}, {"right", 1920, 0, 1920, 1080}},
         {3840, 1080},
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}},
        {"a portrait monitor left of and above the origin",
         {{"main", 0, 0, 2560, 1440}, {"side", -1080, -200, 1080, 1920}},
         {3640, 1920},
         {{1080, 200, 2560, 1440}, {0, 0, 1080, 1920}}},
        {"away from the origin, with a gap",
         {{"a", 100, 50, 800, 600}, {"b", 1000, 50, 800, 600}},
         {1700, 600},
         {{0, 0, 800, 600}, {900, 0, 800, 600}}},
        {"no monitor", {}, {0, 0}, {}},
    };
    for (const BoxCase& c : cases) {
        Size box{-1, -1};
        std::vector<Rect> places = places_in_box(c.monitors, box);
        EXPECT_EQ(places, c.places) << c.what;
        EXPECT_EQ(box.width, c.box.width) << c.what;
        EXPECT_EQ(box.height, c.box.height) << c.what;
    }
}

class SpannedPicture : public testing::Test {
protected:
    std::string picture(const std::string& name, const std::string& bytes) {
        fs::path path = home.path() / name;
        write_file(path, bytes);
        return path.string();
    }

    // The JPEG bytes as a file, for the decoder the tests read pictures with.
    std::string saved(const std::string& jpeg) {
        fs::path path = home.path() / "spanned.jpg";
        write_file(path, jpeg);
        return path.string();
    }

    TempHome home;
};

TEST_F(SpannedPicture, EachMonitorShowsItsPictureFilledAndCroppedAtTheCentre) {
    // Three monitors around a negative origin, two pictures: the third monitor shows the first
    // picture again. The second picture's outer green bands lie beyond what the portrait
    // monitor shows of it when filled; stretched or fitted, they would show at its sides.
    std::vector<std::string> pictures{
        picture("blue.jpg", encode_jpeg(bands(64, 36, {{0x0000ff}}))),
        picture("bands.png", encode_png(bands(96, 36, {{0x00ff00}, {0xff0000}, {0x00ff00}})))};
    std::vector<DisplayMonitor> monitors{
        {"A", -300, 0, 300, 200}, {"B", 0, -100, 200, 400}, {"C", 200, 0, 300, 200}};
    std::string jpeg;
    ASSERT_TRUE(make_spanned_image(pictures, monitors, jpeg).ok());
    ASSERT_GT(jpeg.size(), 3u);
    EXPECT_EQ(jpeg.substr(0, 3), "\xff\xd8\xff");

    // The box runs from -300,-100 to 500,300. The points: A's centre; B's centre, its left and
    // right edges, its top and bottom; C's centre; a corner that no monitor covers.
    PictureProbe probe = probe_picture(saved(jpeg), {{150, 200},
                                                     {400, 200},
                                                     {302, 200},
                                                     {497, 200},
                                                     {400, 2},
                                                     {400, 397},
                                                     {650, 200},
                                                     {10, 10}});
    EXPECT_EQ(probe.width, 800);
    EXPECT_EQ(probe.height, 400);
    EXPECT_THAT(probe.colours, ElementsAre(0x0000ff, 0xff0000, 0xff0000, 0xff0000, 0xff0000,
                                           0xff0000, 0x0000ff, 0x000000));
}

TEST_F(SpannedPicture, APictureThatCannotBeReadOrAnImpossibleLayoutIsAnError) {
    std::string red = picture("red.png", encode_png(bands(16, 9, {{0xff0000}})));
    std::string missing = (home.path() / "gone.jpg").string();
    std::vector<DisplayMonitor> two{{"left", 0, 0, 160, 90}, {"right", 160, 0, 160, 90}};
    std::string jpeg = "old";

    std::vector<std::string> with_missing{red, missing};
    EXPECT_THAT(make_spanned_image(with_missing, two, jpeg).error, HasSubstr(missing));
    EXPECT_TRUE(jpeg.empty());

    std::vector<std::string> only_red{red};
    EXPECT_THAT(make_spanned_image(only_red, {}, jpeg).error, HasSubstr("no monitor"));
    // Refused before any memory is taken for a canvas this large.
    std::vector<DisplayMonitor> too_wide{{"a", 0, 0, 40000, 100}, {"b", 40000, 0, 40000, 100}};
    EXPECT_THAT(make_spanned_image(only_red, too_wide, jpeg).error,
                HasSubstr("the monitors span 80000x100 pixels"));
}

}  // namespace
