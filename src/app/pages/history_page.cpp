#include "app/pages/history_page.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/app_constants.h"
#include "app/pages/page_layout.h"
#include "app/thumbnails/thumbnail_loader.h"
#include "engine/wallpaper_manager.h"
#include "platform/files.h"
#include "sources/url.h"

namespace {

constexpr int icon_side = 96;

// "Consolas" where it is installed, else the platform's fixed-pitch family.
QString history_font_family() {
    if (QFontDatabase::hasFamily("Consolas")) return "Consolas";
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

// A list of thumbnails with their names beneath, laid out in rows that follow the width; the
// keyboard moves between them and screen readers read each name and its description.
QListWidget* make_thumbnail_list(QWidget* parent, const QString& name, const QString& label) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setAccessibleName(label);
    list->setViewMode(QListView::IconMode);
    list->setFlow(QListView::LeftToRight);
    list->setWrapping(true);
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    list->setIconSize({icon_side, icon_side});
    list->setGridSize({icon_side + 30, icon_side + 36});
    list->setUniformItemSizes(true);
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideMiddle);
    // Laid out a hundred at a time, so that a thousand favorites do not hold up the window.
    list->setLayoutMode(QListView::Batched);
    list->setBatchSize(100);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    return list;
}

QPixmap make_placeholder() {
    QPixmap pixmap(icon_side, icon_side);
    pixmap.fill(QColor(SECONDARY_CARD));
    return pixmap;
}

// The entries of `list` by their address role, top to bottom.
QStringList addresses_of(const QListWidget* list) {
    QStringList addresses;
    for (int row = 0; row < list->count(); ++row)
        addresses << list->item(row)->data(HistoryPage::address_role).toString();
    return addresses;
}

// Fills `list` with one entry per address (its name, its address as tooltip and accessible
// description), added at once.
void fill_list(QListWidget* list, const QStringList& addresses) {
    list->clear();
    QStringList names;
    for (const QString& address : addresses) names << HistoryPage::entry_name(address);
    list->addItems(names);
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        item->setData(HistoryPage::address_role, addresses[row]);
        item->setToolTip(addresses[row]);
        item->setData(Qt::AccessibleDescriptionRole, addresses[row]);
    }
}

}  // namespace

QString HistoryPage::entry_name(const QString& address) {
    if (is_web_address(address.toStdString())) {
        const QUrl url(address);
        const QString file = url.fileName();
        return file.isEmpty() ? url.host() : url.host() + "/" + file;
    }
    return QFileInfo(address).fileName();
}

HistoryPage::HistoryPage(WallpaperManager& manager, QWidget* parent)
    : QFrame(parent), manager_(manager), placeholder_(make_placeholder()) {
    set_up_page(this, "History & Favorites");
    QVBoxLayout* column = stack_of(this);
    loader_ = new ThumbnailLoader(this);
    connect(loader_, &ThumbnailLoader::thumbnail_ready, this, &HistoryPage::take_thumbnail);

    QFrame* card = make_card(this, false);
    pack(column, card, Place::fill, pad_xy(0, 10, 10), 1);
    QLabel* label = make_label("Recent History (Click to re-apply):", card, "secondary");
    pack(stack_of(card), label, Place::left, pad_xy(20, 15, 5));
    list_h = make_thumbnail_list(card, "list_h", label->text());
    // Set through the style sheet: a widget's own font would lose to the sheet's family.
    set_own_style_sheet(list_h,
                        QString("QListWidget#list_h { font-family: \"%1\"; font-size: 12px; }")
                            .arg(history_font_family()));
    // A double click, or Enter on the current entry.
    connect(list_h, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        emit entry_activated(item->data(address_role).toString());
    });
    list_h->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_h, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QString address = history_address_at(at);
        if (!address.isEmpty()) entry_menu(address)->popup(list_h->viewport()->mapToGlobal(at));
    });
    pack(stack_of(card), list_h, Place::fill, pad_xy(20, 0, 15), 1);

    QFrame* favorites_card = make_card(this, false);
    pack(column, favorites_card, Place::fill, pad_xy(0, 0, 10), 1);
    QLabel* favorites_label =
        make_label("Favorites (Double-click to set):", favorites_card, "secondary");
    pack(stack_of(favorites_card), favorites_label, Place::left, pad_xy(20, 15, 5));
    list_fav = make_thumbnail_list(favorites_card, "list_fav", favorites_label->text());
    connect(list_fav, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        emit favorite_activated(item->data(address_role).toString());
    });
    connect(list_fav, &QListWidget::customContextMenuRequested, this,
            &HistoryPage::show_favorites_menu);
    pack(stack_of(favorites_card), list_fav, Place::fill, pad_xy(20, 0, 15), 1);

    refresh_hist_ui_custom();
    refresh_favorites();

    QPushButton* favorites = make_button("📂 Open Favorites Folder", this, "plain");
    pack(column, favorites, Place::center, pad_xy(0, 10, 10));
    connect(favorites, &QPushButton::clicked, this, &HistoryPage::open_favorites_folder);
}

void HistoryPage::refresh_hist_ui_custom() {
    QStringList entries;
    for (const std::string& address : manager_.recent_history())
        entries << QString::fromStdString(address);
    if (addresses_of(list_h) == entries) return;
    fill_list(list_h, entries);
    for (int row = 0; row < list_h->count(); ++row) {
        const std::string address = entries[row].toStdString();
        // A downloaded picture is shown from its kept copy, never fetched again for this.
        QString source = entries[row];
        if (is_web_address(address)) {
            source = QString::fromStdString(manager_.kept_copy_path(address));
            if (!QFileInfo(source).isFile()) source.clear();
        }
        set_thumbnail_source(list_h->item(row), source);
    }
    index_items();
}

void HistoryPage::refresh_favorites() {
    // The pictures saved, newest first, not the copies under way (".WP_*.part"): hidden files
    // are left out. Listed with one look at each file (QDir's sorting by time looks many).
    struct Saved {
        std::filesystem::file_time_type time;
        std::filesystem::path path;
    };
    std::vector<Saved> saved;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(to_fs_path(manager_.favorites_dir()), error)) {
        std::error_code ignored;
        if (entry.path().filename().native().starts_with('.') || !entry.is_regular_file(ignored))
            continue;
        const auto time = entry.last_write_time(ignored);
        if (!ignored) saved.push_back({time, entry.path()});
    }
    std::sort(saved.begin(), saved.end(), [](const Saved& a, const Saved& b) {
        return a.time != b.time ? a.time > b.time : a.path > b.path;
    });
    QStringList paths;
    for (const Saved& file : saved) paths << QString::fromStdString(from_fs_path(file.path));
    if (addresses_of(list_fav) == paths) return;
    fill_list(list_fav, paths);
    for (int row = 0; row < list_fav->count(); ++row)
        set_thumbnail_source(list_fav->item(row), paths[row]);
    index_items();
}

void HistoryPage::index_items() {
    items_by_source_.clear();
    for (QListWidget* list : {list_h, list_fav}) {
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            const QString source = item->data(thumbnail_source_role).toString();
            if (!source.isEmpty()) items_by_source_.insert(source, item);
        }
    }
}

void HistoryPage::set_thumbnail_source(QListWidgetItem* item, const QString& source) {
    item->setData(thumbnail_source_role, source);
    if (source.isEmpty()) {
        item->setData(thumbnail_state_role, int(ThumbnailState::unavailable));
        item->setData(Qt::DecorationRole, placeholder_);
        return;
    }
    const QDateTime modified = QFileInfo(source).lastModified();
    auto found = known_.find(source);
    if (found != known_.end() && found->modified == modified) {
        if (found->arrived) {
            show_thumbnail(item, found->pixmap.isNull() ? placeholder_ : found->pixmap);
            item->setData(
                thumbnail_state_role,
                int(found->pixmap.isNull() ? ThumbnailState::unavailable : ThumbnailState::shown));
            return;
        }
    } else {
        known_.insert(source, Known{{}, modified, false});
        if (isVisible())
            loader_->request({source});
        else
            deferred_ << source;
    }
    item->setData(Qt::DecorationRole, placeholder_);
    item->setData(thumbnail_state_role, int(ThumbnailState::loading));
}

void HistoryPage::show_thumbnail(QListWidgetItem* item, const QPixmap& pixmap) {
    item->setData(Qt::DecorationRole, pixmap);
}

void HistoryPage::take_thumbnail(const QString& path, const QImage& image) {
    auto found = known_.find(path);
    if (found == known_.end() || found->arrived) return;
    // Rewritten since it was asked for: this thumbnail may show what it held before.
    if (const QDateTime modified = QFileInfo(path).lastModified(); modified != found->modified) {
        found->modified = modified;
        loader_->request({path});
        return;
    }
    found->arrived = true;
    // Kept at the size shown: a view draws a pixmap at its own size, over the entry's name, and
    // a thousand favorites at the cache's 256 pixels would hold 150 MB.
    if (!image.isNull())
        found->pixmap = QPixmap::fromImage(
            image.width() > icon_side || image.height() > icon_side
                ? image.scaled(icon_side, icon_side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                : image);
    const ThumbnailState state =
        image.isNull() ? ThumbnailState::unavailable : ThumbnailState::shown;
    const auto [first, last] = items_by_source_.equal_range(path);
    for (auto at = first; at != last; ++at) {
        show_thumbnail(at.value(), image.isNull() ? placeholder_ : found->pixmap);
        at.value()->setData(thumbnail_state_role, int(state));
    }
}

QString HistoryPage::history_address_at(const QPoint& position) const {
    QListWidgetItem* item = list_h->itemAt(position);
    return item ? item->data(address_role).toString() : QString();
}

void HistoryPage::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Pictures saved or removed outside the program show up when the page does.
    refresh_favorites();
    loader_->request(deferred_);
    deferred_.clear();
}

void HistoryPage::show_favorites_menu(const QPoint& position) {
    QListWidgetItem* item = list_fav->itemAt(position);
    if (!item) return;
    const QString path = item->data(address_role).toString();
    auto* menu = new QMenu(list_fav);
    menu->setObjectName("favorites_menu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction("Set as Wallpaper"), &QAction::triggered, this,
            [this, path] { emit favorite_activated(path); });
    connect(menu->addAction("Show in Folder"), &QAction::triggered, this,
            [this, path] { show_in_folder(path); });
    connect(menu->addAction("Remove from Favorites"), &QAction::triggered, this,
            [this, path] { remove_favorite(path); });
    menu->popup(list_fav->viewport()->mapToGlobal(position));
}

void HistoryPage::show_in_folder(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void HistoryPage::remove_favorite(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        refresh_favorites();
        return;
    }
    // Qt makes the home trash only inside an existing data folder, and when it cannot, it
    // moves the file into a "files" folder wherever the program runs: the data folder must be
    // had first, and a trash path that is not absolute is undone.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    bool trashed = !data.isEmpty() && QDir().mkpath(data) && file.moveToTrash();
    // (On Windows the name in the recycle bin may be left empty: that is no such case.)
    if (trashed && !file.fileName().isEmpty() && QFileInfo(file.fileName()).isRelative() &&
        QFile::exists(file.fileName())) {
        QFile::rename(file.fileName(), path);
        trashed = false;
    }
    if (!trashed || QFile::exists(path)) {
        emit status_changed("Status: No Trash to Move It To - Kept " + path, QColor(NEON_RED));
        return;
    }
    emit status_changed("Status: Moved to Trash - " + QFileInfo(path).fileName(),
                        QColor(ACCENT_CYAN));
    refresh_favorites();
}

QMenu* HistoryPage::entry_menu(const QString& address) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (manager_.is_banned(address.toStdString()))
        menu->addAction("Allow Again", this, [this, address] { emit allow_requested(address); });
    else
        menu->addAction("Never Show Again", this, [this, address] { emit ban_requested(address); });
    return menu;
}

void HistoryPage::open_favorites_folder() {
    // A folder removed since the start is not reported: the button simply does nothing.
    QString folder = QString::fromStdString(manager_.snapshot().favorites_dir);
    if (!QDir(folder).exists()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
