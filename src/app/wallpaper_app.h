#pragma once

#include <QAbstractNativeEventFilter>
#include <QColor>
#include <QMap>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

#include "app/app_config.h"
#include "engine/wallpaper_manager.h"
#include "platform/display_changes.h"

class QApplication;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QWidget;
class ChangeController;
class InstanceServer;
class TrayMenu;

// The desktop program: owns the engine and the control window (a sidebar of five pages and a
// status line), the tray icon and the global hotkey. It holds the window; it is not one.
//
// Only the GUI thread touches widgets: manual changes run on the controller's worker thread,
// which reports back through queued signals, in order (the outcome first, then the History
// refresh).
class WallpaperApp {
public:
    // Creates the engine, loads the settings and starts the rotation before any widget exists;
    // then builds the window. With `startup` the window starts hidden with only the tray icon.
    // Last, asks `version_check_url` in the background for a newer version. Throws
    // std::runtime_error when the engine cannot be created.
    explicit WallpaperApp(bool startup, std::string version_check_url = VERSION_CHECK_URL);
    ~WallpaperApp();

    WallpaperApp(const WallpaperApp&) = delete;
    WallpaperApp& operator=(const WallpaperApp&) = delete;

    QPushButton* create_nav_button(const QString& text, int row, const QString& page_key);
    void select_frame_by_name(const QString& page_key);
    ChangeController& controller() { return *controller_; }
    void show_window();
    void hide_window();
    // Stops the engine (breaking off downloads) and the manual changes, hides the tray icon and
    // ends the process with exit code 0.
    [[noreturn]] void quit_app();
    // Runs the GUI event loop until it ends; its exit code.
    int run();

    // The five pages, each built once from the engine's state at that moment; the builders are
    // defined one file per page under app/pages/.
    QFrame* create_home_frame();
    QFrame* create_scraper_frame();
    QFrame* create_filters_frame();
    QFrame* create_local_frame();
    QFrame* create_history_frame();

    // Page handlers: each writes through the engine's setters, which save at once.
    void set_startup_ui();
    // Saves the Dashboard's interval, read in the user's number format or the settings file's;
    // text that is neither is refused on the status line.
    void save_interval_ui();
    void refresh_sources_ui_custom();
    void save_scraper_settings();
    void update_res_ui_custom();
    void update_cat_ui_custom();
    void toggle_local_ui();
    void browse_local_ui();
    void refresh_hist_ui_custom();
    void open_favorites_folder();

    // On a thread of its own, once: asks for the latest published version and posts the notice
    // when it is newer. Silent on every failure; the program never waits for it.
    void check_for_updates();
    // True once the update check's thread has ended, having posted its notice if there is one.
    bool update_check_done() const { return update_target_->finished; }
    // Adds the download button at the bottom of the Dashboard (once) and says so on the status
    // line. GUI thread.
    void show_update_notification();

    // Replaces the status line's text and colour together.
    void set_status(const QString& text, const QColor& color);

    std::unique_ptr<WallpaperManager> manager;
    QWidget* root = nullptr;
    QFrame* navigation_frame = nullptr;
    QLabel* nav_label = nullptr;
    QPushButton* nav_home = nullptr;
    QPushButton* nav_scraper = nullptr;
    QPushButton* nav_filters = nullptr;
    QPushButton* nav_local = nullptr;
    QPushButton* nav_history = nullptr;
    QFrame* home_frame = nullptr;
    QFrame* scraper_frame = nullptr;
    QFrame* filters_frame = nullptr;
    QFrame* local_frame = nullptr;
    QFrame* history_frame = nullptr;
    // Page key to page, in sidebar order ("dashboard", "cloud", "filter", "folder", "history").
    std::vector<std::pair<QString, QFrame*>> frames;
    QFrame* status_bar = nullptr;
    QLabel* status_label = nullptr;

    // Dashboard.
    QPushButton* btn_next_home = nullptr;
    QPushButton* btn_fav_home = nullptr;
    QLineEdit* home_interval = nullptr;
    QPushButton* btn_p = nullptr;
    QPushButton* btn_r = nullptr;
    QCheckBox* v_per_monitor = nullptr;
    QCheckBox* v_startup = nullptr;
    // Online Sources.
    QPlainTextEdit* txt_s = nullptr;
    QLineEdit* ent_t = nullptr;
    // Filters: name to check box, in display order.
    std::vector<std::pair<QString, QCheckBox*>> rvars;
    std::vector<std::pair<QString, QCheckBox*>> cvars;
    // Local Folder.
    QCheckBox* v_local = nullptr;
    QLineEdit* ent_loc = nullptr;
    // History: one entry per line, newest first; activating one (double click, Enter) sets it.
    QListWidget* list_h = nullptr;
    // The update notice; null until it is shown.
    QPushButton* update_btn = nullptr;

private:
    void _register_hotkey();
    void _connect_tray();
    void _connect_controller();

    // What the update check reaches the window through; cleared when the window goes, so that a
    // late answer finds nothing to post to.
    struct UpdateTarget {
        std::mutex mutex;
        WallpaperApp* app = nullptr;
        std::atomic<bool> finished{false};
    };
    std::shared_ptr<UpdateTarget> update_target_ = std::make_shared<UpdateTarget>();
    std::string version_check_url_;

    std::vector<std::pair<QString, QPushButton*>> nav_buttons_;
    InstanceServer* instance_server_ = nullptr;

    // The notification-area icon and its menu.
    std::unique_ptr<TrayMenu> tray_;

    // Runs the manual changes; quitting and the destructor stop it and wait for it.
    std::unique_ptr<ChangeController> controller_;

    // Installed while this window has the hotkey; removed with it.
    std::unique_ptr<QAbstractNativeEventFilter> hotkey_filter_;

    // Sets the wallpaper again when the monitors change; stopped before the engine goes.
    std::unique_ptr<DisplayChangeWatcher> display_watcher_;
};
