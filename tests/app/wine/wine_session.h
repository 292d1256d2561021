#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "desktop_probe.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "xvfb_display.h"

inline constexpr const char* app_title = "Zorv Wallpaper Changer";

// A Windows user's desktop for one test, under Wine: a private Xvfb with openbox and a tray, a
// temporary HOME and a fresh Wine prefix of its own, and the
// cross-built program's deployment folder. The prefix is a copy of one made once per build by
// `wineboot` (it takes the better part of a minute), so each test starts from a new Windows
// user profile within a second.
class WineSession {
public:
    // Where the notification area is: trayer's panel, in which Wine docks each icon as an X
    // window of its own, or Wine's own tray window ("Wine System Tray"), which Wine shows when
    // the X display has no tray. Wine hands clicks on an icon docked in a panel to the program
    // only when the panel was idle as the icon docked; in its own window it always does, so the
    // menu is clicked there.
    enum class Tray { panel, wine_window };

    explicit WineSession(Tray tray = Tray::panel);
    ~WineSession();
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;

    DesktopProbe& probe() { return *probe_; }
    const TempHome& home() const { return home_; }
    static std::filesystem::path deployment();  // the deployment folder (Linux path)
    static std::filesystem::path build_folder();

    // The Linux path of a Windows path of this prefix ("C:\\users\\..." or a relative one).
    std::filesystem::path unix_path(const std::string& windows_path) const;
    // The Windows path of a Linux path inside the prefix's drive C.
    std::string windows_path(const std::filesystem::path& unix_path) const;
    // %LOCALAPPDATA%, %TEMP% and the user's Desktop folder, as Windows paths.
    std::string local_app_data() const;
    std::string temp_folder() const;
    std::string desktop_folder() const;
    const std::string& user() const { return user_; }  // the Windows user's name
    std::filesystem::path settings_file() const;       // Linux path

    // Settings in local mode over C:\pictures, which holds one red picture, and a long interval.
    void write_local_mode_settings();
    // Makes C:\pictures hold one solid picture of this colour (0xRRGGBB), named `name`.
    void use_only_picture(const std::string& name, std::uint32_t rgb);

    // `wine PROGRAM ARGUMENTS...` started in the background, its output in files of its own.
    std::unique_ptr<ChildProcess> start(const std::string& program,
                                        const std::vector<std::string>& arguments = {});
    // The deployed Zorv_Wallpaper_Changer.exe.
    std::unique_ptr<ChildProcess> start_app(const std::vector<std::string>& arguments = {});
    // `wine PROGRAM ARGUMENTS...` run to its end (at most `limit`); its exit code (nullopt when it
    // did not end) and its output.
    struct Result {
        std::optional<int> exit_code;
        std::string output;
    };
    Result run(const std::string& program, const std::vector<std::string>& arguments,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

    // A value under HKEY_CURRENT_USER\`key` as `reg query` prints its data; nullopt when there
    // is no such value (or key).
    std::optional<std::string> registry_value(const std::string& key, const std::string& name);
    bool registry_key_exists(const std::string& key);
    // A text value (REG_SZ) under HKEY_CURRENT_USER\`key`, exactly, as UTF-8: `reg query` prints
    // in the console's code page, which cannot spell every name. nullopt when there is none.
    std::optional<std::string> registry_text(const std::string& key, const std::string& name);

    // A Windows program of this session runs whose executable file is named `image_name`.
    bool windows_program_running(const std::string& image_name);

    bool window_shown() { return probe_->shown_windows(app_title).size() == 1; }
    bool window_hidden() { return probe_->shown_windows(app_title).empty(); }
    // Icons that Wine has docked in the tray (Wine names their windows after no program).
    std::vector<xcb_window_t> tray_icons();
    // In Wine's own tray window: the one icon's place, once the window is shown.
    std::optional<DesktopProbe::Area> wine_tray_icon();
    // Left-clicks that icon; empty when done, else what went wrong.
    std::string click_tray_icon();
    // Right-clicks it and picks `entry` of the menu (see tray_menu_layout), clicking again when
    // no menu comes, as a user would; empty when done, else what went wrong.
    std::string choose_tray_menu_entry(const std::string& entry);

    std::string transcript(const ChildProcess& process);

private:
    XvfbDisplay display_;
    TempHome home_;
    std::filesystem::path prefix_;
    std::string user_;
    std::unique_ptr<DesktopProbe> probe_;
    std::unique_ptr<ChildProcess> window_manager_;
    std::unique_ptr<ChildProcess> tray_host_;
    int starts_ = 0;
};
