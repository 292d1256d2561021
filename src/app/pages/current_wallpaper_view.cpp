/*
 * Draws a miniature of the desktop, with one rectangle per monitor cropped from that monitor's
 * wallpaper thumbnail. show_monitors replaces the monitor list, rebuilds the picture table keyed
 * by file and asks the loader for what is new or changed. The loader answers through
 * take_thumbnail, which fills the table entry and schedules a repaint. paintEvent joins the two by
 * index, so monitor_areas must return its rectangles in the order of the monitor list.
 */
#include "app/pages/current_wallpaper_view.h"

#include <QFileInfo>
#include <QPainter>

#include "app/app_constants.h"
#include "app/thumbnails/thumbnail_loader.h"

namespace {

// A gap between monitors drawn side by side, so that each reads as a screen of its own.
constexpr int monitor_gap = 3;

}  // namespace

CurrentWallpaperView::CurrentWallpaperView(QWidget* parent) : QWidget(parent) {
    setObjectName("current_wallpaper");
    setAccessibleName("Current Wallpaper");
    // As high as the row it sits in (the Dashboard's buttons): the page's layout stays as it
    // was without it.
    setFixedWidth(160);
    setMinimumHeight(0);
    // Ignored makes the layout disregard the height hint, so this widget takes whatever height the
    // row has.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    loader_ = new ThumbnailLoader(this);
    connect(loader_, &ThumbnailLoader::thumbnail_ready, this,
            &CurrentWallpaperView::take_thumbnail);
}

QSize CurrentWallpaperView::sizeHint() const {
    return {160, 0};
}

void CurrentWallpaperView::show_monitors(std::vector<Monitor> monitors) {
    monitors_ = std::move(monitors);
    QHash<QString, Picture> pictures;
    QStringList wanted;
    QStringList described;
    for (const Monitor& monitor : monitors_) {
        described << monitor.file;
        // Monitors showing the same file share one entry and one request, though the description
        // still names the file for each.
        if (pictures.contains(monitor.file)) continue;
        const QDateTime modified = QFileInfo(monitor.file).lastModified();
        auto known = pictures_.find(monitor.file);
        // An unchanged file keeps its entry even while its thumbnail is still awaited, so it is
        // not requested twice.
        if (known != pictures_.end() && known->modified == modified) {
            pictures.insert(monitor.file, *known);
        } else {
            pictures.insert(monitor.file, Picture{modified, {}, false});
            wanted << monitor.file;
        }
    }
    // Files no longer shown drop out here, and a late thumbnail for one finds no entry in
    // take_thumbnail.
    pictures_ = std::move(pictures);
    setAccessibleDescription(described.join("\n"));
    setToolTip(described.join("\n"));
    loader_->request(wanted);
    update();
}

std::vector<QRect> CurrentWallpaperView::monitor_areas() const {
    if (monitors_.empty()) return {};
    QRect desktop;
    for (const Monitor& monitor : monitors_) desktop |= monitor.place;
    if (desktop.isEmpty()) return {};
    // The smaller ratio lets the whole desktop fit: 3840x1080 in a 160x90 widget scales by 1/24 to
    // 160x45, leaving 22 pixels above.
    const double scale = std::min(static_cast<double>(width()) / desktop.width(),
                                  static_cast<double>(height()) / desktop.height());
    const QPoint origin((width() - desktop.width() * scale) / 2,
                        (height() - desktop.height() * scale) / 2);
    std::vector<QRect> areas;
    for (const Monitor& monitor : monitors_) {
        // Monitors left of or above the desktop's origin have negative coordinates; subtracting
        // the corner makes every offset zero or more.
        const QPoint start = monitor.place.topLeft() - desktop.topLeft();
        QRect area(
            origin + QPoint(qRound(start.x() * scale), qRound(start.y() * scale)),
            QSize(qRound(monitor.place.width() * scale), qRound(monitor.place.height() * scale)));
        if (monitors_.size() > 1)
            area.adjust(monitor_gap / 2, monitor_gap / 2, -monitor_gap / 2, -monitor_gap / 2);
        areas.push_back(area);
    }
    return areas;
}

// True for an empty list; a null image counts as arrived too.
bool CurrentWallpaperView::settled() const {
    for (const Monitor& monitor : monitors_)
        if (!pictures_.value(monitor.file).arrived) return false;
    return true;
}

void CurrentWallpaperView::take_thumbnail(const QString& path, const QImage& image) {
    auto found = pictures_.find(path);
    if (found == pictures_.end() || found->arrived) return;
    // Rewritten since it was asked for: this thumbnail may show what it held before.
    if (const QDateTime modified = QFileInfo(path).lastModified(); modified != found->modified) {
        // The new time is stored before asking again, otherwise the next answer would also
        // mismatch and be requested without end.
        found->modified = modified;
        loader_->request({path});
        return;
    }
    found->arrived = true;
    found->pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    update();
}

void CurrentWallpaperView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const std::vector<QRect> areas = monitor_areas();
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const QRect& area = areas[i];
        const QPixmap picture = pictures_.value(monitors_[i].file).pixmap;
        // A null pixmap has zero width and height, so it must not reach the divisions below.
        if (picture.isNull() || area.isEmpty()) {
            painter.fillRect(area, QColor(SECONDARY_CARD));
            continue;
        }
        // Filled as the desktop fills the monitor: the middle part of the same shape.
        const double scale = std::max(static_cast<double>(area.width()) / picture.width(),
                                      static_cast<double>(area.height()) / picture.height());
        // The visible part in thumbnail pixels: a 78x43 area and a 256x160 picture give a scale of
        // about 0.305 and a part of about 256x141.
        const QSizeF part(area.width() / scale, area.height() / scale);
        const QRectF source(
            QPointF((picture.width() - part.width()) / 2, (picture.height() - part.height()) / 2),
            part);
        painter.drawPixmap(QRectF(area), picture, source);
    }
}
