#include "app/wallpaper_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/app_constants.h"
#include "app/appearance.h"
#include "app/change_controller.h"
#include "app/hotkey_setup.h"
#include "app/main_window.h"
#include "app/pages/history_page.h"
#include "app/pages/home_page.h"
#include "app/single_instance.h"
#include "app/tray_menu.h"
#include "platform/files.h"
#include "system/update_check.h"

namespace {

// The window system connection the hotkey is grabbed on: the xcb connection under X11, none
// elsewhere (Windows registers the hotkey for the GUI thread itself).
void* native_window_system_connection() {
#if QT_CONFIG(xcb)
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>())
        return x11->connection();
#endif
    return nullptr;
}

}  // namespace

WallpaperApp::WallpaperApp(bool startup, std::string version_check_url)
    : version_check_url_(std::move(version_check_url)) {
    manager = std::make_unique<WallpaperManager>();
    manager->load_settings();
    controller_ = std::make_unique<ChangeController>(*manager);
    // A monitor plugged in or a new resolution: the picture is set again for the new layout,
    // on the watcher's thread, after any change under way. Watched from before the first
    // change, so that a layout that changes while the window is built is not missed.
    display_watcher_ = std::make_unique<DisplayChangeWatcher>(
        [this] { manager->repaint_for_new_layout(controller_->stop_token()); });
    manager->start();

    use_dark_appearance();
    window_ = std::make_unique<MainWindow>(*manager);
    _register_hotkey();
    tray_ = std::make_unique<TrayMenu>(window_.get(), manager->snapshot().paused);
    _connect_parts();
    instance_server_ = new InstanceServer([this] { window_->show_window(); }, window_.get());

    if (startup) {
        // Hidden from the start: the window is built but never shown, the icon is. At sign-in
        // the panel may not be up yet; the icon then docks as soon as a tray appears, and a
        // second start shows the window meanwhile.
        tray_->show_icon();
    } else {
        window_->show();
    }
    check_for_updates();
}

WallpaperApp::~WallpaperApp() {
    {
        std::lock_guard lock(update_target_->mutex);
        update_target_->app = nullptr;
    }
    hotkey_.reset();
    controller_->stop_manual_changes();
    display_watcher_.reset();
    tray_.reset();
    // With the window go the reports still queued for it.
    window_.reset();
    controller_.reset();
}

// Who hears whom: the pages and the tray ask the controller; the controller's reports go to the
// status line, the History list and the tray's loop item.
void WallpaperApp::_connect_parts() {
    ChangeController* changes = controller_.get();
    MainWindow* window = window_.get();
    TrayMenu* tray = tray_.get();
    HomePage* home = window->home_page();
    HistoryPage* history = window->history_page();

    QObject::connect(home, &HomePage::change_requested, changes,
                     &ChangeController::trigger_manual_change);
    QObject::connect(home, &HomePage::favorite_requested, changes, &ChangeController::add_to_favs);
    QObject::connect(home, &HomePage::pause_requested, changes, &ChangeController::pause_manager);
    QObject::connect(home, &HomePage::resume_requested, changes, &ChangeController::resume_manager);
    QObject::connect(history, &HistoryPage::entry_activated, changes,
                     &ChangeController::reapply_history_entry);

    QObject::connect(tray, &TrayMenu::open_requested, window, &MainWindow::show_window);
    QObject::connect(tray, &TrayMenu::change_requested, changes,
                     &ChangeController::trigger_manual_change);
    QObject::connect(tray, &TrayMenu::previous_requested, changes,
                     &ChangeController::show_previous_wallpaper);
    QObject::connect(tray, &TrayMenu::favorite_requested, changes, &ChangeController::add_to_favs);
    QObject::connect(tray, &TrayMenu::pause_toggle_requested, changes,
                     &ChangeController::toggle_pause);
    QObject::connect(tray, &TrayMenu::exit_requested, window, [this] { quit_app(); });
    QObject::connect(window, &MainWindow::hidden_to_tray, tray, &TrayMenu::show_icon);

    QObject::connect(changes, &ChangeController::change_started, window,
                     &MainWindow::show_change_started);
    QObject::connect(changes, &ChangeController::outcome_ready, window, &MainWindow::show_outcome);
    QObject::connect(changes, &ChangeController::change_failed, window,
                     &MainWindow::show_change_failure);
    QObject::connect(changes, &ChangeController::favorite_saved, window,
                     &MainWindow::show_favorite_saved);
    QObject::connect(changes, &ChangeController::favorite_failed, window,
                     &MainWindow::show_favorite_failure);
    QObject::connect(changes, &ChangeController::paused_changed, window,
                     &MainWindow::show_loop_state);
    QObject::connect(changes, &ChangeController::paused_changed, tray, &TrayMenu::show_loop_state);
    QObject::connect(changes, &ChangeController::history_changed, history,
                     &HistoryPage::refresh_hist_ui_custom);
}

void WallpaperApp::_register_hotkey() {
    // A desktop key binding runs this very program with --change-now.
    hotkey_ = std::make_unique<HotkeySetup>(
        window_->home_page(), controller_.get(),
        QCoreApplication::applicationFilePath().toStdString(),
        from_fs_path(to_fs_path(manager->settings_path()).parent_path()));
    hotkey_->start(native_window_system_connection());
}

void WallpaperApp::quit_app() {
    // Both end promptly: downloads and waits for a turn are broken off.
    controller_->stop();
    tray_->hide_icon();
    window_->hide();
    // Without the remaining threads (the update check): settings are only ever replaced whole.
    std::fflush(stdout);
    std::_Exit(0);
}

int WallpaperApp::run() {
    return qApp->exec();
}

void WallpaperApp::check_for_updates() {
    update_target_->app = this;  // before the thread exists
    std::thread([target = update_target_, url = version_check_url_] {
        if (fetch_newer_version(url, CURRENT_VERSION)) {
            std::lock_guard lock(target->mutex);
            // Runs on the GUI thread; the program outlives it, since it clears `target` first.
            if (target->app)  // else the program has gone meanwhile
                QMetaObject::invokeMethod(
                    target->app->window_.get(),
                    [app = target->app] { app->show_update_notification(); }, Qt::QueuedConnection);
        }
        target->finished = true;
    }).detach();
}

void WallpaperApp::show_update_notification() {
    window_->show_update_notification();
}
