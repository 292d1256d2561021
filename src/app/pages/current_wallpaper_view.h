#pragma once

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>
#include <vector>

class ThumbnailLoader;

// The Dashboard's small picture of the desktop: each monitor in the monitors' arrangement,
// scaled down, filled with the wallpaper it shows as the desktop fills it (cropped at the
// centre), a plain placeholder until its thumbnail comes or where there is none.
class CurrentWallpaperView : public QWidget {
    Q_OBJECT
public:
    struct Monitor {
        QRect place;   // on the desktop
        QString file;  // the picture it shows
    };

    explicit CurrentWallpaperView(QWidget* parent);

    // Shows `monitors` and asks for their pictures' thumbnails (again: a file rewritten since
    // gets a new one).
    void show_monitors(std::vector<Monitor> monitors);
    // Where each monitor is drawn in this widget, in the order given.
    std::vector<QRect> monitor_areas() const;
    // Whether every monitor's thumbnail came (or will not come).
    bool settled() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void take_thumbnail(const QString& path, const QImage& image);

    ThumbnailLoader* loader_ = nullptr;
    std::vector<Monitor> monitors_;
    // The thumbnails of the monitors' files, each asked for at the file's modification time
    // then; a null pixmap for none.
    struct Picture {
        QDateTime modified;
        QPixmap pixmap;
        bool arrived = false;
    };
    QHash<QString, Picture> pictures_;
};
