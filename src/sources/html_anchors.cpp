#include "sources/html_anchors.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "sources/html_tokenizer.h"

namespace {

// Browsers stop nesting the tree at about this depth; deeper start tags are still read (their
// anchors too) but no longer remembered, which keeps memory bounded on hostile pages.
constexpr std::size_t kMaxOpenElements = 512;

// What the reader needs to know about an element name. The categories follow the tree builder
// of HTML; the reader uses them only to decide where an element (and so an anchor) ends.
enum TagFlag : std::uint16_t {
    kVoid = 1 << 0,         // has no content and no end tag: never pushed
    kClosesP = 1 << 1,      // its start tag closes an open <p> (in button scope)
    kListBarrier = 1 << 2,  // stops the search for an <li>/<dd>/<dt> to close
    kButtonScope = 1 << 3,  // bounds the search for an open <p>
    kTableScope = 1 << 4,   // bounds the search for an open cell or row
    kBreakout = 1 << 5,     // leaves svg/math content
    kIntegration = 1 << 6,  // inside svg/math, its children are HTML again
};

enum class TagKind : std::uint8_t {
    other,
    a,
    base,
    p,
    li,
    dd_dt,
    td_th,
    tr,
    option,
    optgroup,
    svg_math,
    body_html,
    script,
    rawtext,
    rcdata,
    plaintext,
};

struct TagInfo {
    std::string_view name;
    std::uint16_t flags = 0;
    TagKind kind = TagKind::other;
};

constexpr std::uint16_t kSpecial = kListBarrier;  // special elements other than address/div/p
constexpr std::uint16_t kBlock = kClosesP | kListBarrier | kBreakout;

// noscript is read as ordinary markup, as a parser without scripting does, so that the links a
// page offers to script-less readers are found.
constexpr TagInfo kTags[] = {
    {"a", 0, TagKind::a},
    {"address", kClosesP},
    {"annotation-xml", kListBarrier | kButtonScope},
    {"applet", kListBarrier | kButtonScope},
    {"area", kVoid | kSpecial},
    {"article", kClosesP | kSpecial},
    {"aside", kClosesP | kSpecial},
    {"b", kBreakout},
    {"base", kVoid | kSpecial, TagKind::base},
    {"basefont", kVoid | kSpecial},
    {"bgsound", kVoid | kSpecial},
    {"big", kBreakout},
    {"blockquote", kBlock},
    {"body", kSpecial | kBreakout, TagKind::body_html},
    {"br", kVoid | kSpecial | kBreakout},
    {"button", kSpecial | kButtonScope},
    {"caption", kSpecial | kButtonScope},
    {"center", kBlock},
    {"code", kBreakout},
    {"col", kVoid | kSpecial},
    {"colgroup", kSpecial},
    {"dd", kBlock, TagKind::dd_dt},
    {"desc", kListBarrier | kButtonScope | kIntegration},
    {"details", kClosesP | kSpecial},
    {"dialog", kClosesP},
    {"dir", kClosesP | kSpecial},
    {"div", kClosesP | kBreakout},
    {"dl", kBlock},
    {"dt", kBlock, TagKind::dd_dt},
    {"em", kBreakout},
    {"embed", kVoid | kSpecial | kBreakout},
    {"fieldset", kClosesP | kSpecial},
    {"figcaption", kClosesP | kSpecial},
    {"figure", kClosesP | kSpecial},
    {"footer", kClosesP | kSpecial},
    {"foreignobject", kListBarrier | kButtonScope | kIntegration},
    {"form", kClosesP | kSpecial},
    {"frame", kVoid | kSpecial},
    {"frameset", kSpecial},
    {"h1", kBlock},
    {"h2", kBlock},
    {"h3", kBlock},
    {"h4", kBlock},
    {"h5", kBlock},
    {"h6", kBlock},
    {"head", kSpecial | kBreakout},
    {"header", kClosesP | kSpecial},
    {"hgroup", kClosesP | kSpecial},
    {"hr", kVoid | kBlock},
    {"html", kSpecial | kButtonScope | kTableScope, TagKind::body_html},
    {"i", kBreakout},
    {"iframe", kSpecial, TagKind::rawtext},
    {"image", kVoid},
    {"img", kVoid | kSpecial | kBreakout},
    {"input", kVoid | kSpecial},
    {"keygen", kVoid | kSpecial},
    {"li", kBlock, TagKind::li},
    {"link", kVoid | kSpecial},
    {"listing", kBlock},
    {"main", kClosesP | kSpecial},
    {"marquee", kSpecial | kButtonScope},
    {"math", 0, TagKind::svg_math},
    {"menu", kBlock},
    {"meta", kVoid | kSpecial | kBreakout},
    {"mi", kListBarrier | kButtonScope | kIntegration},
    {"mn", kListBarrier | kButtonScope | kIntegration},
    {"mo", kListBarrier | kButtonScope | kIntegration},
    {"ms", kListBarrier | kButtonScope | kIntegration},
    {"mtext", kListBarrier | kButtonScope | kIntegration},
    {"nav", kClosesP | kSpecial},
    {"nobr", kBreakout},
    {"noembed", kSpecial, TagKind::rawtext},
    {"noframes", kSpecial, TagKind::rawtext},
    {"noscript", kSpecial},
    {"object", kSpecial | kButtonScope},
    {"ol", kBlock},
    {"optgroup", 0, TagKind::optgroup},
    {"option", 0, TagKind::option},
    {"p", kClosesP | kBreakout, TagKind::p},
    {"param", kVoid | kSpecial},
    {"plaintext", kClosesP | kSpecial, TagKind::plaintext},
    {"pre", kBlock},
    {"ruby", kBreakout},
    {"s", kBreakout},
    {"script", kSpecial, TagKind::script},
    {"search", kClosesP | kSpecial},
    {"section", kClosesP | kSpecial},
    {"select", kSpecial},
    {"small", kBreakout},
    {"source", kVoid | kSpecial},
    {"span", kBreakout},
    {"strike", kBreakout},
    {"strong", kBreakout},
    {"style", kSpecial, TagKind::rawtext},
    {"sub", kBreakout},
    {"summary", kClosesP | kSpecial},
    {"sup", kBreakout},
    {"svg", 0, TagKind::svg_math},
    {"table", kBlock | kButtonScope | kTableScope},
    {"tbody", kSpecial},
    {"td", kSpecial | kButtonScope, TagKind::td_th},
    {"template", kSpecial | kButtonScope | kTableScope},
    {"textarea", kSpecial, TagKind::rcdata},
    {"tfoot", kSpecial},
    {"th", kSpecial | kButtonScope, TagKind::td_th},
    {"thead", kSpecial},
    {"title", kSpecial | kButtonScope | kIntegration, TagKind::rcdata},
    {"tr", kSpecial, TagKind::tr},
    {"track", kVoid | kSpecial},
    {"tt", kBreakout},
    {"u", kBreakout},
    {"ul", kBlock},
    {"var", kBreakout},
    {"wbr", kVoid | kSpecial},
    {"xmp", kClosesP | kSpecial, TagKind::rawtext},
};

std::uint32_t hash_name(std::string_view name) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (const char c : name) {
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return h;
}

// Names are short: a plain loop beats a call to memcmp.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// Open-addressed table over kTags, so that classifying a tag costs one hash and a compare or two.
class TagTable {
public:
    TagTable() {
        for (const TagInfo& info : kTags) {
            std::size_t i = hash_name(info.name) & kMask;
            while (slots_[i] != nullptr) {
                i = (i + 1) & kMask;
            }
            slots_[i] = &info;
        }
    }

    const TagInfo& find(std::string_view name, std::uint32_t hash) const {
        for (std::size_t i = hash & kMask; slots_[i] != nullptr; i = (i + 1) & kMask) {
            if (same_name(slots_[i]->name, name)) {
                return *slots_[i];
            }
        }
        return kUnknown;
    }

private:
    static constexpr std::size_t kMask = 511;
    static constexpr TagInfo kUnknown{};
    std::array<const TagInfo*, kMask + 1> slots_{};
};

const TagTable& tag_table() {
    static const TagTable table;
    return table;
}

// An element on the stack of open elements, with the answers to the tree builder's scope
// searches worked out when it was pushed, so that no start tag has to walk the stack.
struct OpenElement {
    std::string name;  // empty once the element no longer counts (an <a> closed by the next <a>)
    std::uint32_t bucket = 0;
    std::uint16_t flags = 0;
    TagKind kind = TagKind::other;
    bool foreign = false;  // svg or math content
    // Stack indices of the nearest element that a start tag would close, or -1.
    std::int32_t open_p = -1;           // <p> in button scope
    std::int32_t open_list_item = -1;   // <li> that a new <li> closes
    std::int32_t open_definition = -1;  // <dd>/<dt> that a new <dd>/<dt> closes
    std::int32_t open_cell = -1;        // <td>/<th> in table scope
    std::int32_t open_row = -1;         // <tr> in table scope
};

class AnchorSink {
public:
    static constexpr bool kWantsComments = false;

    AnchorSink(const std::function<void(Anchor&&)>& on_anchor,
               std::optional<std::string>* base_href)
        : on_anchor_(on_anchor), base_href_(base_href) {
        stack_.reserve(kMaxOpenElements + 1);
    }

    bool wants_text() const { return collecting_; }

    void text(std::string_view chunk, html::TextKind kind) {
        switch (kind) {
            case html::TextKind::data:  // the tree builder drops U+0000 in body text
                html::append_normalized(anchor_.text, chunk, html::NulMode::drop);
                break;
            default:
                html::append_text(anchor_.text, chunk, kind);
                break;
        }
    }

    bool wants_attributes(const html::Tag& tag) {
        return (tag.name.size() == 1 && tag.name[0] == 'a') ||
               (tag.name == "base" && base_href_ != nullptr && !*base_href_);
    }
    bool wants_attribute(const html::Tag&, std::string_view name) { return name == "href"; }
    bool cdata_allowed() const { return depth_ > 0 && top().foreign; }
    void comment(std::string_view) {}

    html::State start_tag(html::Tag& tag) {
        const std::uint32_t hash = hash_name(tag.name);
        const TagInfo& info = tags_.find(tag.name, hash);

        bool in_foreign = depth_ > 0 && top().foreign && (top().flags & kIntegration) == 0;
        if (in_foreign && (info.flags & kBreakout) != 0) {
            std::size_t keep = depth_;
            while (keep > 0 && stack_[keep - 1].foreign &&
                   (stack_[keep - 1].flags & kIntegration) == 0) {
                --keep;
            }
            pop_to(keep);
            in_foreign = false;
        }
        if (in_foreign) {
            // svg/math content: the self-closing flag counts and there is no raw text
            if (info.kind == TagKind::a) {
                close_open_a();
            }
            const bool pushed = !tag.self_closing && push(tag.name, hash, info, true);
            if (info.kind == TagKind::a) {
                open_anchor(tag, pushed);
            }
            return html::State::data;
        }

        close_implied(info);
        const bool foreign = info.kind == TagKind::svg_math;
        const bool pushed = (info.flags & kVoid) == 0 && !(foreign && tag.self_closing) &&
                            push(tag.name, hash, info, foreign);
        switch (info.kind) {
            case TagKind::a:
                open_anchor(tag, pushed);
                return html::State::data;
            case TagKind::base:
                // The document's base is the first base element with an href, wherever it is.
                if (base_href_ != nullptr && !*base_href_ && !tag.attributes.empty())
                    *base_href_ = std::move(tag.attributes.front().value);
                return html::State::data;
            case TagKind::script:
                return html::State::script_data;
            case TagKind::rawtext:
                return html::State::rawtext;
            case TagKind::rcdata:
                return html::State::rcdata;
            case TagKind::plaintext:
                return html::State::plaintext;
            default:
                return html::State::data;
        }
    }

    void end_tag(html::Tag& tag) {
        const std::uint32_t hash = hash_name(tag.name);
        if (open_by_bucket_[hash & kBucketMask] == 0) {
            return;  // nothing of that name is open
        }
        // </body> and </html> leave their elements open, as in browsers; text after them
        // still belongs where it was
        if (tags_.find(tag.name, hash).kind == TagKind::body_html) {
            return;
        }
        for (std::size_t i = depth_; i-- > 0;) {
            if (same_name(stack_[i].name, tag.name)) {
                pop_to(i);
                return;
            }
        }
    }

    void end_of_input() { end_anchor(); }

private:
    static constexpr std::size_t kBucketMask = 1023;
    static constexpr std::uint32_t kNoBucket = kBucketMask + 1;

    const OpenElement& top() const { return stack_[depth_ - 1]; }

    // The end tags the tree builder implies before inserting this element.
    void close_implied(const TagInfo& info) {
        if (depth_ == 0) {
            return;
        }
        switch (info.kind) {
            case TagKind::a:
                close_open_a();
                break;
            case TagKind::li:
                close_at(top().open_list_item);
                break;
            case TagKind::dd_dt:
                close_at(top().open_definition);
                break;
            case TagKind::td_th:
                close_at(top().open_cell);
                break;
            case TagKind::tr:
                close_at(top().open_row >= 0 ? top().open_row : top().open_cell);
                break;
            case TagKind::option:
                close_current(TagKind::option);
                break;
            case TagKind::optgroup:
                close_current(TagKind::option);
                close_current(TagKind::optgroup);
                break;
            default:
                break;
        }
        if ((info.flags & kClosesP) != 0 && depth_ > 0) {
            close_at(top().open_p);
        }
    }

    void close_current(TagKind kind) {
        if (depth_ > 0 && top().kind == kind) {
            pop_to(depth_ - 1);
        }
    }

    void close_at(std::int32_t index) {
        if (index >= 0) {
            pop_to(static_cast<std::size_t>(index));
        }
    }

    // A new <a> ends the open one, as browsers do.
    void close_open_a() {
        if (a_index_ < 0) {
            return;
        }
        const auto index = static_cast<std::size_t>(a_index_);
        if (index + 1 == depth_) {
            pop_to(index);
            return;
        }
        // Elements opened inside it stay open; the <a> itself stops counting.
        OpenElement& element = stack_[index];
        --open_by_bucket_[element.bucket];
        element.bucket = kNoBucket;  // a slot of its own that no name hashes to
        ++open_by_bucket_[kNoBucket];
        element.name.clear();
        end_anchor();
    }

    // Returns false when the stack is full. One slot above the limit is kept for an <a>, so that
    // an anchor deep in a hostile page still ends at its own end tag.
    bool push(std::string_view name, std::uint32_t hash, const TagInfo& info, bool foreign) {
        const bool is_a = info.kind == TagKind::a;
        if (depth_ >= kMaxOpenElements + (is_a ? 1 : 0)) {
            return false;
        }
        if (depth_ == stack_.size()) {
            stack_.emplace_back();
        }
        OpenElement& element = stack_[depth_];
        const OpenElement* below = depth_ > 0 ? &stack_[depth_ - 1] : nullptr;
        const auto self = static_cast<std::int32_t>(depth_);
        auto inherit = [&](bool is_self, bool barrier, std::int32_t OpenElement::*field) {
            if (is_self) {
                return self;
            }
            if (barrier || below == nullptr) {
                return std::int32_t{-1};
            }
            return below->*field;
        };
        element.name = name;
        element.bucket = hash & kBucketMask;
        element.flags = info.flags;
        element.kind = info.kind;
        element.foreign = foreign;
        element.open_p = inherit(info.kind == TagKind::p, (info.flags & kButtonScope) != 0,
                                 &OpenElement::open_p);
        element.open_list_item = inherit(info.kind == TagKind::li, (info.flags & kListBarrier) != 0,
                                         &OpenElement::open_list_item);
        element.open_definition =
            inherit(info.kind == TagKind::dd_dt, (info.flags & kListBarrier) != 0,
                    &OpenElement::open_definition);
        element.open_cell = inherit(info.kind == TagKind::td_th, (info.flags & kTableScope) != 0,
                                    &OpenElement::open_cell);
        element.open_row = inherit(info.kind == TagKind::tr, (info.flags & kTableScope) != 0,
                                   &OpenElement::open_row);
        ++open_by_bucket_[element.bucket];
        ++depth_;
        return true;
    }

    // Pops the elements at `depth` and above; the anchor ends with its element.
    void pop_to(std::size_t depth) {
        for (std::size_t i = depth; i < depth_; ++i) {
            --open_by_bucket_[stack_[i].bucket];
        }
        depth_ = depth;
        if (a_index_ >= 0 && static_cast<std::size_t>(a_index_) >= depth) {
            end_anchor();
        }
    }

    // `open`: the <a> is on the stack (not self-closed in svg) and its content follows.
    void open_anchor(html::Tag& tag, bool open) {
        a_index_ = open ? static_cast<std::int32_t>(depth_ - 1) : -1;
        if (tag.attributes.empty()) {
            return;  // no href: ends whatever anchor was open, but is not reported
        }
        anchor_.href = std::move(tag.attributes.front().value);
        anchor_.text.clear();
        collecting_ = true;
        if (!open) {
            end_anchor();
        }
    }

    void end_anchor() {
        a_index_ = -1;
        if (collecting_) {
            collecting_ = false;
            on_anchor_(std::move(anchor_));
            anchor_ = Anchor{};
        }
    }

    const std::function<void(Anchor&&)>& on_anchor_;
    std::optional<std::string>* base_href_;  // null when the caller does not ask for it
    const TagTable& tags_ = tag_table();
    std::vector<OpenElement> stack_;
    std::size_t depth_ = 0;  // stack_ keeps its slots (and their strings) between pushes
    std::array<std::uint16_t, kNoBucket + 1> open_by_bucket_{};
    std::int32_t a_index_ = -1;  // stack index of the open <a>, -1 if none
    bool collecting_ = false;
    Anchor anchor_;
};

}  // namespace

void read_anchors(std::string_view html, const std::function<void(Anchor&&)>& on_anchor,
                  std::optional<std::string>* base_href) {
    if (base_href != nullptr) base_href->reset();
    AnchorSink sink(on_anchor, base_href);
    html::Tokenizer<AnchorSink> tokenizer(html, sink);
    tokenizer.run();
}

std::vector<Anchor> read_anchors(std::string_view html) {
    std::vector<Anchor> anchors;
    read_anchors(html, [&anchors](Anchor&& anchor) { anchors.push_back(std::move(anchor)); });
    return anchors;
}

PageLinks read_page_links(std::string_view html) {
    PageLinks links;
    read_anchors(
        html, [&links](Anchor&& anchor) { links.anchors.push_back(std::move(anchor)); },
        &links.base_href);
    return links;
}
