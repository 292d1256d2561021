#pragma once

#include <QFrame>
#include <QString>

class QListWidget;
class WallpaperManager;

// History & Favorites: the latest wallpapers, the most recently shown first, and the favorites
// folder. Activating an entry (double click, Enter) asks for it to be set again.
class HistoryPage : public QFrame {
    Q_OBJECT
public:
    HistoryPage(WallpaperManager& manager, QWidget* parent);

    // Shows the engine's recent history; an unchanged list is left as it is, so that the entry
    // a keyboard user is on stays current.
    void refresh_hist_ui_custom();
    // Opens the favorites folder in the file manager; does nothing when it is gone.
    void open_favorites_folder();

    // One entry per line, newest first.
    QListWidget* list_h = nullptr;

signals:
    void entry_activated(const QString& address);

private:
    WallpaperManager& manager_;
};
