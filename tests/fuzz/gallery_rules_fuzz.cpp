// The gallery crawler's rules on any link text or address: slugs stay one path segment of
// unreserved characters and escapes, sizes stay within what the text can name, and a choice
// is always made among candidates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sources/gallery_rules.h"

namespace {

bool is_unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Unreserved characters, "%XX" escapes and the characters `extra` allows; never "." or "..".
bool is_segment(const std::string& slug, std::string_view extra) {
    if (slug == "." || slug == "..") return false;
    for (std::size_t i = 0; i < slug.size(); ++i) {
        char c = slug[i];
        if (c == '%') {
            if (i + 2 >= slug.size() || !is_hex(slug[i + 1]) || !is_hex(slug[i + 2])) return false;
            i += 2;
        } else if (!is_unreserved(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!is_segment(keyword_slug(text), "+")) std::abort();
    if (!is_segment(category_slug(text), "")) std::abort();

    // At most five digits a side ("000x000" names 0 by 0, as no size does).
    auto [width, height] = image_size_in_text(text);
    if (width < 0 || width > 99999 || height < 0 || height > 99999) std::abort();
    (void)width_in_classes(width, {"1080p", "2K", "4K", "5K", "8K", std::string(text)});

    (void)is_detail_link(text);
    (void)is_site_page(text);
    (void)is_gallery_image_link(text);
    (void)is_generic_image_link(text);

    const std::string url(text);
    std::vector<Candidate> candidates{{url, {width, height}}, {url + "2", {height, width}}};
    if (!choose_candidate(candidates)) std::abort();
    return 0;
}
