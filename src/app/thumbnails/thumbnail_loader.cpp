#include "app/thumbnails/thumbnail_loader.h"

#include <cstring>
#include <vector>

#include "app/thumbnails/thumbnail_key.h"
#include "platform/environment.h"
#include "platform/thumbnail_worker.h"

namespace {

// How many pictures the thread takes at once: two worker runs' worth, so that a batch's
// startup cost is shared while the first thumbnails still come soon.
constexpr std::size_t paths_per_turn = 2 * max_thumbnails_per_run;

std::string platform_cache_root() {
    try {
        return thumbnail_folder();
    } catch (const std::exception&) {
        return {};  // thumbnails are still made, only not kept
    }
}

QImage image_of(const Thumbnail& thumbnail) {
    if (thumbnail.source == Thumbnail::Source::none) return {};
    // The pixels are copied out of the answer: a QImage over borrowed memory would outlive it.
    QImage image(thumbnail.width, thumbnail.height, QImage::Format_RGB32);
    for (int y = 0; y < thumbnail.height; ++y)
        std::memcpy(image.scanLine(y),
                    thumbnail.pixels.data() + static_cast<std::size_t>(y) * thumbnail.width,
                    static_cast<std::size_t>(thumbnail.width) * sizeof(std::uint32_t));
    return image;
}

}  // namespace

ThumbnailLoader::ThumbnailLoader(QObject* parent, QString cache_root)
    : QObject(parent),
      cache_root_(cache_root.isEmpty() ? platform_cache_root() : cache_root.toStdString()),
      thread_([this](std::stop_token stop) { run(stop); }) {}

ThumbnailLoader::~ThumbnailLoader() {
    thread_.request_stop();
    thread_.join();
}

void ThumbnailLoader::request(const QStringList& paths) {
    {
        std::lock_guard lock(mutex_);
        for (const QString& path : paths) {
            if (waiting_set_.contains(path)) continue;
            waiting_set_.insert(path);
            waiting_.push_back(path);
        }
    }
    wake_.notify_one();
}

void ThumbnailLoader::run(const std::stop_token& stop) {
    for (;;) {
        std::vector<QString> paths;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return !waiting_.empty(); })) return;
            while (!waiting_.empty() && paths.size() < paths_per_turn) {
                paths.push_back(waiting_.front());
                waiting_set_.remove(waiting_.front());
                waiting_.pop_front();
            }
        }
        std::vector<ThumbnailJob> jobs;
        for (const QString& path : paths) {
            ThumbnailJob job;
            job.picture = path.toStdString();
            job.uri = thumbnail_uri(job.picture);
            job.cache_name = thumbnail_cache_name(job.uri);
            jobs.push_back(std::move(job));
        }
        std::vector<Thumbnail> thumbnails = load_thumbnails(jobs, cache_root_, stop);
        if (stop.stop_requested()) return;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            // Queued to this object: dropped with it when it goes first.
            QMetaObject::invokeMethod(
                this,
                [this, path = paths[i], image = image_of(thumbnails[i])] {
                    emit thumbnail_ready(path, image);
                },
                Qt::QueuedConnection);
        }
    }
}
