#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

class QLineEdit;
class QPlainTextEdit;
class WallpaperManager;

// Online Sources: the addresses of image pages, one per line, and the search keywords.
class SourcesPage : public QFrame {
    Q_OBJECT
public:
    SourcesPage(WallpaperManager& manager, QWidget* parent);

    // Shows the engine's source list, one address per line.
    void refresh_sources_ui_custom();
    // Saves both boxes at once; the boxes keep what the user typed, the engine gets the
    // trimmed, non-empty pieces.
    void save_scraper_settings();

    QPlainTextEdit* txt_s = nullptr;
    QLineEdit* ent_t = nullptr;

signals:
    void status_changed(const QString& text, const QColor& colour);

private:
    WallpaperManager& manager_;
};
