// The anchor reader on any bytes: never more anchors than "<a" start tags could open, and every
// anchor has what the reader promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sources/html_anchors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    std::size_t openings = 0;
    for (std::size_t at = 0; at + 1 < html.size(); ++at)
        if (html[at] == '<' && (html[at + 1] == 'a' || html[at + 1] == 'A')) ++openings;
    std::size_t anchors = 0;
    read_anchors(html, [&](Anchor&& anchor) {
        ++anchors;
        // Decoded text is never longer than a few bytes per input byte (references expand).
        if (anchor.href.size() > 4 * size + 16 || anchor.text.size() > 4 * size + 16) std::abort();
    });
    if (anchors > openings) std::abort();
    return 0;
}
