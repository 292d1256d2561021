/*
 * Builds the tray menu at once but the icon only on the first show_icon(), and turns menu choices
 * and icon clicks into signals for others to act on. The menu belongs to the window passed in, the
 * icon to this object.
 */
#include "app/tray_menu.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/app_constants.h"
#include "app/resource_path.h"

TrayMenu::TrayMenu(QWidget* window, bool paused, QObject* parent) : QObject(parent) {
    // Read now, with the rest of the window, though the icon may come much later.
    icon_image_ = program_icon();
    menu_ = new QMenu(window);
    menu_->addAction("Open Dashboard", this, &TrayMenu::open_requested);
    menu_->addSeparator();
    menu_->addAction("Change Now", this, &TrayMenu::change_requested);
    menu_->addAction("Previous Wallpaper", this, &TrayMenu::previous_requested);
    menu_->addAction("Favorite It", this, &TrayMenu::favorite_requested);
    // Created without text; show_loop_state() below fills it in, so this pointer must be set
    // before that call.
    tray_pause_action = menu_->addAction("", this, &TrayMenu::pause_toggle_requested);
    menu_->addSeparator();
    menu_->addAction("Exit App", this, &TrayMenu::exit_requested);
    show_loop_state(paused);
}

TrayMenu::~TrayMenu() {
    // The icon was given no QObject parent, so nothing else deletes it; null if it was never
    // shown.
    delete tray_icon;
}

void TrayMenu::create_tray_icon() {
    tray_icon = new QSystemTrayIcon(icon_image_);
    tray_icon->setObjectName("ZorvWallpaper");
    tray_icon->setToolTip(APP_TITLE);
    tray_icon->setContextMenu(menu_);
    connect(tray_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other reasons, such as a double click or the request for the context menu, are
                // ignored here.
                if (reason == QSystemTrayIcon::Trigger) emit open_requested();
            });
}

void TrayMenu::show_icon() {
    if (shown_) return;
    if (!tray_icon) create_tray_icon();
    tray_icon->show();
    shown_ = true;
}

void TrayMenu::hide_icon() {
    if (tray_icon) tray_icon->hide();
}

void TrayMenu::show_loop_state(bool paused) {
    tray_pause_action->setText(paused ? "Resume Loop" : "Pause Loop");
}
