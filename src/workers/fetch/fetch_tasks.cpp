/*
 * Carries out the tasks of the fetch worker, each taking the request object and handing back a
 * result object. Fields that are missing or of the wrong type throw out of at() and get(), which
 * main reports as a malformed request; network, content and file errors come back as a "failure"
 * text inside the result. find_and_download_task chains find_task and download_task by building
 * the second request from the first one's result. links_task says its links as console lines while
 * it runs and returns only counts.
 */
#include "workers/fetch/fetch_tasks.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/os_handle.h"
#include "sources/html_anchors.h"
#include "sources/image_signature.h"
#include "sources/scraper.h"
#include "sources/url.h"
#include "sources/web_request.h"
#include "workers/worker_io.h"

namespace {

// Matches the exact lower-case names; other text throws, so it ends as a malformed request and not
// as a "failure" result.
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
    // The null url is what find_and_download_task tests to stop before any download.
    if (!found) return {{"url", nullptr}, {"found_on_public_page", false}};
    return {{"url", found->url}, {"found_on_public_page", found->download.found_on_public_page}};
}

nlohmann::json download_task(const nlohmann::json& request) {
    const std::string url = request.at("url").get<std::string>();
    // Read before the transfer, so a request without a numeric output throws before anything is
    // fetched.
    const std::int64_t output = request.at("output").get<std::int64_t>();
    HttpResult result = http_get(url, {{"User-Agent", request.at("user_agent").get<std::string>()}},
                                 limits_from_json(request.at("limits")), {},
                                 peer_rule_from_json(request.at("peers")));
    auto failure = [](std::string text, bool refused = false) {
        return nlohmann::json{{"failure", std::move(text)}, {"refused", refused}};
    };
    // Tested ahead of the missing response, because only this branch sets "refused" to true in the
    // answer.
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
    // The output is first written here, after the status and format checks, so an error page never
    // reaches it.
    if (Status written = write_all(worker_handle(output), response.body); !written.ok())
        return failure(written.error);
    return {{"bytes", response.body.size()}, {"format", std::string(*format)}};
}

nlohmann::json find_and_download_task(const nlohmann::json& request) {
    nlohmann::json found = find_task(request);
    const nlohmann::json& url = found.at("url");
    // Without a picture the result goes back as it is, with no "download" member.
    if (url.is_null()) return found;
    // A copy, since the request is const: it brings limits, user_agent and output, and the next
    // lines add the url and peers that download_task also requires.
    nlohmann::json download = request.at("download");
    download["url"] = url;
    download["peers"] =
        peer_rule_to_json(found.at("found_on_public_page").get<bool>(),
                          request.at("peers").at("addresses_deemed_public").get<Texts>());
    say_console("Downloading " + url.get<std::string>() + "...");
    // A failed download stays nested here, so the caller still gets the url that was chosen beside
    // the failure text.
    found["download"] = download_task(download);
    return found;
}

nlohmann::json links_task(const nlohmann::json& request) {
    std::string html, base;
    // With a "url" the page is fetched and "base" and "input" are ignored; without one both are
    // required.
    if (auto url = request.find("url"); url != request.end()) {
        const std::string page = url->get<std::string>();
        // Default-constructed, and used only for the request headers it holds.
        WallpaperScraper scraper;
        HttpResult result = http_get(page, scraper.headers, HttpLimits{});
        if (!result.response) return {{"failure", "Cannot read " + page + ": " + result.error}};
        if (result.response->status >= 400)
            return {{"failure", "Cannot read " + page + ": HTTP status " +
                                    std::to_string(result.response->status)}};
        html = std::move(result.response->body);
        // The address after redirects, so that relative links resolve against the page that really
        // answered.
        base = std::move(result.response->effective_url);
    } else {
        base = request.at("base").get<std::string>();
        Status read;
        // A file gets the same size limit as a fetched page: the default max_body_bytes.
        std::optional<std::string> bytes =
            read_all(worker_handle(request.at("input").get<std::int64_t>()),
                     HttpLimits{}.max_body_bytes, read);
        if (!bytes) return {{"failure", "Cannot read " + base + ": " + read.error}};
        html = std::move(*bytes);
    }
    // Links resolve against where the page came from after redirects and its <base href>.
    PageLinks page_links = read_page_links(html);
    // Must come before the loop, which resolves each href against the final base.
    base = document_base(base, page_links.base_href);
    // Lines a run may say, less a margin for the answer, and how long one may be before the
    // escapes of its console line double it.
    constexpr std::size_t most_lines = 4000;
    constexpr std::size_t longest_line = 30000;
    std::size_t said = 0, left_off = 0;
    for (const Anchor& anchor : page_links.anchors) {
        nlohmann::json link = {
            {"href", anchor.href}, {"url", resolve_url(base, anchor.href)}, {"text", anchor.text}};
        // Pages are not always valid UTF-8; what cannot be decoded shows as U+FFFD.
        std::string line = link.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // The loop runs on after the limit to count the rest: 4100 short links give 4000 said and
        // 100 left off. An overlong line is only skipped, and shorter ones after it are still
        // said. The two counts add up to the number of anchors.
        if (said == most_lines || line.size() > longest_line) {
            ++left_off;
            continue;
        }
        say_console(line);
        ++said;
    }
    return {{"links", said}, {"left_off", left_off}};
}

// Passes on whatever status came: a 404 is returned with its body, not as a "failure", so the
// caller must check the status.
nlohmann::json get_task(const nlohmann::json& request) {
    HttpResult result =
        http_get(request.at("url").get<std::string>(), {}, limits_from_json(request.at("limits")));
    if (!result.response) return {{"failure", result.error}};
    return {{"status", result.response->status}, {"body", result.response->body}};
}
