// The platforms' ways of writing proxies, turned into what libcurl takes.
#include "platform/proxy_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(ProxyList, FirstUsableOfLibproxysAnswers) {
    struct Case {
        std::vector<std::string> answers;
        std::optional<std::string> proxy;
    };
    const Case cases[] = {
        {{"http://proxy.example:3128"}, "http://proxy.example:3128"},
        {{"http://user:secret@proxy.example:3128", "direct://"},
         "http://user:secret@proxy.example:3128"},
        {{"direct://"}, std::nullopt},
        {{"direct://", "http://proxy.example:3128"}, std::nullopt},
        {{"socks://gate:1080"}, "socks5h://gate:1080"},
        {{"socks5://gate:1080"}, "socks5h://gate:1080"},
        {{"socks4://gate:1080"}, "socks4://gate:1080"},
        {{"HTTPS://proxy.example:443"}, "https://proxy.example:443"},
        // libcurl cannot talk to these: the next answer counts.
        {{"ftp://proxy.example:21", "http://second:8080"}, "http://second:8080"},
        {{"nonsense", "http://", "direct://"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first_usable_proxy(c.answers), c.proxy) << testing::PrintToString(c.answers);
}

TEST(ProxyList, WindowsListForEachScheme) {
    struct Case {
        std::string list;
        std::string scheme;
        std::optional<std::string> proxy;
    };
    const Case cases[] = {
        {"proxy.example:8080", "http", "http://proxy.example:8080"},
        {"proxy.example:8080", "https", "http://proxy.example:8080"},
        {"proxy.example", "https", "http://proxy.example:80"},
        {"http://proxy.example:8080/", "http", "http://proxy.example:8080"},
        {"http=web:80;https=secure:443", "http", "http://web:80"},
        {"http=web:80;https=secure:443", "https", "http://secure:443"},
        {"HTTPS=secure:443 ftp=files:21", "https", "http://secure:443"},
        {"ftp=files:21;any:3128", "https", "http://any:3128"},
        {"http=web:80;socks=gate", "https", "socks4://gate:1080"},
        {"socks=socks5://gate:1081", "http", "socks4://gate:1081"},
        {"http=web:80;ftp=files:21", "https", std::nullopt},
        {"[2001:db8::1]:8080", "http", "http://[2001:db8::1]:8080"},
        {"[2001:db8::1]", "http", "http://[2001:db8::1]:80"},
        {"https=;first:1 second:2", "https", "http://first:1"},
        {"", "http", std::nullopt},
        {" ; ", "http", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proxy_from_windows_list(c.list, c.scheme), c.proxy) << c.list << " " << c.scheme;
}

TEST(ProxyList, WindowsBypassList) {
    struct Case {
        std::string bypass;
        std::string host;
        bool bypassed;
    };
    const Case cases[] = {
        {"", "pictures.example", false},
        {"*.example", "pictures.example", true},
        {"*.EXAMPLE", "Pictures.Example", true},
        {"*.example", "example", false},
        {"*.example;10.*", "10.1.2.3", true},
        {"*.example, 10.*", "110.1.2.3", false},
        {"pictures.*.com", "pictures.cdn.com", true},
        {"http://*.intranet", "wiki.intranet", true},
        {"<local>", "intranet", true},
        {"<local>", "pictures.example", false},
        {"<local>", "2001:db8::1", false},
        // Loopback: always direct.
        {"", "localhost", true},
        {"", "127.0.0.1", true},
        {"", "::1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bypasses_windows_proxy(c.bypass, c.host), c.bypassed)
            << c.bypass << " " << c.host;
}

TEST(ProxyList, HostOfAnAddress) {
    EXPECT_EQ(host_of_address("http://Pictures.Example/a/b?c#d"), "Pictures.Example");
    EXPECT_EQ(host_of_address("https://user:pw@host:8443/"), "host");
    EXPECT_EQ(host_of_address("http://[::1]:8080/x"), "::1");
    EXPECT_EQ(host_of_address("http://host?q=a@b"), "host");
    EXPECT_EQ(host_of_address("not an address"), "");
}

}  // namespace
