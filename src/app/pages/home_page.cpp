/*
 * Builds the page once from the engine's state and wires each control either to a signal or
 * straight to the engine. Change, favorite, pause, resume and the hotkey offer only emit signals,
 * while the interval, the per-monitor box and the startup box act at once. The wallpaper preview
 * has two triggers, a folder watcher behind a short timer and the page's show event. Both compare
 * the working file's modification time with the one recorded by the last refresh, so an unchanged
 * file causes no redraw.
 */
#include "app/pages/home_page.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "app/app_config.h"
#include "app/app_constants.h"
#include "app/pages/current_wallpaper_view.h"
#include "app/pages/page_layout.h"
#include "engine/wallpaper_manager.h"
#include "platform/console.h"
#include "platform/startup_entry.h"

HomePage::HomePage(WallpaperManager& manager, QWidget* parent) : QFrame(parent), manager_(manager) {
    set_up_page(this, "Welcome Back, Zorv", true);
    QVBoxLayout* column = stack_of(this);
    // Pad's members run left, right, top, bottom, so the braces here leave 30 below the line and
    // nothing elsewhere.
    pack(column, make_label("Control your desktop atmosphere with one click.", this, "secondary"),
         Place::left, {0, 0, 0, 30});

    QFrame* controls = make_card(this, true);
    pack(column, controls, Place::fill, pad_xy(0, 10, 10));
    pack(stack_of(controls), make_label("Quick Controls", controls, "card-title"), Place::left,
         pad_xy(20, 15, 10));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);  // padx 5 on each button
    btn_next_home = make_button("⏭ Change Now", controls, "change");
    btn_fav_home = make_button("❤️ Favorite It", controls, "favorite");
    current_wallpaper = new CurrentWallpaperView(controls);
    buttons->addWidget(current_wallpaper, 0);
    buttons->addWidget(btn_next_home, 1);
    buttons->addWidget(btn_fav_home, 1);
    // A change renames a new file over the working one: its folder hears of it, a burst of
    // such events (the staged files come and go) is taken as one.
    auto* settle = new QTimer(this);
    // Each folder event calls start(), which restarts a running timer, so the check runs 300 ms
    // after the last event of a burst: events at 0, 100 and 250 ms give one check at 550 ms.
    settle->setSingleShot(true);
    settle->setInterval(300);
    connect(settle, &QTimer::timeout, this, &HomePage::notice_working_file_change);
    working_folder_watcher_ = new QFileSystemWatcher(this);
    connect(working_folder_watcher_, &QFileSystemWatcher::directoryChanged, settle,
            qOverload<>(&QTimer::start));
    // Uses both current_wallpaper and working_folder_watcher_, so it has to come after both are
    // created.
    refresh_current_wallpaper();
    pack(stack_of(controls), buttons, pad_xy(20, 0, 20));
    connect(btn_next_home, &QPushButton::clicked, this, &HomePage::change_requested);
    connect(btn_fav_home, &QPushButton::clicked, this, &HomePage::favorite_requested);

    // One copy of the engine's state fills the interval and the per-monitor box below; later
    // changes in the engine do not reach these controls by themselves.
    const WallpaperManager::Snapshot engine = manager_.snapshot();
    QFrame* timer = make_card(this, true);
    pack(column, timer, Place::fill, pad_xy(0, 15, 15));
    pack(stack_of(timer), make_label("Timer & Persistence", timer, "card-title"), Place::left,
         pad_xy(20, 15, 10));
    auto* interval_row = new QHBoxLayout;
    interval_row->setSpacing(0);
    QLabel* interval_label = make_label("Change Interval (minutes):", timer, "secondary");
    home_interval = new QLineEdit(timer);
    home_interval->setFixedWidth(60);
    home_interval->setAccessibleName(interval_label->text());
    interval_label->setBuddy(home_interval);
    home_interval->setText(
        QString::fromStdString(format_interval(engine.settings.interval_minutes)));
    QPushButton* save = make_button("Save", timer, "save-interval");
    save->setFixedWidth(60);
    interval_row->addWidget(interval_label);
    interval_row->addSpacing(10);
    interval_row->addWidget(home_interval);
    interval_row->addSpacing(10);
    interval_row->addWidget(save);
    interval_row->addStretch(1);
    pack(stack_of(timer), interval_row, pad_xy(20, 5, 5));
    connect(save, &QPushButton::clicked, this, &HomePage::save_interval_ui);

    auto* loop_row = new QHBoxLayout;
    loop_row->setSpacing(10);
    btn_p = make_button("⏸ Pause Loop", timer, "pause");
    btn_r = make_button("▶ Resume Loop", timer, "resume");
    loop_row->addWidget(btn_p, 1);
    loop_row->addWidget(btn_r, 1);
    pack(stack_of(timer), loop_row, pad_xy(25, 10, 15));  // 20 + each button's 5
    connect(btn_p, &QPushButton::clicked, this, &HomePage::pause_requested);
    connect(btn_r, &QPushButton::clicked, this, &HomePage::resume_requested);

    v_per_monitor = new QCheckBox("One picture per monitor", this);
    v_per_monitor->setToolTip(
        "Each monitor gets a picture of its own, chosen to fit it, from "
        "the next change on.");
    // Set before the signal is connected, so that building the page does not send the setting back
    // to the engine.
    v_per_monitor->setChecked(engine.settings.per_monitor);
    pack(column, v_per_monitor, Place::left, pad_xy(10, 10, 0));
    connect(v_per_monitor, &QCheckBox::toggled, this,
            [this](bool checked) { manager_.set_per_monitor(checked); });

    // Read once: from here on the box shows what the user last chose.
#ifdef Q_OS_WIN
    v_startup = new QCheckBox("Auto-Launch with Windows", this);
#else
    v_startup = new QCheckBox("Auto-Launch at Sign-In", this);
#endif
    // Also set before connecting; otherwise an existing entry would be written again whenever the
    // page is built.
    v_startup->setChecked(startup_entry_exists());
    pack(column, v_startup, Place::left, pad_xy(10, 10, 10));
    connect(v_startup, &QCheckBox::toggled, this, &HomePage::set_startup_ui);

    // Filled in by the program once it knows how the hotkey reaches it; one row, so that the
    // page keeps its room for the update notice.
    auto* hotkey_row = new QHBoxLayout;
    hotkey_row->setSpacing(10);
    hotkey_label = make_label("", this, "secondary");
    hotkey_label->setWordWrap(true);
    hotkey_binding_btn = make_button("", this, "hotkey-binding");
    // Hidden explicitly, so that showing the page does not show an empty button; show_hotkey_state
    // reveals it when there is an offer.
    hotkey_binding_btn->hide();
    hotkey_row->addWidget(hotkey_label, 1);
    hotkey_row->addWidget(hotkey_binding_btn);
    pack(column, hotkey_row, pad_xy(10, 0, 5));
    connect(hotkey_binding_btn, &QPushButton::clicked, this, &HomePage::hotkey_binding_requested);

    // Takes up the spare height, which keeps the rows above together at the top and pushes the
    // update notice, packed after it, to the bottom.
    column->addStretch(1);
}

// Tries two readings of the text in turn and reaches the engine only when one of them gives a
// number; refused text stays in the box for the user to correct.
void HomePage::save_interval_ui() {
    // The user's own decimal separator ("2,5" in German), else the settings file's form ("2.5").
    const QString text = home_interval->text().trimmed();
    bool read = false;
    // The locale's reading wins when both forms would fit: where the point groups thousands,
    // "1.234" is read as 1234. A result that is not finite counts as unread and falls through to
    // parse_interval_text.
    double minutes = QLocale().toDouble(text, &read);
    std::optional<double> value;
    if (read && std::isfinite(minutes))
        value = minutes;
    else
        value = parse_interval_text(text.toStdString());
    if (!value) {
        emit status_changed(QString("Status: Not a Number of Minutes - %1").arg(text),
                            QColor(NEON_RED));
        return;
    }
    manager_.set_interval(*value);
    emit status_changed("Status: Interval Saved", QColor(STATUS_GREEN));
}

// Takes the state from the box and not from the signal's argument, so it can be called directly as
// well.
void HomePage::set_startup_ui() {
    // A failure leaves the box as the user set it; the console says why.
    if (Status status = set_startup_entry(v_startup->isChecked()); !status.ok())
        console_line("Startup Reg Error: " + status.error);
}

bool HomePage::add_update_notice() {
    // The button's pointer doubles as the mark that the notice is there, so a repeated call adds
    // nothing.
    if (update_btn) return false;
    update_btn = make_button("✨ UPDATE AVAILABLE - Download Now ✨", this, "update");
    connect(update_btn, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(DOWNLOAD_PAGE_URL)); });
    // Under everything else on the page, which ends in its stretch.
    pack(stack_of(this), update_btn, Place::center, {30, 30, 0, 20});
    return true;
}

// May be called again whenever the hotkey's state changes: each call replaces both texts and
// decides anew whether the button is visible.
void HomePage::show_hotkey_state(const QString& line, const QString& offer) {
    hotkey_label->setText(line);
    hotkey_label->setAccessibleName(line);
    // "&" would mark a mnemonic in a button's text.
    hotkey_binding_btn->setText(QString(offer).replace("&", "&&"));
    // The accessible name gets the offer as written, without the doubled "&" that only the visible
    // text needs.
    hotkey_binding_btn->setAccessibleName(offer);
    hotkey_binding_btn->setVisible(!offer.isEmpty());
}

// Builds a new QFileInfo for each check, since one object may keep a cached time. While the file
// is missing both times are invalid and compare equal, so nothing is refreshed; a file that
// appears or disappears makes them differ.
void HomePage::notice_working_file_change() {
    const QFileInfo working(QString::fromStdString(manager_.current_wallpaper_path()));
    if (working.lastModified() != shown_working_file_time_) refresh_current_wallpaper();
}

// Covers what the watcher cannot report: until the working folder exists it is not watched, so a
// first change made by the rotation loop is noticed here.
void HomePage::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    notice_working_file_change();
}

void HomePage::refresh_current_wallpaper() {
    const QFileInfo working(QString::fromStdString(manager_.current_wallpaper_path()));
    // Recorded before the pictures are asked for. If the file is replaced in between, the recorded
    // time is the older one and the next check refreshes again; the other order could take the new
    // file as already shown.
    shown_working_file_time_ = working.lastModified();
    // The folder is made by the first change; until then there is nothing to watch.
    if (working_folder_watcher_->directories().isEmpty() && working.dir().exists())
        working_folder_watcher_->addPath(working.path());
    std::vector<CurrentWallpaperView::Monitor> monitors;
    for (const WallpaperManager::ShownPicture& shown : manager_.shown_pictures())
        monitors.push_back(
            {QRect(shown.monitor.x, shown.monitor.y, shown.monitor.width, shown.monitor.height),
             QString::fromStdString(shown.file)});
    current_wallpaper->show_monitors(std::move(monitors));
}
