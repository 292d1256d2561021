/*
 * Feeds small pages to the anchor reader and compares the links that come out, as pairs of href
 * and text. Most markup rules live in one table that goes through read(); separate tests cover the
 * callback form, very deep or long input, and the page's base address. Expected hrefs are the
 * decoded attribute values, not resolved against a base.
 */
#include "sources/html_anchors.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;  // href, text

// Turns the anchors into plain pairs, which compare with == and print readably when a case fails.
// The loop takes them by non-const reference so that the strings can be moved out; the returned
// container lives until the loop ends.
Pairs read(std::string_view html) {
    Pairs out;
    for (Anchor& anchor : read_anchors(html)) {
        out.emplace_back(std::move(anchor.href), std::move(anchor.text));
    }
    return out;
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// An empty expected list means that no anchor may be found, as for a tag cut off by the end of
// input.
struct Case {
    const char* what;
    std::string html;
    Pairs expected;
};

const Case kCases[] = {
    {"plain", R"(<p>Go <a href="/x.html">to x</a> now</p>)", {{"/x.html", "to x"}}},
    {"names are case-insensitive", "<A HREF='/Y' Class=z>Y</A>", {{"/Y", "Y"}}},
    {"unquoted and single-quoted values",
     "<a href=/u?x=1>u</a><a href='/s \"q\"'>s</a>",
     {{"/u?x=1", "u"}, {"/s \"q\"", "s"}}},
    {"references in href",
     R"(<a href="/p?a=1&amp;b=2&lt&#x41;&#66;&#67">t</a>)",
     {{"/p?a=1&b=2<ABC", "t"}}},
    {"legacy name running into = or a letter stays as written in an attribute",
     R"(<a href="?a=1&copy=2&copyx&copy&copy;">t</a>)",
     {{"?a=1&copy=2&copyx\u00A9\u00A9", "t"}}},
    {"numeric references are repaired",
     R"(<a href="&#0;&#x80;&#x9F;&#x81;&#xD800;&#x110000;&#99999999999;&#128512;">t</a>)",
     {{"\uFFFD\u20AC\u0178\u0081\uFFFD\uFFFD\uFFFD\U0001F600", "t"}}},
    {"unknown and incomplete references stay as written",
     "<a href='&bogus;&#;&#x;&;&'>t</a>",
     {{"&bogus;&#;&#x;&;&", "t"}}},
    {"references in text, without the attribute exception",
     "<a href=x>&amp &lt;b&gt; &notit; &copy=&NotNestedGreaterGreater;</a>",
     {{"x", "& <b> \u00ACit; \u00A9=\u2AA2\u0338"}}},
    {"white space in href is kept, line ends normalised",
     "<a href=\"  /x y\t\r\nz \">t</a>",
     {{"  /x y\t\nz ", "t"}}},
    {"an anchor without href is skipped",
     "<a name=top>top</a><a id=x href=''>empty</a>",
     {{"", "empty"}}},
    {"the first of two href attributes wins", "<a href=first HREF=second>t</a>", {{"first", "t"}}},
    {"text of nested markup, comments left out",
     "<a href=x><span>Big <b>bold</b></span><!-- no --> <img alt=no src=i.jpg>tail</a>",
     {{"x", "Big bold tail"}}},
    {"script text inside an anchor is text content",
     "<a href=x>a<script>b</script>c</a>",
     {{"x", "abc"}}},
    {"the next <a> ends an anchor",
     "<a href=1>one<a href=2>two</a><a href=3>3<a name=n>n",
     {{"1", "one"}, {"2", "two"}, {"3", "3"}}},
    {"the end of the containing element ends an anchor",
     "<ul><li><a href=1>one</li><li>two</li></ul>"
     "<table><tr><td><a href=2>cell</td><td>next</td></tr></table>"
     "<div><a href=3><span>in</span> div</div>after"
     "<p><a href=4>para</p>after",
     {{"1", "one"}, {"2", "cell"}, {"3", "in div"}, {"4", "para"}}},
    {"implied end tags end an anchor",
     "<ul><li><a href=1>one<li>two</ul>"
     "<table><tr><td><a href=2>c1<td>c2<tr><td><a href=3>r2<td>x</table>"
     "<p><a href=4>p<div>block</div>"
     "<dl><dt><a href=5>term<dd>def</dl>",
     {{"1", "one"}, {"2", "c1"}, {"3", "r2"}, {"4", "p"}, {"5", "term"}}},
    {"a block inside an anchor stays inside",
     "<a href=x><div><p>one</p><p>two</div></a>after",
     {{"x", "onetwo"}}},
    {"unrelated end tags do not end an anchor",
     "<a href=x>a</b></span></div>b</a>c",
     {{"x", "ab"}}},
    {"end of input ends an anchor", "<div><a href=1>tail", {{"1", "tail"}}},
    {"anchors in comments, scripts, styles, textarea and title are not links",
     "<!-- <a href=c>c</a> --><!--><a href=e>e</a>"
     "<script>var s = '<a href=\"s\">s</a>';</script>"
     "<style>a::after { content: '<a href=st>' }</style>"
     "<textarea><a href=ta>t</a></textarea><title><a href=ti>t</a></title>"
     "<xmp><a href=x></xmp><iframe><a href=if></iframe><noembed><a href=ne></noembed>"
     "<a href=real>r</a>",
     {{"e", "e"}, {"real", "r"}}},
    {"comment forms",
     "<!--a--!><a href=1>1</a><?php echo 1 ?><a href=2>2</a></ bogus><a href=3>3</a>"
     "<!DOCTYPE html><a href=4>4</a><!--x--->",
     {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}}},
    {"only the opening element's end tag ends raw text",
     "<style>a</script><a href=no></style><a href=yes>y</a>"
     "<title>x</titles><a href=no2></title ><a href=yes2>z</a>",
     {{"yes", "y"}, {"yes2", "z"}}},
    {"script with escaped and double-escaped text",
     "<script><!--<script></script><a href=hidden>--></script><a href=ok>ok</a>",
     {{"ok", "ok"}}},
    {"noscript content is read as markup",
     "<noscript><a href=ns>no script</a></noscript>",
     {{"ns", "no script"}}},
    {"plaintext swallows the rest", "<a href=1>x</a><plaintext><a href=2>", {{"1", "x"}}},
    {"svg self-closing elements and CDATA",
     "<svg><style/><title/><path d=''/><![CDATA[<a href=no>]]></svg><a href=after>after</a>",
     {{"after", "after"}}},
    {"an unterminated tag at the end is nothing", "<a href=\"x", {}},
    {"an unterminated tag at the end after text", "<a href=x>t</a><a href=y", {{"x", "t"}}},
    {"junk after an anchor", "<a href=x>t</b></zz><<&></ >", {{"x", "t<<&>"}}},
    {"a self-closing slash on <a> is ignored", "<a href=\"/x\"/>text</a>", {{"/x", "text"}}},
    {"attribute oddities",
     "<a =x href=y/><a href = 'z' / ><a href=w/>w</a>",
     {{"y/", ""}, {"z", ""}, {"w/", "w"}}},
};

TEST(HtmlAnchors, ReadsTheTableOfCases) {
    for (const Case& c : kCases) {
        EXPECT_EQ(read(c.html), c.expected) << c.what << "\n  html: " << c.html;
    }
}

TEST(HtmlAnchors, CallbackSeesAnchorsInDocumentOrder) {
    std::vector<std::string> hrefs;
    // The three anchors end in three ways: the first at its own </a>, the second at the next <a>,
    // the third at </li>, which closes the element around it. The callback must still see them as
    // 1, 2, 3.
    read_anchors("<a href=1>a</a><li><a href=2>b<a href=3>c</li>",
                 [&hrefs](Anchor&& anchor) { hrefs.push_back(anchor.href); });
    EXPECT_EQ(hrefs, (std::vector<std::string>{"1", "2", "3"}));
}

TEST(HtmlAnchors, FindsTheAnchorAfterDeepNesting) {
    for (const char* tag : {"<div>", "<b>", "<span>", "<a>"}) {
        // The 200,000 unclosed tags make a reader that recurses per level, or searches all open
        // elements for each tag, fail or crawl. The "<a>" round also shows that anchors without
        // href leave nothing in the result. The last anchor has no end tag, so the end of input
        // closes it with the text "n".
        const std::string html = repeat(tag, 200'000) + "<a href=/deep>deep</a><a href=/next>n";
        EXPECT_EQ(read(html), (Pairs{{"/deep", "deep"}, {"/next", "n"}})) << tag;
    }
}

TEST(HtmlAnchors, DeepAnchorEndsWithItsContainer) {
    // The single </div> closes only the innermost of the 1000 open elements, the one that holds
    // the anchor. The text is "t" plus the span's "s", and "u" comes too late to count.
    const std::string html = repeat("<div>", 1000) + "<a href=x>t<span>s</span></div>u";
    EXPECT_EQ(read(html), (Pairs{{"x", "ts"}}));
}

TEST(HtmlAnchors, LongRunAfterAmpersandIsKeptAsWritten) {
    // No character reference has this name, so the ampersand, the letters and the semicolon must
    // all survive. The run is used both as href and as text, since the two places follow different
    // rules for references.
    const std::string run = "&" + std::string(100'000, 'a') + ";";
    EXPECT_EQ(read("<a href=\"" + run + "\">" + run + "</a>"), (Pairs{{run, run}}));
}

TEST(HtmlAnchors, TheFirstBaseElementWithAnHrefIsTheBase) {
    // The optional keeps two results apart: std::nullopt when no base element has an href, and an
    // empty string when the first one that has an href leaves it empty.
    struct BaseCase {
        const char* what;
        const char* html;
        std::optional<std::string> base_href;
    } cases[] = {
        {"none", "<a href=x>x</a>", std::nullopt},
        {"in the head", "<head><base href='/cdn/'></head><a href=x>x</a>", "/cdn/"},
        {"the first with an href wins", "<base target=_top><BASE HREF=\"/one/\"><base href=/two/>",
         "/one/"},
        {"after the anchors and in the body still counts", "<a href=x>x</a><p><base href=/late/>",
         "/late/"},
        {"references decoded, white space kept", "<base href=' /a?b=1&amp;c=2 '>", " /a?b=1&c=2 "},
        {"an empty href counts", "<base href=''><base href=/x/>", ""},
        {"svg's own base element is no HTML base", "<svg><base href=/svg/></svg>", std::nullopt},
        {"inside an attribute or a comment it is text",
         "<a href=x title='<base href=/t/>'>x</a><!-- <base href=/c/> -->", std::nullopt},
    };
    for (const BaseCase& c : cases) {
        PageLinks links = read_page_links(c.html);
        EXPECT_EQ(links.base_href, c.base_href) << c.what;
    }
    // The anchors are read as without a base.
    PageLinks links = read_page_links("<base href=/b/><a href=x>t</a>");
    // Stops the test here if the count is wrong, because the next line indexes the first anchor.
    ASSERT_EQ(links.anchors.size(), 1u);
    // The href stays "x" and does not become "/b/x": joining it with base_href is left to the
    // caller.
    EXPECT_EQ(links.anchors[0].href, "x");
}

}  // namespace
