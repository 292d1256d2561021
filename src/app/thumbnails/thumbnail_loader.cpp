#include "app/thumbnails/thumbnail_loader.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "app/thumbnails/thumbnail_key.h"
#include "platform/environment.h"
#include "platform/thread_priority.h"
#include "platform/thumbnail_worker.h"

namespace {

// How many pictures the thread takes at once: a worker run's worth of pictures to make
// thumbnails of at first, so that the first come soon, then a run's worth of kept ones, each
// share run on a core of its own.
constexpr std::size_t first_turn = max_thumbnails_per_run;
constexpr std::size_t paths_per_share = max_kept_thumbnails_per_run;

// How many worker runs go at once: half the cores, leaving the rest to the desktop.
std::size_t parallel_runs() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
}

std::string platform_cache_root() {
    try {
        return thumbnail_folder();
    } catch (const std::exception&) {
        return {};  // thumbnails are still made, only not kept
    }
}

QImage image_of(const Thumbnail& thumbnail) {
    if (thumbnail.source == Thumbnail::Source::none) return {};
    // Copied out of the answer, each pixel made opaque as Format_RGB32 wants it (the top byte
    // of the worker's words means nothing).
    QImage image(thumbnail.width, thumbnail.height, QImage::Format_RGB32);
    for (int y = 0; y < thumbnail.height; ++y) {
        const std::uint32_t* in =
            thumbnail.pixels.data() + static_cast<std::size_t>(y) * thumbnail.width;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < thumbnail.width; ++x) out[x] = 0xff000000u | in[x];
    }
    return image;
}

}  // namespace

ThumbnailLoader::ThumbnailLoader(QObject* parent, const QString& cache_root)
    : QObject(parent),
      cache_root_(cache_root.isEmpty() ? platform_cache_root() : cache_root.toStdString()),
      thread_([this](const std::stop_token& stop) { run(stop); }) {}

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
    // Background work: on a busy machine the window and other programs go first (the helper
    // threads and the workers they start inherit it).
    lower_current_thread_priority();
    const std::size_t shares = parallel_runs();
    for (bool first = true;; first = false) {
        std::vector<QString> paths;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return !waiting_.empty(); })) return;
            const std::size_t turn = first ? first_turn : shares * paths_per_share;
            while (!waiting_.empty() && paths.size() < turn) {
                paths.push_back(waiting_.front());
                waiting_set_.remove(waiting_.front());
                waiting_.pop_front();
            }
        }
        // Each share in a thread of its own, handing over its thumbnails as soon as it has them.
        const std::size_t share = (paths.size() + shares - 1) / shares;
        std::vector<std::jthread> helpers;
        for (std::size_t start = 0; start < paths.size(); start += share) {
            std::span<const QString> part(paths.data() + start,
                                          std::min(share, paths.size() - start));
            helpers.emplace_back([this, part, &stop] { load_share(part, stop); });
        }
        helpers.clear();  // joined
        if (stop.stop_requested()) return;
    }
}

void ThumbnailLoader::load_share(std::span<const QString> paths, const std::stop_token& stop) {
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
