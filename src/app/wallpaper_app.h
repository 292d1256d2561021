#pragma once

#include <QColor>
#include <QMap>
#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "engine/wallpaper_manager.h"

class QApplication;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QWidget;
class InstanceServer;

// The desktop program: owns the engine and the control window (a sidebar of five pages and a
// status line), the tray icon and the global hotkey. It holds the window; it is not one.
//
// Only the GUI thread touches widgets: manual changes run on worker threads that post their
// results back in order (the status first, then the History refresh).
class WallpaperApp {
public:
    // Creates the engine, loads the settings and starts the rotation before any widget exists;
    // then builds the window. With `startup` the window starts hidden with only the tray icon.
    // Throws std::runtime_error when the engine cannot be created.
    explicit WallpaperApp(bool startup);
    ~WallpaperApp();

    WallpaperApp(const WallpaperApp&) = delete;
    WallpaperApp& operator=(const WallpaperApp&) = delete;

    QPushButton* create_nav_button(const QString& text, int row, const QString& page_key);
    void select_frame_by_name(const QString& page_key);
    void trigger_manual_change();
    void add_to_favs();
    void pause_manager();
    void resume_manager();
    void create_tray_icon();
    void show_window();
    void hide_window();
    // Stops the engine and the tray icon and ends the process at once with exit code 0.
    [[noreturn]] void quit_app();
    // Runs the GUI event loop until it ends; its exit code.
    int run();

    QFrame* create_home_frame();
    QFrame* create_scraper_frame();
    QFrame* create_filters_frame();
    QFrame* create_local_frame();
    QFrame* create_history_frame();
    void refresh_hist_ui_custom();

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
    QSystemTrayIcon* tray_icon = nullptr;
    QPlainTextEdit* list_h = nullptr;

private:
    QFrame* _create_page(const QString& title, bool dashboard);
    void _register_hotkey();

    std::vector<std::pair<QString, QPushButton*>> nav_buttons_;
    bool tray_shown_ = false;
    InstanceServer* instance_server_ = nullptr;

    // Manual-change workers still running; the destructor waits for them.
    std::mutex workers_mutex_;
    std::condition_variable workers_done_;
    int running_workers_ = 0;
};
