#include "app/wallpaper_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include "app/app_constants.h"
#include "app/appearance.h"
#include "app/change_controller.h"
#include "app/hotkey_setup.h"
#include "app/main_window.h"
#include "app/pages/history_page.h"
#include "app/pages/home_page.h"
#include "app/single_instance.h"
#include "app/tray_host_watch.h"
#include "app/tray_menu.h"
#include "platform/files.h"
#include "system/update_check.h"

namespace {

// How long a hidden start waits for a tray before it shows the window.
constexpr int TRAY_WAIT_MS = 10'000;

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
    // A download's progress, from whichever thread runs the cycle, on the status line. Posted
    // to the window: the engine stops calling this before the window goes (see below).
    manager->set_download_progress_listener([window = window_.get()](std::optional<int> percent) {
        QMetaObject::invokeMethod(
            window, [window, percent] { window->show_download_progress(percent); },
            Qt::QueuedConnection);
    });
    _register_hotkey();
    tray_ = std::make_unique<TrayMenu>(window_.get(), manager->snapshot().paused);
    _connect_parts();
    instance_server_ = new InstanceServer(
        [this](InstanceCommand command, InstanceServer::Reply reply) {
            carry_out(command, std::move(reply));
        },
        window_.get());

    icon_wanted_ = startup;
    tray_watch_ = std::make_unique<TrayHostWatch>(native_window_system_connection(),
                                                  [this](bool) { _offer_tray_icon(); });
    window_->set_tray_check([this] { return tray_->icon_shown() || tray_watch_->check_now(); });
    tray_watch_->check_now();
    _offer_tray_icon();
    if (startup) {
        // Hidden from the start: the window is built but not shown, the icon is. At sign-in the
        // panel may not be up yet: the icon comes as soon as a tray does, and a second start
        // shows the window meanwhile. Without any tray the program is never left unreachable:
        // the window comes after a while.
        QTimer::singleShot(TRAY_WAIT_MS, window_.get(), [this] {
            if (!tray_->icon_shown()) window_->show_window();
        });
    } else {
        window_->show();
    }
    check_for_updates();
}

WallpaperApp::~WallpaperApp() {
    // The loop may still download until the engine goes, after the window.
    manager->set_download_progress_listener({});
    {
        std::lock_guard lock(update_target_->mutex);
        update_target_->app = nullptr;
    }
    hotkey_.reset();
    controller_->stop_manual_changes();
    display_watcher_.reset();
    tray_watch_.reset();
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
    QObject::connect(history, &HistoryPage::ban_requested, changes, &ChangeController::never_show);
    QObject::connect(history, &HistoryPage::allow_requested, changes,
                     &ChangeController::allow_again);
    // A favorite is set as a local picture, and goes into the history by its path.
    QObject::connect(history, &HistoryPage::favorite_activated, changes,
                     &ChangeController::reapply_history_entry);

    QObject::connect(tray, &TrayMenu::open_requested, window, &MainWindow::show_window);
    QObject::connect(tray, &TrayMenu::change_requested, changes,
                     &ChangeController::trigger_manual_change);
    QObject::connect(tray, &TrayMenu::previous_requested, changes,
                     &ChangeController::show_previous_wallpaper);
    QObject::connect(tray, &TrayMenu::favorite_requested, changes, &ChangeController::add_to_favs);
    QObject::connect(tray, &TrayMenu::never_show_requested, changes,
                     &ChangeController::never_show_current);
    QObject::connect(tray, &TrayMenu::pause_toggle_requested, changes,
                     &ChangeController::toggle_pause);
    QObject::connect(tray, &TrayMenu::exit_requested, window, [this] { quit_app(); });
    QObject::connect(window, &MainWindow::exit_requested, window, [this] { quit_app(); });
    QObject::connect(window, &MainWindow::hidden_to_tray, window, [this] {
        icon_wanted_ = true;
        _offer_tray_icon();
    });

    // Commands from later starts are answered with what the window shows. Connected after the
    // window's own slots, so the status line has its words first.
    QObject::connect(changes, &ChangeController::outcome_ready, window,
                     [this](const ChangeOutcome& outcome) {
                         _answer_changes({static_cast<bool>(outcome), describe_outcome(outcome)});
                     });
    QObject::connect(changes, &ChangeController::change_failed, window,
                     [this](const QString& error) {
                         _answer_changes({false, describe_change_failure(error)});
                     });
    QObject::connect(changes, &ChangeController::favorite_saved, window, [this](bool saved) {
        _answer_favorite({saved, describe_favorite(saved)});
    });
    QObject::connect(changes, &ChangeController::favorite_failed, window,
                     [this](const QString& error) {
                         _answer_favorite({false, describe_favorite_failure(error)});
                     });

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
    QObject::connect(changes, &ChangeController::ban_reported, window,
                     &MainWindow::show_ban_report);
    QObject::connect(changes, &ChangeController::history_changed, history,
                     &HistoryPage::refresh_hist_ui_custom);
    QObject::connect(changes, &ChangeController::favorite_saved, history,
                     &HistoryPage::refresh_favorites);
    QObject::connect(changes, &ChangeController::outcome_ready, home,
                     &HomePage::refresh_current_wallpaper);
}

void WallpaperApp::_offer_tray_icon() {
    if (icon_wanted_ && !tray_->icon_shown() && tray_watch_->present()) tray_->show_icon();
    // An idle program wakes for nothing: with the icon made, the looks have done their work.
    if (tray_->icon_shown()) tray_watch_->stop();
    window_->show_tray_state(tray_->icon_shown() || tray_watch_->present());
}

void WallpaperApp::carry_out(InstanceCommand command, InstanceServer::Reply reply) {
    switch (command) {
        case InstanceCommand::show:
            window_->show_window();
            // Answered after the showing that show_window posts, so that the asking start finds
            // the window on screen.
            QMetaObject::invokeMethod(
                window_.get(), [reply = std::move(reply)] { reply({}); }, Qt::QueuedConnection);
            return;
        case InstanceCommand::change_now:
        case InstanceCommand::previous:
            // The worker's next report answers it: the outcome of this change, or of a later
            // request that this one was merged into.
            change_replies_.push_back(std::move(reply));
            if (command == InstanceCommand::change_now)
                controller_->trigger_manual_change();
            else
                controller_->show_previous_wallpaper();
            return;
        case InstanceCommand::favorite:
            favorite_replies_.push_back(std::move(reply));
            controller_->add_to_favs();
            return;
        case InstanceCommand::pause:
        case InstanceCommand::resume: {
            const bool pause = command == InstanceCommand::pause;
            if (pause)
                controller_->pause_manager();
            else
                controller_->resume_manager();
            reply({true, describe_loop_state(pause)});
            return;
        }
    }
}

void WallpaperApp::_answer_changes(const CommandAnswer& answer) {
    for (const InstanceServer::Reply& reply : std::exchange(change_replies_, {})) reply(answer);
}

void WallpaperApp::_answer_favorite(const CommandAnswer& answer) {
    if (favorite_replies_.empty()) return;  // a favorite asked for in the window
    InstanceServer::Reply reply = std::move(favorite_replies_.front());
    favorite_replies_.pop_front();
    reply(answer);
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
    // The window goes with the process. Hidden first, it could take the program down on the way
    // out under Wayland (see hide_after_frame.h).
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
