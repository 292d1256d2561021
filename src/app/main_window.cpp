/*
 * Shows what the program is doing in a window of five stacked pages with a sidebar and a status
 * bar. Free functions turn outcomes, reports and percentages into status texts; the window's
 * methods pair each text with a colour and hand both to set_status, which three of the pages also
 * reach through their own signals. Closing the window leads to hide_window, which hides to the
 * tray, keeps running, asks the user or signals exit_requested. Once the window is hidden,
 * hideEvent gives its native window back, and show_window cancels a waiting hide before it shows
 * the window again.
 */
#include "app/main_window.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>
#include <string_view>

#include "app/app_constants.h"
#include "app/hide_after_frame.h"
#include "app/pages/filters_page.h"
#include "app/pages/history_page.h"
#include "app/pages/home_page.h"
#include "app/pages/local_page.h"
#include "app/pages/page_layout.h"
#include "app/pages/sources_page.h"
#include "app/resource_path.h"

namespace {

// The window's icon: the .ico with its several sizes where the shell shows it; elsewhere the
// PNG, which Qt reads itself without loading its image-format plugins at start.
#ifdef Q_OS_WIN
constexpr const char* window_icon_file = "app_icon.ico";
#else
constexpr const char* window_icon_file = "app_icon.png";
#endif

#ifdef Q_OS_WIN
// Only shown to the user, in the question hide_window asks when there is no tray icon; nothing
// here runs it.
constexpr const char* show_command = "Zorv_Wallpaper_Changer.exe --show";
#else
constexpr const char* show_command = "zorv-wallpaper-changer --show";
#endif

// The variable may hold a list, such as "ubuntu:GNOME", so it is searched rather than compared.
// Unset, it reads as empty and gives false.
bool in_gnome() {
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains("GNOME", Qt::CaseInsensitive);
}

}  // namespace

// "Check Filters" is for the one case where the filters can be why: no source offered a
// picture.
QString describe_outcome(const ChangeOutcome& outcome) {
    const QString detail = QString::fromStdString(outcome.detail);
    // An empty detail gives "Status: Download Failed", the detail "timeout" gives "Status:
    // Download Failed - timeout". Both values go in through one arg call, so a "%1" inside the
    // detail stays as it is.
    auto with_detail = [&](const char* heading) {
        return detail.isEmpty() ? QString("Status: %1").arg(heading)
                                : QString("Status: %1 - %2").arg(heading, detail);
    };
    // There is no default label, so a compiler can warn when a new reason has no case here.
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
        case ChangeFailure::worker_failed:
            return with_detail("Change Failed");
        case ChangeFailure::no_history_entry:
            return "Status: No Earlier Wallpaper in the History";
        case ChangeFailure::banned:
            return with_detail("Never Shown Again");
        case ChangeFailure::all_banned:
            return "Status: Every Picture Available Is Marked Never Show Again";
    }
    // Reached only by a reason without a case above; it reports the failure text instead of the
    // detail.
    return QString("Status: Change Failed - %1").arg(QString::fromStdString(outcome.failure));
}

QString describe_change_failure(const QString& error) {
    return QString("Status: Change Failed - %1").arg(error);
}

// False means there was nothing to save. An error while saving has its own text, from
// describe_favorite_failure.
QString describe_favorite(bool saved) {
    return saved ? "Status: Saved to Zorv Favorites!" : "Status: No Wallpaper to Save Yet";
}

QString describe_favorite_failure(const QString& error) {
    return QString("Status: Could Not Save Favorite - %1").arg(error);
}

QString describe_loop_state(bool paused) {
    return paused ? "Status: Paused" : "Status: Loop Active";
}

// The detail appears only where the report concerns a picture or an error; nothing_shown ignores
// it.
QString describe_ban_report(ChangeController::BanReport report, const QString& detail) {
    using Report = ChangeController::BanReport;
    switch (report) {
        case Report::banned:
            return QString("Status: Never Showing It Again - %1").arg(detail);
        case Report::allowed:
            return QString("Status: Allowed Again - %1").arg(detail);
        case Report::nothing_shown:
            return "Status: No Wallpaper Shown Yet";
        case Report::not_saved:
            return QString("Status: Could Not Save the Never Show Again List - %1").arg(detail);
    }
    return {};
}

// 42 gives "Downloading 42 %" and an ellipsis. show_download_progress later compares the label
// with this exact text to see whether its own line is still showing.
QString describe_download_progress(int percent) {
    return QString("Downloading %1 %\u2026").arg(percent);
}

MainWindow::MainWindow(WallpaperManager& manager) : manager_(manager) {
    setObjectName("root");
    // The style sheet's background; Qt draws it by itself only for a plain QWidget.
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowTitle(APP_TITLE);
    resize(850, 650);
    // The string_view makes this a comparison of text; two plain char pointers would be compared
    // by address.
    setWindowIcon(std::string_view(window_icon_file) == "app_icon.png"
                      ? program_icon()
                      : QIcon(resource_path(window_icon_file)));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // Column 0 is the sidebar and column 1 the pages; row 0 holds both and row 1 the status bar.
    // The stretches give all spare room to the pages' cell.
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);

    navigation_frame = new QFrame(this);
    navigation_frame->setObjectName("navigation_frame");
    navigation_frame->setFixedWidth(200);
    grid->addWidget(navigation_frame, 0, 0);
    auto* sidebar = new QGridLayout(navigation_frame);
    sidebar->setContentsMargins(0, 0, 0, 0);
    sidebar->setSpacing(0);
    // Row 0 is the title and rows 1 to 5 the page buttons. Row 6 stays empty and takes the spare
    // height, which pushes the exit button in row 7 to the foot.
    sidebar->setRowStretch(6, 1);

    nav_label = new QLabel("ZORV CHANGER", navigation_frame);
    nav_label->setObjectName("nav_label");
    sidebar->addWidget(nav_label, 0, 0);

    // The last argument must be a key of frames_ below: a button with an unknown key would hide
    // every page and show none.
    nav_home = create_nav_button("Dashboard", 1, "dashboard");
    nav_scraper = create_nav_button("Online Sources", 2, "cloud");
    nav_filters = create_nav_button("Resolution & Cats", 3, "filter");
    nav_local = create_nav_button("Local Folder", 4, "folder");
    nav_history = create_nav_button("History & Favs", 5, "history");
    // At the foot of the sidebar, under its stretch: the way out that needs no tray.
    exit_button = new QPushButton("Exit App", navigation_frame);
    exit_button->setAccessibleName("Exit App");
    // The same properties as the page buttons, so the same style rules apply. The button is not in
    // nav_buttons_, so it never becomes the selected one.
    exit_button->setProperty("nav", true);
    exit_button->setProperty("selected", false);
    exit_button->setCursor(Qt::PointingHandCursor);
    sidebar->addWidget(exit_button, 7, 0);
    connect(exit_button, &QPushButton::clicked, this, &MainWindow::exit_requested);
    // Like the exit button, this signals the exit directly and does not go through hide_window, so
    // no question is asked.
    auto* quit_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit_key, &QShortcut::activated, this, &MainWindow::exit_requested);

    home_frame_ = create_home_frame();
    scraper_frame_ = create_scraper_frame();
    filters_frame_ = create_filters_frame();
    local_frame_ = create_local_frame();
    history_frame_ = create_history_frame();
    frames_ = {{"dashboard", home_frame_},
               {"cloud", scraper_frame_},
               {"filter", filters_frame_},
               {"folder", local_frame_},
               {"history", history_frame_}};
    // All five pages share one grid cell, so no more than one may be visible at a time.
    for (const auto& [key, frame] : frames_) {
        grid->addWidget(frame, 0, 1);
        frame->hide();
    }
    select_frame_by_name("dashboard");

    // The hint is made only in GNOME, which is why show_tray_state tests the pointer before using
    // it.
    if (in_gnome()) {
        // GNOME Shell shows no tray icons by itself; the hint stays until the icon is shown.
        tray_hint = make_label(
            "No tray icon: GNOME shows it with the AppIndicator extension (Debian package "
            "gnome-shell-extension-appindicator). Meanwhile start Zorv Wallpaper Changer again "
            "from the applications menu to get this window back.",
            home_frame_, "secondary");
        tray_hint->setObjectName("tray_hint");
        tray_hint->setWordWrap(true);
        // Under the page's title and its line of text.
        stack_of(home_frame_)->insertWidget(2, tray_hint);
    }

    status_bar = new QFrame(this);
    status_bar->setObjectName("status_bar");
    status_bar->setFixedHeight(35);
    grid->addWidget(status_bar, 1, 0, 1, 2);
    auto* status_layout = new QHBoxLayout(status_bar);
    status_layout->setContentsMargins(20, 0, 20, 0);
    // The pages are already connected to set_status, which writes to this label, so no page may
    // emit a status before this point.
    status_label = new QLabel(status_bar);
    status_label->setObjectName("status_label");
    status_layout->addWidget(status_label);
    status_layout->addStretch(1);
    set_status(QString("Status: Ready | v%1").arg(CURRENT_VERSION), QColor(ACCENT_CYAN));
}

// Needs navigation_frame and its grid layout to exist already. "Resolution & Cats" becomes
// "Resolution && Cats" for the button, while the accessible name keeps the plain text.
QPushButton* MainWindow::create_nav_button(const QString& text, int row, const QString& page_key) {
    // "&" marks a keyboard mnemonic in a button's text; the sidebar shows it as written.
    auto* button = new QPushButton(QString(text).replace("&", "&&"), navigation_frame);
    button->setAccessibleName(text);
    button->setProperty("nav", true);
    button->setProperty("selected", false);
    button->setCursor(Qt::PointingHandCursor);
    // The key is captured by value because the reference parameter is gone by the time of a click.
    connect(button, &QPushButton::clicked, this,
            [this, page_key] { select_frame_by_name(page_key); });
    static_cast<QGridLayout*>(navigation_frame->layout())->addWidget(button, row, 0);
    nav_buttons_.emplace_back(page_key, button);
    return button;
}

void MainWindow::select_frame_by_name(const QString& page_key) {
    for (const auto& [key, frame] : frames_) frame->setVisible(key == page_key);
    for (const auto& [key, button] : nav_buttons_) {
        const bool selected = key == page_key;
        // Going from one page to another changes two buttons; the others are skipped and not
        // polished again.
        if (button->property("selected").toBool() == selected) continue;
        button->setProperty("selected", selected);
        // Re-apply the style sheet rules that depend on the property.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

HomePage* MainWindow::create_home_frame() {
    auto* page = new HomePage(manager_, this);
    connect(page, &HomePage::status_changed, this, &MainWindow::set_status);
    return page;
}

SourcesPage* MainWindow::create_scraper_frame() {
    auto* page = new SourcesPage(manager_, this);
    connect(page, &SourcesPage::status_changed, this, &MainWindow::set_status);
    return page;
}

// Unlike the dashboard, sources and history pages, this page and the local one are not connected
// to the status line.
FiltersPage* MainWindow::create_filters_frame() {
    return new FiltersPage(manager_, this);
}

LocalPage* MainWindow::create_local_frame() {
    return new LocalPage(manager_, this);
}

HistoryPage* MainWindow::create_history_frame() {
    auto* page = new HistoryPage(manager_, this);
    connect(page, &HistoryPage::status_changed, this, &MainWindow::set_status);
    return page;
}

// The colour is kept as well as shown, because show_download_progress has to put back both text
// and colour.
void MainWindow::set_status(const QString& text, const QColor& color) {
    status_color_ = color;
    status_label->setText(text);
    set_own_style_sheet(status_label, QString("color: %1;").arg(color.name()));
}

void MainWindow::show_change_started() {
    set_status("Status: Seeking new vibe...", QColor(STATUS_YELLOW));
}

void MainWindow::show_outcome(const ChangeOutcome& outcome) {
    set_status(describe_outcome(outcome), QColor(outcome ? ACCENT_CYAN : NEON_RED));
}

void MainWindow::show_change_failure(const QString& error) {
    set_status(describe_change_failure(error), QColor(NEON_RED));
}

// Amber rather than red for false: having no wallpaper to save is not an error.
void MainWindow::show_favorite_saved(bool saved) {
    set_status(describe_favorite(saved), QColor(saved ? STATUS_GREEN : STATUS_AMBER));
}

void MainWindow::show_favorite_failure(const QString& error) {
    set_status(describe_favorite_failure(error), QColor(NEON_RED));
}

void MainWindow::show_loop_state(bool paused) {
    set_status(describe_loop_state(paused), QColor(paused ? STATUS_AMBER : STATUS_GREEN));
}

// Banning and allowing both count as success and show green; only a list that could not be saved
// is red.
void MainWindow::show_ban_report(ChangeController::BanReport report, const QString& detail) {
    using Report = ChangeController::BanReport;
    const bool failed = report == Report::not_saved;
    set_status(describe_ban_report(report, detail),
               QColor(failed                            ? NEON_RED
                      : report == Report::nothing_shown ? STATUS_AMBER
                                                        : STATUS_GREEN));
}

// A percentage shows progress, an empty value ends it. With "Status: Paused" in amber showing, 10
// saves that text and colour, 11 only replaces the progress line, and the empty value brings
// "Status: Paused" back in amber.
void MainWindow::show_download_progress(std::optional<int> percent) {
    if (!percent) {
        // Back to what was said before, unless something else was said meanwhile.
        if (before_download_ && status_label->text() == progress_shown_)
            set_status(before_download_->first, before_download_->second);
        // Cleared even when nothing was put back, so that the next download saves the status of
        // its own time.
        before_download_.reset();
        return;
    }
    if (!before_download_) before_download_.emplace(status_label->text(), status_color_);
    progress_shown_ = describe_download_progress(*percent);
    set_status(progress_shown_, QColor(STATUS_YELLOW));
}

void MainWindow::show_tray_state(bool tray_there) {
    if (tray_hint) tray_hint->setVisible(!tray_there);
}

// Both steps are queued to the window's thread, so the call returns before the window is shown.
// They run in the order they were posted: the window first, then the history refresh.
void MainWindow::show_window() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Must come before showNormal: a hide still waiting would otherwise take the window
            // away again at its next update request or when its grace ends. The dropped wait does
            // not emit hidden_to_tray either.
            cancel_hide_after_frame(this);  // wanted again before it went
            showNormal();
            raise();
            activateWindow();
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [this] { history_frame_->refresh_hist_ui_custom(); }, Qt::QueuedConnection);
}

// The function is kept and asked again at each hide, so a tray that comes or goes is noticed.
// Without a function, hide_window acts as if there were no tray.
void MainWindow::set_tray_check(std::function<bool()> tray_available) {
    tray_available_ = std::move(tray_available);
}

// The tray is checked first, so a tray that has appeared wins over an earlier answer. Without one,
// the remembered answer decides, and only when there is none is the user asked.
void MainWindow::hide_window() {
    if (tray_available_ && tray_available_()) {
        // The signal goes out from the callback, once the window is really hidden, which on
        // Wayland can be after this method has returned.
        hide_after_frame(this, [this] { emit hidden_to_tray(); });
        return;
    }
    switch (without_tray_) {
        case WithoutTray::keep_running:
            hide_after_frame(this);
            return;
        case WithoutTray::exit:
            emit exit_requested();
            return;
        case WithoutTray::ask:
            break;
    }
    // Closing the window again while the question is open brings that question forward instead of
    // opening a second one.
    if (close_question_) {
        close_question_->raise();
        return;
    }
    // Not modal to the whole program, and not waited for here: the window goes on drawing, and
    // a command from a later start is still served meanwhile.
    close_question_ = new QMessageBox(QMessageBox::Question, APP_TITLE,
                                      "Keep Zorv Wallpaper Changer running in the background?",
                                      QMessageBox::NoButton, this);
    close_question_->setInformativeText(
        QString("There is no tray icon to bring the window back with. To show it again, start "
                "Zorv Wallpaper Changer again from the applications menu, or run:\n%1")
            .arg(show_command));
    QPushButton* keep = close_question_->addButton("Keep Running", QMessageBox::AcceptRole);
    QPushButton* leave = close_question_->addButton("Exit App", QMessageBox::DestructiveRole);
    close_question_->addButton(QMessageBox::Cancel);
    close_question_->setDefaultButton(keep);
    close_question_->setAttribute(Qt::WA_DeleteOnClose);
    // The answer is remembered in without_tray_ for later closes. Cancel matches neither button,
    // so the window stays and the next close asks again.
    connect(close_question_, &QMessageBox::buttonClicked, this,
            [this, keep, leave](QAbstractButton* button) {
                if (button == keep) {
                    without_tray_ = WithoutTray::keep_running;
                    hide_after_frame(this);
                } else if (button == leave) {
                    without_tray_ = WithoutTray::exit;
                    emit exit_requested();
                }
            });
    // The box deletes itself when closed, so the pointer must be cleared: hide_window and
    // hideEvent both test it to learn whether the question is still there.
    connect(close_question_, &QObject::destroyed, this, [this] { close_question_ = nullptr; });
    close_question_->open();
}

void MainWindow::show_update_notification() {
    // When the page adds no notice, the current status is left alone.
    if (!home_frame_->add_update_notice()) return;  // one notice per process
    set_status("Status: New Update Found!", QColor(ACCENT_YELLOW));
}

void MainWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hidden by the program (to the tray), not minimised by the window manager: the native window
    // and its pixels, a buffer the size of the window that the display server shares, are given
    // back while nobody sees them. Showing the window makes both anew. Not while the question
    // about running without a tray, a window of its own over this one, is still there.
    if (event->spontaneous()) return;
    // Queued because Qt is still in the middle of hiding the window here, and freeing the native
    // window now would pull it away from under that work.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Tested again because the window may have been shown between the hide and this call.
            // destroy() frees the native window only; the widget, its pages and their state
            // remain.
            if (!isVisible() && !close_question_) destroy();
        },
        Qt::QueuedConnection);
}

// An accepted close would make Qt hide the window at once, past the tray check, the question and
// the wait for the last frame.
void MainWindow::closeEvent(QCloseEvent* event) {
    // Hidden, never destroyed.
    event->ignore();
    hide_window();
}
