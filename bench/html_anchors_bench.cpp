// Throughput of the page reader on the pages the crawler meets: a gallery listing of about 1 MB
// with some 5,000 anchors, and hostile pages of deeply nested unclosed tags (1 MB and 2 MB, to
// show that time grows linearly).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "sources/html_anchors.h"

namespace {

const char* const kWords[] = {"mountain", "sunset",  "forest", "ocean",  "city",   "night",
                              "abstract", "minimal", "space",  "autumn", "river",  "neon",
                              "desert",   "winter",  "lake",   "galaxy", "bridge", "flowers"};

std::string wallpaper_name(std::uint32_t& seed) {
    std::string name;
    for (int i = 0; i < 2; ++i) {
        seed = seed * 1664525u + 1013904223u;  // a fixed LCG: the same page on every run
        if (i > 0) {
            name += '-';
        }
        name += kWords[(seed >> 16) % std::size(kWords)];
    }
    return name;
}

// A listing page as galleries serve them: scripts and styles in the head, a navigation bar, then
// one block per wallpaper with a thumbnail link and a download link.
std::string gallery_page(std::size_t items) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Wallpapers &ndash; page 3</title>\n"
        "<link rel=\"stylesheet\" href=\"/static/site.css?v=42\">\n<style>\n";
    for (int i = 0; i < 60; ++i) {
        page += ".wallpaper-item-" + std::to_string(i) +
                " > a:hover img { outline: 2px solid #3a7; transform: scale(1.02); }\n";
    }
    page += "</style>\n<script>\n";
    for (int i = 0; i < 80; ++i) {
        page += "if (window.innerWidth < " + std::to_string(600 + i) +
                ") { document.body.insertAdjacentHTML('beforeend', '<div class=\"ad\">"
                "<a href=\"/ad/" +
                std::to_string(i) + "\">ad</a></div>'); }\n";
    }
    page += "</script>\n</head>\n<body class=\"listing\">\n<header><nav><ul>";
    for (const char* section : {"Home", "Popular", "Latest", "Random", "Categories", "Upload"}) {
        page += "<li><a href=\"/" + std::string(section) + "\">" + section + "</a></li>";
    }
    page += "</ul></nav></header>\n<main><div class=\"gallery\">\n";
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < items; ++i) {
        const std::string id = std::to_string(100000 + i * 7);
        const std::string name = wallpaper_name(seed) + "-" + id;
        page += "<div class=\"wallpaper-item\" data-id=\"" + id + "\">\n  <a href=\"/" + name +
                ".html\" class=\"thumb-link\"><img src=\"/thumbs/" + name +
                "-300x188.jpg\" alt=\"" + name +
                "\" width=\"300\" height=\"188\" loading=\"lazy\" class=\"thumb\"></a>\n"
                "  <div class=\"info\"><span class=\"res\">1920x1080</span> <a href=\"/download/" +
                id +
                "?w=1920&amp;h=1080\" rel=\"nofollow\">Download &amp; set</a> "
                "<span class=\"likes\">&#9829; " +
                std::to_string(i % 997) + "</span></div>\n</div>\n";
    }
    page += "</div></main>\n<footer><p>&copy; Gallery</p></footer>\n</body>\n</html>\n";
    return page;
}

void BM_GalleryPage(benchmark::State& state) {
    const std::string page = gallery_page(static_cast<std::size_t>(state.range(0)));
    std::size_t anchors = 0;
    for (auto _ : state) {
        const std::vector<Anchor> found = read_anchors(page);
        anchors = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["page_bytes"] = static_cast<double>(page.size());
    state.counters["anchors"] = static_cast<double>(anchors);
}
BENCHMARK(BM_GalleryPage)->Arg(2500)->Unit(benchmark::kMillisecond);

// range(0): the repeated tag (0 "<div>", 1 "<b>"); range(1): its count.
void BM_HostileNesting(benchmark::State& state) {
    const std::string tag = state.range(0) == 0 ? "<div>" : "<b>";
    std::string page;
    for (std::int64_t i = 0; i < state.range(1); ++i) {
        page += tag;
    }
    page += "<a href=\"/deep\">deep</a>";
    for (auto _ : state) {
        const std::vector<Anchor> found = read_anchors(page);
        if (found.size() != 1 || found[0].href != "/deep" || found[0].text != "deep") {
            state.SkipWithError("the anchor after the nesting was not found");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_HostileNesting)
    ->Args({0, 200'000})  // 1 MB
    ->Args({0, 400'000})  // 2 MB
    ->Args({1, 333'000})  // 1 MB
    ->Args({1, 666'000})  // 2 MB
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
