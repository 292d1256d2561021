#include "workers/fetch/fetch_tasks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/progress_throttle.h"
#include "platform/os_handle.h"
#include "sources/image_signature.h"
#include "sources/scraper.h"
#include "sources/web_request.h"
#include "workers/worker_io.h"

namespace {

Shape shape_from(const std::string& name) {
    if (name == "landscape") return Shape::landscape;
    if (name == "portrait") return Shape::portrait;
    throw std::invalid_argument("unknown shape \"" + name + "\"");
}

using Texts = std::vector<std::string>;

// Says how far a download is, a few times a second at most; a new announced size (the body
// after a redirect) starts afresh.
HttpProgress progress_reporter() {
    return [throttle = ProgressThrottle(), total_seen = std::uint64_t{0}](
               std::uint64_t received, std::uint64_t total) mutable {
        if (total != total_seen) {
            throttle.reset();
            total_seen = total;
        }
        const double fraction =
            std::min(1.0, static_cast<double>(received) / static_cast<double>(total));
        if (throttle.take(fraction)) say_progress(fraction);
    };
}

}  // namespace

nlohmann::json find_task(const nlohmann::json& request) {
    PeerRule typed = peer_rule_from_json(request.at("peers"));
    WallpaperScraper scraper(request.at("gallery_host").get<std::string>(),
                             limits_from_json(request.at("page_limits")), typed.scope_of);
    if (auto passed_over = request.find("passed_over"); passed_over != request.end())
        for (const std::string& address : passed_over->get<Texts>())
            scraper.passed_over.insert(address);
    std::optional<FoundWallpaper> found = scraper.find_wallpaper(
        request.at("sources").get<Texts>(), request.at("resolutions").get<Texts>(),
        request.at("categories").get<Texts>(), request.at("search_tags").get<Texts>(), {},
        shape_from(request.at("shape").get<std::string>()));
    if (!found)
        return {{"url", nullptr},
                {"found_on_public_page", false},
                {"passed_over", scraper.passed_over_count()}};
    return {{"url", found->url},
            {"found_on_public_page", found->download.found_on_public_page},
            {"passed_over", scraper.passed_over_count()}};
}

nlohmann::json download_task(const nlohmann::json& request) {
    const std::string url = request.at("url").get<std::string>();
    const std::int64_t output = request.at("output").get<std::int64_t>();
    HttpResult result = http_get(url, {{"User-Agent", request.at("user_agent").get<std::string>()}},
                                 limits_from_json(request.at("limits")), {},
                                 peer_rule_from_json(request.at("peers")), progress_reporter());
    auto failure = [](std::string text, bool refused = false) {
        return nlohmann::json{{"failure", std::move(text)}, {"refused", refused}};
    };
    if (result.refused) return failure(result.error, true);
    if (!result.response) return failure(result.error);
    const HttpResponse& response = *result.response;
    if (response.status >= 400)
        return failure("HTTP status " + std::to_string(response.status) + " from " + url);
    // Portals and broken servers answer with pages; only an image may become the wallpaper.
    std::optional<std::string_view> format = image_format(response.body);
    if (!format) {
        std::string type = response.content_type.empty() ? "no Content-Type"
                                                         : "Content-Type " + response.content_type;
        return failure("the response is not an image (" + type + ", " +
                       std::to_string(response.body.size()) + " bytes)");
    }
    if (Status written = write_all(worker_handle(output), response.body); !written.ok())
        return failure(written.error);
    return {{"bytes", response.body.size()}, {"format", std::string(*format)}};
}

nlohmann::json get_task(const nlohmann::json& request) {
    HttpResult result =
        http_get(request.at("url").get<std::string>(), {}, limits_from_json(request.at("limits")));
    if (!result.response) return {{"failure", result.error}};
    return {{"status", result.response->status}, {"body", result.response->body}};
}
