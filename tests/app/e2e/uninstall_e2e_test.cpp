// "--uninstall" as a user runs it: the real message boxes on a private desktop, answered with the
// keyboard, and what is left on disk afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop_session.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Uninstall : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy of the program of its own: uninstalling ends every running process of the
        // program's executable file, and other tests run the one in the build folder meanwhile.
        program =
            desktop.install_copy(desktop.home().path() / "Programs" / "Zorv Wallpaper Changer");

        const fs::path home = desktop.home().path();
        autostart = home / ".config" / "autostart" / "zorv-wallpaper-changer.desktop";
        menu_entry = home / ".local" / "share" / "applications" / "zorv-wallpaper-changer.desktop";
        shortcut = home / "Desktop" / "Zorv Wallpaper Changer.desktop";
        for (const fs::path& file : {autostart, menu_entry, shortcut})
            write_file(file, "[Desktop Entry]\nType=Application\nExec=" + program.string() + "\n");
        settings_folder = home / ".config" / "Zorv Wallpaper Changer";
        favorite = home / "Pictures" / "Zorv_Favorites" / "kept.png";
        write_file(favorite, "a favorite");
    }

    // Waits for the message box titled `title` and answers it with `key` (its button's letter, or
    // Return for the default). An error text, empty when it was answered.
    std::string answer(const std::string& title, const std::string& key) {
        std::vector<xcb_window_t> boxes;
        if (!wait_until([&] { return !(boxes = desktop.probe().shown_windows(title)).empty(); }))
            return "no box \"" + title + "\" appeared";
        const std::string id = std::to_string(boxes.front());
        if (run_tool({"xdotool", "windowactivate", "--sync", id}) != 0)
            return "could not activate the box";
        // Typed as a user types, into the focused box: it may be gone before the key is up.
        if (run_tool({"xdotool", "key", key}) != 0) return "xdotool could not press " + key;
        return "";
    }

    std::unique_ptr<ChildProcess> uninstall(std::vector<std::string> arguments = {"--uninstall"}) {
        return desktop.start_program(program, arguments);
    }

    DesktopSession desktop;
    fs::path program, autostart, menu_entry, shortcut, settings_folder, favorite;
};

TEST_F(Uninstall, YesEndsTheHiddenInstanceAndRemovesTheProgramsTraces) {
    auto running = desktop.start_program(program, {"--startup"});
    ASSERT_TRUE(wait_until([&] { return desktop.tray_icon_shown(); }))
        << desktop.transcript(*running);
    ASSERT_TRUE(wait_until([&] { return running->count_lines("Settings saved.") >= 1; }))
        << desktop.transcript(*running);
    const fs::path working_image = desktop.home().working() / "daily_wallpaper_changer.jpg";
    ASSERT_TRUE(fs::exists(working_image));
    ASSERT_TRUE(fs::exists(settings_folder / "settings.json"));

    auto uninstaller = uninstall();
    ASSERT_EQ(answer("Uninstall Zorv Wallpaper Changer", "y"), "")
        << desktop.transcript(*uninstaller);
    // The running instance is gone before the box that reports the outcome.
    ASSERT_EQ(answer("Uninstalled", "Return"), "") << desktop.transcript(*uninstaller);
    EXPECT_EQ(running->wait_for_exit(0s), 128 + SIGKILL) << desktop.transcript(*running);
    std::optional<int> exit_code = uninstaller->wait_for_exit(5s);
    ASSERT_TRUE(exit_code) << desktop.transcript(*uninstaller);
    EXPECT_EQ(*exit_code, 0);

    for (const fs::path& gone : {autostart, menu_entry, shortcut, settings_folder})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_TRUE(fs::exists(favorite));
    EXPECT_FALSE(fs::exists(working_image.parent_path()));  // the program's own working folder
    EXPECT_TRUE(fs::exists(program));  // the user deletes the program's own folder
}

TEST_F(Uninstall, NoRemovesNothing) {
    // The uninstall mode comes before every other option, a command for the instance too.
    auto uninstaller = uninstall({"--change-now", "--uninstall"});
    ASSERT_EQ(answer("Uninstall Zorv Wallpaper Changer", "n"), "")
        << desktop.transcript(*uninstaller);
    std::optional<int> exit_code = uninstaller->wait_for_exit(5s);
    ASSERT_TRUE(exit_code) << desktop.transcript(*uninstaller);
    EXPECT_EQ(*exit_code, 0);
    for (const fs::path& kept :
         {autostart, menu_entry, shortcut, settings_folder / "settings.json"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(desktop.probe().shown_windows("Uninstalled").empty());
}

TEST_F(Uninstall, WithoutASettingsRootTheErrorBoxComesAfterTheEarlierRemovals) {
    // No XDG_CONFIG_HOME and no HOME: the start-at-sign-in entry and the settings folder cannot
    // be found; the menu entry still can, through XDG_DATA_HOME.
    const std::string home = desktop.home().path().string();
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    auto uninstaller = uninstall();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);

    ASSERT_EQ(answer("Uninstall Zorv Wallpaper Changer", "y"), "")
        << desktop.transcript(*uninstaller);
    ASSERT_EQ(answer("Error", "Return"), "") << desktop.transcript(*uninstaller);
    std::optional<int> exit_code = uninstaller->wait_for_exit(5s);
    ASSERT_TRUE(exit_code) << desktop.transcript(*uninstaller);
    EXPECT_EQ(*exit_code, 0);
    EXPECT_FALSE(fs::exists(menu_entry));
    EXPECT_TRUE(fs::exists(settings_folder / "settings.json"));
    EXPECT_TRUE(desktop.probe().shown_windows("Uninstalled").empty());
}

}  // namespace
