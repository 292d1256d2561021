#pragma once

#include <QFrame>
#include <QString>

class QListWidget;
class QMenu;
class WallpaperManager;

// History & Favorites: the latest wallpapers, the most recently shown first, and the favorites
// folder. Activating an entry (double click, Enter) asks for it to be set again; its context
// menu offers Never Show Again, or Allow Again for a picture never to be shown again.
class HistoryPage : public QFrame {
    Q_OBJECT
public:
    HistoryPage(WallpaperManager& manager, QWidget* parent);

    // Shows the engine's recent history; an unchanged list is left as it is, so that the entry
    // a keyboard user is on stays current.
    void refresh_hist_ui_custom();
    // Opens the favorites folder in the file manager; does nothing when it is gone.
    void open_favorites_folder();
    // The context menu of the entry for `address`: "Never Show Again", or "Allow Again" when it
    // is on the list of pictures never to show again. Its action only asks (ban_requested,
    // allow_requested). A child of this page, deleted once it closes.
    QMenu* entry_menu(const QString& address);

    // One entry per line, newest first.
    QListWidget* list_h = nullptr;

signals:
    void entry_activated(const QString& address);
    void ban_requested(const QString& address);
    void allow_requested(const QString& address);

private:
    WallpaperManager& manager_;
};
