// The desktop's proxy settings for the program's web requests, for real: GNOME's settings in
// dconf on a private session bus, read by libproxy (its GSettings plugin, and its PAC runner
// for the setup-script case), and loopback proxies that must see the requests.
#include "platform/system_proxy.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "sources/http_client.h"
#include "support/test_server.h"
#include "support/wait_until.h"

namespace {

// A proxy as far as these tests need one: it answers every request itself, with its name, and
// records the addresses it was asked for (the absolute form in which clients ask proxies).
class RecordingProxy {
public:
    explicit RecordingProxy(std::string name) : name_(std::move(name)) {
        server_.server.Get(".*",
                           [this](const httplib::Request& request, httplib::Response& response) {
                               {
                                   std::lock_guard guard(mutex_);
                                   requested_.push_back(request.target);
                               }
                               response.set_content(name_, "text/plain");
                           });
        server_.start();
    }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
    int port() const { return server_.port(); }
    std::vector<std::string> take_requested() {
        std::lock_guard guard(mutex_);
        return std::exchange(requested_, {});
    }

private:
    std::string name_;
    std::mutex mutex_;
    std::vector<std::string> requested_;
    TestServer server_;
};

const char* const proxy_variables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

void gsettings_set(const std::string& schema, const std::string& key, const std::string& value) {
    ProgramRun run = run_program({"gsettings", "set", schema, key, value});
    ASSERT_EQ(run.exit_code, 0) << testing::PrintToString(run.lines);
}

// One GNOME session for every case, for the rest of the process: libproxy starts its settings
// reader once per process and follows the changes from then on, as it does for a user who
// changes the settings while the program runs. (Once the session bus is gone, the reader ends
// and libproxy's GNOME plugin spins on the closed pipe: the bus must outlive every lookup, even
// with --gtest_repeat.) Each case sets the settings it needs and waits until libproxy sees them.
class DesktopProxy : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static const DesktopSession session;
        static EnvironmentOverride environment;
        static const bool configured = [] {
            // GNOME as libproxy recognises it, and no proxy from the environment of the run.
            environment.set("DESKTOP_SESSION", "gnome");
            environment.set("XDG_CURRENT_DESKTOP", "GNOME");
            for (const char* name : proxy_variables) environment.unset(name);
            return true;
        }();
        (void)session;
        (void)configured;
    }

    void SetUp() override {
        server.server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("server", "text/plain");
        });
        server.start();
        // Nothing goes around the proxy by name (the default list names loopback addresses).
        gsettings_set("org.gnome.system.proxy", "ignore-hosts", "@as []");
    }

    // The body of a GET of `url`, or its error.
    static std::string fetch(const std::string& url) {
        HttpResult result = http_get(url, {}, HttpLimits{});
        return result.response ? result.response->body : "error: " + result.error;
    }

    TestServer server;
    RecordingProxy desktop_proxy{"desktop proxy"};
};

TEST_F(DesktopProxy, ManualProxyUnlessTheEnvironmentNamesOne) {
    gsettings_set("org.gnome.system.proxy.http", "host", "127.0.0.1");
    gsettings_set("org.gnome.system.proxy.http", "port", std::to_string(desktop_proxy.port()));
    gsettings_set("org.gnome.system.proxy", "mode", "manual");
    // The proxies answer themselves: the host is never looked up. No proxy reaches this
    // machine's own loopback, so the program asks none for a loopback address.
    const std::string page = "http://pictures.example/page";
    ASSERT_TRUE(wait_until([&] { return system_proxy_for(page) == desktop_proxy.address(); }))
        << "libproxy never reported the desktop's proxy";

    RecordingProxy environment_proxy("environment proxy");
    struct Case {
        const char* variable;  // none: the environment names no proxy
        std::string value;
        std::string url;
        std::string answered_by;
    };
    const Case cases[] = {
        {nullptr, "", page, "desktop proxy"},
        {"http_proxy", environment_proxy.address(), page, "environment proxy"},
        {"all_proxy", environment_proxy.address(), page, "environment proxy"},
        {"ALL_PROXY", environment_proxy.address(), page, "environment proxy"},
        // An address the environment exempts from every proxy: straight to the server.
        {"no_proxy", "127.0.0.1", server.url("/page"), "server"},
        {nullptr, "", server.url("/page"), "server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : "no variable");
        EnvironmentOverride environment;
        if (c.variable) environment.set(c.variable, c.value);
        EXPECT_EQ(fetch(c.url), c.answered_by);
        std::vector<std::string> seen_by_desktop_proxy = desktop_proxy.take_requested();
        std::vector<std::string> seen_by_environment_proxy = environment_proxy.take_requested();
        if (c.answered_by == "desktop proxy")
            EXPECT_EQ(seen_by_desktop_proxy, std::vector<std::string>{c.url});
        else
            EXPECT_TRUE(seen_by_desktop_proxy.empty());
        if (c.answered_by == "environment proxy")
            EXPECT_EQ(seen_by_environment_proxy, std::vector<std::string>{c.url});
        else
            EXPECT_TRUE(seen_by_environment_proxy.empty());
    }
}

TEST_F(DesktopProxy, SetupScriptChoosesPerAddress) {
    // The script sends one address through the proxy and the others straight on.
    const std::string script =
        "function FindProxyForURL(url, host) {\n"
        "  if (url.indexOf('/through-proxy') >= 0)\n"
        "    return 'PROXY 127.0.0.1:" +
        std::to_string(desktop_proxy.port()) +
        "; DIRECT';\n"
        "  return 'DIRECT';\n"
        "}\n";
    TestServer script_server;
    script_server.server.Get("/proxy.pac",
                             [&](const httplib::Request&, httplib::Response& response) {
                                 response.set_content(script, "application/x-ns-proxy-autoconfig");
                             });
    script_server.start();
    gsettings_set("org.gnome.system.proxy", "autoconfig-url", script_server.url("/proxy.pac"));
    gsettings_set("org.gnome.system.proxy", "mode", "auto");
    const std::string through = "http://pictures.example/through-proxy";
    ASSERT_TRUE(wait_until([&] { return system_proxy_for(through) == desktop_proxy.address(); }))
        << "libproxy never ran the setup script";

    EXPECT_EQ(fetch(through), "desktop proxy");
    EXPECT_EQ(desktop_proxy.take_requested(), std::vector<std::string>{through});
    EXPECT_EQ(system_proxy_for("http://pictures.example/direct"), std::nullopt);
}

}  // namespace
