#pragma once

#include <QColor>
#include <QDateTime>
#include <QFrame>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QString>

class QListWidget;
class QListWidgetItem;
class QMenu;
class ThumbnailLoader;
class WallpaperManager;

// History & Favorites: the latest wallpapers, the most recently shown first, and below them the
// favorites folder's pictures, the newest first, each as a thumbnail with its name. Activating
// an entry (double click, Enter) asks for it to be set. A history entry's context menu offers
// Never Show Again, or Allow Again for a picture never to be shown again; a favorite's shows
// it in its folder or moves it to the trash.
class HistoryPage : public QFrame {
    Q_OBJECT
public:
    // What the lists' entries carry besides their name (Qt::DisplayRole) and thumbnail
    // (Qt::DecorationRole): the history entry's address or the favorite's path, whether the
    // thumbnail is there, and the picture file it is made from (empty for none).
    enum Role { address_role = Qt::UserRole, thumbnail_state_role, thumbnail_source_role };
    enum class ThumbnailState { loading, shown, unavailable };

    HistoryPage(WallpaperManager& manager, QWidget* parent);

    // Shows the engine's recent history; an unchanged list is left as it is, so that the entry
    // a keyboard user is on stays current.
    void refresh_hist_ui_custom();
    // Lists the favorites folder again, the newest first; an unchanged list is left as it is.
    void refresh_favorites();
    // Opens the favorites folder in the file manager; does nothing when it is gone.
    void open_favorites_folder();
    // The context menu of the entry for `address`: "Never Show Again", or "Allow Again" when it
    // is on the list of pictures never to show again. Its action only asks (ban_requested,
    // allow_requested). A child of this page, deleted once it closes.
    QMenu* entry_menu(const QString& address);
    // Moves the favorite at `path` to the desktop's trash; when there is none, the file stays
    // and the status line says so.
    void remove_favorite(const QString& path);
    // The address of the history entry at `position` of list_h's viewport; empty where there is
    // none (for a context menu of the history's own).
    QString history_address_at(const QPoint& position) const;

    // The history, one entry per thumbnail, newest first.
    QListWidget* list_h = nullptr;
    // The favorites folder's pictures, newest first.
    QListWidget* list_fav = nullptr;

    // The name an entry shows: a path's file name, an address's "host/file name".
    static QString entry_name(const QString& address);

signals:
    void entry_activated(const QString& address);
    void ban_requested(const QString& address);
    void allow_requested(const QString& address);
    // A favorite to set as the wallpaper: a local picture, recorded by its path.
    void favorite_activated(const QString& path);
    void status_changed(const QString& text, const QColor& color);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void show_favorites_menu(const QPoint& position);
    void show_in_folder(const QString& path);
    // Sets up `item` for the picture file `source` (empty: none): its thumbnail when known in
    // this run, else the placeholder, and asks for the thumbnail then.
    void set_thumbnail_source(QListWidgetItem* item, const QString& source);
    void take_thumbnail(const QString& path, const QImage& image);
    static void show_thumbnail(QListWidgetItem* item, const QPixmap& pixmap);

    WallpaperManager& manager_;
    ThumbnailLoader* loader_ = nullptr;
    QPixmap placeholder_;
    // The thumbnails had in this run, by picture file, with the file's modification time then
    // (a null pixmap: it has none).
    struct Known {
        QPixmap pixmap;
        QDateTime modified;
        bool arrived = false;
    };
    QHash<QString, Known> known_;
    // The entries of both lists by the picture file their thumbnail is made from; rebuilt when
    // a list is filled anew (which deletes its items).
    QMultiHash<QString, QListWidgetItem*> items_by_source_;
    void index_items();
    // Thumbnails wanted while the page was hidden: asked for when it shows, so that a program
    // whose window stays closed reads no picture for it.
    QStringList deferred_;
};
