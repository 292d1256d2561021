// apply_wallpaper on a real X server: a private Xvfb with two side-by-side 1920x1080 monitors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "platform/display_changes.h"
#include "platform/linux/x11/x11_handles.h"
#include "platform/wallpaper.h"
#include "support/temp_home.h"
#include "test_images.h"
#include "xvfb_display.h"

using testing::HasSubstr;

namespace {

// Written as 0xRRGGBB, the form screen_rows() gives back, so a sampled pixel can be compared
// directly. Their channels are either 0 or 255, which keeps the bands far apart even after lossy
// encoding.
constexpr std::uint32_t red = 0xff0000, green = 0x00ff00, blue = 0x0000ff, yellow = 0xffff00;
constexpr int monitor_width = 1920;
// Both monitors side by side, 2 * 1920. screen_rows() reads this many pixels per row, so the
// sample positions on the second monitor stay inside the row.
constexpr int screen_width = 3840;
// The rows the tests look at: the top, the middle and the bottom of the screen.
constexpr int sampled_rows[] = {2, 540, 1077};

// Four bands A B C D, twice as wide for its height as a 16:9 monitor: filling a monitor keeps
// the full height and crops a quarter off each side, so every monitor shows exactly B | C.
TestPicture wide_bands(int width) {
    // The height is 9/32 of the width: 3840 gives 1080, 1280 gives 360. Use widths divisible by
    // 32, or the integer division bends the ratio. At 3840x1080 a band is 960 wide, so a centred
    // 1920 crop runs from 960 to 2880, which is exactly the second and third bands.
    return bands(width, width * 9 / 32, {{red}, {green}, {blue}, {yellow}});
}

// Gives a test its own X server, its own HOME and a connection of its own to look at the result.
// The code under test is handed just a picture path, so what is checked here is what it left
// behind on the server, seen by another client.
class RootWallpaper : public testing::Test {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbDisplay>();
        connection.reset(xcb_connect(display->name().c_str(), nullptr));
        // xcb_connect returns an object even when it fails, so the error has to be asked for. A
        // fatal failure in SetUp keeps the test body from running on a dead connection.
        ASSERT_EQ(xcb_connection_has_error(connection.get()), 0);
        root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    }

    std::string write_image(const std::string& name, const std::string& bytes) {
        std::string path = (home.path() / name).string();
        write_file(path, bytes);
        return path;
    }

    // The pixmap id stored in the named root window property, or nullopt when there is none or it
    // does not have the expected form.
    std::optional<std::uint32_t> pixmap_property(const char* name) {
        xcb_connection_t* x = connection.get();
        // The 1 is only_if_exists: asking must not create the atom. A name that no client has
        // interned comes back as XCB_NONE.
        XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            x, xcb_intern_atom(x, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        if (!atom || atom->atom == XCB_NONE) return std::nullopt;
        // Asks for type PIXMAP and a length of 1, counted in 32-bit units. A property of another
        // type comes back with no value, so the test for 4 bytes below turns that away too.
        XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
            x, xcb_get_property(x, 0, root, atom->atom, XCB_ATOM_PIXMAP, 0, 1), nullptr));
        if (!property || xcb_get_property_value_length(property.get()) != 4) return std::nullopt;
        return *static_cast<std::uint32_t*>(xcb_get_property_value(property.get()));
    }

    // Asks for the geometry, which the server answers for a live drawable and refuses with an
    // error for an id that names nothing. That tells a pixmap that was freed from one whose id
    // merely still stands in a property.
    bool pixmap_exists(std::uint32_t pixmap) {
        xcb_connection_t* x = connection.get();
        xcb_generic_error_t* raw_error = nullptr;
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(x, xcb_get_geometry(x, pixmap), &raw_error));
        // The caller owns the error that xcb hands out, so it goes into a handle that frees it.
        // Its content does not matter: the missing reply is the answer.
        XcbError error(raw_error);
        return geometry != nullptr;
    }

    // The sampled rows of the root window as the user sees them, 0xRRGGBB.
    std::vector<std::vector<std::uint32_t>> screen_rows() {
        std::vector<std::vector<std::uint32_t>> rows;
        for (int y : sampled_rows) {
            xcb_connection_t* x = connection.get();
            // Reads one full-width row, one pixel high, from the root window with all planes.
            // Fetching three rows instead of the whole screen keeps the replies small.
            XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
                x,
                xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, static_cast<std::int16_t>(y),
                              screen_width, 1, ~0u),
                nullptr));
            // An empty result makes the row count check in expect_each_monitor_shows() fail,
            // rather than letting it index rows that are not there.
            if (!image) return {};
            const auto* pixels =
                reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
            // Copies the pixels out, since the reply that holds them is freed at the end of this
            // pass.
            std::vector<std::uint32_t>& row = rows.emplace_back(pixels, pixels + screen_width);
            // The top byte of a 32-bit pixel carries no colour here and may hold anything, so it
            // is cleared before comparing.
            for (std::uint32_t& pixel : row) pixel &= 0xffffff;
        }
        return rows;
    }

    // Each monitor shows `segments` as equal-width vertical stripes, top to bottom.
    void expect_each_monitor_shows(const std::vector<std::uint32_t>& segments, int tolerance) {
        auto rows = screen_rows();
        // Stops here when the screen could not be read, because the loops below index into the
        // rows.
        ASSERT_EQ(rows.size(), std::size(sampled_rows));
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (int monitor = 0; monitor < 2; ++monitor)
                for (std::size_t s = 0; s < segments.size(); ++s) {
                    // The centre of stripe s, away from edges where scaling or JPEG may mix two
                    // colours. With two stripes the offsets are 1920 / 4 = 480 and 3 * 1920 / 4 =
                    // 1440, so the second monitor is sampled at 2400 and 3360; with four they are
                    // 240, 720, 1200 and 1680.
                    int x = monitor * monitor_width +
                            static_cast<int>((2 * s + 1) * monitor_width / (2 * segments.size()));
                    std::uint32_t seen = rows[r][static_cast<std::size_t>(x)];
                    // The largest difference over the three channels decides, so an error in one
                    // channel cannot be averaged away by the other two.
                    int worst = 0;
                    for (int shift : {0, 8, 16})
                        worst = std::max(worst,
                                         std::abs(static_cast<int>((seen >> shift) & 0xff) -
                                                  static_cast<int>((segments[s] >> shift) & 0xff)));
                    EXPECT_LE(worst, tolerance)
                        << std::hex << "pixel " << std::dec << x << "," << sampled_rows[r]
                        << std::hex << " is 0x" << seen << ", expected 0x" << segments[s];
                }
    }

    // Members are destroyed in reverse order: the connection closes before its server goes away,
    // and the temporary HOME goes last. Keep this order when adding members.
    TempHome home;
    std::unique_ptr<XvfbDisplay> display;
    XcbConnection connection;
    xcb_window_t root = XCB_NONE;
};

// A picture and the stripes a monitor must show for it, left to right. The picture is a function
// so that it is encoded when its case runs, not while the table is built.
struct GoodImage {
    const char* name;
    std::string file_name;
    std::function<std::string()> make;
    std::vector<std::uint32_t> each_monitor;
    int tolerance;  // per channel: JPEG is lossy
};

// The cases share one server, so each wallpaper replaces the one before. The first has a name that
// contradicts its contents, and passes only if the format is taken from the contents. The wide
// pictures must lose their outer bands; the last two must keep all four.
TEST_F(RootWallpaper, FillsEachMonitorCroppedAtTheCentreWhateverTheFormat) {
    std::vector<GoodImage> cases = {
        {"PNG named .jpg, same height as the monitors",
         "png-inside.jpg",
         [] { return encode_png(wide_bands(3840)); },
         {green, blue},
         0},
        {"JPEG four times the monitor's width: reduced while decoding",
         "big.jpg",
         [] { return encode_jpeg(wide_bands(7680)); },
         {green, blue},
         12},
        {"progressive JPEG shrunk by 2/3",
         "progressive.jpeg",
         [] { return encode_jpeg(wide_bands(5760), true); },
         {green, blue},
         12},
        {"lossless WebP",
         "picture.webp",
         [] { return encode_webp(wide_bands(3840)); },
         {green, blue},
         0},
        {"GIF enlarged three times",
         "picture.gif",
         [] { return encode_gif(wide_bands(1280)); },
         {green, blue},
         0},
        {"BMP enlarged three times",
         "picture.bmp",
         [] { return encode_bmp(wide_bands(1280)); },
         {green, blue},
         0},
        {"16:9 PNG with a transparent band, enlarged four times",
         "alpha.png",
         [] {
             // Already 16:9, so nothing is cropped. The transparent band still has yellow as its
             // colour: it must come out black, and yellow on the screen would mean that alpha was
             // ignored.
             return encode_png(bands(480, 270, {{red}, {green}, {blue}, {yellow, 0}}));
         },
         {red, green, blue, 0x000000},
         0},
        {"a phone's portrait photo, stored on its side: turned upright, then filled",
         "phone.jpg",
         [] {
             // The pixels are stored for orientation 6 and the EXIF says 6, so the two must change
             // together. Upright, 1080x1920 is enlarged to the monitor's width and cropped at top
             // and bottom, which leaves four vertical stripes. Without the turn the bands would
             // lie across the screen.
             TestPicture upright = bands(1080, 1920, {{red}, {green}, {blue}, {yellow}});
             return with_exif(encode_jpeg(stored_for_orientation(upright, 6)), camera_exif(6));
         },
         {red, green, blue, yellow},
         12},
    };
    for (const GoodImage& image : cases) {
        SCOPED_TRACE(image.name);
        Status status = apply_wallpaper(write_image(image.file_name, image.make()));
        ASSERT_TRUE(status.ok()) << status.error;
        expect_each_monitor_shows(image.each_monitor, image.tolerance);
        std::optional<std::uint32_t> root_pixmap = pixmap_property("_XROOTPMAP_ID");
        ASSERT_TRUE(root_pixmap);
        // Both properties must name the same pixmap, and it must outlive the call, since other
        // clients look it up by this id.
        EXPECT_EQ(pixmap_property("ESETROOT_PMAP_ID"), root_pixmap);
        EXPECT_TRUE(pixmap_exists(*root_pixmap));
    }
}

// The pictures reach the server as shared memory where it can take that, and through the socket
// where it cannot; either way a part of the screen that no monitor covers is black.
TEST(RootWallpaperOnAnyServer, EachMonitorGetsItsPictureAndTheRestIsBlack) {
    TempHome home;
    // Both pictures are 16:9 like the 640x360 monitors, so nothing is cropped: the PNG is enlarged
    // twice and the JPEG fits as it is. They are written once and used for both servers.
    const std::string red_picture = (home.path() / "red.png").string();
    const std::string blue_picture = (home.path() / "blue.jpg").string();
    write_file(red_picture, encode_png(bands(320, 180, {{red}})));
    write_file(blue_picture, encode_jpeg(bands(640, 360, {{blue}})));
    for (bool shared_memory : {true, false}) {
        SCOPED_TRACE(shared_memory ? "with MIT-SHM" : "without MIT-SHM");
        // The two arguments start the server with the shared memory extension switched off, which
        // forces the way through the socket.
        const std::vector<std::string> options =
            shared_memory ? std::vector<std::string>{}
                          : std::vector<std::string>{"-extension", "MIT-SHM"};
        // 1600x700: two 640x360 monitors side by side, nothing below them or to their right.
        XvfbDisplay display(1600, 700, {{"left", 0, 0, 640, 360}, {"right", 640, 0, 640, 360}},
                            options);
        // Pictures go to monitors by position: the first to "left", the second to "right".
        const std::vector<std::string> pictures{red_picture, blue_picture};
        Status status = apply_wallpapers(pictures);
        ASSERT_TRUE(status.ok()) << status.error;

        XcbConnection connection(xcb_connect(display.name().c_str(), nullptr));
        ASSERT_EQ(xcb_connection_has_error(connection.get()), 0);
        xcb_connection_t* x = connection.get();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
        auto colour_at = [&](int at_x, int at_y) -> std::uint32_t {
            XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
                x,
                xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(at_x),
                              static_cast<std::int16_t>(at_y), 1, 1, ~0u),
                nullptr));
            // Cannot be mistaken for a colour: its top byte is set, while the expected values have
            // none, so a failed read fails the comparison.
            if (!image) return 0xdeadbeef;
            std::uint32_t pixel =
                *reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
            // Each channel rounded to 0 or 255: the JPEG's blue is near blue.
            std::uint32_t rounded = 0;
            for (int shift : {16, 8, 0})
                if (((pixel >> shift) & 0xff) >= 128) rounded |= 0xffu << shift;
            return rounded;
        };
        // The centres of the two monitors, 320 and 640 + 320. The two points after them lie
        // outside: row 500 is below the 360 rows of the monitors, and column 1400 is past their
        // right edge at 1280.
        EXPECT_EQ(colour_at(320, 180), red);
        EXPECT_EQ(colour_at(960, 180), blue);
        EXPECT_EQ(colour_at(320, 500), 0u) << "below the monitors";
        EXPECT_EQ(colour_at(1400, 100), 0u) << "right of the monitors";
    }
}

// Applies the same picture three times. From the second time on, the pixmap of the time before
// must be gone and the new one must have another id; at the end the picture must still show.
TEST_F(RootWallpaper, EachApplyFreesThePreviousPixmap) {
    std::string path = write_image("wallpaper.jpg", encode_png(wide_bands(3840)));
    std::optional<std::uint32_t> previous;
    for (int i = 0; i < 3; ++i) {
        Status status = apply_wallpaper(path);
        ASSERT_TRUE(status.ok()) << status.error;
        std::optional<std::uint32_t> pixmap = pixmap_property("_XROOTPMAP_ID");
        ASSERT_TRUE(pixmap);
        EXPECT_TRUE(pixmap_exists(*pixmap));
        // Checked at once: the server hands a freed client's ids to the next client.
        if (previous) {
            EXPECT_NE(*previous, *pixmap);
            EXPECT_FALSE(pixmap_exists(*previous)) << "apply " << i << " leaked a pixmap";
        }
        previous = pixmap;
    }
    expect_each_monitor_shows({green, blue}, 0);
}

TEST_F(RootWallpaper, TheRepaintAfterADisplayChangeLeavesXwaylandsRootAlone) {
    std::string path = write_image("wallpaper.png", encode_png(wide_bands(3840)));
    ASSERT_TRUE(apply_wallpaper(path).ok());
    // Another picture under the same path, so that a repaint can be seen: had the root been
    // painted, the bands would have turned yellow.
    write_file(path, encode_png(bands(64, 36, {{yellow}})));
    std::vector<std::string> shown{path};
    Status status;
    // The same X server as Xwayland of a Wayland session: nobody sees its root window.
    ::setenv("WAYLAND_DISPLAY", "wayland-zorv-test", 1);
    // The variable is set for this one call and removed before anything is checked, as the second
    // repaint below needs the X11 session back.
    bool repainted = repaint_wallpaper(shown, status);
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(repainted);
    expect_each_monitor_shows({green, blue}, 0);
    // In the X11 session it is ours to paint again.
    EXPECT_TRUE(repaint_wallpaper(shown, status));
    EXPECT_TRUE(status.ok()) << status.error;
    expect_each_monitor_shows({yellow}, 0);
}

// A picture that must be refused, and a part of the message that must say why.
struct BadImage {
    const char* name;
    std::function<std::string()> make;
    const char* error;
};

// Applies a good picture first and remembers its pixmap and screen rows. After each refusal the
// properties and the sampled rows must be the same as before, so a picture has to be judged before
// the root window is touched.
TEST_F(RootWallpaper, BadImagesFailClearlyAndKeepTheWallpaper) {
    TestPicture picture = wide_bands(1280);
    std::vector<BadImage> cases = {
        {"empty file", [] { return std::string(); }, "the file is empty"},
        {"text named .jpg", [] { return std::string("<html>Not found</html>\n"); },
         "unsupported image format"},
        {"truncated JPEG", [&] { return truncated(encode_jpeg(picture), 0.5); },
         "Premature end of JPEG file"},
        {"truncated progressive JPEG", [&] { return truncated(encode_jpeg(picture, true), 0.7); },
         "Premature end of JPEG file"},
        {"JPEG header claiming 20000x20000",
         [&] { return with_jpeg_size(encode_jpeg(picture), 20000, 20000); },
         "too large (20000x20000"},
        {"JPEG header claiming 108 megapixels",
         [&] { return with_jpeg_size(encode_jpeg(picture), 12000, 9000); },
         "too large (12000x9000"},
        {"JPEG with 190 progressive scans",
         [&] { return encode_jpeg_with_many_scans(bands(64, 64, {{red}})); },
         "more than 100 progressive scans"},
        {"PNG header claiming 20000x20000",
         [&] { return with_png_size(encode_png(picture), 20000, 20000); },
         "too large (20000x20000"},
        {"truncated PNG", [&] { return truncated(encode_png(picture), 0.6); },
         "the file ends early"},
        {"truncated WebP", [&] { return truncated(encode_webp(picture), 0.6); }, "WebP"},
        {"truncated GIF", [&] { return truncated(encode_gif(picture), 0.6); }, "GIF"},
        // Found by fuzzing: giflib reports an error for which it has no text.
        {"GIF whose error has no text",
         [] {
             // The length is given because the data has zero bytes in it: without it the string
             // would end at the first one, after 7 of the 35 bytes.
             return std::string(
                 "GIF87a\x18\x00\x10\x01\xf1\x00\x00\x00\x5b\x00\x00\xff\x00"
                 "\x00\x00\xff\x00\x00\x00\x2c\x00\x00\x00\x00GIF\x18\x00",
                 35);
         },
         "cannot decode the GIF data: error "},
        {"truncated BMP", [&] { return truncated(encode_bmp(picture), 0.6); },
         "the file ends early"},
    };

    Status first = apply_wallpaper(write_image("good.jpg", encode_png(wide_bands(3840))));
    ASSERT_TRUE(first.ok()) << first.error;
    std::optional<std::uint32_t> pixmap = pixmap_property("_XROOTPMAP_ID");
    auto rows = screen_rows();

    for (const BadImage& image : cases) {
        SCOPED_TRACE(image.name);
        // A name apart from good.jpg, so that the picture now on the screen keeps its file. The
        // path must also turn up in the error.
        std::string path = write_image("bad.jpg", image.make());
        Status status = apply_wallpaper(path);
        EXPECT_FALSE(status.ok());
        EXPECT_THAT(status.error, HasSubstr(path));
        EXPECT_THAT(status.error, HasSubstr(image.error));
        EXPECT_EQ(pixmap_property("_XROOTPMAP_ID"), pixmap);
        EXPECT_EQ(pixmap_property("ESETROOT_PMAP_ID"), pixmap);
        EXPECT_TRUE(rows == screen_rows()) << "the screen changed";
    }
    Status missing = apply_wallpaper((home.path() / "missing.jpg").string());
    EXPECT_THAT(missing.error, HasSubstr("No such file"));
    // The properties could still hold the id of a freed pixmap, so the pixmap itself is looked up
    // once more after the failures.
    EXPECT_TRUE(pixmap_exists(*pixmap));
}

// The stand-in decoder (workers/stand_in_decoder.cpp) found in place of zorv-decode, told how
// to misbehave, for as long as the object lives.
class StandInDecoder {
public:
    explicit StandInDecoder(const char* mode) {
        // Copied into a string, because setenv may invalidate the pointer that getenv returned.
        if (const char* value = std::getenv("ZORV_WORKER_DIR")) saved_ = value;
        ::setenv("ZORV_WORKER_DIR", ZORV_STAND_IN_DIR, 1);
        ::setenv("ZORV_STAND_IN_DECODER", mode, 1);
    }
    ~StandInDecoder() {
        // A variable that was not set before is removed again, not left empty, since the two can
        // mean different things to whoever reads it.
        if (saved_)
            ::setenv("ZORV_WORKER_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("ZORV_WORKER_DIR");
        ::unsetenv("ZORV_STAND_IN_DECODER");
    }

private:
    std::optional<std::string> saved_;
};

// The decoder fails in three ways: it dies, gives an impossible size, or buries a well-formed
// result under too many lines. Each must end in an error that names the picture, with the old
// pixmap and screen rows kept.
TEST_F(RootWallpaper, ADecoderThatGoesWrongChangesNothing) {
    Status first = apply_wallpaper(write_image("good.jpg", encode_png(wide_bands(3840))));
    ASSERT_TRUE(first.ok()) << first.error;
    std::optional<std::uint32_t> pixmap = pixmap_property("_XROOTPMAP_ID");
    auto rows = screen_rows();
    // A good picture: whatever goes wrong is the decoder's.
    std::string path = write_image("next.jpg", encode_jpeg(wide_bands(1280)));
    struct Case {
        const char* mode;
        std::string error;
    } cases[] = {
        {"crash", "the decoder crashed on " + path},
        {"wrong_size", "the decoder gave a wrong answer for " + path},
        {"flood", "the decoder gave a wrong answer for " + path},
    };
    for (const Case& wrong : cases) {
        SCOPED_TRACE(wrong.mode);
        // Lives for one pass of the loop, so the environment is restored before the next mode and
        // before the last apply.
        StandInDecoder stand_in(wrong.mode);
        Status status = apply_wallpaper(path);
        EXPECT_THAT(status.error, HasSubstr(wrong.error));
        EXPECT_EQ(pixmap_property("_XROOTPMAP_ID"), pixmap);
        EXPECT_TRUE(rows == screen_rows()) << "the screen changed";
    }
    // The real decoder again: the same picture shows.
    Status shown = apply_wallpaper(path);
    EXPECT_TRUE(shown.ok()) << shown.error;
    // The JPEG is 360 rows high and is enlarged three times to 1080, so the colours are given more
    // room than in the format test.
    expect_each_monitor_shows({green, blue}, 40);
}

// Puts DISPLAY back as it was when the object goes, also when it was not set at all, so that the
// tests that run afterwards in this process are not affected.
class SavedDisplay {
public:
    SavedDisplay() {
        if (const char* value = std::getenv("DISPLAY")) saved_ = value;
    }
    ~SavedDisplay() {
        if (saved_)
            ::setenv("DISPLAY", saved_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

private:
    std::optional<std::string> saved_;
};

TEST(RootWallpaperWithoutDisplay, FailsClearly) {
    // Must come before DISPLAY is changed, as it remembers the value found when it is made.
    SavedDisplay saved;
    ::unsetenv("DISPLAY");
    // The picture does not exist either, yet the error must be about the display: that is what the
    // user has to put right first.
    Status unset = apply_wallpaper("/nonexistent.jpg");
    EXPECT_THAT(unset.error, HasSubstr("cannot open X display: DISPLAY is not set"));

    // No server listens there: display numbers this high are never handed out.
    ::setenv("DISPLAY", ":32767", 1);
    Status absent = apply_wallpaper("/nonexistent.jpg");
    EXPECT_THAT(absent.error, HasSubstr("cannot open X display ':32767'"));
}

}  // namespace
