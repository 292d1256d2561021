// GNOME, Cinnamon and MATE for real: zorv-engine writes through GSettings to dconf on a private
// session bus, and the gsettings tool reads back what the desktop would read.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_session.h"
#include "picture_probe.h"
#include "test_images.h"
#include "xvfb_display.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

namespace fs = std::filesystem;

// One row per desktop: what the engine is told it runs on, and where and in what form the result
// must then appear. The tests hold no desktop names of their own and take every difference from
// here.
struct GSettingsDesktop {
    const char* xdg_current_desktop;
    const char* schema;
    // GNOME keeps a second key for its dark style; if only one were written, the picture would
    // depend on the style in use. The first entry is the one the others are compared with.
    std::vector<const char*> picture_keys;  // every key that must name the new picture
    // True where the key holds a file URI, false where it holds a plain path; path_of() turns both
    // into a path.
    bool takes_uri;
    bool shows_nothing_with_none;  // MATE has no "none"
};

// GoogleTest finds this by argument-dependent lookup and prints the schema for a parameter instead
// of its raw bytes.
void PrintTo(const GSettingsDesktop& desktop, std::ostream* out) {
    *out << desktop.schema;
}

// A value as `gsettings get` prints it (GVariant text), unquoted.
std::string gsettings_get(const std::string& schema, const std::string& key) {
    ProgramRun run = run_program({"gsettings", "get", schema, key});
    // Failures come back as text rather than stopping the test: no expected value looks like it,
    // so the caller's comparison fails and prints the reason.
    if (run.exit_code != 0 || run.lines.size() != 1)
        return "gsettings failed: " + testing::PrintToString(run.lines);
    // The tool prints a string with its quotes, as 'zoom', and parsing gives zoom with any escapes
    // undone. Asking for the string type makes a value of another type come back null.
    GVariant* value =
        g_variant_parse(G_VARIANT_TYPE_STRING, run.lines[0].c_str(), nullptr, nullptr, nullptr);
    if (!value) return "unparsable: " + run.lines[0];
    // The text belongs to the variant, so it is copied before the variant is released.
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
}

void gsettings_set(const std::string& schema, const std::string& key, const std::string& value) {
    ProgramRun run = run_program({"gsettings", "set", schema, key, value});
    // A failure here ends only this helper; the calling test is marked as failed and goes on.
    ASSERT_EQ(run.exit_code, 0) << testing::PrintToString(run.lines);
}

std::string path_of(const std::string& uri_or_path, bool is_uri) {
    if (!is_uri) return uri_or_path;
    // The conversion also undoes percent escapes, so the result can be opened as a file. It gives
    // null for anything but a file URI; the text returned then names the value and matches no
    // path, and g_free accepts the null.
    gchar* path = g_filename_from_uri(uri_or_path.c_str(), nullptr, nullptr);
    std::string result = path ? path : "not a file URI: " + uri_or_path;
    g_free(path);
    return result;
}

class GSettingsBackground : public testing::TestWithParam<GSettingsDesktop> {
protected:
    std::string image(const std::string& name, const std::string& bytes) {
        fs::path path = session.home() / "pictures" / name;
        write_file(path, bytes);
        return path.string();
    }

    // The picture the desktop is told to show, after checking that every key names it.
    std::string shown_picture() {
        const GSettingsDesktop& desktop = GetParam();
        std::string first = gsettings_get(desktop.schema, desktop.picture_keys[0]);
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. Every
        // key that differs is reported by name.
        for (const char* key : desktop.picture_keys)
            EXPECT_EQ(gsettings_get(desktop.schema, key), first) << key;
        return path_of(first, desktop.takes_uri);
    }

    DesktopSession session;
};

TEST_P(GSettingsBackground, EachApplyNamesANewFileHoldingThePicture) {
    const GSettingsDesktop& desktop = GetParam();
    std::vector<std::pair<std::string, std::string>> on_desktop{
        {"XDG_CURRENT_DESKTOP", desktop.xdg_current_desktop}};
    std::string red = image("red.png", encode_png(bands(64, 36, {{0xff0000}})));
    std::string blue = image("blue.jpg", encode_jpeg(bands(64, 36, {{0x0000ff}})));
    // "none" shows no picture at all.
    if (desktop.shows_nothing_with_none) gsettings_set(desktop.schema, "picture-options", "none");

    ProgramRun first = apply_with_engine(red, on_desktop);
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_THAT(first.lines, IsEmpty()) << "no fallback";
    std::string first_picture = shown_picture();
    // The desktop is given a copy in the cache folder, not the user's own file, and the next check
    // shows that the copy has the same bytes.
    EXPECT_EQ(fs::path(first_picture).parent_path(), session.wallpaper_cache());
    EXPECT_EQ(read_file(first_picture), read_file(red));
    EXPECT_EQ(gsettings_get(desktop.schema, "picture-options"), "zoom");

    // A way of showing it that the user chose stays.
    gsettings_set(desktop.schema, "picture-options", "spanned");
    ProgramRun second = apply_with_engine(blue, on_desktop);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_THAT(second.lines, IsEmpty());
    std::string second_picture = shown_picture();
    // The name has to change along with the picture: writing the same value again would give the
    // desktop no change to react to.
    EXPECT_NE(second_picture, first_picture);
    EXPECT_EQ(read_file(second_picture), read_file(blue));
    EXPECT_FALSE(fs::exists(first_picture)) << "the older copy is removed";
    EXPECT_EQ(gsettings_get(desktop.schema, "picture-options"), "spanned");
}

TEST_P(GSettingsBackground, SeveralPicturesBecomeOneSpannedPictureUntilOnePictureIsBack) {
    const GSettingsDesktop& desktop = GetParam();
    std::vector<std::pair<std::string, std::string>> on_desktop{
        {"XDG_CURRENT_DESKTOP", desktop.xdg_current_desktop}};
    // A landscape and a portrait monitor, the box around them away from the screen's origin.
    XvfbDisplay display(1400, 800, {{"wide", 100, 200, 800, 450}, {"tall", 900, 0, 450, 800}});
    std::string red = image("red.png", encode_png(bands(64, 36, {{0xff0000}})));
    std::string blue = image("blue.jpg", encode_jpeg(bands(64, 36, {{0x0000ff}})));

    // The program is run directly because two pictures are passed. They go to the monitors in
    // order: red to the wide one, blue to the tall one.
    ProgramRun spanned = run_program({ZORV_ENGINE_EXE, "--apply", red, blue}, on_desktop);
    EXPECT_EQ(spanned.exit_code, 0);
    EXPECT_THAT(spanned.lines, IsEmpty()) << "no fallback";
    std::string whole = shown_picture();
    EXPECT_EQ(fs::path(whole).parent_path(), session.wallpaper_cache());
    EXPECT_THAT(whole, testing::EndsWith(".spanned.jpg"));
    EXPECT_EQ(gsettings_get(desktop.schema, "picture-options"), "spanned");
    // The box runs from 100,0 to 1350,800: each monitor's centre shows its own picture, and the
    // corner above the landscape monitor none.
    PictureProbe probe = probe_picture(whole, {{400, 425}, {1025, 400}, {10, 10}});
    // The picture starts at the box's corner, so 100 is taken off each x: the wide monitor's
    // centre 500,425 is probed at 400,425 and the tall one's 1125,400 at 1025,400. The width is
    // 1350 - 100 = 1250. The point 10,10 lies above the wide monitor, which starts at y 200, and
    // stays black.
    EXPECT_EQ(probe.width, 1250);
    EXPECT_EQ(probe.height, 800);
    EXPECT_THAT(probe.colours, ElementsAre(0xff0000, 0x0000ff, 0x000000));

    // One picture again fills each monitor again, and the spanned picture goes.
    ProgramRun single = apply_with_engine(red, on_desktop);
    EXPECT_EQ(single.exit_code, 0);
    EXPECT_THAT(single.lines, IsEmpty());
    std::string shown = shown_picture();
    // The same bytes as the source show that a single picture is copied as it is, not drawn anew
    // for the monitors.
    EXPECT_EQ(read_file(shown), read_file(red));
    EXPECT_EQ(gsettings_get(desktop.schema, "picture-options"), "zoom");
    EXPECT_FALSE(fs::exists(whole));
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, GSettingsBackground,
    testing::Values(
        GSettingsDesktop{"ubuntu:GNOME",
                         "org.gnome.desktop.background",
                         {"picture-uri", "picture-uri-dark"},
                         true,
                         true},
        GSettingsDesktop{
            "X-Cinnamon", "org.cinnamon.desktop.background", {"picture-uri"}, true, true},
        GSettingsDesktop{"MATE", "org.mate.background", {"picture-filename"}, false, false}),
    [](const testing::TestParamInfo<GSettingsDesktop>& info) {
        // The names follow the order of the values above, so a desktop added or moved needs a
        // change here too. A fourth one would also be called MATE, and GoogleTest does not accept
        // the same name twice.
        return std::string(info.index == 0 ? "GNOME" : info.index == 1 ? "Cinnamon" : "MATE");
    });

TEST(GSettingsMissing, AMissingSchemaFallsThroughToTheRootWindowWithAClearLine) {
    DesktopSession session;
    XvfbDisplay display;
    // GSettings looks for schemas below the folders in XDG_DATA_DIRS. Pointing that at one empty
    // folder hides the installed ones from the engine without touching the system.
    fs::path no_schemas = session.home() / "share";
    fs::create_directories(no_schemas);
    std::string red = (session.home() / "red.png").string();
    write_file(red, encode_png(bands(64, 36, {{0xff0000}})));

    ProgramRun run = apply_with_engine(
        red, {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"XDG_DATA_DIRS", no_schemas.string()}});
    // g_settings_new() aborts the process when a schema is missing, so a normal exit shows that
    // the engine noticed this beforehand and went on to the root window of the display started
    // above.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.lines, ElementsAre("GNOME (GSettings) failed: the GSettings schema "
                                       "org.gnome.desktop.background is not installed. Using "
                                       "fallback."));
    EXPECT_THAT(files_in(session.wallpaper_cache()), ElementsAre(".lock")) << "no copy left";
}

}  // namespace
