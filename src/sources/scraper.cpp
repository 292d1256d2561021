#include "sources/scraper.h"

#include <algorithm>
#include <random>

#include "platform/console.h"
#include "sources/gallery_rules.h"
#include "sources/html_anchors.h"
#include "sources/url.h"

namespace {

constexpr const char* BROWSER_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/91.0.4472.124 Safari/537.36";

// One generator per thread: the loop and manual changes crawl at the same time.
std::mt19937_64& random_engine() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

template <class T>
const T& pick_one(const std::vector<T>& items) {
    std::uniform_int_distribution<std::size_t> index(0, items.size() - 1);
    return items[index(random_engine())];
}

}  // namespace

WallpaperScraper::WallpaperScraper(std::string gallery_host, HttpLimits page_limits)
    : headers{{"User-Agent", BROWSER_USER_AGENT}},
      gallery_host_(std::move(gallery_host)),
      page_limits_(page_limits) {}

std::optional<std::string> WallpaperScraper::get_random_wallpaper(
    const std::vector<std::string>& sources, const std::vector<std::string>& allowed_resolutions,
    const std::vector<std::string>& allowed_categories, const std::vector<std::string>& search_tags,
    std::stop_token stop, Shape shape) const {
    if (sources.empty()) return std::nullopt;
    std::vector<std::string> shuffled = sources;
    std::shuffle(shuffled.begin(), shuffled.end(), random_engine());
    for (const std::string& url : shuffled) {
        if (stop.stop_requested()) break;
        try {
            std::optional<std::string> found =
                _scrape_url(url, allowed_resolutions, allowed_categories, search_tags, stop, shape);
            if (found && !found->empty()) return found;
        } catch (const std::exception& error) {
            if (stop.stop_requested()) break;
            console_line("Error scraping " + url + ": " + error.what());
        }
    }
    return std::nullopt;
}

bool WallpaperScraper::_check_resolution(int width,
                                         const std::vector<std::string>& allowed_resolutions) {
    return width_in_classes(width, allowed_resolutions);
}

std::optional<std::string> WallpaperScraper::_scrape_url(
    const std::string& url, const std::vector<std::string>& allowed_resolutions,
    const std::vector<std::string>& allowed_categories, const std::vector<std::string>& search_tags,
    const std::stop_token& stop, Shape shape) const {
    if (network_location(url).find(gallery_host_) != std::string::npos)
        return _scrape_gallery(url, allowed_resolutions, allowed_categories, search_tags, stop,
                               shape);
    return _scrape_generic(url, stop);
}

std::string WallpaperScraper::_fetch_page(const std::string& url, bool error_status_fails,
                                          const std::stop_token& stop) const {
    HttpResult result = http_get(url, headers, page_limits_, stop);
    if (!result.response) throw ScrapeError(result.error);
    if (error_status_fails && result.response->status >= 400)
        throw ScrapeError("HTTP status " + std::to_string(result.response->status) + " from " +
                          url);
    return std::move(result.response->body);
}

std::optional<std::string> WallpaperScraper::_scrape_generic(const std::string& url,
                                                             const std::stop_token& stop) const {
    std::string page = _fetch_page(url, true, stop);
    std::vector<std::string> images;
    read_anchors(page, [&](Anchor&& anchor) {
        if (is_generic_image_link(anchor.href)) images.push_back(resolve_url(url, anchor.href));
    });
    if (images.empty()) return std::nullopt;
    return pick_one(images);
}

std::vector<std::string> WallpaperScraper::_detail_links(const std::string& page,
                                                         const std::string& source) const {
    std::vector<std::string> links;
    read_anchors(page, [&](Anchor&& anchor) {
        if (!is_detail_link(anchor.href)) return;
        // Relative links resolve against the source, not the listing page that holds them.
        std::string link = resolve_url(source, anchor.href);
        if (!is_site_page(link)) links.push_back(std::move(link));
    });
    return links;
}

std::optional<std::string> WallpaperScraper::_scrape_gallery(
    const std::string& url, const std::vector<std::string>& allowed_resolutions,
    const std::vector<std::string>& allowed_categories, const std::vector<std::string>& search_tags,
    const std::stop_token& stop, Shape shape) const {
    std::string target = url;
    if (!search_tags.empty()) {
        std::string tag = keyword_slug(pick_one(search_tags));
        target = resolve_url(url, "/search/" + tag);
        console_line("Targeting search tag: " + tag);
    } else if (!allowed_categories.empty()) {
        std::string category = category_slug(pick_one(allowed_categories));
        target = resolve_url(url, "/" + category + "/");
        console_line("Targeting category: " + category);
    }

    std::vector<std::string> links = _detail_links(_fetch_page(target, true, stop), url);
    if (links.empty() && target != url) {
        console_line("No links in sub-page, trying main page...");
        links = _detail_links(_fetch_page(url, false, stop), url);
    }
    if (links.empty()) return std::nullopt;

    const std::string& detail = pick_one(links);
    console_line("Selected detail page: " + detail);
    std::string detail_page = _fetch_page(detail, true, stop);

    std::vector<Candidate> candidates;
    read_anchors(detail_page, [&](Anchor&& anchor) {
        if (!is_gallery_image_link(anchor.href)) return;
        std::pair<int, int> size = image_size_in_text(anchor.text);
        // The classes name a picture's long side: its height on a portrait monitor.
        int long_side = shape == Shape::portrait ? size.second : size.first;
        if (_check_resolution(long_side, allowed_resolutions))
            candidates.push_back({resolve_url(url, anchor.href), size});
    });
    if (candidates.empty()) {
        console_line("No images found matching resolution filter.");
        return std::nullopt;
    }
    return choose_candidate(candidates, shape);
}
