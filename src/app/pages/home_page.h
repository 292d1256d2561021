#pragma once

#include <QColor>
#include <QDateTime>
#include <QFrame>
#include <QString>

class CurrentWallpaperView;
class QFileSystemWatcher;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class WallpaperManager;

// The Dashboard: change and favorite buttons, the interval, pause and resume, one picture per
// monitor, start at sign-in, and the update notice once there is one. Built from the engine's
// state at that moment; the buttons that act through the manual-change worker only ask for it.
class HomePage : public QFrame {
    Q_OBJECT
public:
    HomePage(WallpaperManager& manager, QWidget* parent);

    // Saves the interval, read in the user's number format or the settings file's; text that is
    // neither is refused on the status line.
    void save_interval_ui();
    // Writes or removes the autostart entry as the box says.
    void set_startup_ui();
    // Adds the download button at the bottom of the page, under everything else; false when it
    // is there already (one notice per process).
    bool add_update_notice();
    // Says how Ctrl+Alt+W reaches the program, or that it does not; with `offer`, a button of
    // that text asks the desktop for a key binding of its own (hotkey_binding_requested). The
    // button goes when `offer` is empty.
    void show_hotkey_state(const QString& line, const QString& offer = {});
    // Shows what the screen shows now: one small picture per monitor, in their arrangement.
    // Called after each manual change; the rotation loop's changes are seen by the working
    // image file's new modification time (its folder is watched).
    void refresh_current_wallpaper();

    CurrentWallpaperView* current_wallpaper = nullptr;
    QPushButton* btn_next_home = nullptr;
    QPushButton* btn_fav_home = nullptr;
    QLineEdit* home_interval = nullptr;
    QPushButton* btn_p = nullptr;
    QPushButton* btn_r = nullptr;
    QCheckBox* v_per_monitor = nullptr;
    QCheckBox* v_startup = nullptr;
    // The update notice; null until it is shown.
    QPushButton* update_btn = nullptr;
    // The hotkey's line, and the button that adds a desktop key binding (hidden unless offered).
    QLabel* hotkey_label = nullptr;
    QPushButton* hotkey_binding_btn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

signals:
    void change_requested();
    void favorite_requested();
    void pause_requested();
    void resume_requested();
    void status_changed(const QString& text, const QColor& colour);
    // The user agreed to a key binding of the desktop's for Ctrl+Alt+W.
    void hotkey_binding_requested();

private:
    // Refreshes the current wallpaper when the working image file changed since last shown.
    void notice_working_file_change();

    WallpaperManager& manager_;
    QDateTime shown_working_file_time_;
    // Watches the working image file's folder once it is there.
    QFileSystemWatcher* working_folder_watcher_ = nullptr;
};
