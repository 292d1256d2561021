// sway for real: a headless sway with two outputs, its IPC socket, swaybg drawing the picture,
// and grim taking a screenshot of what a user would see.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_session.h"
#include "headless_sway.h"
#include "platform/linux/x11/x11_root_painter.h"
#include "test_images.h"
#include "xvfb_display.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

namespace fs = std::filesystem;

TEST(SwayBackground, EveryOutputShowsEachNewPictureEvenUnderAnAwkwardPath) {
    DesktopSession session;
    // sway expands the path like a shell would: none of this may be taken as syntax.
    fs::path cache = session.home() / "cache, with 'quotes' \"and\" $HOME; é #{x}";
    session.set_cache_home(cache);
    // swaybg runs as nobody when the test runs as root: it must be able to reach the copies
    // whatever the umask.
    fs::create_directories(cache / "zorv-wallpaper-changer");
    for (const fs::path& folder : {cache, cache / "zorv-wallpaper-changer"})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    HeadlessSway sway(session.home());
    std::vector<std::pair<std::string, std::string>> in_sway{{"XDG_CURRENT_DESKTOP", "sway"},
                                                             {"SWAYSOCK", sway.socket()}};

    std::string red = (session.home() / "red.png").string();
    write_file(red, encode_png(bands(160, 90, {{0xff0000}})));
    ProgramRun first = apply_with_engine(red, in_sway);
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_THAT(first.lines, IsEmpty());
    EXPECT_THAT(sway.wait_for({0xff0000, 0xff0000}), ElementsAre(0xff0000, 0xff0000));

    // The picture a cycle later, in the same working file.
    write_file(red, encode_png(bands(160, 90, {{0x0000ff}})));
    ProgramRun second = apply_with_engine(red, in_sway);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_THAT(sway.wait_for({0x0000ff, 0x0000ff}), ElementsAre(0x0000ff, 0x0000ff));
    EXPECT_THAT(files_in(cache / "zorv-wallpaper-changer"),
                ElementsAre(".lock", "wallpaper-2.png"));
}

TEST(SwayBackground, EachOutputShowsItsOwnPictureInSwaysOrder) {
    DesktopSession session;
    fs::path cache = session.home() / "cache";
    session.set_cache_home(cache);
    fs::create_directories(cache / "zorv-wallpaper-changer");
    for (const fs::path& folder : {cache, cache / "zorv-wallpaper-changer"})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    HeadlessSway sway(session.home(), {{640, 360}, {360, 640}});
    std::vector<std::pair<std::string, std::string>> in_sway{{"XDG_CURRENT_DESKTOP", "sway"},
                                                             {"SWAYSOCK", sway.socket()}};

    // The monitors are sway's outputs, not those of an X server.
    ProgramRun monitors = run_program({ZORV_ENGINE_EXE, "--monitors"}, in_sway);
    EXPECT_EQ(monitors.exit_code, 0);
    EXPECT_THAT(monitors.lines, ElementsAre("HEADLESS-1 640x360+0+0 landscape",
                                            "HEADLESS-2 360x640+640+0 portrait"));

    // A third picture has no output to go to.
    std::vector<std::string> pictures;
    for (std::uint32_t rgb : {0xff0000u, 0x0000ffu, 0x00ff00u}) {
        pictures.push_back((session.home() / ("picture-" + std::to_string(rgb) + ".png")).string());
        write_file(pictures.back(), encode_png(bands(160, 90, {{rgb}})));
    }
    std::vector<std::string> argv{ZORV_ENGINE_EXE, "--apply"};
    argv.insert(argv.end(), pictures.begin(), pictures.end());
    ProgramRun run = run_program(argv, in_sway);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.lines, IsEmpty());
    EXPECT_THAT(sway.wait_for({0xff0000, 0x0000ff}), ElementsAre(0xff0000, 0x0000ff));
    EXPECT_THAT(files_in(cache / "zorv-wallpaper-changer"),
                ElementsAre(".lock", "wallpaper-1.png", "wallpaper-2.png"));

    // One picture goes on every output again.
    ProgramRun single = apply_with_engine(pictures[2], in_sway);
    EXPECT_EQ(single.exit_code, 0);
    EXPECT_THAT(sway.wait_for({0x00ff00, 0x00ff00}), ElementsAre(0x00ff00, 0x00ff00));
}

TEST(SwayBackground, WithoutSwayItFailsWithTheReasonAndLeavesXwaylandAlone) {
    DesktopSession session;
    // What Xwayland would be: its root window is nobody's wallpaper in a Wayland session.
    XvfbDisplay xwayland;
    std::string red = (session.home() / "red.png").string();
    write_file(red, encode_png(bands(16, 9, {{0xff0000}})));
    ProgramRun run =
        apply_with_engine(red, {{"XDG_CURRENT_DESKTOP", "sway"},
                                {"SWAYSOCK", (session.home() / "no-such.sock").string()}});
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_THAT(run.lines[0],
                testing::MatchesRegex("Failed to set wallpaper: sway \\(IPC\\) failed: cannot "
                                      "connect to sway at .*no-such.sock: .*; no other way to set "
                                      "the wallpaper in this Wayland session \\(sway\\): cannot "
                                      "connect to the Wayland compositor at wayland-0: .*"));
    EXPECT_FALSE(root_shows_our_wallpaper());
}

}  // namespace
