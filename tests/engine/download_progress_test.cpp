// A download's progress, from the fetch worker through run_worker to the engine's listener: a
// loopback server sends a large picture slowly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "change_cycle_fixture.h"

using namespace std::chrono_literals;

namespace {

constexpr std::size_t SLOW_SIZE = std::size_t{1536} * 1024;
constexpr std::size_t SLOW_CHUNK = std::size_t{48} * 1024;

class DownloadProgress : public ChangeCycle {
protected:
    void SetUp() override {
        ChangeCycle::SetUp();
        body = JPEG + std::string(SLOW_SIZE - JPEG.size(), 'z');
        // The server paces itself (a chunk every 40 ms, about 1.3 s in all): the test only
        // waits for the download.
        auto slowly = [this](size_t offset, size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(40ms);
            const std::size_t size = std::min(SLOW_CHUNK, body.size() - offset);
            return sink.write(body.data() + offset, size);
        };
        server.server.Get("/slow-sized.jpg",
                          [=, this](const httplib::Request&, httplib::Response& response) {
                              response.set_content_provider(body.size(), "image/jpeg", slowly);
                          });
        // No Content-Length: the size is unknown until the end.
        server.server.Get(
            "/slow-unsized.jpg", [this](const httplib::Request&, httplib::Response& response) {
                response.set_chunked_content_provider(
                    "image/jpeg",
                    [this, sent = std::size_t{0}](size_t, httplib::DataSink& sink) mutable {
                        std::this_thread::sleep_for(40ms);
                        const std::size_t size = std::min(SLOW_CHUNK, body.size() - sent);
                        sink.write(body.data() + sent, size);
                        sent += size;
                        if (sent == body.size()) sink.done();
                        return true;
                    });
            });
    }

    struct Heard {
        std::chrono::steady_clock::time_point at;
        std::optional<int> percent;
    };

    // A manager whose listener records what it hears.
    std::unique_ptr<WallpaperManager> listened_manager() {
        auto manager = make_manager();
        reconfigure(*manager, [](auto& config) { config.image_limits.max_body_bytes = 4 << 20; });
        manager->set_download_progress_listener([this](std::optional<int> percent) {
            std::lock_guard guard(mutex);
            heard.push_back({std::chrono::steady_clock::now(), percent});
        });
        return manager;
    }

    std::string body;
    std::vector<Heard> heard;
};

// A history entry downloaded again, and the sources' choice downloaded in the run that found it.
TEST_F(DownloadProgress, ALargeDownloadReportsRisingPercentsAFewTimesASecond) {
    server.server.Get("/slow-sized-page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<a href='/slow-sized.jpg'>slow</a>", "text/html");
    });
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "the sources' choice" : "a history entry");
        {
            std::lock_guard guard(mutex);
            heard.clear();
        }
        auto manager = listened_manager();
        manager->set_sources_and_search_tags({server.url("/slow-sized-page")}, {});
        ASSERT_TRUE(chosen ? manager->change_wallpaper()
                           : manager->change_wallpaper(server.url("/slow-sized.jpg")));
        EXPECT_EQ(read_file(manager->current_wallpaper_path()), body);

        std::lock_guard guard(mutex);
        ASSERT_GE(heard.size(), 4u) << "too few reports for a download of over a second";
        EXPECT_EQ(heard.back().percent, std::nullopt) << "the end of the download is not said";
        for (std::size_t i = 0; i + 1 < heard.size(); ++i) {
            ASSERT_TRUE(heard[i].percent) << i;
            EXPECT_GE(*heard[i].percent, 0);
            EXPECT_LE(*heard[i].percent, 100);
            if (i == 0) continue;
            EXPECT_GT(*heard[i].percent, *heard[i - 1].percent) << i;
            // About four a second at most; a little slack for the clock readings.
            EXPECT_GE(heard[i].at - heard[i - 1].at, 200ms) << i;
        }
    }
}

// The worker thins out its own reports: the program is not flooded by a fast transfer.
TEST_F(DownloadProgress, TheFetchWorkerSendsItsProgressAFewTimesASecond) {
    std::vector<std::pair<std::chrono::steady_clock::time_point, double>> sent;
    HttpLimits limits;
    limits.max_body_bytes = 4 << 20;
    const std::string target = (home.path() / "download.jpg").string();
    std::optional<DownloadFailure> failed = download_online_picture(
        OnlineSources{}, {server.url("/slow-sized.jpg"), false}, limits, target, {},
        [&](double fraction) { sent.emplace_back(std::chrono::steady_clock::now(), fraction); });
    ASSERT_FALSE(failed) << failed->text;
    EXPECT_EQ(read_file(target), body);
    ASSERT_GE(sent.size(), 4u);
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_GT(static_cast<int>(sent[i].second * 100),
                  static_cast<int>(sent[i - 1].second * 100))
            << i;
    // Counted rather than timed one by one: the pipe may bunch lines that left a while apart.
    const auto took = sent.back().first - sent.front().first;
    EXPECT_LE(sent.size(), static_cast<std::size_t>(took / 250ms) + 2)
        << sent.size() << " reports in "
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST_F(DownloadProgress, NothingIsReportedWhenTheSizeIsUnknownOrTheListenerIsGone) {
    auto manager = listened_manager();
    ASSERT_TRUE(manager->change_wallpaper(server.url("/slow-unsized.jpg")));
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), body);
    {
        std::lock_guard guard(mutex);
        EXPECT_TRUE(heard.empty()) << heard.size() << " reports";
    }

    manager->set_download_progress_listener({});
    ASSERT_TRUE(manager->change_wallpaper(server.url("/slow-sized.jpg")));
    std::lock_guard guard(mutex);
    EXPECT_TRUE(heard.empty()) << heard.size() << " reports";
}

}  // namespace
