// The installer and the uninstaller as a Windows user runs them: the setup program installs
// silently, the program starts from its shortcut, and the uninstall entry's command asks through
// the program's own uninstall mode, answered from the keyboard.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "wine_session.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* uninstall_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorv_Wallpaper_Changer";

std::uint32_t little_endian(const std::string& bytes, std::size_t at) {
    if (at + 4 > bytes.size()) return 0;
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The target of a shell link (.lnk): the local path in its LinkInfo, as Windows resolves it.
std::string shortcut_target(const fs::path& link) {
    const std::string bytes = read_file(link);
    const std::uint32_t flags = little_endian(bytes, 0x14);
    std::size_t at = 0x4C;
    if (flags & 0x1) at += 2 + (little_endian(bytes, at) & 0xFFFF);  // the target's ID list
    if (!(flags & 0x2)) return "";                                   // no LinkInfo
    const std::size_t base_path = at + little_endian(bytes, at + 16);
    if (base_path >= bytes.size()) return "";
    return std::string(bytes.c_str() + base_path,
                       strnlen(bytes.c_str() + base_path, bytes.size() - base_path));
}

std::string installer() {
    for (const fs::directory_entry& entry : fs::directory_iterator(WineSession::build_folder())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("Zorv_Wallpaper_Changer_Setup_") && name.ends_with(".exe"))
            return entry.path().string();
    }
    return "";
}

class WindowsInstaller : public ::testing::Test {
protected:
    WineSession wine;
    DesktopProbe& probe = wine.probe();

    std::string install_folder() {
        return wine.local_app_data() + "\\Programs\\Zorv Wallpaper Changer";
    }
    fs::path start_menu_link() {
        return wine.unix_path("C:\\users\\" + wine.user() +
                              "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\"
                              "Zorv Wallpaper Changer.lnk");
    }
    fs::path desktop_link() {
        return wine.unix_path(wine.desktop_folder() + "\\Zorv Wallpaper Changer.lnk");
    }

    // Runs the uninstall entry's command and answers the program's question with `key` ("alt+y"
    // for Yes, "alt+n" for No); the uninstaller's processes have all ended on return.
    void uninstall_answering(const std::string& key, bool expect_final_box) {
        std::optional<std::string> command = wine.registry_value(uninstall_key, "UninstallString");
        ASSERT_TRUE(command.has_value());
        ASSERT_TRUE(command->starts_with("\"") && command->ends_with("\"")) << *command;
        auto uninstaller = wine.start(command->substr(1, command->size() - 2));
        std::vector<xcb_window_t> question;
        ASSERT_TRUE(wait_until([&] {
            return !(question = probe.shown_windows("Uninstall Zorv Wallpaper Changer")).empty();
        })) << wine.transcript(*uninstaller);
        ASSERT_EQ(
            run_tool({"xdotool", "windowactivate", "--sync", std::to_string(question.front())}), 0);
        ASSERT_EQ(run_tool({"xdotool", "key", key}), 0);
        if (expect_final_box) {
            std::vector<xcb_window_t> done;
            ASSERT_TRUE(wait_until([&] {
                return !(done = probe.shown_windows("Uninstalled")).empty();
            })) << probe.describe_windows("Uninstalled");
            ASSERT_EQ(
                run_tool({"xdotool", "windowactivate", "--sync", std::to_string(done.front())}), 0);
            ASSERT_EQ(run_tool({"xdotool", "key", "Return"}), 0);
        }
        // The uninstaller goes on from a copy of itself in %TEMP% (Au_.exe), which ends once it
        // has removed the files or left them.
        EXPECT_TRUE(wait_until([&] { return !wine.windows_program_running("Au_.exe"); }))
            << "the uninstaller does not end";
    }
};

TEST_F(WindowsInstaller, InstallsSilentlyAndUninstallsOnlyWhenTheUserSaysYes) {
    const std::string setup = installer();
    ASSERT_NE(setup, "") << "no installer in " << WineSession::build_folder();
    const auto installing = std::chrono::steady_clock::now();
    WineSession::Result installed = wine.run(setup, {"/S"}, 120s);
    ASSERT_EQ(installed.exit_code, 0) << installed.output;
    std::cout << "Silent install under Wine: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - installing)
                     .count()
              << " ms\n";

    const fs::path folder = wine.unix_path(install_folder());
    for (const char* file :
         {"Zorv_Wallpaper_Changer.exe", "zorv-engine.exe", "zorv-decode.exe", "Qt6Core.dll",
          "Qt6Widgets.dll", "platforms/qwindows.dll", "resources/app_icon.png", "uninstall.exe"})
        EXPECT_TRUE(fs::exists(folder / file)) << file;
    const std::string program = install_folder() + "\\Zorv_Wallpaper_Changer.exe";
    EXPECT_EQ(shortcut_target(desktop_link()), program);
    EXPECT_EQ(shortcut_target(start_menu_link()), program);

    EXPECT_EQ(wine.registry_value(uninstall_key, "DisplayName"), "Zorv Wallpaper Changer");
    EXPECT_EQ(wine.registry_value(uninstall_key, "DisplayVersion"), "2.0.0");
    EXPECT_EQ(wine.registry_value(uninstall_key, "InstallLocation"), install_folder());
    EXPECT_EQ(wine.registry_value(uninstall_key, "UninstallString"),
              "\"" + install_folder() + "\\uninstall.exe\"");
    EXPECT_EQ(wine.registry_value(uninstall_key, "NoModify"), "0x1");
    EXPECT_EQ(wine.registry_value(uninstall_key, "NoRepair"), "0x1");
    for (const char* name : {"Publisher", "DisplayIcon", "EstimatedSize"})
        EXPECT_TRUE(wine.registry_value(uninstall_key, name).has_value()) << name;

    // The installed program, started from what its shortcut names.
    wine.write_local_mode_settings();
    const fs::path favorites =
        wine.unix_path("C:\\users\\" + wine.user() + "\\Pictures\\Zorv_Favorites");
    fs::create_directories(favorites);
    write_file(favorites / "WP_1.jpg", "a favorite");
    auto app = wine.start(shortcut_target(desktop_link()));
    ASSERT_TRUE(wait_until([&] { return wine.window_shown(); })) << wine.transcript(*app);
    ASSERT_TRUE(wait_until([&] { return app->count_lines("Settings saved.", true) == 1; }))
        << wine.transcript(*app);

    // No: nothing is removed, and the program goes on.
    uninstall_answering("alt+n", false);
    if (HasFailure()) return;
    EXPECT_TRUE(fs::exists(folder / "Zorv_Wallpaper_Changer.exe"));
    EXPECT_TRUE(fs::exists(desktop_link()));
    EXPECT_TRUE(fs::exists(start_menu_link()));
    EXPECT_TRUE(fs::exists(wine.settings_file()));
    EXPECT_TRUE(wine.registry_key_exists(uninstall_key));
    EXPECT_TRUE(app->running());

    // Yes: the program ends, and everything goes but the favorites.
    uninstall_answering("alt+y", true);
    if (HasFailure()) return;
    EXPECT_TRUE(wait_until([&] { return !app->running(); })) << "the running copy was not ended";
    // Under Wine the emptied folder itself lingers while the session runs: a handle that Wine's
    // own desktop process keeps on it defers the deletion, which the system has accepted (a
    // removal of the empty folder succeeds). Nothing of the program is left in it.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(folder) || fs::is_empty(folder); })) << [&] {
        std::string left = "the program's folder still holds:";
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
            left += " " + entry.path().lexically_relative(folder).string();
        return left;
    }();
    EXPECT_FALSE(fs::exists(desktop_link()));
    EXPECT_FALSE(fs::exists(start_menu_link()));
    EXPECT_FALSE(fs::exists(wine.settings_file().parent_path()));
    EXPECT_FALSE(wine.registry_key_exists(uninstall_key));
    EXPECT_TRUE(fs::exists(favorites / "WP_1.jpg"));
}

}  // namespace
