#include "workers/fetch/fetch_tasks.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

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

}  // namespace

nlohmann::json find_task(const nlohmann::json& request) {
    PeerRule typed = peer_rule_from_json(request.at("peers"));
    WallpaperScraper scraper(request.at("gallery_host").get<std::string>(),
                             limits_from_json(request.at("page_limits")), typed.scope_of);
    std::optional<FoundWallpaper> found = scraper.find_wallpaper(
        request.at("sources").get<Texts>(), request.at("resolutions").get<Texts>(),
        request.at("categories").get<Texts>(), request.at("search_tags").get<Texts>(), {},
        shape_from(request.at("shape").get<std::string>()));
    if (!found) return {{"url", nullptr}, {"found_on_public_page", false}};
    return {{"url", found->url}, {"found_on_public_page", found->download.found_on_public_page}};
}

nlohmann::json download_task(const nlohmann::json& request) {
    const std::string url = request.at("url").get<std::string>();
    const std::int64_t output = request.at("output").get<std::int64_t>();
    HttpResult result = http_get(url, {{"User-Agent", request.at("user_agent").get<std::string>()}},
                                 limits_from_json(request.at("limits")), {},
                                 peer_rule_from_json(request.at("peers")));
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

nlohmann::json find_and_download_task(const nlohmann::json& request) {
    nlohmann::json found = find_task(request);
    const nlohmann::json& url = found.at("url");
    if (url.is_null()) return found;
    nlohmann::json download = request.at("download");
    download["url"] = url;
    download["peers"] =
        peer_rule_to_json(found.at("found_on_public_page").get<bool>(),
                          request.at("peers").at("addresses_deemed_public").get<Texts>());
    say_console("Downloading " + url.get<std::string>() + "...");
    found["download"] = download_task(download);
    return found;
}

nlohmann::json get_task(const nlohmann::json& request) {
    HttpResult result =
        http_get(request.at("url").get<std::string>(), {}, limits_from_json(request.at("limits")));
    if (!result.response) return {{"failure", result.error}};
    return {{"status", result.response->status}, {"body", result.response->body}};
}
