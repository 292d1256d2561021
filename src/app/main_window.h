#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/change_controller.h"
#include "engine/wallpaper_manager.h"

class FiltersPage;
class HistoryPage;
class HomePage;
class LocalPage;
class QFrame;
class QLabel;
class QMessageBox;
class QPushButton;
class SourcesPage;

// The status line's words for what the manual-change worker reports; a command from a later
// start is answered with the same words.
QString describe_outcome(const ChangeOutcome& outcome);
QString describe_change_failure(const QString& error);
QString describe_favorite(bool saved);
QString describe_favorite_failure(const QString& error);
QString describe_loop_state(bool paused);
QString describe_ban_report(ChangeController::BanReport report, const QString& detail);
// "Downloading 45 %…"
QString describe_download_progress(int percent);

// The control window: a sidebar of five pages, with Exit App at its foot, and a status line.
// Closing it hides it (to the tray) and never destroys it; without a tray icon to bring it back
// it first asks whether the program should keep running in the background or exit. The pages are
// built once from the engine's state at that moment and write through the engine's setters; what
// the manual-change worker reports reaches the status line through the slots below, on the GUI
// thread.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(WallpaperManager& manager);

    QPushButton* create_nav_button(const QString& text, int row, const QString& page_key);
    // Shows the page of `page_key` ("dashboard", "cloud", "filter", "folder", "history") alone
    // and marks its sidebar button.
    void select_frame_by_name(const QString& page_key);

    // The pages, one builder each; the window keeps them in sidebar order.
    HomePage* create_home_frame();
    SourcesPage* create_scraper_frame();
    FiltersPage* create_filters_frame();
    LocalPage* create_local_frame();
    HistoryPage* create_history_frame();

    HomePage* home_page() const { return home_frame_; }
    SourcesPage* sources_page() const { return scraper_frame_; }
    FiltersPage* filters_page() const { return filters_frame_; }
    LocalPage* local_page() const { return local_frame_; }
    HistoryPage* history_page() const { return history_frame_; }
    // Page key to page, in sidebar order.
    const std::vector<std::pair<QString, QFrame*>>& frames() const { return frames_; }

    // Brings the window forward, restored, with the History list up to date; both are posted
    // to the GUI thread's queue and run after the caller (a tray action, a later start) returns.
    void show_window();
    // Hides the window to the tray when `tray_available` (see set_tray_check) says it can.
    // Without a tray icon a hidden window could only be reached by starting the program again:
    // a message box asks whether to keep running in the background (and says how to get the
    // window back) or to exit; the answer holds for the rest of the session.
    void hide_window();
    // Whether the tray can take the window now; without it, the window never hides silently.
    void set_tray_check(std::function<bool()> tray_available);
    // The message box hide_window opened; null when none is open.
    QMessageBox* close_question() const { return close_question_; }
    // Adds the download button at the bottom of the Dashboard (once) and says so on the status
    // line.
    void show_update_notification();

    // The sidebar and the status line.
    QFrame* navigation_frame = nullptr;
    QLabel* nav_label = nullptr;
    QPushButton* nav_home = nullptr;
    QPushButton* nav_scraper = nullptr;
    QPushButton* nav_filters = nullptr;
    QPushButton* nav_local = nullptr;
    QPushButton* nav_history = nullptr;
    QPushButton* exit_button = nullptr;
    QFrame* status_bar = nullptr;
    QLabel* status_label = nullptr;
    // On GNOME without a tray: how to get one, on the Dashboard. Null elsewhere.
    QLabel* tray_hint = nullptr;

public slots:
    // Replaces the status line's text and colour together.
    void set_status(const QString& text, const QColor& color);
    // The manual-change worker's reports, in words.
    void show_change_started();
    void show_outcome(const ChangeOutcome& outcome);
    void show_change_failure(const QString& error);
    void show_favorite_saved(bool saved);
    void show_favorite_failure(const QString& error);
    void show_loop_state(bool paused);
    // Whether there is a tray (the icon is shown, or can be): the GNOME hint goes when there is.
    void show_tray_state(bool tray_there);
    void show_ban_report(ChangeController::BanReport report, const QString& detail);
    // A download's progress while it runs; when it has ended (nullopt), the status line says
    // again what it said before the download, unless something else was said meanwhile.
    void show_download_progress(std::optional<int> percent);

signals:
    // The window was hidden and needs the tray icon to be reached again.
    void hidden_to_tray();
    // Exit App (the sidebar's button, Ctrl+Q, or the answer to the close question).
    void exit_requested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    WallpaperManager& manager_;
    HomePage* home_frame_ = nullptr;
    SourcesPage* scraper_frame_ = nullptr;
    FiltersPage* filters_frame_ = nullptr;
    LocalPage* local_frame_ = nullptr;
    HistoryPage* history_frame_ = nullptr;
    std::vector<std::pair<QString, QFrame*>> frames_;
    std::vector<std::pair<QString, QPushButton*>> nav_buttons_;
    std::function<bool()> tray_available_;
    // The answer to the close question, once given.
    enum class WithoutTray { ask, keep_running, exit } without_tray_ = WithoutTray::ask;
    QMessageBox* close_question_ = nullptr;
    // The status line's colour, and what it said before the download under way.
    QColor status_color_;
    std::optional<std::pair<QString, QColor>> before_download_;
    QString progress_shown_;
};
