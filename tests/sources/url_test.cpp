#include "sources/url.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct ResolveCase {
    std::string_view reference;
    std::string_view expected;
};

// Every reference example of RFC 3986 section 5.4, against the base that section uses.
constexpr std::string_view rfc_base = "http://a/b/c/d;p?q";
constexpr ResolveCase rfc_examples[] = {
    // Normal examples (5.4.1).
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    // Abnormal examples (5.4.2).
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};
static_assert(std::size(rfc_examples) == 42);

TEST(ResolveUrl, AllRfcExamples) {
    for (const auto& [reference, expected] : rfc_examples) {
        EXPECT_EQ(resolve_url(rfc_base, reference), expected) << "reference \"" << reference << '"';
    }
}

TEST(ResolveUrl, PracticalCases) {
    struct Case {
        std::string_view base;
        std::string_view reference;
        std::string_view expected;
    };
    constexpr Case cases[] = {
        {"https://host/", "/search/red+car", "https://host/search/red+car"},
        {"http://127.0.0.1:8080/dir/index", "page.html", "http://127.0.0.1:8080/dir/page.html"},
        {"https://gallery.example/list?page=2", "//cdn.host/x.jpg", "https://cdn.host/x.jpg"},
        {"http://127.0.0.1:8080/dir/index", "?page=3", "http://127.0.0.1:8080/dir/index?page=3"},
        // A base with an authority but no path merges as if its path were "/".
        {"http://a", "g", "http://a/g"},
        // Dot segments go even from a reference with its own scheme; case is left alone.
        {"http://a/b/", "HTTPS://x/./y/../z", "HTTPS://x/z"},
        // The worked examples of the dot-segment removal itself.
        {"http://h/", "/a/b/c/./../../g", "http://h/a/g"},
        {"http://h/", "mid/content=5/../6", "http://h/mid/6"},
        // A base without an authority ("mailto:", "urn:") still merges by path.
        {"urn:a/b", "c", "urn:a/c"},
    };
    for (const auto& [base, reference, expected] : cases) {
        EXPECT_EQ(resolve_url(base, reference), expected)
            << "base \"" << base << "\", reference \"" << reference << '"';
    }
}

// A naive remove_dot_segments that erases from the front of its input, or searches the output
// for the last "/" from scratch, takes minutes on these; the linear one takes milliseconds.
TEST(ResolveUrl, HostileDotSegmentsStayLinear) {
    std::string climbing;
    for (int i = 0; i < 350'000; ++i) climbing += "../";
    climbing += "g";

    std::string deep_then_back;
    for (int i = 0; i < 200'000; ++i) deep_then_back += "x/";
    for (int i = 0; i < 200'000; ++i) deep_then_back += "../";
    deep_then_back += "g";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(resolve_url(rfc_base, climbing), "http://a/g");
    EXPECT_EQ(resolve_url(rfc_base, deep_then_back), "http://a/b/c/g");
    EXPECT_EQ(resolve_url(rfc_base, "/" + climbing), "http://a/g");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(SplitUrl, TellsAbsentFromEmptyAndJoinsBack) {
    struct Case {
        std::string_view reference;
        UrlParts expected;
    };
    const Case cases[] = {
        {"http://user@h:1/p/q?x=1#top", {"http", "user@h:1", "/p/q", "x=1", "top"}},
        {"http://a/b?#", {"http", "a", "/b", "", ""}},
        {"", {std::nullopt, std::nullopt, "", std::nullopt, std::nullopt}},
        {"//", {std::nullopt, "", "", std::nullopt, std::nullopt}},
        {"file:///etc/hosts", {"file", "", "/etc/hosts", std::nullopt, std::nullopt}},
        // A scheme needs at least one character and must come before any "/", "?" or "#".
        {":x", {std::nullopt, std::nullopt, ":x", std::nullopt, std::nullopt}},
        {"/p:q", {std::nullopt, std::nullopt, "/p:q", std::nullopt, std::nullopt}},
        {"a:b:c", {"a", std::nullopt, "b:c", std::nullopt, std::nullopt}},
        // The first "#" ends everything before it; a later "?" belongs to the fragment.
        {"#a?b", {std::nullopt, std::nullopt, "", std::nullopt, "a?b"}},
        {"p?q?r#s#t", {std::nullopt, std::nullopt, "p", "q?r", "s#t"}},
        {"x:y//z", {"x", std::nullopt, "y//z", std::nullopt, std::nullopt}},
    };
    for (const auto& [reference, expected] : cases) {
        SCOPED_TRACE(std::string(reference));
        const UrlParts parts = split_url(reference);
        EXPECT_EQ(parts.scheme, expected.scheme);
        EXPECT_EQ(parts.authority, expected.authority);
        EXPECT_EQ(parts.path, expected.path);
        EXPECT_EQ(parts.query, expected.query);
        EXPECT_EQ(parts.fragment, expected.fragment);
        EXPECT_EQ(join_url(parts), reference);
    }
}

TEST(SplitUrl, ArbitraryBytesRoundTrip) {
    const std::string bytes("h\0t\xff:/\x80/\0p?\xfe#\0", 14);
    const UrlParts parts = split_url(bytes);
    EXPECT_EQ(parts.scheme, std::string("h\0t\xff", 4));
    EXPECT_EQ(join_url(parts), bytes);
    EXPECT_EQ(resolve_url(bytes, std::string("..\0/", 4)), std::string("h\0t\xff:/\x80/..\0/", 12));
}

TEST(NetworkLocation, IsTheAuthorityAsWritten) {
    struct Case {
        std::string_view url;
        std::string_view expected;
    };
    constexpr Case cases[] = {
        {"http://user:secret@host:8080/path?q", "user:secret@host:8080"},
        {"https://example.com:8443", "example.com:8443"},
        {"http://[::1]:8080/x", "[::1]:8080"},
        {"//cdn.host/x.jpg", "cdn.host"},
        {"http://host#frag/x", "host"},
        {"example.com/path", ""},
        {"mailto:someone@example.com", ""},
        {"file:///etc/hosts", ""},
        {"", ""},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(network_location(url), expected) << "url \"" << url << '"';
    }
}

TEST(UrlHost, IsTheNetworkLocationWithoutUserAndPort) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"http://user:secret@host:8080/path?q", "host"},
        {"http://[::1]:8080/x", "::1"},
        {"http://u@[fe80::1]/", "fe80::1"},
        {"http://[::1", ""},
        {"https://127.0.0.2/page", "127.0.0.2"},
        {"example.com/path", ""},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(url_host(url), expected) << url;
}

TEST(DocumentBase, IsTheFirstBaseHrefResolvedAgainstThePage) {
    struct Case {
        std::optional<std::string> base_href;
        std::string_view expected;
    };
    const std::string page = "http://site/photos/?p=1";
    const Case cases[] = {
        {std::nullopt, "http://site/photos/?p=1"},
        {"/cdn/", "http://site/cdn/"},
        {"  \t../up/\n", "http://site/up/"},
        {"https://other.example/a/b", "https://other.example/a/b"},
        {"//cdn.example/", "http://cdn.example/"},
        {"", "http://site/photos/?p=1"},
        // Nothing can resolve against these: the page's address stays.
        {"javascript:void(0)", "http://site/photos/?p=1"},
        {"data:text/html,x", "http://site/photos/?p=1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(document_base(page, c.base_href), c.expected)
            << c.base_href.value_or("(no base)");
}

TEST(IsWebAddress, NeedsAnHttpSchemeAndAHost) {
    for (const char* yes : {"http://a/", "HTTPS://a", "hTtP://host:8080/x?y"})
        EXPECT_TRUE(is_web_address(yes)) << yes;
    for (const char* no : {"example.com/page", "http:/a", "ftp://a/", "file:///x", "//a/b", ""})
        EXPECT_FALSE(is_web_address(no)) << no;
}

}  // namespace
