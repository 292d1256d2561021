/*
 * Finds one random picture address among a list of source pages. find_wallpaper tries the sources
 * in random order; _scrape_url sends each one down the gallery path (listing, detail page,
 * picture) or the generic path (pictures linked from the page itself). Both read pages through
 * _fetch_page, whose Page carries the anchors, the base for relative links and the PeerRule for
 * addresses found there. That rule has to travel with a link to whatever fetches it next. Failed
 * fetches are thrown as ScrapeError and end only the source at hand.
 */
#include "sources/scraper.h"

#include <algorithm>
#include <random>

#include "base/random.h"
#include "platform/console.h"
#include "sources/gallery_rules.h"
#include "sources/html_anchors.h"
#include "sources/url.h"

namespace {

constexpr const char* BROWSER_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/91.0.4472.124 Safari/537.36";

// `items` must not be empty, or size() - 1 wraps round to the largest size_t. Both bounds are
// inclusive: three items give an index from 0 to 2. The result refers into `items`.
template <class T>
const T& pick_one(const std::vector<T>& items) {
    std::uniform_int_distribution<std::size_t> index(0, items.size() - 1);
    return items[index(thread_random())];
}

// A fetch that the address rule refused: the source gives nothing, and the console says which
// link led where.
class SkippedLink : public ScrapeError {
public:
    SkippedLink(std::string link, const std::string& why)
        : ScrapeError(why), link(std::move(link)) {}
    std::string link;
};

}  // namespace

WallpaperScraper::WallpaperScraper(std::string gallery_host, HttpLimits page_limits,
                                   std::function<AddressScope(std::string_view ip)> scope_of)
    : headers{{"User-Agent", BROWSER_USER_AGENT}},
      gallery_host_(std::move(gallery_host)),
      page_limits_(page_limits),
      scope_of_(std::move(scope_of)) {}

// Gives the address without the PeerRule that find_wallpaper returns beside it; code that fetches
// the picture under that rule needs find_wallpaper.
std::optional<std::string> WallpaperScraper::get_random_wallpaper(
    const std::vector<std::string>& sources, const std::vector<std::string>& allowed_resolutions,
    const std::vector<std::string>& allowed_categories, const std::vector<std::string>& search_tags,
    const std::stop_token& stop, Shape shape) const {
    std::optional<FoundWallpaper> found =
        find_wallpaper(sources, allowed_resolutions, allowed_categories, search_tags, stop, shape);
    if (!found) return std::nullopt;
    return std::move(found->url);
}

std::optional<FoundWallpaper> WallpaperScraper::find_wallpaper(
    const std::vector<std::string>& sources, const std::vector<std::string>& allowed_resolutions,
    const std::vector<std::string>& allowed_categories, const std::vector<std::string>& search_tags,
    const std::stop_token& stop, Shape shape) const {
    if (sources.empty()) return std::nullopt;
    // A shuffled copy tries each entry at most once, where repeated random picks could return to a
    // source that has already failed.
    std::vector<std::string> shuffled = sources;
    std::shuffle(shuffled.begin(), shuffled.end(), thread_random());
    for (const std::string& url : shuffled) {
        if (stop.stop_requested()) break;
        try {
            std::optional<FoundWallpaper> found =
                _scrape_url(url, allowed_resolutions, allowed_categories, search_tags, stop, shape);
            if (found && !found->url.empty()) return found;
        } catch (const SkippedLink& skipped) {
            // This handler stands before the general one, which would otherwise report a refused
            // link as an error of the source.
            console_line("Skipped " + skipped.link + ": " + skipped.what());
        } catch (const std::exception& error) {
            // A stop during a fetch arrives here as a ScrapeError with the text "stopped": it ends
            // the search and is not printed.
            if (stop.stop_requested()) break;
            console_line("Error scraping " + url + ": " + error.what());
        }
    }
    return std::nullopt;
}

// `width` is the long side chosen by _scrape_gallery, so for a portrait shape it receives a
// height.
bool WallpaperScraper::_check_resolution(int width,
                                         const std::vector<std::string>& allowed_resolutions) {
    return width_in_classes(width, allowed_resolutions);
}

std::optional<FoundWallpaper> WallpaperScraper::_scrape_url(
    const std::string& url, const std::vector<std::string>& allowed_resolutions,
    const std::vector<std::string>& allowed_categories, const std::vector<std::string>& search_tags,
    const std::stop_token& stop, Shape shape) const {
    if (network_location(url).find(gallery_host_) != std::string::npos)
        return _scrape_gallery(url, allowed_resolutions, allowed_categories, search_tags, stop,
                               shape);
    return _scrape_generic(url, stop);
}

// For addresses the user typed: the first hop may enter the local network, while redirects are
// still judged hop by hop.
PeerRule WallpaperScraper::_typed_rule() const {
    return PeerRule{false, scope_of_};
}

WallpaperScraper::Page WallpaperScraper::_fetch_page(const std::string& url,
                                                     bool error_status_fails, const PeerRule& peers,
                                                     const std::stop_token& stop) const {
    HttpResult result = http_get(url, headers, page_limits_, stop, peers);
    // A refusal has no response either, so it is tested first; otherwise the link would be lost
    // from the console message.
    if (result.refused) throw SkippedLink(url, result.error);
    if (!result.response) throw ScrapeError(result.error);
    const HttpResponse& response = *result.response;
    if (error_status_fails && response.status >= 400)
        throw ScrapeError("HTTP status " + std::to_string(response.status) + " from " + url);
    PageLinks links = read_page_links(response.body);
    // Both values come from the server that finally answered: after a redirect, relative links
    // resolve against the new address, and a public server there makes the page's links subject to
    // the stricter rule.
    return Page{std::move(links.anchors), document_base(response.effective_url, links.base_href),
                PeerRule{response.from_public_server, scope_of_}};
}

std::optional<FoundWallpaper> WallpaperScraper::_scrape_generic(const std::string& url,
                                                                const std::stop_token& stop) const {
    Page page = _fetch_page(url, true, _typed_rule(), stop);
    std::vector<std::string> images;
    for (const Anchor& anchor : page.anchors)
        if (is_generic_image_link(anchor.href))
            images.push_back(resolve_url(page.base, anchor.href));
    if (images.empty()) return std::nullopt;
    // Runs after the first emptiness test, so that a page without pictures is not reported as one
    // whose pictures are all on the list.
    _pass_over(images);
    if (images.empty()) {
        console_line("Every picture on " + url +
                     " is on the list of pictures never to show again.");
        return std::nullopt;
    }
    return FoundWallpaper{pick_one(images), page.links};
}

// `images` must already hold resolved addresses, since they are compared whole with passed_over.
// With five images, two of them listed, three stay and the count grows by two.
void WallpaperScraper::_pass_over(std::vector<std::string>& images) const {
    if (passed_over.empty()) return;
    passed_over_count_ += std::erase_if(
        images, [this](const std::string& image) { return passed_over.count(image) != 0; });
}

std::vector<std::string> WallpaperScraper::_detail_links(const Page& page) const {
    std::vector<std::string> links;
    for (const Anchor& anchor : page.anchors) {
        if (!is_detail_link(anchor.href)) continue;
        std::string link = resolve_url(page.base, anchor.href);
        // The site-page test needs the resolved address, while is_detail_link looks at the href as
        // written. Duplicates stay, so a page linked twice is twice as likely to be picked.
        if (!is_site_page(link)) links.push_back(std::move(link));
    }
    return links;
}

std::optional<FoundWallpaper> WallpaperScraper::_scrape_gallery(
    const std::string& url, const std::vector<std::string>& allowed_resolutions,
    const std::vector<std::string>& allowed_categories, const std::vector<std::string>& search_tags,
    const std::stop_token& stop, Shape shape) const {
    std::string target = url;
    // Search tags win over categories, and one entry is picked at random for each run. The leading
    // slash below replaces the source's whole path.
    if (!search_tags.empty()) {
        std::string tag = keyword_slug(pick_one(search_tags));
        target = resolve_url(url, "/search/" + tag);
        console_line("Targeting search tag: " + tag);
    } else if (!allowed_categories.empty()) {
        std::string category = category_slug(pick_one(allowed_categories));
        target = resolve_url(url, "/" + category + "/");
        console_line("Targeting category: " + category);
    }

    // The listing is on the typed source's own host: what the user typed decides its reach.
    Page listing = _fetch_page(target, true, _typed_rule(), stop);
    std::vector<std::string> links = _detail_links(listing);
    // Only a sub-page that loaded without detail links falls back; an error status has already
    // thrown. When target equals url, the same page would just be fetched again.
    if (links.empty() && target != url) {
        console_line("No links in sub-page, trying main page...");
        listing = _fetch_page(url, false, _typed_rule(), stop);
        links = _detail_links(listing);
    }
    // A detail page whose every picture is never to be shown again gives way to another, a
    // few times.
    constexpr int DETAIL_PAGES_TRIED = 3;
    for (int tried = 0; tried < DETAIL_PAGES_TRIED && !links.empty(); ++tried) {
        // A copy, because pick_one refers into `links` and the erase below changes that vector.
        // The erase removes every duplicate, so no detail page is tried twice.
        const std::string detail = pick_one(links);
        std::erase(links, detail);
        console_line("Selected detail page: " + detail);
        // Fetched under the listing's rule, not the typed one. A failure here leaves the loop and
        // the source, without trying another detail page.
        Page detail_page = _fetch_page(detail, true, listing.links, stop);

        std::vector<Candidate> candidates;
        for (const Anchor& anchor : detail_page.anchors) {
            if (!is_gallery_image_link(anchor.href)) continue;
            std::pair<int, int> size = image_size_in_text(anchor.text);
            // The classes name a picture's long side: its height on a portrait monitor.
            int long_side = shape == Shape::portrait ? size.second : size.first;
            // A 1080 by 1920 picture is judged by 1920 for a portrait shape and by 1080 otherwise.
            if (_check_resolution(long_side, allowed_resolutions))
                candidates.push_back({resolve_url(detail_page.base, anchor.href), size});
        }
        // Nothing of a fitting size ends this source, whereas a page emptied by passed_over below
        // moves on to the next try.
        if (candidates.empty()) {
            console_line("No images found matching resolution filter.");
            return std::nullopt;
        }
        if (!passed_over.empty())
            passed_over_count_ += std::erase_if(candidates, [this](const Candidate& candidate) {
                return passed_over.count(candidate.url) != 0;
            });
        if (candidates.empty()) {
            console_line("Every picture on " + detail +
                         " is on the list of pictures never to show again.");
            continue;
        }
        std::optional<std::string> chosen = choose_candidate(candidates, shape);
        if (!chosen) return std::nullopt;
        return FoundWallpaper{std::move(*chosen), detail_page.links};
    }
    // Reached when the links run out or three detail pages were used up: with five links, two stay
    // unread.
    return std::nullopt;
}
