#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sources/shape.h"

// Pure rules of the gallery crawler: no I/O, tested with tables.

// An image link of a gallery detail page: its absolute address and the size its link text
// names (0 by 0 when the text names none).
struct Candidate {
    std::string url;
    std::pair<int, int> res;
};

// "Red Car" -> "red+car": lower-cased by Unicode, every blank a "+", and every other byte
// outside the unreserved set (letters, digits, "-", ".", "_", "~") percent-encoded, so that a
// keyword is always one path segment: "a/b?" -> "a%2Fb%3F", "c++" -> "c%2B%2B", ".." -> "%2E%2E".
std::string keyword_slug(std::string_view keyword);

// "Black/Dark" -> "black-dark", "CGI" -> "graphics-cgi", "Sci Fi" -> "sci-fi"; encoded as a
// keyword is, since the settings file may hold any name.
std::string category_slug(std::string_view name);

// The resolution classes a user can choose, in the order they are offered: a picture's width is
// in a class when it is at least `min_width` and below `end_width` (0: no upper bound).
struct ResolutionClass {
    std::string_view name;
    int min_width;
    int end_width;
};
inline constexpr std::array<ResolutionClass, 5> RESOLUTION_CLASSES{{
    {"1080p", 1920, 2560},
    {"2K", 2560, 3840},
    {"4K", 3840, 5120},
    {"5K", 5120, 7680},
    {"8K", 7680, 0},
}};

// True when `width` falls in one of the named resolution classes ("1080p", "2K", "4K", "5K",
// "8K"; unknown names are skipped), or when no class is named at all.
bool width_in_classes(int width, const std::vector<std::string>& classes);

// The first "WIDTHxHEIGHT" in `text`, each 3 to 5 ASCII digits with a lower-case x between.
std::pair<int, int> image_size_in_text(std::string_view text);

// The candidate of the wanted shape (landscape: width > height; portrait: height > width) of
// the greatest area, else the candidate of the greatest area; ties go to the earliest. Empty
// input gives nullopt.
std::optional<std::string> choose_candidate(const std::vector<Candidate>& candidates,
                                            Shape shape = Shape::landscape);

// A gallery listing link worth following: ends in ".html" and is no listing page or image.
bool is_detail_link(std::string_view href);
// A resolved detail link to the site's own legal pages.
bool is_site_page(std::string_view url);
// A gallery detail page's image link: under "/images/wallpapers/" and ending in ".jpg".
bool is_gallery_image_link(std::string_view href);
// A generic page's image link: ends in .jpg, .jpeg, .png or .webp, in any letter case.
bool is_generic_image_link(std::string_view href);
