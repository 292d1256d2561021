#pragma once

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "sources/gallery_config.h"
#include "sources/gallery_rules.h"
#include "sources/http_client.h"

// Turns a list of source pages and the user's filters into the address of one image.
//
// Pages of the gallery site (any host that contains the gallery host) are crawled two levels
// deep: a search or category listing, then one wallpaper's detail page, whose image links pass
// the resolution classes. Any other page is read for links to image files. Nothing is cached;
// every call fetches anew. Safe to call from several threads at once.
class WallpaperScraper {
public:
    explicit WallpaperScraper(std::string gallery_host = GALLERY_HOST,
                              HttpLimits page_limits = HttpLimits{});

    // Tries the sources one at a time in a random order and gives the first address found, or
    // nullopt. A source that fails writes "Error scraping {url}: {error}" and the next is tried.
    // A stop requested through `stop` ends the page fetch under way and the search, silently.
    // For a portrait monitor (`shape`), the gallery's resolution classes apply to a picture's
    // height and a portrait picture is preferred; generic pages know no sizes.
    std::optional<std::string> get_random_wallpaper(
        const std::vector<std::string>& sources,
        const std::vector<std::string>& allowed_resolutions = {},
        const std::vector<std::string>& allowed_categories = {},
        const std::vector<std::string>& search_tags = {}, std::stop_token stop = {},
        Shape shape = Shape::landscape) const;

    static bool _check_resolution(int width, const std::vector<std::string>& allowed_resolutions);

    // The request headers of every page fetch.
    const HttpHeaders headers;

private:
    // These throw ScrapeError (or any std::exception) when the source fails.
    std::optional<std::string> _scrape_url(const std::string& url,
                                           const std::vector<std::string>& allowed_resolutions,
                                           const std::vector<std::string>& allowed_categories,
                                           const std::vector<std::string>& search_tags,
                                           const std::stop_token& stop, Shape shape) const;
    std::optional<std::string> _scrape_gallery(const std::string& url,
                                               const std::vector<std::string>& allowed_resolutions,
                                               const std::vector<std::string>& allowed_categories,
                                               const std::vector<std::string>& search_tags,
                                               const std::stop_token& stop, Shape shape) const;
    std::optional<std::string> _scrape_generic(const std::string& url,
                                               const std::stop_token& stop) const;

    std::string _fetch_page(const std::string& url, bool error_status_fails,
                            const std::stop_token& stop) const;
    std::vector<std::string> _detail_links(const std::string& page,
                                           const std::string& source) const;

    std::string gallery_host_;
    HttpLimits page_limits_;
};

// Why one source gave nothing.
class ScrapeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
