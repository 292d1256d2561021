#include "app/wallpaper_app.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/app_constants.h"
#include "app/appearance.h"
#include "app/change_controller.h"
#include "app/pages/page_layout.h"
#include "app/resource_path.h"
#include "app/single_instance.h"
#include "app/tray_menu.h"
#include "platform/global_hotkey.h"
#include "system/update_check.h"

namespace {

// The window's icon: the .ico with its several sizes where the shell shows it; elsewhere the
// PNG, which Qt reads itself without loading its image-format plugins at start.
#ifdef Q_OS_WIN
constexpr const char* window_icon_file = "app_icon.ico";
#else
constexpr const char* window_icon_file = "app_icon.png";
#endif

// Turns the window's close request into a hide; the window itself is never destroyed by it.
class CloseToTray : public QObject {
public:
    CloseToTray(std::function<void()> on_close, QObject* parent)
        : QObject(parent), on_close_(std::move(on_close)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
        event->ignore();
        on_close_();
        return true;
    }

private:
    std::function<void()> on_close_;
};

// Hands presses of the global hotkey to the GUI thread's event queue.
class HotkeyFilter : public QAbstractNativeEventFilter {
public:
    explicit HotkeyFilter(std::function<void()> on_press) : on_press_(std::move(on_press)) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (!is_global_hotkey_event(std::string_view(type.constData(), type.size()), message))
            return false;
        on_press_();
        return true;
    }

private:
    std::function<void()> on_press_;
};

// The window system connection the hotkey is grabbed on: the xcb connection under X11, none
// elsewhere (Windows registers the hotkey for the GUI thread itself).
void* native_window_system_connection() {
#if QT_CONFIG(xcb)
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>())
        return x11->connection();
#endif
    return nullptr;
}

// The status line's words for what a manual change ended with. "Check Filters" is for the one
// case where the filters can be why: no source offered a picture.
QString describe_outcome(const ChangeOutcome& outcome) {
    const QString detail = QString::fromStdString(outcome.detail);
    auto with_detail = [&](const char* heading) {
        return detail.isEmpty() ? QString("Status: %1").arg(heading)
                                : QString("Status: %1 - %2").arg(heading, detail);
    };
    switch (outcome.reason) {
        case ChangeFailure::none:
            return "Status: Atmosphere Updated!";
        case ChangeFailure::nothing_found:
            return "Status: Vibe Not Found (Check Filters)";
        case ChangeFailure::no_local_pictures:
            return with_detail("No Pictures in the Local Folder");
        case ChangeFailure::download_failed:
            return with_detail("Download Failed");
        case ChangeFailure::copy_failed:
            return with_detail("Could Not Copy the Picture");
        case ChangeFailure::picture_gone:
            return with_detail("Picture Gone");
        case ChangeFailure::setting_failed:
            return with_detail("Could Not Set the Wallpaper");
        case ChangeFailure::stopped:
            return "Status: Change Stopped";
        case ChangeFailure::no_history_entry:
            return "Status: No Earlier Wallpaper in the History";
    }
    return QString("Status: Change Failed - %1").arg(QString::fromStdString(outcome.failure));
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
    root = new QWidget;
    root->setObjectName("root");
    root->setWindowTitle(APP_TITLE);
    root->resize(850, 650);
    root->installEventFilter(new CloseToTray([this] { hide_window(); }, root));
    root->setWindowIcon(QIcon(resource_path(window_icon_file)));
    _register_hotkey();

    auto* grid = new QGridLayout(root);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);

    navigation_frame = new QFrame(root);
    navigation_frame->setObjectName("navigation_frame");
    navigation_frame->setFixedWidth(200);
    grid->addWidget(navigation_frame, 0, 0);
    auto* sidebar = new QGridLayout(navigation_frame);
    sidebar->setContentsMargins(0, 0, 0, 0);
    sidebar->setSpacing(0);
    sidebar->setRowStretch(6, 1);

    nav_label = new QLabel("ZORV CHANGER", navigation_frame);
    nav_label->setObjectName("nav_label");
    sidebar->addWidget(nav_label, 0, 0);

    nav_home = create_nav_button("Dashboard", 1, "dashboard");
    nav_scraper = create_nav_button("Online Sources", 2, "cloud");
    nav_filters = create_nav_button("Resolution & Cats", 3, "filter");
    nav_local = create_nav_button("Local Folder", 4, "folder");
    nav_history = create_nav_button("History & Favs", 5, "history");

    home_frame = create_home_frame();
    scraper_frame = create_scraper_frame();
    filters_frame = create_filters_frame();
    local_frame = create_local_frame();
    history_frame = create_history_frame();
    frames = {{"dashboard", home_frame},
              {"cloud", scraper_frame},
              {"filter", filters_frame},
              {"folder", local_frame},
              {"history", history_frame}};
    for (const auto& [key, frame] : frames) {
        grid->addWidget(frame, 0, 1);
        frame->hide();
    }
    select_frame_by_name("dashboard");

    status_bar = new QFrame(root);
    status_bar->setObjectName("status_bar");
    status_bar->setFixedHeight(35);
    grid->addWidget(status_bar, 1, 0, 1, 2);
    auto* status_layout = new QHBoxLayout(status_bar);
    status_layout->setContentsMargins(20, 0, 20, 0);
    status_label = new QLabel(status_bar);
    status_label->setObjectName("status_label");
    status_layout->addWidget(status_label);
    status_layout->addStretch(1);
    set_status(QString("Status: Ready | v%1").arg(CURRENT_VERSION), QColor(ACCENT_CYAN));

    tray_ = std::make_unique<TrayMenu>(root, manager->snapshot().paused);
    _connect_tray();
    _connect_controller();
    instance_server_ = new InstanceServer([this] { show_window(); }, root);

    if (startup) {
        // Hidden from the start: the window is built but never shown, the icon is. At sign-in
        // the panel may not be up yet; the icon then docks as soon as a tray appears, and a
        // second start shows the window meanwhile.
        tray_->show_icon();
    } else {
        root->show();
    }
    check_for_updates();
}

WallpaperApp::~WallpaperApp() {
    {
        std::lock_guard lock(update_target_->mutex);
        update_target_->app = nullptr;
    }
    if (hotkey_filter_) qApp->removeNativeEventFilter(hotkey_filter_.get());
    controller_->stop_manual_changes();
    display_watcher_.reset();
    tray_.reset();
    // With the window go the reports still queued for it.
    delete root;
    controller_.reset();
}

void WallpaperApp::_register_hotkey() {
    if (!register_global_hotkey(native_window_system_connection())) return;  // runs without it
    hotkey_filter_ = std::make_unique<HotkeyFilter>([this] {
        QMetaObject::invokeMethod(
            controller_.get(), [this] { controller_->trigger_manual_change(); },
            Qt::QueuedConnection);
    });
    qApp->installNativeEventFilter(hotkey_filter_.get());
}

QPushButton* WallpaperApp::create_nav_button(const QString& text, int row,
                                             const QString& page_key) {
    // "&" marks a keyboard mnemonic in a button's text; the sidebar shows it as written.
    auto* button = new QPushButton(QString(text).replace("&", "&&"), navigation_frame);
    button->setAccessibleName(text);
    button->setProperty("nav", true);
    button->setProperty("selected", false);
    button->setCursor(Qt::PointingHandCursor);
    QObject::connect(button, &QPushButton::clicked, root,
                     [this, page_key] { select_frame_by_name(page_key); });
    static_cast<QGridLayout*>(navigation_frame->layout())->addWidget(button, row, 0);
    nav_buttons_.emplace_back(page_key, button);
    return button;
}

void WallpaperApp::select_frame_by_name(const QString& page_key) {
    for (const auto& [key, frame] : frames) frame->setVisible(key == page_key);
    for (const auto& [key, button] : nav_buttons_) {
        const bool selected = key == page_key;
        if (button->property("selected").toBool() == selected) continue;
        button->setProperty("selected", selected);
        // Re-apply the style sheet rules that depend on the property.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

void WallpaperApp::set_status(const QString& text, const QColor& color) {
    status_label->setText(text);
    set_own_style_sheet(status_label, QString("color: %1;").arg(color.name()));
}

// The controller's reports, in words, on the status line; the History list and the tray follow.
void WallpaperApp::_connect_controller() {
    ChangeController* changes = controller_.get();
    QObject::connect(changes, &ChangeController::change_started, root,
                     [this] { set_status("Status: Seeking new vibe...", QColor(STATUS_YELLOW)); });
    QObject::connect(
        changes, &ChangeController::outcome_ready, root, [this](const ChangeOutcome& outcome) {
            set_status(describe_outcome(outcome), QColor(outcome ? ACCENT_CYAN : NEON_RED));
        });
    QObject::connect(changes, &ChangeController::change_failed, root, [this](const QString& error) {
        set_status(QString("Status: Change Failed - %1").arg(error), QColor(NEON_RED));
    });
    QObject::connect(changes, &ChangeController::favorite_saved, root, [this](bool saved) {
        if (saved)
            set_status("Status: Saved to Zorv Favorites!", QColor(STATUS_GREEN));
        else
            set_status("Status: No Wallpaper to Save Yet", QColor(STATUS_AMBER));
    });
    QObject::connect(changes, &ChangeController::favorite_failed, root,
                     [this](const QString& error) {
                         set_status(QString("Status: Could Not Save Favorite - %1").arg(error),
                                    QColor(NEON_RED));
                     });
    QObject::connect(changes, &ChangeController::paused_changed, root, [this](bool paused) {
        if (paused)
            set_status("Status: Paused", QColor(STATUS_AMBER));
        else
            set_status("Status: Loop Active", QColor(STATUS_GREEN));
    });
    QObject::connect(changes, &ChangeController::paused_changed, tray_.get(),
                     &TrayMenu::show_loop_state);
    QObject::connect(changes, &ChangeController::history_changed, root,
                     [this] { refresh_hist_ui_custom(); });
}

// What the tray menu asks for.
void WallpaperApp::_connect_tray() {
    ChangeController* changes = controller_.get();
    TrayMenu* tray = tray_.get();
    QObject::connect(tray, &TrayMenu::open_requested, root, [this] { show_window(); });
    QObject::connect(tray, &TrayMenu::change_requested, changes,
                     &ChangeController::trigger_manual_change);
    QObject::connect(tray, &TrayMenu::previous_requested, changes,
                     &ChangeController::show_previous_wallpaper);
    QObject::connect(tray, &TrayMenu::favorite_requested, changes, &ChangeController::add_to_favs);
    QObject::connect(tray, &TrayMenu::pause_toggle_requested, changes,
                     &ChangeController::toggle_pause);
    QObject::connect(tray, &TrayMenu::exit_requested, root, [this] { quit_app(); });
}

void WallpaperApp::show_window() {
    QMetaObject::invokeMethod(
        root,
        [this] {
            root->showNormal();
            root->raise();
            root->activateWindow();
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        root, [this] { refresh_hist_ui_custom(); }, Qt::QueuedConnection);
}

void WallpaperApp::hide_window() {
    // Without a notification area a hidden window could never be reached again: minimise.
    if (!tray_ || !QSystemTrayIcon::isSystemTrayAvailable()) {
        root->showMinimized();
        return;
    }
    root->hide();
    tray_->show_icon();
}

void WallpaperApp::quit_app() {
    // Both end promptly: downloads and waits for a turn are broken off.
    controller_->stop();
    if (tray_) tray_->hide_icon();
    root->hide();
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
            // Runs on the GUI thread; the window outlives it, since it clears `target` first.
            if (target->app)  // else the window has gone meanwhile
                QMetaObject::invokeMethod(
                    target->app->root, [app = target->app] { app->show_update_notification(); },
                    Qt::QueuedConnection);
        }
        target->finished = true;
    }).detach();
}

void WallpaperApp::show_update_notification() {
    if (update_btn) return;  // one notice per process
    update_btn = make_button("✨ UPDATE AVAILABLE - Download Now ✨", home_frame, "update");
    QObject::connect(update_btn, &QPushButton::clicked, root,
                     [] { QDesktopServices::openUrl(QUrl(DOWNLOAD_PAGE_URL)); });
    // Under everything else on the page, which ends in its stretch.
    pack(stack_of(home_frame), update_btn, Place::center, {30, 30, 0, 20});
    set_status("Status: New Update Found!", QColor(ACCENT_YELLOW));
}
