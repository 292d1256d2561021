// The change cycle's fixture: a loopback server with pages and pictures, and an engine whose
// wallpaper setter records what the working image file held when set. The platform layers have
// tests of their own for setting the wallpaper itself.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/wallpaper_manager.h"
#include "support/gate.h"
#include "support/temp_home.h"
#include "support/test_server.h"

// Enough of a JPEG and a PNG for the signature test; the recorder never decodes them.
inline const std::string JPEG = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, 'j');
inline const std::string PNG = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(3000, 'p');

class ChangeCycle : public testing::Test {
protected:
    void SetUp() override {
        server.server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<a href='/img/a.jpg'>a</a>", "text/html");
        });
        server.server.Get(R"(/img/(\w+)\.jpg)",
                          [](const httplib::Request& request, httplib::Response& response) {
                              response.set_content(JPEG + request.matches[1].str(), "image/jpeg");
                          });
        server.server.Get("/missing.jpg", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
        });
        server.server.Get("/portal.jpg", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<html>Please sign in</html>", "text/html");
        });
        server.server.Get("/cut.jpg", [](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                100000, "image/jpeg", [](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset > 0) return false;  // hang up half-way
                    std::string half = JPEG + std::string(50000 - JPEG.size(), 'x');
                    return sink.write(half.data(), half.size());
                });
        });
        server.server.Get("/huge.jpg", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(JPEG + std::string(2 * 1024 * 1024, 'h'), "image/jpeg");
        });
        server.server.Get("/slow-page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<a href='/slow.jpg'>s</a>", "text/html");
        });
        server.server.Get("/slow.jpg",
                          [this](const httplib::Request&, httplib::Response& response) {
                              slow.pass();
                              response.set_content(JPEG + "slow", "image/jpeg");
                          });
        server.server.set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response&) {
                ++requests;
                if (request.path == "/page") {  // each online cycle begins with it
                    std::lock_guard guard(mutex);
                    page_times.push_back(std::chrono::steady_clock::now());
                }
                return httplib::Server::HandlerResponse::Unhandled;
            });
        server.start();
    }
    void TearDown() override { slow.open(); }

    // An engine whose wallpaper setter records what the working image file held when set.
    std::unique_ptr<WallpaperManager> make_manager() {
        auto manager = std::make_unique<WallpaperManager>();
        manager->set_sources_and_search_tags({server.url("/page")}, {});
        manager->set_wallpaper_setter([this](const std::string& path) {
            if (++setting > 1) overlapped = true;
            std::string content = read_file(path);
            {
                std::lock_guard guard(mutex);
                applied.push_back(content);
            }
            --setting;
            return setter_result;
        });
        reconfigure(*manager,
                    [](auto& config) { config.image_limits.max_body_bytes = 1024 * 1024; });
        return manager;
    }

    // Changes the engine's configuration, as it is done before its loop starts.
    template <class Change>
    static void reconfigure(WallpaperManager& manager, Change change) {
        WallpaperManager::Config config = manager.config();
        change(config);
        manager.configure(std::move(config));
    }

    std::vector<std::string> applied_contents() {
        std::lock_guard guard(mutex);
        return applied;
    }

    TempHome home;
    std::mutex mutex;
    std::vector<std::string> applied;
    std::vector<std::chrono::steady_clock::time_point> page_times;
    Status setter_result;
    std::atomic<int> requests{0};
    std::atomic<int> setting{0};
    std::atomic<bool> overlapped{false};
    Gate slow;          // holds the answers for /slow.jpg
    TestServer server;  // last: stopped first
};
