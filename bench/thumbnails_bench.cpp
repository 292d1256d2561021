// How the History & Favorites page copes with a favorites folder of a thousand pictures: the
// time until every thumbnail is shown, and the GUI thread's longest stall meanwhile (the largest
// gap between the ticks of a 2 ms timer, and the page's own construction), first with an empty
// thumbnail cache (each one made by zorv-decode) and then with the cache filled.
//
//   bench_thumbnails [COUNT [WIDTH HEIGHT]]     (1000 pictures of 1920x1080 by default)
//
// Runs in a temporary HOME on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/pages/history_page.h"
#include "engine/wallpaper_manager.h"
#include "imaging/jpeg_encoder.h"

namespace {

void write_pictures(const std::string& folder, int count, int width, int height) {
    Image picture;
    picture.allocate(width, height);
    for (int i = 0; i < count; ++i) {
        // A gradient that differs from picture to picture, so that no two files are alike.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.row(y)[x] = pack_xrgb((x * 255 / width + i) & 0xff,
                                              (y * 255 / height) & 0xff, (i * 37) & 0xff);
        std::string jpeg;
        if (!encode_jpeg(picture, 85, jpeg).ok()) std::abort();
        std::ofstream(folder + "/picture_" + std::to_string(i) + ".jpg", std::ios::binary) << jpeg;
    }
}

struct Round {
    double construction_ms = 0;
    double all_shown_ms = 0;
    double longest_gap_ms = 0;
    int shown = 0;
    int unavailable = 0;
};

Round measure(WallpaperManager& manager, int count) {
    Round round;
    QElapsedTimer clock;
    clock.start();
    auto page = std::make_unique<HistoryPage>(manager, nullptr);
    page->resize(850, 650);
    page->show();
    round.construction_ms = clock.nsecsElapsed() / 1e6;

    qint64 last_tick = clock.nsecsElapsed();
    QTimer ticks;
    ticks.setInterval(2);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        round.longest_gap_ms = std::max(round.longest_gap_ms, (now - last_tick) / 1e6);
        last_tick = now;
    });
    ticks.start();
    auto settled = [&] {
        QListWidget* list = page->list_fav;
        if (list->count() != count) return false;
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->data(HistoryPage::thumbnail_state_role).toInt() ==
                int(HistoryPage::ThumbnailState::loading))
                return false;
        return true;
    };
    while (!settled()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    round.all_shown_ms = clock.nsecsElapsed() / 1e6;
    for (int row = 0; row < page->list_fav->count(); ++row)
        (page->list_fav->item(row)->data(HistoryPage::thumbnail_state_role).toInt() ==
                 int(HistoryPage::ThumbnailState::shown)
             ? round.shown
             : round.unavailable)++;
    return round;
}

void report(const char* name, const Round& round) {
    std::printf(
        "%-12s page built in %7.1f ms, all thumbnails in %8.1f ms (%d shown, %d placeholders), "
        "longest GUI stall %6.1f ms\n",
        name, round.construction_ms, round.all_shown_ms, round.shown, round.unavailable,
        std::max(round.longest_gap_ms, round.construction_ms));
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int width = argc > 3 ? std::atoi(argv[2]) : 1920;
    const int height = argc > 3 ? std::atoi(argv[3]) : 1080;
    char home_template[] = "/tmp/zorv-bench-XXXXXX";
    const std::string home = ::mkdtemp(home_template);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("ZORV_WORKER_DIR", ZORV_WORKER_BUILD_DIR, 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    int result = 0;
    {
        QApplication application(argc, argv);
        WallpaperManager manager;
        std::printf("Writing %d pictures of %dx%d...\n", count, width, height);
        write_pictures(manager.favorites_dir(), count, width, height);
        report("empty cache", measure(manager, count));
        report("filled cache", measure(manager, count));
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
