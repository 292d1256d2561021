#pragma once

#include <chrono>
#include <cstdint>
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

// XDG_RUNTIME_DIR set to a fresh folder of mode 0700 (the only mode Qt accepts) while it lives.
class RuntimeFolder {
public:
    explicit RuntimeFolder(const std::filesystem::path& folder);
    ~RuntimeFolder();
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

    const std::filesystem::path& path() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::optional<std::string> saved_;
};

// A private desktop for one test, the way a user's X11 session looks to the program: a
// two-monitor Xvfb, openbox as the window manager, trayer as the tray (unless `with_tray` is
// false), a temporary HOME with its own runtime folder, and settings in local mode over a folder
// that holds one red picture.
class DesktopSession {
public:
    explicit DesktopSession(bool with_tray = true);
    ~DesktopSession();

    // Starts the tray, as a panel that comes up late does. Throws when it does not start.
    void start_tray();

    DesktopProbe& probe() { return *probe_; }
    const std::filesystem::path& pictures() const { return pictures_; }
    const TempHome& home() const { return home_; }
    // XDG_RUNTIME_DIR of the programs started here, where the instance lock and socket live.
    const std::filesystem::path& runtime_folder() const { return runtime_.path(); }

    // The program started with these arguments; each start has its own output files.
    std::unique_ptr<ChildProcess> start_app(const std::vector<std::string>& arguments = {});
    // Copies the program and its resources into `folder`, as an installation; the copy's path.
    std::filesystem::path install_copy(const std::filesystem::path& folder);
    // The same as start_app, from another copy of the program.
    std::unique_ptr<ChildProcess> start_program(const std::filesystem::path& executable,
                                                const std::vector<std::string>& arguments);

    // Makes the picture folder hold one solid picture of this colour (0xRRGGBB), named `name`.
    void use_only_picture(const std::string& name, std::uint32_t rgb);

    // The centre of each monitor (left, right) shows `rgb` as its wallpaper.
    bool wallpaper_is(std::uint32_t rgb);
    // The program's window is on screen, exactly once.
    bool window_shown() { return probe_->shown_windows(app_title).size() == 1; }
    // No window of the program is on screen.
    bool window_hidden() { return probe_->shown_windows(app_title).empty(); }
    bool tray_icon_shown() { return probe_->tray_icons(app_title).size() == 1; }

    // Right-clicks the tray icon and picks the menu entry `entry` (see tray_menu_layout) with a
    // click; `clicked` (when given) is set to the moment before the click. Returns a text saying
    // what went wrong, empty when the entry was clicked.
    std::string choose_tray_menu_entry(const std::string& entry,
                                       std::chrono::steady_clock::time_point* clicked = nullptr);
    // Left-clicks the tray icon; empty when done, else what went wrong.
    std::string click_tray_icon();

    // The program's output and error text and the state of the desktop, for failure messages.
    std::string transcript(const ChildProcess& process);

private:
    // The tray icon once it has kept its place for a while; nullopt when there is none.
    std::optional<DesktopProbe::Area> settled_tray_icon(std::string& why);

    XvfbDisplay display_;
    TempHome home_;
    RuntimeFolder runtime_;
    std::filesystem::path pictures_;
    std::unique_ptr<DesktopProbe> probe_;
    std::unique_ptr<ChildProcess> window_manager_;
    std::unique_ptr<ChildProcess> tray_host_;
    int starts_ = 0;
};
