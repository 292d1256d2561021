#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "sources/gallery_config.h"
#include "sources/gallery_rules.h"
#include "sources/html_anchors.h"
#include "sources/http_client.h"

// An image address the sources offer, and the rule its download follows: when the page that
// links it came from a public server, the download may not reach into the local network.
struct FoundWallpaper {
    std::string url;
    PeerRule download;
};

// Turns a list of source pages and the user's filters into the address of one image.
//
// Pages of the gallery site (any host that contains the gallery host) are crawled two levels
// deep: a search or category listing, then one wallpaper's detail page, whose image links pass
// the resolution classes. Any other page is read for links to image files. Relative links
// resolve against the address a page was finally fetched from (after redirects) and its
// <base href>, as in a browser. Nothing is cached; every call fetches anew. Safe to call from
// several threads at once.
//
// A source the user typed may be in the local network (a NAS at home), and so may what its
// pages link to; a link or redirect found on a page from a public server may not lead into the
// local network (see PeerRule). `scope_of` tells where an IP address leads.
class WallpaperScraper {
public:
    explicit WallpaperScraper(
        std::string gallery_host = GALLERY_HOST, HttpLimits page_limits = HttpLimits{},
        std::function<AddressScope(std::string_view ip)> scope_of = address_scope);

    // Tries the sources one at a time in a random order and gives the first address found, or
    // nullopt. A source that fails writes "Error scraping {url}: {error}" and the next is tried.
    // A link that the address rule refuses writes "Skipped {link}: {why}", and the next source
    // is tried. A stop requested through `stop` ends the page fetch under way and the search,
    // silently.
    // For a portrait monitor (`shape`), the gallery's resolution classes apply to a picture's
    // height and a portrait picture is preferred; generic pages know no sizes.
    std::optional<std::string> get_random_wallpaper(
        const std::vector<std::string>& sources,
        const std::vector<std::string>& allowed_resolutions = {},
        const std::vector<std::string>& allowed_categories = {},
        const std::vector<std::string>& search_tags = {}, const std::stop_token& stop = {},
        Shape shape = Shape::landscape) const;
    // The same, with the rule the image's download follows.
    std::optional<FoundWallpaper> find_wallpaper(
        const std::vector<std::string>& sources,
        const std::vector<std::string>& allowed_resolutions = {},
        const std::vector<std::string>& allowed_categories = {},
        const std::vector<std::string>& search_tags = {}, const std::stop_token& stop = {},
        Shape shape = Shape::landscape) const;

    static bool _check_resolution(int width, const std::vector<std::string>& allowed_resolutions);

    // The request headers of every page fetch.
    HttpHeaders headers;
    // Image addresses never to offer (the pictures the user never wants to see again), compared
    // byte for byte: passed over as if the page did not link them. When every image a page
    // offers is among them, that page gives nothing (a gallery tries a few more detail pages).
    std::unordered_set<std::string> passed_over;
    // How many offered images were passed over for it, since the scraper was made.
    std::size_t passed_over_count() const { return passed_over_count_; }

private:
    // A fetched page: its links, what they resolve against, and the rule for fetching them.
    struct Page {
        std::vector<Anchor> anchors;
        std::string base;
        PeerRule links;
    };

    // These throw ScrapeError (or any std::exception) when the source fails.
    std::optional<FoundWallpaper> _scrape_url(const std::string& url,
                                              const std::vector<std::string>& allowed_resolutions,
                                              const std::vector<std::string>& allowed_categories,
                                              const std::vector<std::string>& search_tags,
                                              const std::stop_token& stop, Shape shape) const;
    std::optional<FoundWallpaper> _scrape_gallery(
        const std::string& url, const std::vector<std::string>& allowed_resolutions,
        const std::vector<std::string>& allowed_categories,
        const std::vector<std::string>& search_tags, const std::stop_token& stop,
        Shape shape) const;
    std::optional<FoundWallpaper> _scrape_generic(const std::string& url,
                                                  const std::stop_token& stop) const;

    // `peers`: the rule for reaching `url`; PeerRule{} (with this scraper's scope_of) for a
    // source the user typed.
    Page _fetch_page(const std::string& url, bool error_status_fails, const PeerRule& peers,
                     const std::stop_token& stop) const;
    PeerRule _typed_rule() const;
    std::vector<std::string> _detail_links(const Page& page) const;

    // Removes the addresses in `passed_over` from `images`, counting them.
    void _pass_over(std::vector<std::string>& images) const;

    std::string gallery_host_;
    HttpLimits page_limits_;
    std::function<AddressScope(std::string_view ip)> scope_of_;
    mutable std::atomic<std::size_t> passed_over_count_{0};
};

// Why one source gave nothing.
class ScrapeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
