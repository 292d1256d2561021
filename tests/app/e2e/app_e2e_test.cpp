// The real program, started as a user starts it, on a private X11 desktop with a window manager
// and a tray: every check is made on what the X server shows.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "test_images.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t red = 0xFF0000;
constexpr std::uint32_t blue = 0x0000FF;

class AppEndToEnd : public ::testing::Test {
protected:
    DesktopSession desktop;
    DesktopProbe& probe = desktop.probe();

    // Starts the program normally and waits for its window and its first wallpaper, the red
    // picture, with the settings written after it. The caller checks HasFailure().
    std::unique_ptr<ChildProcess> start_shown() {
        auto app = desktop.start_app();
        EXPECT_TRUE(wait_until([&] { return desktop.window_shown(); })) << desktop.transcript(*app);
        EXPECT_TRUE(wait_until([&] {
            return desktop.wallpaper_is(red) && app->count_lines("Settings saved.") == 1;
        })) << desktop.transcript(*app);
        return app;
    }

    xcb_window_t the_window() {
        std::vector<xcb_window_t> shown = probe.shown_windows(app_title);
        return shown.empty() ? xcb_window_t{XCB_WINDOW_NONE} : shown.front();
    }
};

TEST_F(AppEndToEnd, StartsWithItsWindowAndPutsThePictureOnEveryMonitor) {
    auto app = desktop.start_app();

    ASSERT_TRUE(wait_until([&] { return desktop.window_shown(); })) << desktop.transcript(*app);
    DesktopProbe::Area area = probe.area_of(the_window());
    EXPECT_EQ(area.width, 850);
    EXPECT_EQ(area.height, 650);

    ASSERT_TRUE(wait_until([&] { return desktop.wallpaper_is(red); })) << desktop.transcript(*app);
    // The root window shows it too, not only the pixmap that names it (the names come a moment
    // before the picture): a quarter in from the outer edge of each monitor, where the centred
    // window does not reach.
    EXPECT_TRUE(wait_until(
        [&] { return probe.screen_at(480, 540) == red && probe.screen_at(3360, 540) == red; }, 5s))
        << std::hex << probe.screen_at(480, 540) << " and " << probe.screen_at(3360, 540);

    const std::string output = app->output();
    const std::size_t finding = output.find("Finding new wallpaper...\n");
    const std::size_t picked =
        output.find("Picked local: " + (desktop.pictures() / "red.png").string());
    const std::size_t setting = output.find("Setting wallpaper...\n");
    EXPECT_NE(setting, std::string::npos) << output;
    EXPECT_LT(finding, picked) << output;
    EXPECT_LT(picked, setting) << output;
    EXPECT_TRUE(app->running());
}

TEST_F(AppEndToEnd, SecondStartShowsTheFirstWindowAndEnds) {
    auto first = start_shown();
    ASSERT_FALSE(HasFailure());
    const std::string settings = read_file(desktop.home().settings_file());

    enum class State { shown, hidden_to_tray, minimised };
    const std::pair<State, const char*> cases[] = {{State::shown, "shown"},
                                                   {State::hidden_to_tray, "hidden to the tray"},
                                                   {State::minimised, "minimised"}};
    for (const auto& [state, name] : cases) {
        SCOPED_TRACE(std::string("first window ") + name);
        // A window hidden to the tray gives its native window back and gets a new one when it
        // is shown again; a minimised one keeps its own.
        const xcb_window_t window = the_window();
        const bool same_window = state != State::hidden_to_tray;
        if (state != State::shown) {
            ASSERT_EQ(run_tool(state == State::minimised
                                   ? std::vector<std::string>{"xdotool", "windowminimize",
                                                              std::to_string(window)}
                                   : std::vector<std::string>{"wmctrl", "-c", app_title}),
                      0);
            ASSERT_TRUE(wait_until([&] { return desktop.window_hidden(); }));
        }

        auto second = desktop.start_app();
        std::optional<int> exit_code = second->wait_for_exit(3s);
        ASSERT_TRUE(exit_code) << "the second start still runs" << desktop.transcript(*second);
        EXPECT_EQ(*exit_code, 0) << desktop.transcript(*second);
        // It handed over and did nothing else: no engine, so no settings read or written.
        EXPECT_EQ(second->output(), "");

        EXPECT_TRUE(wait_until(
            [&] {
                const xcb_window_t now = the_window();
                return now != XCB_WINDOW_NONE && (!same_window || now == window);
            },
            5s))
            << "the first window is not shown again" << desktop.transcript(*first);
        EXPECT_TRUE(wait_until([&] { return probe.active_window() == the_window(); }, 5s))
            << "the first window is shown but not made the active one";
        EXPECT_TRUE(desktop.window_shown()) << "more than one window";
    }
    EXPECT_TRUE(first->running());
    EXPECT_EQ(first->count_lines("Finding new wallpaper..."), 1) << desktop.transcript(*first);
    EXPECT_EQ(read_file(desktop.home().settings_file()), settings);
}

TEST_F(AppEndToEnd, ClosingHidesTheWindowAndShowsTheTrayIcon) {
    auto app = start_shown();
    ASSERT_FALSE(HasFailure());
    const xcb_window_t window = the_window();
    EXPECT_TRUE(probe.tray_icons(app_title).empty()) << "the icon is there before any close";

    // A close request from the window manager, as its title bar button sends it.
    ASSERT_EQ(run_tool({"wmctrl", "-c", app_title}), 0);
    ASSERT_TRUE(wait_until([&] { return desktop.window_hidden() && desktop.tray_icon_shown(); }))
        << desktop.transcript(*app);
    // Hidden, not minimised: the window manager no longer lists it.
    EXPECT_TRUE(probe.managed_windows(app_title).empty());
    EXPECT_TRUE(app->running());

    // Back through the icon's menu, then closed again with the keyboard.
    ASSERT_EQ(desktop.choose_tray_menu_entry("Open Dashboard"), "");
    // Shown again in a native window of its own: a hidden window gave its old one back.
    ASSERT_TRUE(wait_until([&] { return the_window() != XCB_WINDOW_NONE; }))
        << desktop.transcript(*app);
    EXPECT_NE(the_window(), window);
    ASSERT_TRUE(wait_until([&] { return probe.active_window() == the_window(); }));
    ASSERT_EQ(run_tool({"xdotool", "key", "alt+F4"}), 0);
    ASSERT_TRUE(wait_until([&] { return desktop.window_hidden(); })) << desktop.transcript(*app);
    EXPECT_TRUE(desktop.tray_icon_shown()) << "the icon is gone or there twice";
    EXPECT_TRUE(app->running());
}

// Each entry of the tray menu does what the Dashboard's button does; a click on the icon opens
// the window. Results are read off the wallpaper, the favorites folder and the status line's
// colour.
TEST_F(AppEndToEnd, EveryTrayMenuEntryDoesWhatItsButtonDoes) {
    auto app = desktop.start_app({"--startup"});
    ASSERT_TRUE(wait_until([&] {
        return desktop.tray_icon_shown() && desktop.wallpaper_is(red) &&
               app->count_lines("Settings saved.") == 1;
    })) << desktop.transcript(*app);

    ASSERT_EQ(desktop.click_tray_icon(), "");
    ASSERT_TRUE(wait_until([&] { return desktop.window_shown(); })) << desktop.transcript(*app);

    desktop.use_only_picture("blue.png", blue);
    ASSERT_EQ(desktop.choose_tray_menu_entry("Change Now"), "");
    EXPECT_TRUE(wait_until([&] { return desktop.wallpaper_is(blue); })) << desktop.transcript(*app);

    // Back to the red picture, which is on disk again (the folder's pick is never asked).
    write_file(desktop.pictures() / "red.png", encode_png(bands(320, 240, {{red}})));
    ASSERT_EQ(desktop.choose_tray_menu_entry("Previous Wallpaper"), "");
    EXPECT_TRUE(wait_until([&] { return desktop.wallpaper_is(red); })) << desktop.transcript(*app);
    EXPECT_EQ(app->count_lines("Finding new wallpaper..."), 3);

    const std::filesystem::path favorites = desktop.home().path() / "Pictures" / "Zorv_Favorites";
    ASSERT_EQ(desktop.choose_tray_menu_entry("Favorite It"), "");
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::is_empty(favorites); }))
        << desktop.transcript(*app);

    // The status line says "Paused" in amber, then "Loop Active" in green.
    auto status_shows = [&](std::uint32_t rgb) {
        return pixels_of(probe.capture(the_window()), rgb) > 20;
    };
    ASSERT_EQ(desktop.choose_tray_menu_entry("Pause Loop"), "");
    EXPECT_TRUE(wait_until([&] { return status_shows(0xF59E0B); })) << desktop.transcript(*app);
    ASSERT_EQ(desktop.choose_tray_menu_entry("Resume Loop"), "");
    EXPECT_TRUE(wait_until([&] { return status_shows(0x10B981); })) << desktop.transcript(*app);
    EXPECT_TRUE(app->running());
}

// Never Show Again from the tray, on a folder of two pictures: the other one comes at once, and
// the banned one never returns however often the wallpaper changes.
TEST_F(AppEndToEnd, NeverShowAgainFromTheTrayBansThePictureOnScreen) {
    write_file(desktop.pictures() / "blue.png", encode_png(bands(320, 240, {{blue}})));
    auto app = desktop.start_app({"--startup"});
    ASSERT_TRUE(wait_until([&] {
        return desktop.tray_icon_shown() && app->count_lines("Settings saved.") == 1 &&
               (desktop.wallpaper_is(red) || desktop.wallpaper_is(blue));
    })) << desktop.transcript(*app);
    const bool red_first = desktop.wallpaper_is(red);
    const std::uint32_t other = red_first ? blue : red;
    const std::string banned = (desktop.pictures() / (red_first ? "red.png" : "blue.png")).string();

    ASSERT_EQ(desktop.choose_tray_menu_entry("Never Show Again"), "");
    ASSERT_TRUE(wait_until([&] { return desktop.wallpaper_is(other); }))
        << desktop.transcript(*app);
    EXPECT_EQ(read_file(desktop.home().settings_file().parent_path() / "banned.txt"),
              banned + "\n");

    // Twenty changes, each asked for by a later start and answered once it is done.
    for (int round = 0; round < 20; ++round) {
        auto command = desktop.start_app({"--change-now"});
        ASSERT_EQ(command->wait_for_exit(30s), 0) << desktop.transcript(*command);
        ASSERT_TRUE(desktop.wallpaper_is(other)) << round << desktop.transcript(*app);
    }
    EXPECT_EQ(app->count_lines("Finding new wallpaper..."), 22) << desktop.transcript(*app);
    EXPECT_EQ(app->count_lines("Picked local: " + banned), 1) << desktop.transcript(*app);
    EXPECT_TRUE(app->running());
}

// Monitors that come and go: the picture is filled again to the new layout, from the working
// file, with no new change; a wallpaper another program set since is left alone.
TEST_F(AppEndToEnd, ANewMonitorLayoutGetsThePictureFilledToIt) {
    // Red on the left half of the picture, blue on the right: each monitor shows both halves.
    std::filesystem::remove_all(desktop.pictures());
    write_file(desktop.pictures() / "halves.png", encode_png(bands(320, 240, {{red}, {blue}})));
    auto app = desktop.start_app();
    auto shows = [&](std::vector<std::pair<int, std::uint32_t>> points) {
        for (const auto& [x, rgb] : points)
            if (probe.wallpaper_at(x, 540) != rgb) return false;
        return true;
    };
    ASSERT_TRUE(wait_until([&] {
        return shows({{480, red}, {1440, blue}, {2400, red}, {3360, blue}});
    })) << desktop.transcript(*app);

    // One wide monitor in place of the two.
    ASSERT_EQ(run_tool({"sh", "-c",
                        "xrandr --delmonitor right && xrandr --delmonitor left && "
                        "xrandr --setmonitor wide 3840/1016x1080/286+0+0 screen"}),
              0);
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] {
        return shows({{1400, red}, {2400, blue}});
    })) << desktop.transcript(*app);
    RecordProperty("repaint_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - changed)
                                        .count()));
    EXPECT_EQ(app->count_lines("Finding new wallpaper..."), 1) << desktop.transcript(*app);
    // Once, or once more when a step between the two layouts was seen. The line follows the
    // paint, a moment later on a slow machine.
    const char* repainted = "The monitors changed: the wallpaper was set again.";
    EXPECT_TRUE(wait_until([&] { return app->count_lines(repainted) >= 1; }))
        << desktop.transcript(*app);
    const int repaints = app->count_lines(repainted);

    // Another program's wallpaper stays when the monitors change again.
    probe.set_other_wallpaper(0x00FF00);
    ASSERT_EQ(run_tool({"sh", "-c",
                        "xrandr --delmonitor wide && "
                        "xrandr --setmonitor left 1920/508x1080/286+0+0 screen && "
                        "xrandr --setmonitor right 1920/508x1080/286+1920+0 none"}),
              0);
    EXPECT_TRUE(wait_until([&] {
        return app->count_lines(
                   "The monitors changed; the wallpaper shown is not ours to set again.") >= 1;
    })) << desktop.transcript(*app);
    EXPECT_TRUE(shows({{480, 0x00FF00}, {2400, 0x00FF00}}));
    EXPECT_EQ(app->count_lines(repainted), repaints);
    EXPECT_TRUE(app->running());
}

// Without a tray a hidden window could only come back by a new start: closing asks first
// (Return keeps the program running in the background) and remembers the answer.
TEST(AppEndToEndWithoutTray, ClosingAsksOnceAndKeepsRunningInTheBackground) {
    DesktopSession desktop(false);
    DesktopProbe& probe = desktop.probe();
    auto app = desktop.start_app();
    ASSERT_TRUE(wait_until([&] { return desktop.window_shown(); })) << desktop.transcript(*app);
    const xcb_window_t window = probe.shown_windows(app_title).front();

    ASSERT_EQ(run_tool({"wmctrl", "-c", app_title}), 0);
    std::vector<xcb_window_t> shown;
    ASSERT_TRUE(wait_until([&] { return (shown = probe.shown_windows(app_title)).size() == 2; }))
        << "no question on closing" << desktop.transcript(*app);
    const xcb_window_t box = shown.front() == window ? shown.back() : shown.front();
    EXPECT_LT(probe.area_of(box).width, probe.area_of(window).width) << "not a message box";
    EXPECT_TRUE(wait_until([&] { return probe.active_window() == box; }, 5s));
    ASSERT_EQ(run_tool({"xdotool", "key", "Return"}), 0);
    ASSERT_TRUE(wait_until([&] { return desktop.window_hidden(); })) << desktop.transcript(*app);
    EXPECT_TRUE(app->running());

    auto second = desktop.start_app();
    EXPECT_EQ(second->wait_for_exit(3s), 0) << desktop.transcript(*second);
    ASSERT_TRUE(wait_until([&] { return desktop.window_shown(); })) << desktop.transcript(*app);

    // Asked once: the next close hides the window at once.
    ASSERT_EQ(run_tool({"wmctrl", "-c", app_title}), 0);
    EXPECT_TRUE(wait_until([&] { return desktop.window_hidden(); })) << desktop.transcript(*app);
    EXPECT_TRUE(app->running());
}

// With no tray ever, a start at sign-in shows the window after a while rather than run unseen;
// Ctrl+Q then ends the program.
TEST(AppEndToEndWithoutTray, StartupShowsTheWindowWhenNoTrayComesAndCtrlQEndsIt) {
    DesktopSession desktop(false);
    auto app = desktop.start_app({"--startup"});
    ASSERT_TRUE(wait_until([&] { return app->count_lines("Settings saved.") == 1; }))
        << desktop.transcript(*app);
    EXPECT_TRUE(desktop.window_hidden()) << "shown before the tray had its chance";
    ASSERT_TRUE(wait_until([&] { return desktop.window_shown(); }, 20s))
        << desktop.transcript(*app);
    const xcb_window_t window = desktop.probe().shown_windows(app_title).front();
    ASSERT_EQ(run_tool({"xdotool", "windowactivate", "--sync", std::to_string(window)}), 0);
    ASSERT_EQ(run_tool({"xdotool", "key", "ctrl+q"}), 0);
    std::optional<int> exit_code = app->wait_for_exit(5s);
    ASSERT_TRUE(exit_code) << "still running after Ctrl+Q" << desktop.transcript(*app);
    EXPECT_EQ(*exit_code, 0);
}

TEST_F(AppEndToEnd, StartupFlagRunsInTheTrayWithoutMappingAWindow) {
    auto app = desktop.start_app({"--startup"});

    bool window_seen = false;
    auto watch = [&] {
        if (!probe.managed_windows(app_title).empty() || !probe.shown_windows(app_title).empty())
            window_seen = true;
        return window_seen;
    };
    ASSERT_TRUE(wait_until([&] {
        watch();
        return desktop.tray_icon_shown() && desktop.wallpaper_is(red);
    })) << desktop.transcript(*app);
    // A window mapped late would still be seen here.
    wait_until(watch, 1s);
    EXPECT_FALSE(window_seen) << "a window was mapped";
    EXPECT_TRUE(app->running());

    // The window that was never shown comes when asked for.
    auto second = desktop.start_app();
    EXPECT_EQ(second->wait_for_exit(3s), 0) << desktop.transcript(*second);
    EXPECT_TRUE(wait_until([&] { return desktop.window_shown(); })) << desktop.transcript(*app);
}

TEST(AppEndToEndWithoutTray, StartupIconDocksWhenTheTrayComesLate) {
    // At sign-in the panel may come up after the program.
    DesktopSession desktop(false);
    auto app = desktop.start_app({"--startup"});
    ASSERT_TRUE(wait_until([&] { return app->count_lines("Settings saved.") == 1; }))
        << desktop.transcript(*app);
    EXPECT_TRUE(desktop.window_hidden());
    desktop.start_tray();
    EXPECT_TRUE(wait_until([&] { return desktop.tray_icon_shown(); })) << desktop.transcript(*app);
    EXPECT_TRUE(desktop.window_hidden());
}

TEST_F(AppEndToEnd, CtrlAltWChangesTheWallpaperWhileTheWindowIsHidden) {
    auto app = start_shown();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(run_tool({"wmctrl", "-c", app_title}), 0);
    ASSERT_TRUE(wait_until([&] { return desktop.window_hidden(); }));

    // Only a blue picture is left, so the change the key makes shows.
    desktop.use_only_picture("blue.png", blue);
    ASSERT_EQ(run_tool({"xdotool", "key", "ctrl+alt+w"}), 0);

    EXPECT_TRUE(wait_until([&] { return desktop.wallpaper_is(blue); })) << desktop.transcript(*app);
    EXPECT_EQ(app->count_lines("Finding new wallpaper..."), 2) << desktop.transcript(*app);
    EXPECT_EQ(app->count_lines("Picked local: " + (desktop.pictures() / "blue.png").string()), 1);
    EXPECT_TRUE(desktop.window_hidden()) << "the key showed the window";
}

TEST_F(AppEndToEnd, ExitAppFromTheTrayMenuEndsTheProgramAtOnce) {
    auto app = desktop.start_app({"--startup"});
    ASSERT_TRUE(wait_until([&] {
        return desktop.tray_icon_shown() && desktop.wallpaper_is(red) &&
               app->count_lines("Settings saved.") == 1;
    })) << desktop.transcript(*app);
    const std::string settings = read_file(desktop.home().settings_file());

    std::chrono::steady_clock::time_point clicked;
    ASSERT_EQ(desktop.choose_tray_menu_entry("Exit App", &clicked), "");
    // Quitting breaks off any download and waits for the loop, which ends at once; the limit
    // is margin for a busy machine.
    std::optional<int> exit_code = app->wait_for_exit(2s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - clicked);
    ASSERT_TRUE(exit_code) << "still running 2 s after Exit App" << desktop.transcript(*app);
    EXPECT_EQ(*exit_code, 0) << desktop.transcript(*app);
    RecordProperty("exit_ms", static_cast<int>(took.count()));

    EXPECT_TRUE(wait_until([&] { return probe.tray_icons(app_title).empty(); }, 2s));
    EXPECT_EQ(read_file(desktop.home().settings_file()), settings);
}

TEST_F(AppEndToEnd, SavesAScreenshotOfEveryPage) {
    auto app = start_shown();
    ASSERT_FALSE(HasFailure());
    const xcb_window_t window = the_window();
    const DesktopProbe::Area area = probe.area_of(window);

    // The window once it is the same twice in a row.
    auto settled_shot = [&] {
        TestPicture shot;
        EXPECT_TRUE(wait_until([&] {
            TestPicture now = probe.capture(window);
            bool settled = !now.rgba.empty() && now.rgba == shot.rgba;
            shot = std::move(now);
            return settled;
        })) << "the window never stopped changing";
        return shot;
    };
    auto pixel = [](const TestPicture& shot, int x, int y) {
        const std::uint8_t* p = &shot.rgba[(static_cast<std::size_t>(y) * shot.width + x) * 4];
        return static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    };

    // The sidebar's buttons, 45 high each, start 84 down, under the program's name.
    const char* const pages[] = {"dashboard", "sources", "filters", "local", "history"};
    for (int i = 0; i < 5; ++i) {
        const int button_y = 107 + 45 * i;
        ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(area.x + 100),
                            std::to_string(area.y + button_y), "click", "1"}),
                  0);
        // The pointer away from the window, so that no button shows its hover colour.
        ASSERT_EQ(run_tool({"xdotool", "mousemove", "5", "1075"}), 0);
        TestPicture shot = settled_shot();
        ASSERT_EQ(shot.width, 850);
        ASSERT_EQ(shot.height, 650);
        EXPECT_EQ(pixel(shot, 100, button_y + 15), 0x20262Bu) << pages[i];  // selected: CARD_COLOR
        EXPECT_EQ(pixel(shot, 100, 500), 0x181D21u) << pages[i];  // the sidebar: SIDEBAR_COLOR
        EXPECT_EQ(pixel(shot, 215, 580), 0x0F1113u) << pages[i];  // the page: BG_COLOR

        const std::filesystem::path file = std::filesystem::path(ZORV_E2E_OUTPUT_DIR) /
                                           "screenshots" / (std::string(pages[i]) + ".png");
        write_file(file, encode_png(shot));
        std::cout << "Screenshot: " << file.string() << "\n";
    }
}

}  // namespace
