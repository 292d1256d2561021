// The real program as a native Wayland client of a headless sway with two outputs, on a private
// session bus: without a tray, a start at sign-in shows its window; with a tray (a
// StatusNotifierItem watcher on the bus) its icon registers, even when the tray comes late, and
// the icon's menu works; commands from the command line reach it. Every check is made on what
// sway shows (its IPC's window tree, grim's screenshots) and on what the watcher heard.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../e2e/child_process.h"
#include "desktop_session.h"
#include "headless_sway.h"
#include "support/wait_until.h"
#include "test_images.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* app_title = "Zorv Wallpaper Changer";
constexpr std::uint32_t red = 0xFF0000;
constexpr std::uint32_t blue = 0x0000FF;

// A count of the windows titled `title` in a tree of sway's IPC.
int windows_titled(const nlohmann::json& node, const std::string& title) {
    int found = node.value("name", nlohmann::json()).is_string() &&
                        node["name"].get<std::string>() == title && node.contains("pid")
                    ? 1
                    : 0;
    for (const char* children : {"nodes", "floating_nodes"})
        if (node.contains(children))
            for (const nlohmann::json& child : node[children])
                found += windows_titled(child, title);
    return found;
}

// A label's entry in a dbusmenu layout ((ia{sv}av)): its id, or nullopt.
std::optional<int> menu_item_labelled(GVariant* layout, const std::string& label) {
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
    std::optional<int> found;
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text) && label == text) found = id;
    for (gsize i = 0; !found && i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        found = menu_item_labelled(child, label);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return found;
}

class SwayAppEndToEnd : public ::testing::Test {
protected:
    SwayAppEndToEnd() {
        // swaybg runs as nobody when the test runs as root: it must reach the program's copies.
        session.set_cache_home(cache());
        fs::create_directories(cache());
        for (const fs::path& folder : {session.home(), cache()}) open_to_swaybg(folder);
        use_only_picture("red.png", red);
        write_file(session.home() / ".config" / "Zorv Wallpaper Changer" / "settings.json",
                   "{\"sources\": [], \"interval_minutes\": 60, \"resolutions\": [], "
                   "\"categories\": [], \"history\": [], \"local_mode\": true, \"local_folder\": " +
                       json_string(pictures().string()) + ", \"search_tags\": []}");
    }

    fs::path pictures() const { return session.home() / "Pictures"; }
    fs::path cache() const { return session.home() / "cache"; }

    static void open_to_swaybg(const fs::path& folder) {
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    }

    // The program keeps its own folder to its user; swaybg, another user here, is let in once
    // the program has made it (at its start): the pictures of later changes are then shown.
    void let_swaybg_in(ChildProcess& app) {
        ASSERT_TRUE(wait_until([&] { return app.count_lines("Settings saved.") == 1; }))
            << transcript(app);
        open_to_swaybg(cache() / "zorv-wallpaper-changer");
    }

    void use_only_picture(const std::string& name, std::uint32_t rgb) {
        fs::remove_all(pictures());
        write_file(pictures() / name, encode_png(bands(160, 90, {{rgb}})));
    }

    // The program, a client of this sway and this session bus alone.
    ChildProcess::Environment environment() const {
        return {{"QT_QPA_PLATFORM", "wayland"},
                {"WAYLAND_DISPLAY", (sway.runtime_folder() / sway.display_name()).string()},
                {"DBUS_SESSION_BUS_ADDRESS", session.bus_address()},
                {"XDG_CURRENT_DESKTOP", "sway"},
                {"SWAYSOCK", sway.socket()}};
    }

    std::unique_ptr<ChildProcess> start(const std::string& name,
                                        const std::vector<std::string>& command) {
        return std::make_unique<ChildProcess>(command, session.home() / (name + ".out"),
                                              session.home() / (name + ".err"), environment());
    }

    std::unique_ptr<ChildProcess> start_app(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{ZORV_APP_EXECUTABLE};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return start("app-" + std::to_string(++starts_), command);
    }

    // The watcher, once it owns its name.
    std::unique_ptr<ChildProcess> start_tray() {
        auto watcher = start("watcher", {ZORV_STATUS_NOTIFIER_WATCHER});
        EXPECT_TRUE(wait_until([&] { return watcher->count_lines("ready") == 1; }))
            << watcher->errors();
        return watcher;
    }

    // The program's windows that sway shows.
    int shown_windows() {
        ProgramRun tree =
            run_program({"swaymsg", "-r", "-t", "get_tree"}, {{"SWAYSOCK", sway.socket()}});
        std::string text;
        for (const std::string& line : tree.lines) text += line + "\n";
        nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
        return tree.exit_code == 0 && !parsed.is_discarded() ? windows_titled(parsed, app_title)
                                                             : -1;
    }

    // The item the watcher heard register ("SERVICE PATH"); empty while none has.
    static std::string registered_item(const ChildProcess& watcher) {
        std::string output = watcher.output();
        const std::size_t at = output.find("registered ");
        if (at == std::string::npos) return "";
        const std::size_t end = output.find('\n', at);
        return output.substr(at + 11, end - at - 11);
    }

    // Clicks the entry `label` of the item's menu, as a panel does; empty when done, else why not.
    std::string click_menu_entry(const std::string& item, const std::string& label) {
        const std::string service = item.substr(0, item.find(' '));
        const std::string path = item.substr(item.find(' ') + 1);
        GError* error = nullptr;
        GDBusConnection* bus = connect_to_bus(session.bus_address(), &error);
        if (!bus) return "no bus";
        std::string why;
        GVariant* menu = g_dbus_connection_call_sync(
            bus, service.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        std::string menu_path;
        if (menu) {
            GVariant* value = nullptr;
            g_variant_get(menu, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
                menu_path = g_variant_get_string(value, nullptr);
            g_variant_unref(value);
            g_variant_unref(menu);
        }
        std::optional<int> id;
        if (!menu_path.empty())
            wait_until([&] {
                GVariant* layout = g_dbus_connection_call_sync(
                    bus, service.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                    G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                    nullptr);
                if (!layout) return false;
                GVariant* root = g_variant_get_child_value(layout, 1);
                id = menu_item_labelled(root, label);
                g_variant_unref(root);
                g_variant_unref(layout);
                return id.has_value();
            });
        if (menu_path.empty())
            why = "the item names no menu";
        else if (!id)
            why = "no entry \"" + label + "\" in the menu";
        else if (GVariant* done = g_dbus_connection_call_sync(
                     bus, service.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error))
            g_variant_unref(done);
        else
            why = std::string("Event failed: ") + error->message;
        g_clear_error(&error);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        return why;
    }

    std::string transcript(const ChildProcess& app) {
        std::string copies;
        for (const fs::directory_entry& entry :
             fs::recursive_directory_iterator(session.home() / "cache"))
            copies += entry.path().string() + " " +
                      std::to_string(static_cast<int>(entry.status().permissions())) + "\n";
        return "\n--- standard output ---\n" + app.output() + "--- standard error ---\n" +
               app.errors() + "--- cache ---\n" + copies;
    }

    DesktopSession session;
    HeadlessSway sway{session.home()};
    int starts_ = 0;
};

TEST_F(SwayAppEndToEnd, WithoutATrayAStartAtSignInShowsItsWindowAndTakesCommands) {
    auto app = start_app({"--startup"});
    let_swaybg_in(*app);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(shown_windows(), 0) << "shown before a tray had its chance";
    ASSERT_TRUE(wait_until([&] { return shown_windows() == 1; }, 20s)) << transcript(*app);
    // Out of the way of the screenshots, on a workspace not shown.
    ASSERT_EQ(run_program({"swaymsg", std::string("[title=\"") + app_title + "\"]", "move", "to",
                           "workspace", "9"},
                          {{"SWAYSOCK", sway.socket()}})
                  .exit_code,
              0);

    use_only_picture("blue.png", blue);
    auto change = start_app({"--change-now"});
    EXPECT_EQ(change->wait_for_exit(30s), 0) << transcript(*change) << transcript(*app);
    EXPECT_EQ(change->output(), "Status: Atmosphere Updated!\n");
    EXPECT_EQ(sway.wait_for({blue, blue}), (std::vector<std::uint32_t>{blue, blue}))
        << transcript(*app);

    auto pause = start_app({"--pause"});
    EXPECT_EQ(pause->wait_for_exit(30s), 0) << transcript(*pause);
    EXPECT_EQ(pause->output(), "Status: Paused\n");
    EXPECT_TRUE(app->running());
}

TEST_F(SwayAppEndToEnd, WithATrayTheIconRegistersAndItsMenuWorks) {
    auto tray = start_tray();
    ASSERT_FALSE(HasFailure());
    auto app = start_app({"--startup"});
    std::string item;
    ASSERT_TRUE(wait_until([&] { return !(item = registered_item(*tray)).empty(); }))
        << transcript(*app);
    let_swaybg_in(*app);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(shown_windows(), 0) << "a window beside the icon";

    // The window hidden, nothing covers the wallpaper: the change shows on both outputs.
    use_only_picture("blue.png", blue);
    ASSERT_EQ(click_menu_entry(item, "Change Now"), "") << transcript(*app);
    EXPECT_EQ(sway.wait_for({blue, blue}), (std::vector<std::uint32_t>{blue, blue}))
        << transcript(*app);

    auto show = start_app({"--show"});
    EXPECT_EQ(show->wait_for_exit(30s), 0) << transcript(*show);
    EXPECT_EQ(show->output(), "Zorv Wallpaper Changer shows its window.\n");
    EXPECT_TRUE(wait_until([&] { return shown_windows() == 1; })) << transcript(*app);
    // Closed with the icon there, the window hides to it without a question.
    ASSERT_EQ(run_program({"swaymsg", std::string("[title=\"") + app_title + "\"]", "kill"},
                          {{"SWAYSOCK", sway.socket()}})
                  .exit_code,
              0);
    EXPECT_TRUE(wait_until([&] { return shown_windows() == 0; })) << transcript(*app);
    ASSERT_EQ(click_menu_entry(item, "Open Dashboard"), "") << transcript(*app);
    EXPECT_TRUE(wait_until([&] { return shown_windows() == 1; })) << transcript(*app);
    EXPECT_EQ(tray->count_lines("registered", true), 1);
}

TEST_F(SwayAppEndToEnd, ATrayThatComesAfterTheWindowStillGetsTheIcon) {
    auto app = start_app({"--startup"});
    ASSERT_TRUE(wait_until([&] { return shown_windows() == 1; }, 20s)) << transcript(*app);
    auto tray = start_tray();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(wait_until([&] { return !registered_item(*tray).empty(); })) << transcript(*app);
    EXPECT_EQ(shown_windows(), 1);
}

}  // namespace
