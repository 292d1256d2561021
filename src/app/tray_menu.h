#pragma once

#include <QIcon>
#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The notification-area icon and its menu: Open Dashboard, Change Now, Previous Wallpaper,
// Favorite It, Never Show Again, Pause Loop or Resume Loop, Exit App. Each item only says what was
// asked for; a click on the icon itself (Windows: a single click) asks for the window too.
//
// The icon itself is made when it is first shown, never before: the toolkit looks once, as it
// makes its first icon, for a notification-area host on the session bus, and keeps that answer.
// Show it only once a host is there (TrayHostProbe).
class TrayMenu : public QObject {
    Q_OBJECT
public:
    // The menu is a child of `window`; its loop item starts as `paused` says. The icon is not
    // made yet.
    TrayMenu(QWidget* window, bool paused, QObject* parent = nullptr);
    ~TrayMenu() override;

    // Null until the icon is first shown.
    QSystemTrayIcon* tray_icon = nullptr;
    // The menu's one item for the loop: "Pause Loop" or "Resume Loop", as the state is.
    QAction* tray_pause_action = nullptr;

    bool icon_shown() const { return shown_; }

public slots:
    // Shows the icon the first time; later calls leave it as it is.
    void show_icon();
    void hide_icon();
    void show_loop_state(bool paused);

signals:
    void open_requested();
    void change_requested();
    void previous_requested();
    void favorite_requested();
    void never_show_requested();
    void pause_toggle_requested();
    void exit_requested();

private:
    void create_tray_icon();

    QIcon icon_image_;
    QMenu* menu_ = nullptr;

    bool shown_ = false;
};
