#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "app/app_config.h"
#include "app/single_instance.h"
#include "engine/wallpaper_manager.h"
#include "platform/display_changes.h"

class ChangeController;
class HotkeySetup;
class MainWindow;
class TrayHostWatch;
class TrayMenu;

// The desktop program: owns the engine, the controller of manual changes, the control window and
// the tray menu, and connects them; holds the global hotkey, the update check, the hand-over from
// later starts (and their commands), the watch for a tray and the watch on the monitor layout.
//
// Only the GUI thread touches widgets: the controller's threads report through queued signals.
class WallpaperApp {
public:
    // Creates the engine, loads the settings and starts the rotation before any widget exists;
    // then builds the window. With `startup` the window starts hidden with only the tray icon;
    // the icon is made once a tray is there, and when none has come within ten seconds the
    // window is shown instead (a tray that comes later still gets the icon).
    // Last, asks `version_check_url` in the background for a newer version. Throws
    // std::runtime_error when the engine cannot be created.
    explicit WallpaperApp(bool startup, std::string version_check_url = VERSION_CHECK_URL);
    ~WallpaperApp();

    WallpaperApp(const WallpaperApp&) = delete;
    WallpaperApp& operator=(const WallpaperApp&) = delete;

    MainWindow& window() { return *window_; }
    ChangeController& controller() { return *controller_; }
    TrayMenu& tray() { return *tray_; }

    // Carries out a command from a later start as the window or the tray menu would, and
    // replies once it is done: a change after its cycle has ended, with the status line's words.
    void carry_out(InstanceCommand command, InstanceServer::Reply reply);

    // Stops the engine (breaking off downloads) and the manual changes, hides the tray icon and
    // ends the process with exit code 0.
    [[noreturn]] void quit_app();
    // Runs the GUI event loop until it ends; its exit code.
    int run();

    // On a thread of its own, once: asks for the latest published version and posts the notice
    // when it is newer. Silent on every failure; the program never waits for it.
    void check_for_updates();
    // True once the update check's thread has ended, having posted its notice if there is one.
    bool update_check_done() const { return update_target_->finished; }
    // Shows the update notice on the window (once). GUI thread.
    void show_update_notification();

    std::unique_ptr<WallpaperManager> manager;

private:
    void _register_hotkey();
    void _connect_parts();
    // Shows the icon when it is wanted and a tray is there; keeps the window's hint up to date.
    void _offer_tray_icon();
    void _answer_changes(const CommandAnswer& answer);
    void _answer_favorite(const CommandAnswer& answer);

    // What the update check reaches the program through; cleared when the program goes, so
    // that a late answer finds nothing to post to.
    struct UpdateTarget {
        std::mutex mutex;
        WallpaperApp* app = nullptr;
        std::atomic<bool> finished{false};
    };
    std::shared_ptr<UpdateTarget> update_target_ = std::make_shared<UpdateTarget>();
    std::string version_check_url_;

    std::unique_ptr<ChangeController> controller_;
    // Sets the wallpaper again when the monitors change; stopped before the engine goes.
    std::unique_ptr<DisplayChangeWatcher> display_watcher_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<TrayMenu> tray_;
    std::unique_ptr<TrayHostWatch> tray_watch_;
    // The icon is wanted from a hidden start on, and once the window was hidden to the tray.
    bool icon_wanted_ = false;
    // A child of the window.
    InstanceServer* instance_server_ = nullptr;
    // Ctrl+Alt+W, however the session allows it; ended before the window goes.
    std::unique_ptr<HotkeySetup> hotkey_;
    // Commands waiting for the next report of the manual-change worker, and for favorites.
    std::deque<InstanceServer::Reply> change_replies_;
    std::deque<InstanceServer::Reply> favorite_replies_;
};
