#include "app/tray_menu.h"

#include <QAction>
#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "app/app_constants.h"
#include "app/resource_path.h"

TrayMenu::TrayMenu(QWidget* window, bool paused, QObject* parent) : QObject(parent) {
    create_tray_icon(window);
    show_loop_state(paused);
}

TrayMenu::~TrayMenu() {
    delete tray_icon;
}

void TrayMenu::create_tray_icon(QWidget* window) {
    QPixmap image(resource_path("app_icon.png"));
    if (image.isNull()) {
        image = QPixmap(64, 64);
        image.fill(QColor(0, 242, 255));
    }
    tray_icon = new QSystemTrayIcon(QIcon(image));
    tray_icon->setObjectName("ZorvWallpaper");
    tray_icon->setToolTip(APP_TITLE);
    auto* menu = new QMenu(window);
    menu->addAction("Open Dashboard", this, &TrayMenu::open_requested);
    menu->addSeparator();
    menu->addAction("Change Now", this, &TrayMenu::change_requested);
    menu->addAction("Previous Wallpaper", this, &TrayMenu::previous_requested);
    menu->addAction("Favorite It", this, &TrayMenu::favorite_requested);
    tray_pause_action = menu->addAction("", this, &TrayMenu::pause_toggle_requested);
    menu->addSeparator();
    menu->addAction("Exit App", this, &TrayMenu::exit_requested);
    tray_icon->setContextMenu(menu);
    connect(tray_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) emit open_requested();
            });
}

void TrayMenu::show_icon() {
    if (shown_) return;
    tray_icon->show();
    shown_ = true;
}

void TrayMenu::hide_icon() {
    tray_icon->hide();
}

void TrayMenu::show_loop_state(bool paused) {
    tray_pause_action->setText(paused ? "Resume Loop" : "Pause Loop");
}
