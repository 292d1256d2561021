/*
 * Checks how links on web pages become one chosen picture address. The first tests call the rules
 * directly: slugs, resolution bands, sizes in link text, the choice among candidates and the link
 * filters. The fixtures then run whole crawls on small loopback sites, where a gallery goes from
 * listing to detail page to image link, while a generic page gives its image links directly.
 * Results are judged by the returned address, the captured console lines and the requests the
 * server saw. Pages are built so that a random choice has one possible outcome, or else the test
 * repeats.
 */
#include "sources/scraper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "sources/gallery_rules.h"
#include "support/console_capture.h"
#include "support/test_server.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// The two slugs differ in what a space becomes: a plus for a keyword, a hyphen for a category. A
// category also turns a slash into a hyphen and cgi into graphics-cgi, while a keyword escapes the
// slash as %2F.
TEST(GalleryRules, Slugs) {
    struct Case {
        const char* input;
        const char* keyword;
        const char* category;
    } cases[] = {
        {"Nature", "nature", "nature"},
        {"Red Car", "red+car", "red-car"},
        {"two  spaces", "two++spaces", "two--spaces"},
        {"tab\there", "tab%09here", "tab%09here"},
        {"CGI", "cgi", "graphics-cgi"},
        {"Black/Dark", "black%2Fdark", "black-dark"},
        // Nothing can leave the path segment: no new segment, query, fragment or escape.
        {"a/b c?", "a%2Fb+c%3F", "a%2Fb-c%3F"},
        {"x#y%2F", "x%23y%252f", "x%23y%252f"},
        {"C++ & Go", "c%2B%2B+%26+go", "c%2B%2B-%26-go"},
        {"..", "%2E%2E", "%2E%2E"},
        {"v1.2_a~b", "v1.2_a~b", "v1.2_a~b"},
        {"\xc3\x84RGER \xce\xa3", "%C3%A4rger+%CF%83", "%C3%A4rger-%CF%83"},
    };
    // Lower-casing comes before escaping: in x#y%2F the typed F becomes f and the percent sign
    // becomes %25, which gives %252f, while the escapes themselves use capitals. Letters beyond
    // ASCII are lowered too: the bytes C3 84 become C3 A4 and are then escaped. Dots stay as they
    // are in v1.2 but are escaped when the whole input is two dots, which a path would read as its
    // parent folder.
    for (const Case& c : cases) {
        EXPECT_EQ(keyword_slug(c.input), c.keyword) << c.input;
        EXPECT_EQ(category_slug(c.input), c.category) << c.input;
    }
}

TEST(GalleryRules, ResolutionClassesAreHalfOpenWidthBands) {
    using Classes = std::vector<std::string>;
    // A band includes its lower edge and leaves out its upper one: 1080p takes 1920 to 2559, and
    // 2560 is already 2K. 8K still takes 100000. An empty list means no filter, so even width 0
    // passes. With classes given, one match is enough, names are case-sensitive, and an unknown
    // name matches nothing.
    struct Case {
        int width;
        Classes classes;
        bool passes;
    } cases[] = {
        {0, {}, true},           {0, {"1080p"}, false},         {1919, {"1080p"}, false},
        {1920, {"1080p"}, true}, {2559, {"1080p"}, true},       {2560, {"1080p"}, false},
        {2560, {"2K"}, true},    {3840, {"4K"}, true},          {3840, {"2K"}, false},
        {5120, {"5K"}, true},    {7680, {"8K"}, true},          {100000, {"8K"}, true},
        {3840, {"4k"}, false},   {3840, {"bogus", "4K"}, true}, {1920, {"2K", "1080p"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WallpaperScraper::_check_resolution(c.width, c.classes), c.passes) << c.width;
}

TEST(GalleryRules, ImageSizeFromLinkText) {
    // A size is the first run of digits, small x and digits without spaces. Each number takes at
    // most five digits: 123456x7890 loses its leading 1, and 1920x1080123 stops after 10801. Two
    // digits are too few, so 12x345 has no size, reported as {0, 0}. The literal holding the
    // multiplication sign is split in two because its hex escape would otherwise swallow the
    // digits after it.
    struct Case {
        const char* text;
        std::pair<int, int> size;
    } cases[] = {
        {"3840x1080", {3840, 1080}},
        {"Download 1920x1080 (HD)", {1920, 1080}},
        {"3840 x 1080", {0, 0}},
        {"3840X1080", {0, 0}},
        {"3840\xc3\x97"
         "1080",
         {0, 0}},
        {"12x345", {0, 0}},
        {"123456x7890", {23456, 7890}},
        {"1920x1080123", {1920, 10801}},
        {"800x600 then 3840x2160", {800, 600}},
        {"", {0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(image_size_in_text(c.text), c.size) << c.text;
}

TEST(GalleryRules, ChoosesTheLargestLandscapeImageEarliestFirst) {
    using List = std::vector<Candidate>;
    // Shape comes before size: an 800x600 landscape beats a 4000x8000 portrait. When no candidate
    // has the wanted shape, the largest of the others wins. Equal areas go to the earlier one,
    // which also settles pages without sizes: each area is 0, so the first link is taken.
    struct Case {
        List candidates;
        std::optional<std::string> chosen;
    } cases[] = {
        {{}, std::nullopt},
        {{{"portrait-huge", {4000, 8000}}, {"landscape-small", {800, 600}}}, "landscape-small"},
        {{{"p-small", {600, 800}}, {"p-big", {2000, 4000}}}, "p-big"},
        {{{"first", {1920, 1080}}, {"second", {1080, 1920}}, {"third", {1920, 1080}}}, "first"},
        {{{"square", {1000, 1000}}, {"land", {1001, 1000}}}, "land"},
        {{{"nosize-1", {0, 0}}, {"nosize-2", {0, 0}}}, "nosize-1"},
        {{{"a", {3840, 2160}}, {"b", {7680, 4320}}, {"c", {5120, 2880}}}, "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_candidate(c.candidates), c.chosen);

    // For a portrait monitor the shapes trade places; a square is neither.
    const std::pair<List, std::string> portrait[] = {
        {{{"landscape-huge", {8000, 4000}}, {"portrait-small", {600, 800}}}, "portrait-small"},
        {{{"square", {1000, 1000}}, {"tall", {1000, 1001}}}, "tall"},
        {{{"l-small", {800, 600}}, {"l-big", {4000, 2000}}}, "l-big"},
    };
    for (const auto& [candidates, chosen] : portrait)
        EXPECT_EQ(choose_candidate(candidates, Shape::portrait), chosen);
}

// The gallery filters compare case exactly, so .HTML and .JPG are refused, and a listing's
// ?page=2.html is not taken for a detail page. The generic filter accepts its suffixes in any
// case, but the suffix must end the href: a query, fragment or slash after it refuses the link.
TEST(GalleryRules, LinkFilters) {
    EXPECT_TRUE(is_detail_link("/nature/lake-123.html"));
    EXPECT_FALSE(is_detail_link("/nature/lake-123.HTML"));
    EXPECT_FALSE(is_detail_link("/nature/?page=2.html"));
    EXPECT_FALSE(is_detail_link("/images/wallpapers/lake.html"));
    // These addresses end in .html just as detail pages do, so the suffix cannot tell them apart
    // and a separate check has to.
    EXPECT_TRUE(is_site_page("http://x/privacy-policy.html"));
    EXPECT_TRUE(is_site_page("http://x/contact-us.html"));
    EXPECT_TRUE(is_gallery_image_link("/images/wallpapers/lake-3840x2160.jpg"));
    EXPECT_FALSE(is_gallery_image_link("/images/wallpapers/lake.JPG"));
    EXPECT_FALSE(is_gallery_image_link("/images/wallpapers/lake.jpeg"));
    EXPECT_FALSE(is_gallery_image_link("/images/lake.jpg"));
    for (const char* href :
         {"a.jpg", "a.JPG", "a.jpeg", "a.Jpeg", "a.png", "a.PNG", "a.webp", "a.WEBP"})
        EXPECT_TRUE(is_generic_image_link(href)) << href;
    for (const char* href : {"a.jpg?w=10", "a.jpg#x", "a.gif", "a.jpg/", "jpg"})
        EXPECT_FALSE(is_generic_image_link(href)) << href;
}

// A small gallery site and a few generic pages on a real loopback server.
class Scraping : public testing::Test {
protected:
    void SetUp() override {
        // The privacy page looks like a detail link and has to be dropped as a site page. That
        // leaves lake-1 as the one possible choice and makes crawls from here predictable.
        serve("/", "<a href='/lake-1.html'>Lake</a><a href='/privacy-policy.html'>p</a>");
        // The server reads paths as regular expressions, so the plus is escaped to stand for
        // itself. The ?page=2.html link is there to be ignored, which leaves the car page.
        serve(R"(/search/red\+car)",
              "<a href='?page=2.html'>next</a><a href=\"/red-car-7.html\">car</a>");
        serve("/nature/", "<ul><li><a href='forest-2.html'>forest</a></li></ul>");
        serve("/sci-fi/", "<p>nothing to see</p>");
        serve("/nature/forest-2.html", detail_page());
        serve("/lake-1.html", detail_page());
        serve("/red-car-7.html",
              "<a href='/images/wallpapers/car-800x600.jpg'>800x600</a>"
              "<a href='/images/wallpapers/car-big.jpg'>1280x720</a>");
        // The first link has a query after its image suffix and does not count; the second counts
        // in spite of its mixed case.
        serve("/generic", "<a href='/pics/one.JPG?x=1'>no</a><a href='img/two.PnG'>yes</a>");
        serve("/three/",
              "<a href='/lake-1.html'>lake</a><a href='/nature/forest-2.html'>forest</a>"
              "<a href='/red-car-7.html'>car</a>");
        // Moved pages, and pages that name their own base.
        redirect("/photos", "/photos/");
        // Resolved against /photos this link would be /big.jpg; against the address after the
        // redirect it is /photos/big.jpg.
        serve("/photos/", "<a href='big.jpg'>big</a>");
        serve("/based", "<head><base href='/cdn/x/'></head><a href='one.png'>one</a>");
        redirect("/old-site/", "/new-site/");
        serve("/new-site/", "<a href='lake-5.html'>lake</a>");
        // The base stands after the link it applies to, so the whole page must be searched for one
        // before any link is resolved. The link then becomes
        // /media/x/images/wallpapers/a-1920x1080.jpg.
        serve("/new-site/lake-5.html",
              "<a href='x/images/wallpapers/a-1920x1080.jpg'>1920x1080</a><base href='/media/'>");
        server.server.Get("/animals/", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
        });
        server.server.Get("/broken/", [](const httplib::Request&, httplib::Response& response) {
            response.status = 500;  // its body still holds links, which the fallback reads
            response.set_content("<a href='/lake-1.html'>lake</a>", "text/html");
        });
        // Recorded before the answer goes out, so a test sees every request it caused.
        server.server.set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response&) {
                // Handlers run on the server's threads while tests read these lists, hence the
                // lock here and in fetched().
                std::lock_guard guard(mutex);
                requests.push_back(request.path);
                agents.push_back(request.get_header_value("User-Agent"));
                return httplib::Server::HandlerResponse::Unhandled;
            });
        server.start();
    }

    // The .JPG link and the one under /images/other/ state the two greatest sizes but are refused
    // by their addresses. Of the rest, tall.jpg is portrait with 8,000,000 pixels, wide.jpg
    // landscape with 3,686,400 and small.jpg landscape with 2,073,600. wide-too.jpg counts as
    // 1440x2560, the first size in its text. So wide.jpg wins for a landscape monitor and tall.jpg
    // for a portrait one.
    static std::string detail_page() {
        return "<div><a href='/images/wallpapers/x-1920x1080.JPG'>3840x2160</a>"
               "<a href='/images/wallpapers/tall.jpg'>2000x4000</a>"
               "<a href='/images/wallpapers/wide.jpg'>Download 2560x1440</a>"
               "<a href='/images/wallpapers/wide-too.jpg'>1440x2560 or 2560x1440</a>"
               "<a href='/images/wallpapers/small.jpg'>1920x1080</a>"
               "<a href='/images/other/z.jpg'>7680x4320</a></div>";
    }

    void serve(const std::string& path, const std::string& html) {
        // html is captured by value because the handler runs long after this call has returned and
        // its argument is gone.
        server.server.Get(path, [html](const httplib::Request&, httplib::Response& response) {
            response.set_content(html, "text/html");
        });
    }

    void redirect(const std::string& path, const std::string& to) {
        server.server.Get(path, [to](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(to, 301);
        });
    }

    std::vector<std::string> fetched() {
        std::lock_guard guard(mutex);
        return requests;
    }

    // The argument is the host that counts as the gallery. The server's address matches this one;
    // it does not match gallery.invalid, so the second scraper reads the same server's pages as
    // generic ones.
    WallpaperScraper gallery{"127.0.0.1"};
    WallpaperScraper generic{"gallery.invalid"};
    std::mutex mutex;
    std::vector<std::string> requests, agents;
    TestServer server;  // last: stopped before what its handlers touch is destroyed
};

// Addresses passed over (the pictures never to show again) are as if the page did not link
// them: a page with nothing else gives nothing, and a gallery tries another detail page.
TEST_F(Scraping, PassedOverAddressesAreNeverOffered) {
    {
        ConsoleCapture console;
        // The other link on /generic is not an image link, so passing over this one leaves
        // nothing. The console line tells that apart from a page that had no pictures to begin
        // with.
        generic.passed_over = {server.url("/img/two.PnG")};
        EXPECT_EQ(generic.get_random_wallpaper({server.url("/generic")}), std::nullopt);
        EXPECT_EQ(generic.passed_over_count(), 1u);
        EXPECT_THAT(console.lines(),
                    testing::Contains("Every picture on " + server.url("/generic") +
                                      " is on the list of pictures never to show again."));
    }
    // These four are all the links that detail_page() offers after filtering, so lake-1 and
    // forest-2 have nothing left and the car page is the one way to a result.
    for (const char* name : {"tall.jpg", "wide.jpg", "wide-too.jpg", "small.jpg"})
        gallery.passed_over.insert(server.url("/images/wallpapers/") + name);
    // Two of the three detail pages offer only those; the third is always reached.
    for (int round = 0; round < 12; ++round) {
        ConsoleCapture console;
        EXPECT_EQ(gallery.get_random_wallpaper({server.url("/three/")}),
                  server.url("/images/wallpapers/car-big.jpg"));
    }
    // Two rounds in three, by chance, looked at a page of passed-over pictures first.
    EXPECT_GT(gallery.passed_over_count(), 0u);
    // The count runs on over the rounds. A page of passed-over pictures adds its four together, so
    // the total stays a multiple of four however many such pages were tried. If each page is
    // equally likely to come first, twelve rounds that all start with the car page have a chance
    // of 1 in 3^12, or 531441.
    EXPECT_EQ(gallery.passed_over_count() % 4, 0u);
}

TEST_F(Scraping, KeywordsChooseTheSearchPageEvenWithCategories) {
    ConsoleCapture console;
    // The arguments are sources, resolution classes, categories and keywords. With both of the
    // last two given, the category page is not even requested. car-big.jpg wins by its stated
    // 1280x720 over 800x600.
    auto found = gallery.get_random_wallpaper({server.url()}, {}, {"Nature"}, {"Red Car"});
    EXPECT_EQ(found, server.url("/images/wallpapers/car-big.jpg"));
    EXPECT_THAT(console.lines(),
                ElementsAre("Targeting search tag: red+car",
                            "Selected detail page: " + server.url("/red-car-7.html")));
    EXPECT_THAT(fetched(), ElementsAre("/search/red+car", "/red-car-7.html"));
}

TEST_F(Scraping, ACategoryPageLinksResolveAgainstTheListingPage) {
    // No route serves /site/index. With a category given, the source merely supplies the server,
    // and /nature/ replaces its path.
    ConsoleCapture console;
    // The category page is found from the source; its own links resolve against it.
    auto found = gallery.get_random_wallpaper({server.url("/site/index")}, {}, {"Nature"});
    // The landscape image of the greatest area, first in the page among equals.
    EXPECT_EQ(found, server.url("/images/wallpapers/wide.jpg"));
    EXPECT_THAT(console.lines(),
                ElementsAre("Targeting category: nature",
                            "Selected detail page: " + server.url("/nature/forest-2.html")));
}

TEST_F(Scraping, LinksResolveAgainstWhereThePageCameFromAndItsBase) {
    ConsoleCapture console;
    // A redirect to the address with a slash, as web servers send for folders.
    EXPECT_EQ(generic.get_random_wallpaper({server.url("/photos")}), server.url("/photos/big.jpg"));
    // one.png is relative to the base the page declares, /cdn/x/, and not to /based.
    EXPECT_EQ(generic.get_random_wallpaper({server.url("/based")}), server.url("/cdn/x/one.png"));
    // The gallery's listing after a redirect, and a detail page whose base comes after its links.
    EXPECT_EQ(gallery.get_random_wallpaper({server.url("/old-site/")}),
              server.url("/media/x/images/wallpapers/a-1920x1080.jpg"));
    // Three crawls but one line: a generic page has no detail page to report.
    EXPECT_THAT(console.lines(),
                ElementsAre("Selected detail page: " + server.url("/new-site/lake-5.html")));
}

TEST_F(Scraping, ResolutionClassesFilterTheDetailPage) {
    {
        // By width, tall.jpg at 2000 falls into the 1080p band as well, but it is portrait, so
        // small.jpg is chosen. wide.jpg is larger, yet its 2560 lies just past the band.
        ConsoleCapture console;
        EXPECT_EQ(gallery.get_random_wallpaper({server.url()}, {"1080p"}),
                  server.url("/images/wallpapers/small.jpg"));
    }
    {
        // The one link with a width of 7680 or more lies outside /images/wallpapers/, so the
        // filter leaves no candidate. The detail page was still found and read, hence the two
        // lines.
        ConsoleCapture console;
        EXPECT_EQ(gallery.get_random_wallpaper({server.url()}, {"8K"}), std::nullopt);
        EXPECT_THAT(console.lines(), ElementsAre(StartsWith("Selected detail page: "),
                                                 "No images found matching resolution filter."));
    }
}

TEST_F(Scraping, APortraitMonitorGetsPortraitPicturesAndClassesByHeight) {
    // The bands are measured on the height here. wide.jpg, 1440 high, falls below the lowest band,
    // while wide-too.jpg counts as 2K although it is just 1440 wide.
    struct Case {
        std::vector<std::string> classes;
        std::optional<std::string> chosen;
    } cases[] = {
        {{}, "/images/wallpapers/tall.jpg"},          // 2000x4000: the largest portrait
        {{"2K"}, "/images/wallpapers/wide-too.jpg"},  // 1440x2560: 2560 high
        {{"4K"}, "/images/wallpapers/tall.jpg"},      // 4000 high
        {{"1080p"}, std::nullopt},                    // none is 1920-2559 high
    };
    for (const Case& c : cases) {
        ConsoleCapture console;
        std::optional<std::string> found =
            gallery.get_random_wallpaper({server.url()}, c.classes, {}, {}, {}, Shape::portrait);
        EXPECT_EQ(found, c.chosen ? std::optional(server.url(*c.chosen)) : std::nullopt)
            << testing::PrintToString(c.classes);
    }
}

TEST_F(Scraping, AnEmptyCategoryPageFallsBackToTheSourcePage) {
    ConsoleCapture console;
    // A listing that answers normally but has no detail links is not an error: the source page is
    // read next, within the same source. The recorded requests fix that order.
    auto found = gallery.get_random_wallpaper({server.url()}, {}, {"Sci Fi"});
    EXPECT_EQ(found, server.url("/images/wallpapers/wide.jpg"));
    EXPECT_THAT(
        console.lines(),
        ElementsAre("Targeting category: sci-fi", "No links in sub-page, trying main page...",
                    "Selected detail page: " + server.url("/lake-1.html")));
    EXPECT_THAT(fetched(), ElementsAre("/sci-fi/", "/", "/lake-1.html"));
}

TEST_F(Scraping, TheFallbackReadsTheSourcePageWhateverItsStatus) {
    // Source /broken/ answers 500; with a category, its own page is read in the fallback.
    ConsoleCapture console;
    // /sci-fi/ is read first and has no links. The source page then answers 500, and the link in
    // its body is enough. In the next test the error status is on the category page itself, and
    // that ends the source.
    auto found = gallery.get_random_wallpaper({server.url("/broken/")}, {}, {"Sci Fi"});
    EXPECT_EQ(found, server.url("/images/wallpapers/wide.jpg"));
}

// There is no fallback here: no line speaks of the main page, although / has a usable link. The
// message names the source first and then the address that failed.
TEST_F(Scraping, AnErrorStatusOnTheCategoryPageFailsTheSource) {
    ConsoleCapture console;
    EXPECT_EQ(gallery.get_random_wallpaper({server.url()}, {}, {"Animals"}), std::nullopt);
    EXPECT_THAT(console.lines(),
                ElementsAre("Targeting category: animals", "Error scraping " + server.url() +
                                                               ": HTTP status 404 from " +
                                                               server.url("/animals/")));
}

// Without a category the source page is itself the listing, so there is no other page to fall back
// to, and nullopt is the whole report.
TEST_F(Scraping, ASourcePageWithoutLinksGivesNothingQuietly) {
    ConsoleCapture console;
    EXPECT_EQ(gallery.get_random_wallpaper({server.url("/sci-fi/")}), std::nullopt);
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(Scraping, GenericPagesGiveImageLinksWithoutFilters) {
    ConsoleCapture console;
    // Classes, category and keyword are passed and have no effect: 8K does not rule out a picture
    // of unknown size, and no category or search page is requested. The single request also shows
    // that the picture itself is not downloaded here.
    EXPECT_EQ(generic.get_random_wallpaper({server.url("/generic")}, {"8K"}, {"Nature"}, {"x"}),
              server.url("/img/two.PnG"));
    EXPECT_TRUE(console.lines().empty());
    EXPECT_THAT(fetched(), ElementsAre("/generic"));
    EXPECT_EQ(agents.at(0),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/91.0.4472.124 Safari/537.36");
}

TEST_F(Scraping, TheGalleryHostIsFoundInsideTheNetworkLocationOnly) {
    // Part of the host is enough for a match, but letters are compared exactly. Read as a generic
    // page, / has no image links, so LOCALHOST gives nullopt where sub.localhost leads through
    // lake-1 to a picture.
    WallpaperScraper by_name{"localhost"};
    int port = server.port();
    ConsoleCapture console;
    // A subdomain counts; the same host in other letter case is read as a generic page.
    EXPECT_EQ(by_name.get_random_wallpaper({"http://sub.localhost:" + std::to_string(port) + "/"}),
              "http://sub.localhost:" + std::to_string(port) + "/images/wallpapers/wide.jpg");
    EXPECT_EQ(by_name.get_random_wallpaper({"http://LOCALHOST:" + std::to_string(port) + "/"}),
              std::nullopt);
}

TEST_F(Scraping, FailingSourcesAreReportedAndTheNextOneTried) {
    std::string dead = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    std::vector<std::string> sources = {dead, "example.org/no-scheme", server.url("/generic")};
    // Kept for the comparison after the loop: the caller's list must come back unchanged, order
    // included.
    const std::vector<std::string> original = sources;
    // The order in which sources are tried is not fixed, so a round may print no, one or two error
    // lines before the working source is reached. That is why each line is checked by itself, over
    // several rounds, instead of against a fixed list.
    for (int round = 0; round < 8; ++round) {
        ConsoleCapture console;
        EXPECT_EQ(generic.get_random_wallpaper(sources), server.url("/img/two.PnG"));
        for (const std::string& line : console.lines()) {
            EXPECT_THAT(line, StartsWith("Error scraping "));
            EXPECT_TRUE(line.starts_with("Error scraping " + dead + ": ") ||
                        line.starts_with("Error scraping example.org/no-scheme: not an absolute"))
                << line;
        }
    }
    EXPECT_EQ(sources, original);

    ConsoleCapture console;
    EXPECT_EQ(generic.get_random_wallpaper({}), std::nullopt);
    EXPECT_EQ(generic.get_random_wallpaper({dead}), std::nullopt);
    // The single line belongs to the dead source; an empty list of sources gives nullopt without
    // printing.
    EXPECT_THAT(console.lines(), ElementsAre(StartsWith("Error scraping " + dead + ": ")));
}

TEST_F(Scraping, TwoThreadsCanCrawlAtOnce) {
    ConsoleCapture console;
    // Sized before the threads start: each writes its own element and the vector does not grow, so
    // no lock is needed. Both joins come before the results are read.
    std::vector<std::optional<std::string>> results(2);
    std::thread a(
        [&] { results[0] = gallery.get_random_wallpaper({server.url()}, {}, {"Nature"}); });
    std::thread b([&] { results[1] = generic.get_random_wallpaper({server.url("/generic")}); });
    a.join();
    b.join();
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
}

// A "public" site on 127.0.0.2 and a home server (a NAS) on 127.0.0.1; the scraper is told that
// 127.0.0.2 is public. Both serve the same small gallery and generic page.
class ScrapingAcrossNetworks : public testing::Test {
protected:
    void SetUp() override {
        for (TestServer* site : {&public_site, &home}) {
            // The counterpart of this site, so that /elsewhere on either server links to the
            // other. The handler builds that address per request, after both servers have started.
            TestServer* other = site == &home ? &public_site : &home;
            serve(*site, "/", "<a href='/lake-1.html'>here</a>");
            serve(*site, "/lake-1.html", "<a href='/images/wallpapers/l.jpg'>1920x1080</a>");
            site->server.Get(
                "/elsewhere", [other](const httplib::Request&, httplib::Response& response) {
                    response.set_content("<a href='" + other->url("/lake-1.html") + "'>there</a>",
                                         "text/html");
                });
            serve(*site, "/generic", "<a href='/g.jpg'>here</a>");
            site->server.set_pre_routing_handler(
                [this, site](const httplib::Request&, httplib::Response&) {
                    // Runs on a server thread while the test may read the counter, hence the
                    // atomic. Requests to the public site are left uncounted, as the tests ask
                    // whether home was reached.
                    if (site == &home) ++home_requests;
                    return httplib::Server::HandlerResponse::Unhandled;
                });
        }
        // The second way from the public site to home: a redirect, where /elsewhere uses a link.
        public_site.server.Get("/moved",
                               [this](const httplib::Request&, httplib::Response& response) {
                                   response.set_redirect(home.url("/"));
                               });
        public_site.start("127.0.0.2");
        home.start("127.0.0.1");
    }

    static void serve(TestServer& site, const std::string& path, const std::string& html) {
        site.server.Get(path, [html](const httplib::Request&, httplib::Response& response) {
            response.set_content(html, "text/html");
        });
    }

    static AddressScope scope_of(std::string_view ip) {
        return ip == "127.0.0.2" ? AddressScope::public_internet : address_scope(ip);
    }

    // The common start of both addresses is enough to match, so this scraper takes either server
    // for the gallery.
    WallpaperScraper gallery{"127.0.0", HttpLimits{}, scope_of};
    WallpaperScraper generic{"gallery.invalid", HttpLimits{}, scope_of};
    std::atomic<int> home_requests{0};
    // Declared last, so the servers are destroyed before the counter their handlers increment.
    TestServer public_site, home;
};

TEST_F(ScrapingAcrossNetworks, APublicPageNeverLeadsIntoTheLocalNetwork) {
    {
        ConsoleCapture console;
        // The detail page is chosen and reported before its address is judged. The refusal comes
        // with the fetch and prints a Skipped line, not an error.
        EXPECT_EQ(gallery.get_random_wallpaper({public_site.url("/elsewhere")}), std::nullopt);
        EXPECT_THAT(console.lines(),
                    ElementsAre("Selected detail page: " + home.url("/lake-1.html"),
                                "Skipped " + home.url("/lake-1.html") +
                                    ": it leads into the local network (127.0.0.1)"));
    }
    {
        ConsoleCapture console;
        EXPECT_EQ(gallery.get_random_wallpaper({public_site.url("/moved")}), std::nullopt);
        EXPECT_THAT(
            console.lines(),
            ElementsAre("Skipped " + public_site.url("/moved") + ": it redirects to " +
                        home.url("/") + ", which leads into the local network (127.0.0.1)"));
    }
    EXPECT_EQ(home_requests, 0);

    // The image it offers must be public too: its download is told so.
    std::optional<FoundWallpaper> image = generic.find_wallpaper({public_site.url("/generic")});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->url, public_site.url("/g.jpg"));
    EXPECT_TRUE(image->download.found_on_public_page);
    EXPECT_EQ(image->download.scope_of("127.0.0.2"), AddressScope::public_internet);
}

TEST_F(ScrapingAcrossNetworks, ASourceAtHomeMayLinkAnywhere) {
    ConsoleCapture console;
    std::optional<FoundWallpaper> found = gallery.find_wallpaper({home.url("/")});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->url, home.url("/images/wallpapers/l.jpg"));
    EXPECT_FALSE(found->download.found_on_public_page);

    // Its link to a public site is followed; that site's own links are then held to the rule.
    found = gallery.find_wallpaper({home.url("/elsewhere")});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->url, public_site.url("/images/wallpapers/l.jpg"));
    // The flag follows the page that held the picture link, here /lake-1.html on the public site,
    // and not the source at home where the crawl began.
    EXPECT_TRUE(found->download.found_on_public_page);

    // For a generic page too the flag depends on the server that gave the page: home leaves it
    // false, where the public site's /generic set it in the test above.
    found = generic.find_wallpaper({home.url("/generic")});
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->download.found_on_public_page);
}

}  // namespace
