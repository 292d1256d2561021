/*
 * Runs http_get against real HTTP servers on loopback addresses and checks what comes back: a
 * response with status, body and final address, or an error text. One fixture serves routes that
 * redirect, overrun a size limit, trickle or wait at a gate, so that each limit and the stop token
 * can be met on purpose. The other starts two servers, passes one of them off as public through a
 * substituted scope function, and checks which hops a PeerRule lets through. Handlers run on
 * server threads, so what they share with a test sits behind a mutex or a gate.
 */
#include "sources/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

#include "support/gate.h"
#include "support/test_server.h"
#include "support/wait_until.h"

using testing::HasSubstr;

namespace {

// The gates are declared before the server: members are destroyed in reverse order, so the server
// goes first, while the gates its handlers wait at still exist.
class HttpClient : public testing::Test {
protected:
    void SetUp() override {
        // Echoes the User-Agent in the body, so the response alone shows that the given headers
        // were sent.
        server.server.Get("/page", [](const httplib::Request& request,
                                      httplib::Response& response) {
            response.set_content("agent=" + request.get_header_value("User-Agent"), "text/html");
        });
        server.server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("not here", "text/html");
        });
        // The path is a regular expression whose group takes digits, so stoi is given a number.
        // Each hop redirects to the next lower one: /hop/2 goes to /hop/1 and then to /hop/0,
        // which has a body. /hop/n thus costs exactly n redirects.
        server.server.Get(R"(/hop/(\d+))",
                          [](const httplib::Request& request, httplib::Response& response) {
                              int n = std::stoi(request.matches[1]);
                              if (n == 0)
                                  response.set_content("arrived", "text/plain");
                              else
                                  response.set_redirect("/hop/" + std::to_string(n - 1));
                          });
        server.server.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/loop");
        });
        server.server.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("file:///etc/passwd");
        });
        server.server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("ftp://127.0.0.1/x.jpg");
        });
        // One byte more than 10 MiB, or 10485761 bytes, just over the limit. set_content sends the
        // length in a header, so this size is announced.
        server.server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(10 * 1024 * 1024 + 1, 'x'), "text/html");
        });
        server.server.Get("/big-chunked", [](const httplib::Request&, httplib::Response& response) {
            // No Content-Length: only counting what arrives can stop it.
            response.set_chunked_content_provider("text/html",
                                                  [](size_t offset, httplib::DataSink& sink) {
                                                      // Ends the body after 64 chunks of 64 KiB. Without
                                                      // an end, a client that did not count would read on
                                                      // for ever instead of returning a response that
                                                      // fails the test.
                                                      if (offset >= 4 * 1024 * 1024) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      std::string chunk(64 * 1024, 'y');
                                                      return sink.write(chunk.data(), chunk.size());
                                                  });
        });
        // One byte every 300 ms is about three bytes a second, and 40 of them take 12 seconds.
        // Data keeps arriving, so the client has to measure speed; waiting for silence would not
        // catch this.
        server.server.Get("/trickle", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "text/html", [](size_t offset, httplib::DataSink& sink) {
                    if (offset >= 40) {
                        sink.done();
                        return true;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    return sink.write("x", 1);
                });
        });
        // Answers only once the test opens the gate: before the headers, or half-way through the
        // body.
        server.server.Get("/held", [this](const httplib::Request&, httplib::Response& response) {
            held_headers.pass();
            response.set_content("late", "text/plain");
        });
        server.server.Get("/held-body",
                          [this](const httplib::Request&, httplib::Response& response) {
                              response.set_chunked_content_provider(
                                  "text/html", [this](size_t offset, httplib::DataSink& sink) {
                                      // The first call has offset 0 and sends 1000 bytes at once;
                                      // the second, at offset 1000, waits here. An arrival at this
                                      // gate therefore means that half the body has already been
                                      // written. Once the gate opens, 1000 more bytes follow and
                                      // offset 2000 ends the body.
                                      if (offset > 0) held_body.pass();
                                      if (offset >= 2000) {
                                          sink.done();
                                          return true;
                                      }
                                      return sink.write(std::string(1000, 'z').data(), 1000);
                                  });
                          });
        server.start();
    }
    // Opens both gates whatever the test did. The timeout test leaves /held waiting, and its
    // handler would otherwise still be blocked when the server is destroyed, which happens after
    // this.
    void TearDown() override {
        held_headers.open();
        held_body.open();
    }

    Gate held_headers;
    Gate held_body;
    TestServer server;
    HttpHeaders headers{{"User-Agent", "Agent/1.0"}};
};

TEST_F(HttpClient, GetsTheBodyWithTheGivenHeaders) {
    HttpResult result = http_get(server.url("/page"), headers, {});
    ASSERT_TRUE(result.response) << result.error;
    EXPECT_EQ(result.response->status, 200);
    EXPECT_EQ(result.response->body, "agent=Agent/1.0");
    EXPECT_EQ(result.response->content_type, "text/html");
}

// A 404 is a completed exchange, so response is set and the error page's body is kept. A set
// response does not mean success: callers must look at the status.
TEST_F(HttpClient, AnErrorStatusIsAResponseForTheCallerToJudge) {
    HttpResult result = http_get(server.url("/missing"), headers, {});
    ASSERT_TRUE(result.response) << result.error;
    EXPECT_EQ(result.response->status, 404);
    EXPECT_EQ(result.response->body, "not here");
}

// /hop/5 uses exactly five redirects and arrives; /hop/6 would need a sixth and fails. A limit of
// four or of six would break one of the two checks.
TEST_F(HttpClient, FollowsAtMostFiveRedirects) {
    HttpResult five = http_get(server.url("/hop/5"), headers, {});
    ASSERT_TRUE(five.response) << five.error;
    EXPECT_EQ(five.response->body, "arrived");
    // Where the body came from, for its relative links.
    EXPECT_EQ(five.response->effective_url, server.url("/hop/0"));
    EXPECT_EQ(http_get(server.url("/hop/0"), headers, {}).response->effective_url,
              server.url("/hop/0"));

    for (const char* path : {"/hop/6", "/loop"}) {
        HttpResult result = http_get(server.url(path), headers, {});
        EXPECT_FALSE(result.response) << path;
        EXPECT_THAT(result.error, HasSubstr("redirect")) << path;
    }
}

TEST_F(HttpClient, RefusesEverySchemeButHttpAndHttps) {
    // The first request is plain http and the redirect changes the scheme, so the check must cover
    // each hop as well as the address passed in.
    for (const char* path : {"/to-file", "/to-ftp"}) {
        HttpResult result = http_get(server.url(path), headers, {});
        EXPECT_FALSE(result.response) << path;
        EXPECT_FALSE(result.error.empty()) << path;
    }
    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/", "127.0.0.1/page",
                                "wallpapers.example.org/", ""}) {
        HttpResult result = http_get(address, headers, {});
        EXPECT_FALSE(result.response) << address;
        EXPECT_THAT(result.error, HasSubstr("not an absolute http or https address")) << address;
    }
}

TEST_F(HttpClient, ABodyOverTheLimitFailsWhateverTheServerAnnounces) {
    HttpResult announced = http_get(server.url("/big"), headers, {});
    EXPECT_FALSE(announced.response);
    EXPECT_THAT(announced.error, HasSubstr("larger than 10 MiB"));

    HttpLimits limits;
    // At 1 MiB the 4 MiB stream reaches the limit with its 16th chunk of 64 KiB and passes it with
    // the 17th. The message states the limit in force, not the default.
    limits.max_body_bytes = 1024 * 1024;
    HttpResult chunked = http_get(server.url("/big-chunked"), headers, limits);
    EXPECT_FALSE(chunked.response);
    EXPECT_THAT(chunked.error, HasSubstr("larger than 1 MiB"));
}

TEST_F(HttpClient, ARefusedConnectionIsAnError) {
    HttpResult result =
        http_get("http://127.0.0.1:" + std::to_string(closed_port()) + "/", headers, {});
    EXPECT_FALSE(result.response);
    // The first letter is left off so that a capital or a small one matches; imeout below does the
    // same.
    EXPECT_THAT(result.error, HasSubstr("onnect"));
}

TEST_F(HttpClient, StalledAndTricklingServersHitTheTimeLimits) {
    HttpLimits limits;
    // The test's own bound of 10 seconds lies between this 800 ms and the server's hold: wide
    // enough for a slow machine, short enough to show that the client gave up by itself.
    limits.total_timeout = std::chrono::milliseconds(800);
    auto started = std::chrono::steady_clock::now();
    HttpResult stalled = http_get(server.url("/held"), headers, limits);  // held for a minute
    EXPECT_FALSE(stalled.response);
    EXPECT_THAT(stalled.error, HasSubstr("imeout"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    HttpLimits slow;
    slow.low_speed_time = std::chrono::seconds(1);
    HttpResult trickle = http_get(server.url("/trickle"), headers, slow);
    EXPECT_FALSE(trickle.response);
    EXPECT_THAT(trickle.error, HasSubstr("too slow"));
}

TEST_F(HttpClient, AStopEndsTheTransferAtOnceWhileTheServerHoldsItsAnswer) {
    // A stop requested before the call counts too: /page would answer at once, yet the result is
    // stopped.
    std::stop_source early;
    early.request_stop();
    EXPECT_EQ(http_get(server.url("/page"), headers, {}, early.get_token()).error, "stopped");

    for (auto [path, gate] : {std::pair{"/held", &held_headers}, {"/held-body", &held_body}}) {
        // The client thread writes result and the test reads it after join, so the two never
        // overlap. done is atomic because the test polls it while the client still runs.
        std::stop_source stop;
        std::atomic<bool> done{false};
        HttpResult result;
        std::thread client([&] {
            result = http_get(server.url(path), headers, {}, stop.get_token());
            done = true;
        });
        // Waits until the handler is at its gate, so the stop meets a transfer in progress and not
        // one yet to begin.
        ASSERT_TRUE(gate->wait_for_arrivals(1)) << path;
        stop.request_stop();
        // The server holds its answer for a minute: only the stop can end the transfer.
        EXPECT_TRUE(wait_until([&] { return done.load(); }, std::chrono::seconds(2))) << path;
        gate->open();
        client.join();
        EXPECT_FALSE(result.response) << path;
        EXPECT_EQ(result.error, "stopped") << path;
    }
}

// A "public" site on 127.0.0.2 and a home server on 127.0.0.1: the whole of 127.0.0.0/8 is
// loopback, and the rule's scope_of calls 127.0.0.2 public. What is checked is the address
// actually connected to.
class PeerRules : public testing::Test {
protected:
    void SetUp() override {
        for (TestServer* site : {&public_site, &home}) {
            site->server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
                response.set_content("here", "text/plain");
            });
            // Runs before routing and returns Unhandled, so the registered route still answers.
            // Redirecting routes are recorded as well as /page, in order of arrival.
            site->server.set_pre_routing_handler(
                [this, site](const httplib::Request& request, httplib::Response&) {
                    std::lock_guard guard(mutex);
                    (site == &home ? home_requests : public_requests).push_back(request.path);
                    return httplib::Server::HandlerResponse::Unhandled;
                });
        }
        // Redirect targets are built when a request comes in, by which time both servers have
        // started, so the sites can point at each other.
        public_site.server.Get("/to-home",
                               [this](const httplib::Request&, httplib::Response& response) {
                                   response.set_redirect(home.url("/page"));
                               });
        home.server.Get("/to-public-page",
                        [this](const httplib::Request&, httplib::Response& response) {
                            response.set_redirect(public_site.url("/page"));
                        });
        home.server.Get("/to-public-to-home",
                        [this](const httplib::Request&, httplib::Response& response) {
                            response.set_redirect(public_site.url("/to-home"));
                        });
        public_site.start("127.0.0.2");
        home.start("127.0.0.1");
    }

    // Returns a copy made under the lock, as server threads append to the same vector.
    std::vector<std::string> requests_at_home() {
        std::lock_guard guard(mutex);
        return home_requests;
    }

    // Differs from address_scope for one address, so the tests need no real public server. It
    // reaches http_get inside a PeerRule.
    static AddressScope scope_of(std::string_view ip) {
        return ip == "127.0.0.2" ? AddressScope::public_internet : address_scope(ip);
    }

    HttpHeaders headers{{"User-Agent", "Agent/1.0"}};
    std::mutex mutex;
    std::vector<std::string> home_requests, public_requests;
    // Declared after the mutex and the lists, so the servers are destroyed before the data their
    // handlers write.
    TestServer public_site, home;
};

TEST_F(PeerRules, NothingFromAPublicServerLeadsIntoTheLocalNetwork) {
    // The flag says whether the address was found on a public page. It is just the starting state:
    // passing through a public server has the same effect later, as the redirect cases show with
    // the typed rule.
    const PeerRule typed{false, scope_of}, from_public_page{true, scope_of};
    struct Case {
        const char* what;
        std::string url;
        const PeerRule& rule;
        std::string refusal;  // empty: fetched
        bool from_public_server;
    } cases[] = {
        {"typed public", public_site.url("/page"), typed, "", true},
        {"typed home", home.url("/page"), typed, "", false},
        {"public link", public_site.url("/page"), from_public_page, "", true},
        {"home redirecting to public", home.url("/to-public-page"), typed, "", true},
        {"home link on a public page", home.url("/page"), from_public_page,
         "it leads into the local network (127.0.0.1)", false},
        {"public redirecting home", public_site.url("/to-home"), typed,
         "it redirects to " + home.url("/page") +
             ", which leads into the local network "
             "(127.0.0.1)",
         false},
        {"home, public, home", home.url("/to-public-to-home"), typed,
         "it redirects to " + home.url("/page") +
             ", which leads into the local network "
             "(127.0.0.1)",
         false},
    };
    // In the last row home answers /to-public-to-home, the public site answers /to-home, and the
    // hop back to /page at home is refused, although the chain began at home. The order of the
    // rows matters, since the requests recorded at home are compared in sequence below.
    for (const Case& c : cases) {
        HttpResult result = http_get(c.url, headers, {}, {}, c.rule);
        EXPECT_EQ(result.refused, !c.refusal.empty()) << c.what;
        EXPECT_EQ(result.error, c.refusal) << c.what;
        if (c.refusal.empty()) {
            ASSERT_TRUE(result.response) << c.what;
            EXPECT_EQ(result.response->body, "here") << c.what;
            // Describes the server that gave the body, not the one first asked: home redirecting
            // to public yields true.
            EXPECT_EQ(result.response->from_public_server, c.from_public_server) << c.what;
        }
    }
    // A refused hop is never sent: home answered only what was allowed.
    EXPECT_THAT(requests_at_home(),
                testing::ElementsAre("/page", "/to-public-page", "/to-public-to-home"));
}

TEST_F(PeerRules, AHostNameCannotHideTheAddressItLeadsTo) {
    // With the real scopes: "localhost" names no address, and connects to loopback.
    const std::string url = "http://localhost:" + std::to_string(home.port()) + "/page";
    HttpResult result = http_get(url, headers, {}, {}, PeerRule{true});
    EXPECT_TRUE(result.refused);
    EXPECT_THAT(result.error, HasSubstr("it leads into the local network (127.0.0.1)"));
    EXPECT_TRUE(requests_at_home().empty());

    // Without the public-page flag the same address is fetched: the rule depends on where an
    // address came from and does not ban loopback as such.
    HttpResult typed = http_get(url, headers, {}, {}, PeerRule{});
    ASSERT_TRUE(typed.response) << typed.error;
    EXPECT_FALSE(typed.response->from_public_server);
}

// Through a proxy the address connected to is the proxy's (here a home one, as company proxies
// are), and the proxy resolves the host: each hop is judged by its host instead.
TEST_F(PeerRules, ThroughAProxyTheHopsHostIsJudged) {
    TestServer proxy;
    std::vector<std::string> proxied;
    // A client sends a proxy the whole address as the request target, so the pattern must accept
    // anything, and target rather than path is recorded.
    proxy.server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard guard(mutex);
            proxied.push_back(request.target);
        }
        response.set_content("proxied", "text/plain");
    });
    proxy.start("127.0.0.1");
    const std::string proxy_address = "http://127.0.0.1:" + std::to_string(proxy.port());
    // setenv may overwrite what getenv points to, so the value is copied first. Whether the
    // variable existed is kept separately, as an empty variable is not the same as an unset one.
    const char* saved = std::getenv("http_proxy");
    const std::string before = saved ? saved : "";
    ::setenv("http_proxy", proxy_address.c_str(), 1);
    // The environment belongs to the whole process and would send later tests to a proxy that is
    // gone. A destructor restores it even when a failed ASSERT leaves the test early.
    struct Restore {
        bool had;
        std::string value;
        ~Restore() { had ? ::setenv("http_proxy", value.c_str(), 1) : ::unsetenv("http_proxy"); }
    } restore{saved != nullptr, before};

    const PeerRule from_public_page{true, scope_of};
    HttpResult allowed = http_get(public_site.url("/page"), headers, {}, {}, from_public_page);
    ASSERT_TRUE(allowed.response) << allowed.error;
    EXPECT_EQ(allowed.response->body, "proxied");
    EXPECT_TRUE(allowed.response->from_public_server);

    // The same proxy is in use, but now the host is a home one: the refusal comes before the proxy
    // is asked, in the same words as for a direct connection.
    HttpResult refused = http_get(home.url("/page"), headers, {}, {}, from_public_page);
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(refused.error, "it leads into the local network (127.0.0.1)");
    std::lock_guard guard(mutex);
    EXPECT_EQ(proxied, std::vector<std::string>{public_site.url("/page")})
        << "the home hop was sent";
}

}  // namespace
