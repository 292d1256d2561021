#include "app/pages/history_page.h"

#include <QDesktopServices>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/pages/page_layout.h"
#include "engine/wallpaper_manager.h"

namespace {

// "Consolas" where it is installed, else the platform's fixed-pitch family.
QString history_font_family() {
    if (QFontDatabase::hasFamily("Consolas")) return "Consolas";
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

}  // namespace

HistoryPage::HistoryPage(WallpaperManager& manager, QWidget* parent)
    : QFrame(parent), manager_(manager) {
    set_up_page(this, "History & Favorites");
    QVBoxLayout* column = stack_of(this);

    QFrame* card = make_card(this, false);
    pack(column, card, Place::fill, pad_xy(0, 10, 10), 1);
    QLabel* label = make_label("Recent History (Click to re-apply):", card, "secondary");
    pack(stack_of(card), label, Place::left, pad_xy(20, 15, 5));
    list_h = new QListWidget(card);
    list_h->setObjectName("list_h");
    list_h->setAccessibleName(label->text());
    list_h->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Set through the style sheet: a widget's own font would lose to the sheet's family.
    set_own_style_sheet(list_h,
                        QString("QListWidget#list_h { font-family: \"%1\"; font-size: 12px; }")
                            .arg(history_font_family()));
    // A double click, or Enter on the current entry.
    connect(list_h, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { emit entry_activated(item->text()); });
    list_h->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_h, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QListWidgetItem* item = list_h->itemAt(at))
            entry_menu(item->text())->popup(list_h->viewport()->mapToGlobal(at));
    });
    pack(stack_of(card), list_h, Place::fill, pad_xy(20, 0, 15), 1);
    refresh_hist_ui_custom();

    QPushButton* favorites = make_button("📂 Open Favorites Folder", this, "plain");
    pack(column, favorites, Place::center, pad_xy(0, 10, 10));
    connect(favorites, &QPushButton::clicked, this, &HistoryPage::open_favorites_folder);
}

void HistoryPage::refresh_hist_ui_custom() {
    QStringList entries;
    for (const std::string& address : manager_.recent_history())
        entries << QString::fromStdString(address);
    QStringList shown;
    for (int row = 0; row < list_h->count(); ++row) shown << list_h->item(row)->text();
    if (shown == entries) return;
    list_h->clear();
    list_h->addItems(entries);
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
