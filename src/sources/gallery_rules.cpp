/*
 * Turns search words and category names into URL path segments, sorts links by their text, reads
 * picture sizes out of link text and picks one image from a list. The functions share no state and
 * can be called in any order. Both slug functions lower-case first and then go through the same
 * encoder. A size read from text has the form that a candidate carries, and its 0 by 0 fallback
 * fits neither shape and has no area, so such a candidate loses to one with a real size.
 */
#include "sources/gallery_rules.h"

#include <array>
#include <cstdint>

#include "base/ascii.h"
#include "sources/unicode_lower.h"

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// One path segment: blanks become `blank`, every other byte outside the unreserved set is
// percent-encoded, and so is a segment of dots alone, which would climb the path.
std::string path_segment(std::string_view text, char blank) {
    // Also true for empty text, but then the loop has nothing to encode and the segment stays
    // empty.
    const bool dots_only = text.find_first_not_of('.') == std::string_view::npos;
    constexpr char HEX[] = "0123456789ABCDEF";
    std::string segment;
    for (char c : text) {
        if (c == ' ') {
            segment += blank;
        } else if (is_unreserved(c) && !dots_only) {
            segment += c;
        } else {
            // A plain char may be negative for UTF-8 bytes, which would index outside HEX; as
            // unsigned, "/" is 0x2F and gives "%2F".
            auto byte = static_cast<unsigned char>(c);
            segment += {'%', HEX[byte >> 4], HEX[byte & 15]};
        }
    }
    return segment;
}

}  // namespace

std::string keyword_slug(std::string_view keyword) {
    return path_segment(utf8_lower(keyword), '+');
}

std::string category_slug(std::string_view name) {
    std::string lower = utf8_lower(name);
    if (lower == "cgi") return "graphics-cgi";
    // Must come before the encoder, which would turn the slash into "%2F".
    if (lower == "black/dark") return "black-dark";
    return path_segment(lower, '-');
}

bool width_in_classes(int width, const std::vector<std::string>& classes) {
    if (classes.empty()) return true;
    for (const std::string& name : classes) {
        for (const ResolutionClass& band : RESOLUTION_CLASSES) {
            if (band.name != name) continue;
            // The upper bound is exclusive so that neighbouring bands don't overlap: 2560 is in
            // "2K" and not in "1080p".
            if (width >= band.min_width && (band.end_width == 0 || width < band.end_width))
                return true;
        }
    }
    return false;
}

std::pair<int, int> image_size_in_text(std::string_view text) {
    // Leftmost match of (\d{3,5})x(\d{3,5}), as a backtracking search would find it.
    auto run_of_digits = [&](std::size_t at) {
        std::size_t n = 0;
        while (at + n < text.size() && n < 5 && is_digit(text[at + n])) ++n;
        return n;
    };
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = 0; i < length; ++i) value = value * 10 + (text[at + i] - '0');
        return value;
    };
    for (std::size_t start = 0; start < text.size(); ++start) {
        std::size_t width_digits = run_of_digits(start);
        // A run longer than five digits matches from a later start: "123456x789" fails at the "1",
        // then gives 23456 by 789.
        for (std::size_t length = width_digits; length >= 3; --length) {
            std::size_t x = start + length;
            if (x >= text.size() || text[x] != 'x') continue;
            std::size_t height_digits = run_of_digits(x + 1);
            if (height_digits >= 3) return {number(start, length), number(x + 1, height_digits)};
        }
    }
    return {0, 0};
}

std::optional<std::string> choose_candidate(const std::vector<Candidate>& candidates, Shape shape) {
    const Candidate* best = nullptr;
    bool best_fits = false;
    std::int64_t best_area = -1;
    for (const Candidate& candidate : candidates) {
        auto [width, height] = candidate.res;
        // A square image fits neither shape, so it can win only on area when no candidate fits.
        bool fits = shape == Shape::landscape ? width > height : height > width;
        // Widened before multiplying, since 99999 by 99999 exceeds 32 bits.
        std::int64_t area = std::int64_t{width} * height;
        // An image of the wanted shape beats any other; within a kind the larger area wins and
        // an equal area keeps the earlier candidate.
        if (!best || (fits && !best_fits) || (fits == best_fits && area > best_area)) {
            best = &candidate;
            best_fits = fits;
            best_area = area;
        }
    }
    if (!best) return std::nullopt;
    return best->url;
}

bool is_detail_link(std::string_view href) {
    return href.ends_with(".html") && !contains(href, "/images/wallpapers/") &&
           !contains(href, "page=");
}

bool is_site_page(std::string_view url) {
    return contains(url, "privacy-policy") || contains(url, "contact-us");
}

bool is_gallery_image_link(std::string_view href) {
    return contains(href, "/images/wallpapers/") && href.ends_with(".jpg");
}

bool is_generic_image_link(std::string_view href) {
    for (std::string_view ending : {".jpg", ".jpeg", ".png", ".webp"})
        if (ends_with_ascii_lower(href, ending)) return true;
    return false;
}
