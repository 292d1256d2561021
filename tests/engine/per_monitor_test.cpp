// One picture per monitor: the choice by header sizes, and change cycles that set a picture on
// each monitor. Monitors and the setter are stand-ins; the platform layers test the real ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/monitor_pictures.h"
#include "engine/wallpaper_manager.h"
#include "platform/picture_worker.h"
#include "support/console_capture.h"
#include "support/temp_home.h"
#include "support/test_server.h"
#include "test_images.h"

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
namespace fs = std::filesystem;

namespace {

// Writes the lowest `bytes` bytes of the value, most significant first, as JPEG and PNG store
// their numbers: big_endian(1080, 2) gives 0x04 0x38. Higher bits are dropped without notice, so
// the value must fit the width asked for.
std::string big_endian(unsigned value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The start of a JPEG: an APP1 segment of `app_bytes` (where cameras put a thumbnail), a
// Huffman table, then the frame header of kind `frame` (0xC0 baseline, 0xC2 progressive).
std::string jpeg_start(int width, int height, unsigned app_bytes = 16, unsigned char frame = 0xC0) {
    std::string jpeg = "\xFF\xD8";
    // A JPEG segment's length counts its own two bytes, hence the + 2. Since the length has 16
    // bits, app_bytes can be at most 65533; the 60000 used below fits.
    jpeg += "\xFF\xE1" + big_endian(app_bytes + 2, 2) + std::string(app_bytes, 'e');
    // The Huffman table's marker 0xC4 lies within the numeric range of the frame markers but is no
    // frame. A reader that took the whole range for frames would look for a size here.
    jpeg += "\xFF\xC4" + big_endian(4, 2) + "hh";
    // The length 17 is made up of 2 for itself, 1 for the precision, 2 each for height and width,
    // and 10 filler bytes. JPEG puts the height before the width, the reverse of PNG.
    jpeg += std::string("\xFF") + static_cast<char>(frame) + big_endian(17, 2) + "\x08" +
            big_endian(height, 2) + big_endian(width, 2) + std::string(10, '\x01');
    return jpeg + "\xFF\xDA" + std::string(64, 's');
}

std::string png_start(int width, int height) {
    // The 13 bytes of IHDR data are width, height and five more. They end at offset 29, and the
    // next four, where PNG has the checksum, are just filler 'p's. The chunk therefore ends at
    // offset 33, which the tests below use for cutting.
    return std::string("\x89PNG\r\n\x1A\n", 8) + big_endian(13, 4) + "IHDR" + big_endian(width, 4) +
           big_endian(height, 4) + std::string("\x08\x02\0\0\0", 5) + std::string(64, 'p');
}

// The size a picture file's header states, as the engine reads it: through the decode worker.
std::optional<PictureSize> size_of(const std::string& path) {
    Status status;
    // The braces make a span over this one string, so the call asks for a single file and expects
    // a single entry back.
    std::vector<std::optional<PictureSize>> sizes = read_picture_sizes({&path, 1}, status);
    // Bytes without a readable size must come back as an empty entry with an ok status. A status
    // that is not ok fails the test whatever size was expected.
    EXPECT_TRUE(status.ok()) << status.error;
    return sizes.empty() ? std::nullopt : sizes.front();
}

// The two monitors stand side by side: the portrait one starts at x 1920, where the landscape one
// ends.
DisplayMonitor landscape{"left", 0, 0, 1920, 1080};
DisplayMonitor portrait{"right", 1920, 0, 1080, 1920};

TEST(PictureSize, IsReadFromTheHeaderOfJpegAndPngFiles) {
    TempHome home;
    // Where the cuts fall: 30 bytes of jpeg_start are the 2 start bytes, 20 of APP1, 6 of the
    // table and the 2 of the frame's marker, so no size is reached. 20 bytes of png_start end
    // right after the width, with no height. A side of zero also counts as no size.
    struct Case {
        std::string bytes;
        std::optional<PictureSize> size;
    } cases[] = {
        {png_start(1080, 1920), PictureSize{1080, 1920}},
        {jpeg_start(3840, 2160), PictureSize{3840, 2160}},
        // A 60 KB thumbnail before the frame, and a progressive frame.
        {jpeg_start(4000, 3000, 60000, 0xC2), PictureSize{4000, 3000}},
        {"\xFF\xD8\xFF\xFF\xFF\xC0" + big_endian(17, 2) + "\x08" + big_endian(600, 2) +
             big_endian(800, 2),
         PictureSize{800, 600}},                               // fill bytes before a marker
        {jpeg_start(3840, 2160).substr(0, 30), std::nullopt},  // cut before the frame
        {jpeg_start(0, 2160), std::nullopt},
        {png_start(1080, 1920).substr(0, 20), std::nullopt},
        {"\xFF\xD8\xFF\xDA" + std::string(100, 's'), std::nullopt},  // data before any frame
        {"GIF89a" + std::string(40, 'g'), std::nullopt},
        {"", std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The names have no extension, so the format can only be told from the bytes. The number
        // also identifies the case when one fails.
        fs::path file = home.path() / ("picture-" + std::to_string(++n));
        write_file(file, c.bytes);
        EXPECT_EQ(size_of(file.string()), c.size) << n;
    }
    // A missing file is treated like an unreadable one: no size, but still an ok status, which
    // size_of checks.
    EXPECT_EQ(size_of((home.path() / "none.jpg").string()), std::nullopt);
}

TEST(PictureSize, IsTheSizeAsShownWhenExifSaysToTurnThePicture) {
    TempHome home;
    const std::string jpeg = jpeg_start(4000, 3000);
    const std::string png = png_start(4000, 3000);
    const std::string exif = camera_exif(6);
    // The first 33 bytes are the signature and the whole IHDR chunk. A small IDAT chunk follows
    // (length, name, four data bytes, four for the checksum), and only then the rest of the
    // picture with EXIF. An orientation found that late must not turn the size.
    std::string png_after_data = png_start(4000, 3000).substr(0, 33) + big_endian(4, 4) + "IDAT" +
                                 "dddd" + "cccc" + with_exif(png, exif).substr(33);
    // Orientations 6 and 8 are quarter turns and swap the sides, so 4000 x 3000 becomes 3000 x
    // 4000; 3 is half a turn and keeps them. In the case with two APP1 segments, the first 22
    // bytes are the start marker and jpeg_start's own segment, and substr(2) drops the second
    // start marker so that only one remains.
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<PictureSize> size;
    } cases[] = {
        {"a phone's portrait JPEG, stored on its side", with_exif(jpeg, exif),
         PictureSize{3000, 4000}},
        {"a quarter turn the other way, big-endian", with_exif(jpeg, camera_exif(8, true)),
         PictureSize{3000, 4000}},
        {"half a turn keeps the sides", with_exif(jpeg, camera_exif(3)), PictureSize{4000, 3000}},
        {"no orientation tag", with_exif(jpeg, camera_exif(0)), PictureSize{4000, 3000}},
        // jpeg_start's own APP1 segment is no EXIF: the second one is.
        {"EXIF after another APP1 segment", jpeg.substr(0, 22) + with_exif(jpeg, exif).substr(2),
         PictureSize{3000, 4000}},
        {"cut inside the EXIF segment", with_exif(jpeg, exif).substr(0, 40), std::nullopt},
        {"PNG with an eXIf chunk", with_exif(png, exif), PictureSize{3000, 4000}},
        {"PNG with eXIf after the image data", png_after_data, PictureSize{4000, 3000}},
    };
    int n = 0;
    for (const Case& c : cases) {
        fs::path file = home.path() / ("photo-" + std::to_string(++n));
        write_file(file, c.bytes);
        EXPECT_EQ(size_of(file.string()), c.size) << c.what;
    }
}

TEST(ChoosePictures, CountsAPhotoStoredOnItsSideAsTheShapeItIsShown) {
    // Both stored landscape; the phone's photo shows portrait, and only it fits the monitor.
    TempHome home;
    // Both store 3840 x 2160. Orientation 6 makes the second 2160 x 3840 as shown, which covers
    // the portrait monitor's 1080 x 1920.
    const std::string files[] = {jpeg_start(3840, 2160),
                                 with_exif(jpeg_start(3840, 2160), camera_exif(6))};
    std::vector<std::optional<PictureSize>> sizes;
    for (std::size_t i = 0; i < std::size(files); ++i) {
        fs::path file = home.path() / ("photo-" + std::to_string(i) + ".jpg");
        write_file(file, files[i]);
        // The sizes go in file order, because choose_pictures answers with indices into this list.
        sizes.push_back(size_of(file.string()));
    }
    // Only one picture fits, so the choice must be the same whatever the seed.
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
        std::mt19937_64 random(seed);
        EXPECT_THAT(choose_pictures({&portrait, 1}, sizes, random), ElementsAre(1u));
    }
}

TEST(ChoosePictures, EachMonitorGetsAPictureThatFitsIt) {
    using Sizes = std::vector<std::optional<PictureSize>>;
    const DisplayMonitor large{"big", 0, 0, 2560, 1440};
    // chosen[i] is the index in `sizes` of the picture for monitors[i]. In the first case the
    // landscape monitor needs at least 1920 x 1080, so 800 x 600 is out and it gets index 2, while
    // the portrait one gets 1200 x 1920, index 1. In the third, 2560 x 1440 has a ratio of 1.78,
    // as has 1600 x 900, against 0.67 and 1.
    struct Case {
        const char* what;
        std::vector<DisplayMonitor> monitors;
        Sizes sizes;
        std::vector<std::size_t> chosen;
    } cases[] = {
        {"each its own shape, at least its size",
         {landscape, portrait},
         {PictureSize{800, 600}, PictureSize{1200, 1920}, PictureSize{3840, 2160}},
         {2, 1}},
        {"a large enough picture of the other shape does not fit",
         {portrait},
         {PictureSize{4000, 3000}, PictureSize{1080, 1920}},
         {1}},
        {"none large enough: the closest in aspect ratio",
         {large},
         {PictureSize{1000, 1500}, PictureSize{1600, 900}, PictureSize{1000, 1000}},
         {1}},
        {"a portrait monitor among landscape pictures: the squarest",
         {portrait},
         {PictureSize{1920, 1080}, PictureSize{1000, 1000}},
         {1}},
        {"no picture twice while others remain, even a worse one",
         {landscape, landscape},
         {PictureSize{3840, 2160}, PictureSize{1280, 720}},
         {0, 1}},
        {"fewer pictures than monitors: used again",
         {landscape, portrait, landscape},
         {PictureSize{3840, 2160}},
         {0, 0, 0}},
        {"unknown sizes only when no known one remains",
         {landscape, landscape, landscape},
         {std::nullopt, PictureSize{100, 100}, std::nullopt},
         {1, 0, 2}},
        {"no pictures", {landscape}, {}, {}},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh generator with the same seed, so adding or moving a case
        // does not change the draws of the others.
        std::mt19937_64 random(7);
        std::vector<std::size_t> chosen = choose_pictures(c.monitors, c.sizes, random);
        // The branch is chosen by the case's text. Rewording that case would send it to the exact
        // comparison, which accepts only one of its two valid orders.
        if (std::string(c.what).starts_with("unknown")) {
            // The two unknown ones in either order after the known one.
            ASSERT_EQ(chosen.size(), 3u);
            // The known picture goes first although 100 x 100 is far too small for the monitor: a
            // poor known size still beats an unknown one.
            EXPECT_EQ(chosen[0], 1u);
            EXPECT_THAT(std::vector(chosen.begin() + 1, chosen.end()),
                        testing::UnorderedElementsAre(0u, 2u));
        } else {
            EXPECT_EQ(chosen, c.chosen) << c.what;
        }
    }
}

TEST(ChoosePictures, PicksAtRandomAmongThePicturesThatFit) {
    // Indices 0 and 1 fit the landscape monitor, the second with exactly its size. 800 x 600 is
    // too small, and 2160 x 3840 has enough pixels on both sides but the wrong shape.
    const std::vector<std::optional<PictureSize>> sizes{
        PictureSize{3840, 2160}, PictureSize{1920, 1080}, PictureSize{800, 600},
        PictureSize{2160, 3840}};
    std::set<std::size_t> seen;
    // One generator serves all 200 draws. Seeding it inside the loop would repeat the same pick
    // each time, and the set could not show both.
    std::mt19937_64 random(1);
    for (int i = 0; i < 200; ++i) {
        std::vector<std::size_t> chosen = choose_pictures({&landscape, 1}, sizes, random);
        seen.insert(chosen.front());
    }
    // A std::set iterates in ascending order, so the order in which the pictures were drawn does
    // not matter here.
    EXPECT_THAT(seen, ElementsAre(0u, 1u));
}

// Runs whole change cycles against a local server, a folder of three pictures and a list of
// monitors. The setters record the content they are given in `applied`, one inner list per set,
// and the tests compare that with the working files, the history and the console lines.
class PerMonitorCycle : public testing::Test {
protected:
    void SetUp() override {
        // The page links a single picture, so the picks for all monitors end at the same address.
        server.server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<a href='/img/a.jpg'>a</a>", "text/html");
        });
        // The running count is appended to the picture, so two downloads of one address differ:
        // the first ends in "1", the second in "2". That lets a test tell which download went to
        // which monitor.
        server.server.Get("/img/a.jpg", [this](const httplib::Request&, httplib::Response& res) {
            // The picture of the monitor named by `failing_download`, counting from 1, fails.
            if (++downloads == failing_download)
                res.status = 404;
            else
                res.set_content(jpeg_start(3840, 2160) + std::to_string(downloads), "image/jpeg");
        });
        server.start();
        fs::create_directories(folder);
        // With the two monitors above, wide.jpg fits only the landscape one and tall.png only the
        // portrait one, while small.jpg is too small for either. This leaves no room for chance in
        // the choice.
        write_file(folder / "wide.jpg", jpeg_start(3840, 2160));
        write_file(folder / "tall.png", png_start(1080, 1920));
        write_file(folder / "small.jpg", jpeg_start(640, 480));
    }

    std::unique_ptr<WallpaperManager> make_manager() {
        auto manager = std::make_unique<WallpaperManager>();
        manager->set_sources_and_search_tags({server.url("/page")}, {});
        manager->set_per_monitor(true);
        // The lister reads the fixture's member at each call, so a test can change `monitors`
        // between two changes of the same manager.
        manager->set_monitor_lister([this] { return monitors; });
        // The files are read during the call, because later changes reuse the same working paths
        // and would overwrite what was set.
        manager->set_wallpapers_setter([this](std::span<const std::string> paths) {
            std::vector<std::string> contents;
            for (const std::string& path : paths) contents.push_back(read_file(path));
            applied.push_back(contents);
            return Status{};
        });
        // A single picture is recorded as a list of one, so `applied` has the same form whichever
        // setter the manager uses.
        manager->set_wallpaper_setter([this](const std::string& path) {
            applied.push_back({read_file(path)});
            return Status{};
        });
        return manager;
    }

    // Lists the working folder by name, leaving out the console capture's own files. The names are
    // sorted because directory_iterator promises no order, and the tests compare exact lists.
    std::vector<std::string> temporary_files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home.working()))
            if (!entry.path().filename().string().starts_with("zorv-console"))  // the capture's
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before `folder`, whose initializer uses it; members are initialized in the order of
    // declaration.
    TempHome home;
    fs::path folder = home.path() / "pictures";
    std::vector<DisplayMonitor> monitors{landscape, portrait};
    std::vector<std::vector<std::string>> applied;
    // Atomic because the server's handler counts on another thread than the one the test reads it
    // from.
    std::atomic<int> downloads{0};
    // Zero means that no download fails, since the count is already 1 when the first one is
    // compared.
    int failing_download = 0;
    TestServer server;  // last: stopped first
};

TEST_F(PerMonitorCycle, LocalPicturesAreChosenToFitEachMonitor) {
    auto manager = make_manager();
    manager->set_local_mode(true, folder.string());
    ConsoleCapture console;
    ASSERT_TRUE(manager->change_wallpaper());
    const std::string wide = (folder / "wide.jpg").string(), tall = (folder / "tall.png").string();
    EXPECT_THAT(applied, ElementsAre(ElementsAre(read_file(wide), read_file(tall))));
    // The path of the current wallpaper holds the first monitor's picture; the second monitor's is
    // in the file ending in _2, named .jpg even though it is a PNG here.
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), read_file(wide));
    EXPECT_THAT(temporary_files(),
                ElementsAre("daily_wallpaper_changer.jpg", "daily_wallpaper_changer_2.jpg"));
    // One change adds an entry for each monitor's picture, in the order of the monitors.
    EXPECT_EQ(manager->snapshot().settings.history, (std::vector<std::string>{wide, tall}));
    EXPECT_THAT(console.lines(),
                ElementsAre("Finding new wallpapers for 2 monitors...", "Picked local: " + wide,
                            "Picked local: " + tall, "Setting wallpaper...", "Settings saved."));

    // One monitor left, or the mode off: one picture as before, and no stale working file.
    monitors = {landscape};
    // The manager has to ask for the monitors again at this change and then take the path with a
    // single picture.
    ASSERT_TRUE(manager->change_wallpaper());
    EXPECT_EQ(applied.back().size(), 1u);
    // The second working file from the change before must be deleted, not merely left unused.
    EXPECT_THAT(temporary_files(), ElementsAre("daily_wallpaper_changer.jpg"));
}

TEST_F(PerMonitorCycle, OnlineEachMonitorGetsADownloadOfItsOwn) {
    auto manager = make_manager();
    ASSERT_TRUE(manager->change_wallpaper());
    EXPECT_EQ(downloads, 2);
    ASSERT_EQ(applied.size(), 1u);
    // The bytes of the first download belong to the first monitor and those of the second to the
    // second, although the address was the same.
    EXPECT_THAT(applied[0],
                ElementsAre(jpeg_start(3840, 2160) + "1", jpeg_start(3840, 2160) + "2"));
    // Both pictures came from one address, and the history keeps each address once.
    EXPECT_EQ(manager->snapshot().settings.history,
              std::vector<std::string>{server.url("/img/a.jpg")});
}

TEST_F(PerMonitorCycle, APictureThatCannotBeHadChangesNothing) {
    auto manager = make_manager();
    // Puts known content in the working file before any change, so that an overwrite would show.
    write_file(manager->current_wallpaper_path(), "shown now");
    // The first monitor's download succeeds and the second's fails. The one already fetched must
    // then not be set, recorded or left behind.
    failing_download = 2;
    ConsoleCapture console;
    ChangeOutcome outcome = manager->change_wallpaper();
    EXPECT_FALSE(outcome);
    EXPECT_THAT(outcome.failure, testing::StartsWith("Download failed: HTTP status 404"));
    EXPECT_THAT(applied, IsEmpty());
    EXPECT_THAT(manager->snapshot().settings.history, IsEmpty());
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), "shown now");
    // Nothing staged is left behind.
    EXPECT_THAT(temporary_files(), ElementsAre("daily_wallpaper_changer.jpg"));
}

TEST_F(PerMonitorCycle, AFailedSetPutsEveryWorkingFileBack) {
    auto manager = make_manager();
    manager->set_local_mode(true, folder.string());
    ASSERT_TRUE(manager->change_wallpaper());
    // Both working files are captured after a change that worked; this is the state the failed set
    // has to return to.
    const std::vector<std::string> before{
        read_file(manager->current_wallpaper_path()),
        read_file(home.working() / "daily_wallpaper_changer_2.jpg")};
    // The folder must offer another picture for the landscape monitor. With wide.jpg still there
    // the same bytes would be chosen again, and a missing restore would go unnoticed. The new 1920
    // x 1200 one still covers 1920 x 1080.
    fs::remove(folder / "wide.jpg");
    write_file(folder / "other-wide.jpg", jpeg_start(1920, 1200));
    // Replaces the recording setter. A Status built with a text counts as a failure, and that text
    // ends up in the console line checked below.
    manager->set_wallpapers_setter(
        [](std::span<const std::string>) { return Status{"the desktop said no"}; });
    ConsoleCapture console;
    EXPECT_FALSE(manager->change_wallpaper());
    // The file must hold the picture from the last change that worked, not the one offered to the
    // setter that refused.
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), before[0]);
    EXPECT_EQ(read_file(home.working() / "daily_wallpaper_changer_2.jpg"), before[1]);
    EXPECT_THAT(console.lines(), Contains("Failed to set wallpaper: the desktop said no"));
}

}  // namespace
