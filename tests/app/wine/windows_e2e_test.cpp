// The Windows program as a Windows user meets it, under Wine: the real executable from its
// deployment folder, on a private X11 desktop with a window manager and a tray, in a fresh
// Windows user profile. Every check is made on what the X server shows, on the files of the
// profile and on its registry.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "test_images.h"
#include "wine_session.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class WindowsProgram : public ::testing::Test {
protected:
    WineSession wine;
    DesktopProbe& probe = wine.probe();

    void SetUp() override { wine.write_local_mode_settings(); }

    xcb_window_t the_window() {
        std::vector<xcb_window_t> shown = probe.shown_windows(app_title);
        return shown.empty() ? xcb_window_t{XCB_WINDOW_NONE} : shown.front();
    }

    // Started normally: its window is shown and the first change has been saved.
    std::unique_ptr<ChildProcess> start_shown(const std::vector<std::string>& arguments = {}) {
        auto app = wine.start_app(arguments);
        EXPECT_TRUE(wait_until([&] { return wine.window_shown(); })) << wine.transcript(*app);
        EXPECT_TRUE(wait_until([&] { return app->count_lines("Settings saved.", true) == 1; }))
            << wine.transcript(*app);
        return app;
    }
};

TEST_F(WindowsProgram, StartsWithItsWindowAndSetsTheWallpaperThroughTheFallback) {
    auto app = start_shown();
    ASSERT_FALSE(HasFailure());
    DesktopProbe::Area area = probe.area_of(the_window());
    EXPECT_EQ(area.width, 850);
    EXPECT_EQ(area.height, 650);

    // Wine has no desktop-wallpaper COM class: the system parameter names the working file.
    const std::string working = wine.temp_folder() + "\\daily_wallpaper_changer.jpg";
    EXPECT_EQ(wine.registry_value("Control Panel\\Desktop", "Wallpaper"), working);
    EXPECT_TRUE(fs::exists(wine.unix_path(working)));
    const std::string output = app->output();
    EXPECT_NE(output.find("Picked local: C:\\pictures\\red.png"), std::string::npos) << output;
    EXPECT_NE(output.find(". Using fallback.\r\n"), std::string::npos) << output;

    // The settings file as Windows programs write text: every line ends with CR LF.
    const std::string settings = read_file(wine.settings_file());
    EXPECT_NE(settings.find("C:\\\\pictures\\\\red.png\"\r\n"), std::string::npos) << settings;
    for (std::size_t at = settings.find('\n'); at != std::string::npos;
         at = settings.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && settings[at - 1] == '\r')
            << "a bare LF at " << at << ": " << settings;
    EXPECT_TRUE(app->running());
}

// Wine offers the program the Linux machine's own faces, colour emoji in bitmaps alone among
// them, which the buttons' symbols and the file names of the history would fall back to: the
// window is drawn all the same.
TEST_F(WindowsProgram, DrawsItsWindowWhenTheSystemHasAFaceOfBitmapsAlone) {
    const fs::path listing = wine.home().path() / "fc-list.txt";
    ChildProcess fc_list({"fc-list", ":outline=false", "family"}, listing, listing);
    ASSERT_EQ(fc_list.wait_for_exit(30s), 0) << fc_list.output();
    ASSERT_NE(fc_list.output(), "")
        << "no face with bitmaps alone to test with: install fonts-noto-color-emoji";
    std::string settings = read_file(wine.settings_file());
    const std::string no_history = "\"history\": []";
    ASSERT_NE(settings.find(no_history), std::string::npos) << settings;
    settings.replace(
        settings.find(no_history), no_history.size(),
        "\"history\": [" + json_string("C:\\pictures\\\U0001F305 dawn \u2728.png") + ", " +
            json_string("C:\\pictures\\\u6771\u4EAC \u0645\u0633\u0627\u0621.png") + "]");
    write_file(wine.settings_file(), settings);

    auto app = start_shown();
    ASSERT_FALSE(HasFailure());
    // The Dashboard's cyan Save button is painted in the same pass as the symbols beside it.
    const xcb_window_t window = the_window();
    EXPECT_TRUE(wait_until([&] { return pixels_of(probe.capture(window), 0x00F2FF) > 500; }))
        << wine.transcript(*app);

    // The sidebar's History button, the fifth of 45 pixels each under the program's name, turns
    // the card colour once its page is drawn.
    const DesktopProbe::Area area = probe.area_of(window);
    ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(area.x + 100),
                        std::to_string(area.y + 107 + 45 * 4), "click", "1"}),
              0);
    ASSERT_EQ(run_tool({"xdotool", "mousemove", "5", "1075"}), 0);
    EXPECT_TRUE(wait_until([&] {
        const TestPicture shot = probe.capture(window);
        const std::uint8_t* pixel =
            &shot.rgba[(static_cast<std::size_t>(107 + 45 * 4 + 15) * shot.width + 100) * 4];
        return pixel[0] == 0x20 && pixel[1] == 0x26 && pixel[2] == 0x2B;
    })) << wine.transcript(*app);
    EXPECT_TRUE(app->running()) << wine.transcript(*app);
}

TEST_F(WindowsProgram, SecondStartShowsTheFirstWindowAndEnds) {
    auto first = start_shown();
    ASSERT_FALSE(HasFailure());
    const xcb_window_t window = the_window();

    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "first window hidden to the tray" : "first window shown");
        if (hidden) {
            ASSERT_EQ(run_tool({"wmctrl", "-c", app_title}), 0);
            ASSERT_TRUE(wait_until([&] { return wine.window_hidden(); }))
                << wine.transcript(*first);
        }
        auto second = wine.start_app({"--startup"});
        std::optional<int> exit_code = second->wait_for_exit(20s);
        ASSERT_TRUE(exit_code) << "the second start still runs" << wine.transcript(*second);
        EXPECT_EQ(*exit_code, 0) << wine.transcript(*second);
        EXPECT_EQ(second->output(), "") << "the second start did more than hand over";
        // A window hidden to the tray gave its native window back and is shown in a new one.
        EXPECT_TRUE(wait_until([&] {
            const xcb_window_t now = the_window();
            return now != XCB_WINDOW_NONE && (hidden || now == window);
        })) << "the first window is not shown"
            << wine.transcript(*first);
    }
    EXPECT_TRUE(first->running());
    EXPECT_EQ(first->count_lines("Finding new wallpaper...", true), 1) << wine.transcript(*first);
}

// A command from the command line goes to the running instance over its pipe and is answered
// once carried out; with none running nothing starts.
TEST_F(WindowsProgram, CommandsFromTheCommandLineReachTheRunningInstance) {
    const std::string program = (WineSession::deployment() / "Zorv_Wallpaper_Changer.exe").string();
    auto alone = wine.start_app({"--change-now"});
    EXPECT_EQ(alone->wait_for_exit(60s), 3) << wine.transcript(*alone);
    EXPECT_NE(alone->errors().find("Zorv Wallpaper Changer is not running."), std::string::npos)
        << wine.transcript(*alone);
    EXPECT_FALSE(wine.windows_program_running("Zorv_Wallpaper_Changer.exe"))
        << "a command started the program";

    auto app = start_shown();
    ASSERT_FALSE(HasFailure());
    wine.use_only_picture("blue.png", 0x0000FF);
    WineSession::Result change = wine.run(program, {"--change-now"});
    EXPECT_EQ(change.exit_code, 0) << change.output << wine.transcript(*app);
    EXPECT_EQ(change.output, "Status: Atmosphere Updated!\n");
    // Answered after the change: the picture was picked by then.
    EXPECT_EQ(app->count_lines("Picked local: C:\\pictures\\blue.png", true), 1)
        << wine.transcript(*app);

    WineSession::Result pause = wine.run(program, {"--pause"});
    EXPECT_EQ(pause.exit_code, 0) << pause.output;
    EXPECT_EQ(pause.output, "Status: Paused\n");
    EXPECT_TRUE(app->running());
    EXPECT_EQ(app->count_lines("Settings loaded.", true), 1) << wine.transcript(*app);
}

TEST_F(WindowsProgram, AnotherProgramsWindowOfTheSameTitleIsNotARunningInstance) {
    // Explorer titles a window of the settings folder "Zorv Wallpaper Changer".
    auto other = wine.start(
        (WineSession::build_folder() / "tests" / "platform" / "windows" / "zorv_window_child.exe")
            .string(),
        {"--minimized"});
    ASSERT_TRUE(wait_until([&] { return !probe.managed_windows(app_title).empty(); }))
        << wine.transcript(*other);

    auto app = start_shown();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(app->running());
    EXPECT_EQ(probe.managed_windows(app_title).size(), 2u) << probe.describe_windows(app_title);
}

TEST_F(WindowsProgram, StartupRunsInTheTrayAndASecondStartShowsTheWindow) {
    auto app = wine.start_app({"--startup"});
    ASSERT_TRUE(wait_until([&] { return wine.tray_icons().size() == 1; })) << wine.transcript(*app);
    ASSERT_TRUE(wait_until([&] { return app->count_lines("Settings saved.", true) == 1; }))
        << wine.transcript(*app);
    EXPECT_TRUE(wine.window_hidden());

    // The window that was never shown comes when asked for.
    auto second = wine.start_app();
    std::optional<int> exit_code = second->wait_for_exit(20s);
    ASSERT_TRUE(exit_code) << "the second start still runs" << wine.transcript(*second);
    EXPECT_EQ(*exit_code, 0);
    EXPECT_TRUE(wait_until([&] { return wine.window_shown(); })) << wine.transcript(*app);
    EXPECT_EQ(wine.tray_icons().size(), 1u);
}

// Each entry of the tray menu does what the Dashboard's button does, and a click on the icon
// opens the window, in the notification area Wine itself draws.
TEST(WindowsTray, EveryMenuEntryDoesWhatItsButtonDoes) {
    WineSession wine(WineSession::Tray::wine_window);
    DesktopProbe& probe = wine.probe();
    wine.write_local_mode_settings();
    const fs::path pictures = wine.unix_path("C:\\pictures");
    const std::string red = read_file(pictures / "red.png");
    const fs::path working = wine.unix_path(wine.temp_folder() + "\\daily_wallpaper_changer.jpg");

    auto app = wine.start_app({"--startup"});
    ASSERT_TRUE(wait_until([&] { return app->count_lines("Settings saved.", true) == 1; }))
        << wine.transcript(*app);
    ASSERT_EQ(wine.choose_tray_menu_entry("Open Dashboard"), "");
    ASSERT_TRUE(wait_until([&] { return wine.window_shown(); })) << wine.transcript(*app);
    ASSERT_EQ(run_tool({"wmctrl", "-c", app_title}), 0);
    ASSERT_TRUE(wait_until([&] { return wine.window_hidden(); })) << wine.transcript(*app);
    ASSERT_EQ(wine.click_tray_icon(), "");
    ASSERT_TRUE(wait_until([&] { return wine.window_shown(); })) << wine.transcript(*app);
    const xcb_window_t window = probe.shown_windows(app_title).front();

    wine.use_only_picture("blue.png", 0x0000FF);
    const std::string blue = read_file(pictures / "blue.png");
    ASSERT_EQ(wine.choose_tray_menu_entry("Change Now"), "");
    EXPECT_TRUE(wait_until([&] { return read_file(working) == blue; })) << wine.transcript(*app);

    // Back to the red picture, which is there again.
    write_file(pictures / "red.png", red);
    ASSERT_EQ(wine.choose_tray_menu_entry("Previous Wallpaper"), "");
    EXPECT_TRUE(wait_until([&] { return read_file(working) == red; })) << wine.transcript(*app);

    const fs::path favorites =
        wine.unix_path("C:\\users\\" + wine.user() + "\\Pictures\\Zorv_Favorites");
    ASSERT_EQ(wine.choose_tray_menu_entry("Favorite It"), "");
    EXPECT_TRUE(wait_until([&] { return !fs::is_empty(favorites); })) << wine.transcript(*app);

    // The status line says "Paused" in amber, then "Loop Active" in green.
    auto status_shows = [&](std::uint32_t rgb) {
        return pixels_of(probe.capture(window), rgb) > 20;
    };
    ASSERT_EQ(wine.choose_tray_menu_entry("Pause Loop"), "");
    EXPECT_TRUE(wait_until([&] { return status_shows(0xF59E0B); })) << wine.transcript(*app);
    ASSERT_EQ(wine.choose_tray_menu_entry("Resume Loop"), "");
    EXPECT_TRUE(wait_until([&] { return status_shows(0x10B981); })) << wine.transcript(*app);

    ASSERT_EQ(wine.choose_tray_menu_entry("Exit App"), "");
    std::optional<int> exit_code = app->wait_for_exit(10s);
    ASSERT_TRUE(exit_code) << "still running after Exit App" << wine.transcript(*app);
    EXPECT_EQ(*exit_code, 0);
}

// The engine's arguments arrive as typed, also those the system's code page cannot spell.
TEST(WindowsEngine, AppliesAPictureFromAFolderWithANonAsciiName) {
    WineSession wine(WineSession::Tray::wine_window);
    const std::string picture = "C:\\users\\" + wine.user() + "\\J\u00fcrgen \u03a9\\Bilder\\x.jpg";
    fs::create_directories(wine.unix_path(picture).parent_path());
    write_file(wine.unix_path(picture), encode_jpeg(bands(320, 240, {{0x2080E0}})));

    WineSession::Result applied =
        wine.run((WineSession::deployment() / "zorv-engine.exe").string(), {"--apply", picture});
    EXPECT_EQ(applied.exit_code, 0) << applied.output;
    EXPECT_EQ(wine.registry_text("Control Panel\\Desktop", "Wallpaper"), picture) << applied.output;
}

TEST_F(WindowsProgram, AutoLaunchCheckBoxWritesAndDeletesTheRunValue) {
    auto app = start_shown();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(wine.registry_value(run_key, "Zorv_Wallpaper_Changer"), std::nullopt);

    // The check box "Auto-Launch with Windows" sits under the two cards of the Dashboard and
    // the box "One picture per monitor".
    const DesktopProbe::Area area = probe.area_of(the_window());
    const std::vector<std::string> click{
        "xdotool", "mousemove", std::to_string(area.x + 243), std::to_string(area.y + 486),
        "click",   "1"};
    ASSERT_EQ(run_tool(click), 0);
    std::optional<std::string> value;
    ASSERT_TRUE(wait_until([&] {
        return (value = wine.registry_value(run_key, "Zorv_Wallpaper_Changer")).has_value();
    })) << wine.transcript(*app);
    EXPECT_TRUE(value->starts_with("\"")) << *value;
    EXPECT_TRUE(value->ends_with("\\Zorv_Wallpaper_Changer.exe\" --startup")) << *value;

    ASSERT_EQ(run_tool(click), 0);
    EXPECT_TRUE(wait_until([&] {
        return !wine.registry_value(run_key, "Zorv_Wallpaper_Changer").has_value();
    })) << wine.transcript(*app);
}

TEST_F(WindowsProgram, CtrlAltWChangesTheWallpaperWhileTheWindowIsHidden) {
    auto app = start_shown();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(run_tool({"wmctrl", "-c", app_title}), 0);
    ASSERT_TRUE(wait_until([&] { return wine.window_hidden(); })) << wine.transcript(*app);

    // Only a blue picture is left, so the change the key makes shows. Wine hears the keyboard
    // through its own windows only: another Windows program has the focus, as some program
    // always has on Windows.
    wine.use_only_picture("blue.png", 0x0000FF);
    auto notepad = wine.start("notepad");
    std::vector<xcb_window_t> editor;
    ASSERT_TRUE(wait_until([&] {
        return !(editor = probe.shown_windows("Untitled - Notepad")).empty();
    })) << wine.transcript(*notepad);
    ASSERT_EQ(run_tool({"xdotool", "windowactivate", "--sync", std::to_string(editor.front())}), 0);
    ASSERT_EQ(run_tool({"xdotool", "key", "ctrl+alt+w"}), 0);

    EXPECT_TRUE(wait_until([&] {
        return app->count_lines("Picked local: C:\\pictures\\blue.png", true) == 1;
    })) << wine.transcript(*app);
    EXPECT_TRUE(wine.window_hidden());
}

TEST_F(WindowsProgram, ANewerPublishedVersionShowsTheUpdateNotice) {
    // The test build of the program asks this loopback address for the latest version.
    httplib::Server server;
    std::atomic<int> asked = 0;
    server.Get("/version.txt", [&](const httplib::Request&, httplib::Response& response) {
        ++asked;
        response.set_content("9.9.9\n", "text/plain");
    });
    ASSERT_TRUE(server.bind_to_port("127.0.0.1", 47613)) << "port 47613 is in use";
    std::thread serving([&] { server.listen_after_bind(); });
    struct Stop {
        httplib::Server& server;
        std::thread& serving;
        ~Stop() {
            server.stop();
            serving.join();
        }
    } stop{server, serving};

    // Installed as the program is: the deployment folder with the test build in its place.
    const fs::path installed = wine.home().path() / "installed";
    fs::copy(WineSession::deployment(), installed, fs::copy_options::recursive);
    fs::copy_file(WineSession::build_folder() / "src" / "app" / "zorv_update_check_probe.exe",
                  installed / "Zorv_Wallpaper_Changer.exe", fs::copy_options::overwrite_existing);
    auto app = wine.start((installed / "Zorv_Wallpaper_Changer.exe").string());
    ASSERT_TRUE(wait_until([&] { return wine.window_shown(); })) << wine.transcript(*app);
    ASSERT_TRUE(wait_until([&] { return asked == 1; })) << wine.transcript(*app);

    // The notice is a wide cyan button at the foot of the Dashboard.
    auto cyan_at_the_foot = [&] {
        TestPicture window = probe.capture(the_window());
        int cyan = 0;
        for (int y = window.height * 3 / 4; y < window.height; ++y) {
            for (int x = 0; x < window.width; ++x) {
                const std::uint8_t* pixel =
                    &window.rgba[(static_cast<std::size_t>(y) * window.width + x) * 4];
                if (pixel[0] == 0x00 && pixel[1] == 0xF2 && pixel[2] == 0xFF) ++cyan;
            }
        }
        return cyan;
    };
    EXPECT_TRUE(wait_until([&] { return cyan_at_the_foot() > 5000; }))
        << cyan_at_the_foot() << " cyan pixels" << wine.transcript(*app);
}

}  // namespace
