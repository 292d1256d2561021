#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One anchor element (<a>) that carries an href attribute.
struct Anchor {
    std::string href;  // attribute value as HTML decodes it, not trimmed
    std::string text;  // text content: all descendant text joined, references decoded
};

// Reads anchors out of an HTML document in one pass, without building a tree, following the
// tokenization rules of the HTML standard. Malformed markup is read as far as it goes. Time is
// linear in the input and memory stays bounded on hostile markup (deep nesting and the like).
//
// An anchor ends at its end tag, at the next <a> start tag, at the end of the element that
// contains it, or at the end of the input. `on_anchor` is called once per anchor with an href,
// in document order (the order of the start tags).
//
// With `base_href`, also gives the href of the document's first <base> element that has one
// (HTML content only, not svg or math), as HTML decodes it; nullopt when there is none.
void read_anchors(std::string_view html, const std::function<void(Anchor&&)>& on_anchor,
                  std::optional<std::string>* base_href = nullptr);

// Convenience form of the above.
std::vector<Anchor> read_anchors(std::string_view html);

// A page's anchors and its <base href>; resolve them with document_base (sources/url.h).
struct PageLinks {
    std::vector<Anchor> anchors;
    std::optional<std::string> base_href;
};
PageLinks read_page_links(std::string_view html);
