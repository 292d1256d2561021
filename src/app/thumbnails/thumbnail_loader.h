#pragma once

#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

// Thumbnails of picture files for the window: made or read from the shared cache by zorv-decode
// (see platform/thumbnail_worker.h) on a thread of this loader's own, a few dozen at a time,
// and handed to the GUI thread one by one through queued signals, so that the window stays
// responsive over a folder of a thousand pictures.
class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    // `cache_root`: the cache's folder; empty for the platform's (thumbnail_folder).
    explicit ThumbnailLoader(QObject* parent = nullptr, const QString& cache_root = {});
    // Ends the worker under way and waits for the thread; what was still asked for is dropped.
    ~ThumbnailLoader() override;
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    // Asks for the thumbnails of `paths` (absolute), after those asked for earlier; a path
    // still waiting is not asked for twice.
    void request(const QStringList& paths);

signals:
    // On the GUI thread, once for each path asked for: a null `image` when the picture has none
    // (it is gone, or cannot be decoded).
    void thumbnail_ready(const QString& path, const QImage& image);

private:
    void run(const std::stop_token& stop);
    // Loads the thumbnails of `paths` on the calling thread and hands them over.
    void load_share(std::span<const QString> paths, const std::stop_token& stop);

    std::string cache_root_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    // Guarded by mutex_.
    std::deque<QString> waiting_;
    QSet<QString> waiting_set_;
    // Last: started after everything it reads.
    std::jthread thread_;
};
