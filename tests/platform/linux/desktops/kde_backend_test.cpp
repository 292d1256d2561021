// KDE Plasma, which cannot run here: a stand-in plasmashell on a private session bus takes the
// script as Plasma would, and the script is then run by a real JavaScript engine (Node.js)
// against desktops shaped like Plasma's scripting objects.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "desktop_session.h"
#include "test_images.h"
#include "xvfb_display.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

constexpr const char* plasma_interface = R"(
<node>
  <interface name="org.kde.PlasmaShell">
    <method name="evaluateScript">
      <arg type="s" direction="in" name="script"/>
    </method>
  </interface>
</node>)";

// Owns org.kde.plasmashell on the bus at `address` and serves /PlasmaShell on a thread of its
// own, recording every script; answers with `error` when it is not empty, as Plasma does when
// its widgets are locked.
class PlasmaStandIn {
public:
    PlasmaStandIn(const std::string& address, std::string error) : error_(std::move(error)) {
        std::promise<std::string> started;
        std::future<std::string> result = started.get_future();
        thread_ = std::thread([this, address, &started] { serve(address, started); });
        std::string problem = result.get();
        if (!problem.empty()) {
            thread_.join();
            throw std::runtime_error(problem);
        }
    }
    ~PlasmaStandIn() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }
    PlasmaStandIn(const PlasmaStandIn&) = delete;
    PlasmaStandIn& operator=(const PlasmaStandIn&) = delete;

    std::vector<std::string> scripts() {
        std::lock_guard lock(mutex_);
        return scripts_;
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self_pointer) {
        auto* self = static_cast<PlasmaStandIn*>(self_pointer);
        const gchar* script = nullptr;
        g_variant_get(parameters, "(&s)", &script);
        {
            std::lock_guard lock(self->mutex_);
            self->scripts_.emplace_back(script);
        }
        if (std::string_view(method) != "evaluateScript" || !self->error_.empty())
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.Failed", self->error_.c_str());
        else
            g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void serve(const std::string& address, std::promise<std::string>& started) {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        GError* error = nullptr;
        GDBusConnection* bus = connect_to_bus(address, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(plasma_interface, nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        guint registration =
            bus ? g_dbus_connection_register_object(bus, "/PlasmaShell", node->interfaces[0],
                                                    &vtable, this, nullptr, &error)
                : 0;
        GVariant* owned =
            registration
                ? g_dbus_connection_call_sync(
                      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "RequestName", g_variant_new("(su)", "org.kde.plasmashell", 4u),
                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error)
                : nullptr;
        guint32 answer = 0;
        if (owned) g_variant_get(owned, "(u)", &answer);
        if (answer == 1) {
            started.set_value("");
            g_main_loop_run(loop_);
        } else {
            started.set_value(std::string("the stand-in could not own org.kde.plasmashell: ") +
                              (error ? error->message : "name taken"));
        }
        if (owned) g_variant_unref(owned);
        if (registration) g_dbus_connection_unregister_object(bus, registration);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_dbus_node_info_unref(node);
        g_clear_error(&error);
        g_main_context_pop_thread_default(context_);
        // Anything the connection still queued on the context is dropped with it.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    std::string error_;
    std::mutex mutex_;
    std::vector<std::string> scripts_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

// A desktop as Plasma's scripting shows it: its wallpaper plugin and the number of its screen.
struct PlasmaDesktop {
    std::string plugin;
    int screen = 0;
};

// Runs a Plasma desktop script with node against `desktops`, with `screens` (x, y, width,
// height, by screen number) for screenGeometry(), which is not there when there are none. Older
// Plasma releases give a rectangle's sides as functions: `sides_as_functions` does the same. The
// result lists each writeConfig call, and the error the script threw, if any.
nlohmann::json run_plasma_script(const DesktopSession& session, const std::string& script,
                                 const std::vector<PlasmaDesktop>& desktops,
                                 const std::vector<std::array<int, 4>>& screens,
                                 bool sides_as_functions = false) {
    nlohmann::json given = nlohmann::json::array();
    for (const PlasmaDesktop& desktop : desktops)
        given.push_back({{"plugin", desktop.plugin}, {"screen", desktop.screen}});
    std::string harness = R"(
var written = [];
var given = )" + given.dump() +
                          R"(;
var screens = )" + nlohmann::json(screens).dump() +
                          R"(;
var sidesAsFunctions = )" +
                          (sides_as_functions ? "true" : "false") +
                          R"(;
if (screens.length > 0) {
    globalThis.screenGeometry = function (screen) {
        var r = screens[screen] || [0, 0, 0, 0];
        if (!sidesAsFunctions) return {x: r[0], y: r[1], width: r[2], height: r[3]};
        return {x: function () { return r[0]; }, y: function () { return r[1]; },
                width: function () { return r[2]; }, height: function () { return r[3]; }};
    };
}
function desktops() {
    return given.map(function (desktop, index) {
        return {
            wallpaperPlugin: desktop.plugin,
            screen: desktop.screen,
            currentConfigGroup: [],
            writeConfig: function (key, value) {
                written.push({desktop: index, group: this.currentConfigGroup.join("/"),
                              key: key, value: value});
            }
        };
    });
}
var error = null;
try {
    (function () {
)" + script + R"(
    })();
} catch (e) {
    error = String(e.message);
}
console.log(JSON.stringify({written: written, error: error}));
)";
    fs::path file = session.home() / "plasma-script.js";
    write_file(file, harness);
    ProgramRun run = run_program({"node", file.string()});
    if (run.exit_code != 0 || run.lines.empty()) return {{"node failed", run.lines}};
    return nlohmann::json::parse(run.lines.back(), nullptr, false);
}

// The same with one desktop per screen, using the wallpaper plugins in `plugins`, and no
// screenGeometry().
nlohmann::json run_plasma_script(const DesktopSession& session, const std::string& script,
                                 const std::vector<std::string>& plugins) {
    std::vector<PlasmaDesktop> desktops;
    for (const std::string& plugin : plugins)
        desktops.push_back({plugin, static_cast<int>(desktops.size())});
    return run_plasma_script(session, script, desktops, {});
}

std::string path_of_uri(const std::string& uri) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    std::string result = path ? path : "not a file URI: " + uri;
    g_free(path);
    return result;
}

class PlasmaWallpaper : public testing::Test {
protected:
    std::string image(const std::string& name, std::uint32_t rgb) {
        fs::path path = session.home() / "pictures" / name;
        write_file(path, encode_png(bands(64, 36, {{rgb}})));
        return path.string();
    }

    DesktopSession session;
};

TEST_F(PlasmaWallpaper, TheScriptSetsTheNewImageOnEveryPictureDesktop) {
    PlasmaStandIn plasma(session.bus_address(), "");
    std::string red = image("red.png", 0xff0000);
    std::string blue = image("blue.png", 0x0000ff);
    ProgramRun first = apply_with_engine(red, {{"XDG_CURRENT_DESKTOP", "KDE"}});
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_THAT(first.lines, testing::IsEmpty());
    ProgramRun second = apply_with_engine(blue, {{"XDG_CURRENT_DESKTOP", "KDE"}});
    EXPECT_EQ(second.exit_code, 0);
    std::vector<std::string> scripts = plasma.scripts();
    ASSERT_EQ(scripts.size(), 2u);

    // Three monitors; the middle one shows a plain colour, which the user chose and keeps.
    std::vector<std::string> uris;
    for (const std::string& script : scripts) {
        nlohmann::json result =
            run_plasma_script(session, script, {"org.kde.image", "org.kde.color", "org.kde.image"});
        ASSERT_TRUE(result.contains("written")) << result.dump() << "\n" << script;
        EXPECT_TRUE(result["error"].is_null()) << result.dump();
        ASSERT_EQ(result["written"].size(), 2u) << result.dump();
        std::string uri = result["written"][0]["value"];
        EXPECT_EQ(result["written"][0],
                  (nlohmann::json{{"desktop", 0},
                                  {"group", "Wallpaper/org.kde.image/General"},
                                  {"key", "Image"},
                                  {"value", uri}}));
        EXPECT_EQ(result["written"][1]["desktop"], 2);
        EXPECT_EQ(result["written"][1]["value"], uri);
        EXPECT_THAT(uri, testing::StartsWith("file:///"));
        uris.push_back(uri);
    }
    EXPECT_NE(uris[0], uris[1]);
    EXPECT_FALSE(fs::exists(path_of_uri(uris[0]))) << "the older copy is removed";
    EXPECT_EQ(read_file(path_of_uri(uris[1])), read_file(blue));

    // With no desktop that shows a picture, the script fails, and so does the call.
    nlohmann::json none = run_plasma_script(session, scripts[1], {"org.kde.color"});
    EXPECT_THAT(none["error"].dump(), HasSubstr("no desktop uses the picture wallpaper"));
    EXPECT_TRUE(none["written"].empty());
}

TEST_F(PlasmaWallpaper, AnErrorReplyFallsThroughToTheRootWindow) {
    PlasmaStandIn plasma(session.bus_address(), "Widgets are locked");
    XvfbDisplay display;
    ProgramRun run =
        apply_with_engine(image("red.png", 0xff0000), {{"XDG_CURRENT_DESKTOP", "KDE"}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.lines, ElementsAre("KDE Plasma (D-Bus) failed: plasmashell: Widgets are "
                                       "locked. Using fallback."));
    EXPECT_EQ(plasma.scripts().size(), 1u);
    EXPECT_THAT(files_in(session.wallpaper_cache()), ElementsAre(".lock"));
}

TEST_F(PlasmaWallpaper, EachDesktopGetsThePictureOfTheMonitorAtItsScreensPlace) {
    PlasmaStandIn plasma(session.bus_address(), "");
    XvfbDisplay display;  // "left" at 0,0 and "right" at 1920,0, 1920x1080 each
    std::string red = image("red.png", 0xff0000);
    std::string blue = image("blue.png", 0x0000ff);
    ProgramRun run =
        run_program({ZORV_ENGINE_EXE, "--apply", red, blue}, {{"XDG_CURRENT_DESKTOP", "KDE"}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.lines, testing::IsEmpty());
    ASSERT_EQ(plasma.scripts().size(), 1u);

    // Plasma numbers the screens its own way: its screen 0 is the right monitor. Screen 2 is at
    // no monitor's place, so it goes by its number: picture 2 % 2.
    std::vector<PlasmaDesktop> desktops{
        {"org.kde.image", 0}, {"org.kde.color", 1}, {"org.kde.image", 1}, {"org.kde.image", 2}};
    std::vector<std::array<int, 4>> screens{
        {1920, 0, 1920, 1080}, {0, 0, 1920, 1080}, {3840, 0, 1280, 1024}};
    for (bool sides_as_functions : {false, true}) {
        nlohmann::json result =
            run_plasma_script(session, plasma.scripts()[0], desktops, screens, sides_as_functions);
        ASSERT_TRUE(result.contains("written")) << result.dump();
        EXPECT_TRUE(result["error"].is_null()) << result.dump();
        std::vector<std::string> shown;  // "<desktop> <picture>"
        for (const nlohmann::json& write : result["written"]) {
            std::string file = read_file(path_of_uri(write["value"]));
            shown.push_back(write["desktop"].dump() + " " +
                            (file == read_file(red)    ? "red"
                             : file == read_file(blue) ? "blue"
                                                       : file));
        }
        EXPECT_THAT(shown, ElementsAre("0 blue", "2 red", "3 red"))
            << (sides_as_functions ? "sides as functions" : "sides as values");
    }
}

}  // namespace
