// The program in a Wayland session (XDG_SESSION_TYPE=wayland; Qt offscreen, so no X11 grab is
// possible) on a private session bus: Ctrl+Alt+W through the real xdg-desktop-portal frontend
// and a GlobalShortcuts backend of the test's (tests/platform/linux/desktops/
// shortcut_services.py, python3-gi), GNOME's key binding made only when the user agrees, and
// sway's made again at start once agreed.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <memory>

#include "app/change_controller.h"
#include "app/main_window.h"
#include "app/pages/home_page.h"
#include "app/wallpaper_app.h"
#include "desktop_session.h"
#include "headless_sway.h"
#include "platform/desktop_shortcut.h"
#include "support/test_server.h"
#include "support/wait_until.h"

using testing::ElementsAre;

namespace {

namespace fs = std::filesystem;

// The path starts from the ZORV_SOURCE_DIR macro, so the script is found whatever directory the
// test is run from.
const std::string services_script =
    std::string(ZORV_SOURCE_DIR) + "/tests/platform/linux/desktops/shortcut_services.py";
// One name serves three ends: the script is told it, the .portal file gives it as DBusName, and
// the tests address their Press and Calls requests to it. They must agree, or the frontend and the
// tests would look for different services.
constexpr const char* backend_name = "org.freedesktop.impl.portal.desktop.zorvtest";

// Handing processEvents to wait_until keeps this thread's Qt events moving, in turns of up to 20
// ms, while `done` is awaited for up to 15 seconds. A plain sleep here would hold back queued
// signals and with them the label changes being waited for.
bool wait_for_gui(const std::function<bool()>& done) {
    return wait_until(done, std::chrono::seconds(15),
                      [] { QApplication::processEvents(QEventLoop::AllEvents, 20); });
}

// The value comes back as gsettings prints it, in GVariant text: strings keep their quotes and an
// empty string array reads "@as []". No output gives "", so a failed call shows up as a mismatch
// in the caller's expectation.
std::string gsettings_get(const std::string& schema, const std::string& key) {
    ProgramRun run = run_program({"gsettings", "get", schema, key});
    return run.lines.empty() ? "" : run.lines[0];
}

// NameHasOwner is answered by the bus daemon itself and does not activate the name, so polling
// with it cannot start a frontend. No connection or no reply counts as not up yet, and the caller
// asks again.
bool portal_is_up(const std::string& address) {
    GDBusConnection* bus = connect_to_bus(address, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.portal.Desktop"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // A gboolean, not a bool: g_variant_get writes a whole gboolean, which is wider than a bool.
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return owned;
}

class WaylandHotkey : public testing::Test {
protected:
    void SetUp() override {
        environment.set("XDG_SESSION_TYPE", "wayland");
        const fs::path pictures = session.home() / "pictures";
        // The eight bytes of the PNG signature and 2000 of filler: the file begins like a PNG but
        // holds no image. The setter from make_app only counts, so nothing is painted from it.
        write_file(pictures / "a.png",
                   std::string("\x89PNG\r\n\x1A\n", 8) + std::string(2000, 'p'));
        // Written before any test calls make_app, so the program starts with these settings. An
        // hour between changes is far longer than the 15-second waits.
        write_file(settings_folder() / "settings.json",
                   R"({"interval_minutes": 60, "local_mode": true, "local_folder": )" +
                       json_string(pictures.string()) + "}");
    }

    fs::path settings_folder() const {
        return session.home() / ".config" / "Zorv Wallpaper Changer";
    }

    std::unique_ptr<WallpaperApp> make_app() {
        auto app = std::make_unique<WallpaperApp>(
            true, "http://127.0.0.1:" + std::to_string(closed_port()) + "/version.txt");
        // Counts instead of touching a desktop. The lambda holds `this`, so the app must go before
        // the fixture does; as a local of the test body it does.
        app->manager->set_wallpaper_setter([this](const std::string&) {
            ++wallpapers_set;
            return Status{};
        });
        return app;
    }

    // The real portal frontend, with the test's GlobalShortcuts backend for the desktops named
    // `use_in`, on the session's bus; empty once both are up, else what did not start.
    std::string start_portal(const std::string& use_in) {
        portal_backend = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{"/usr/bin/python3", services_script, "portal", backend_name});
        if (!portal_backend->says("ready")) return "the portal backend did not start";
        const fs::path portals = session.home() / "portals";
        // The frontend reads this file when it starts, so it has to be written first. UseIn is
        // matched against XDG_CURRENT_DESKTOP, so `use_in` must be the desktop the test has set.
        write_file(portals / "zorvtest.portal", std::string("[portal]\nDBusName=") + backend_name +
                                                    "\nInterfaces=org.freedesktop.impl.portal."
                                                    "GlobalShortcuts;\nUseIn=" +
                                                    use_in + "\n");
        portal_frontend = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{"/usr/libexec/xdg-desktop-portal"},
            std::vector<std::string>{"XDG_DESKTOP_PORTAL_DIR=" + portals.string()});
        // Else the program's first call would start another frontend, without the backend.
        if (!wait_until([&] { return portal_is_up(session.bus_address()); }))
            return "the portal frontend did not start";
        return "";
    }

    QString hotkey_line(WallpaperApp& app) {
        return app.window().home_page()->hotkey_label->text();
    }

    // Declared first and therefore destroyed last, after the portal programs that use its bus.
    DesktopSession session;
    EnvironmentOverride environment;
    std::atomic<int> wallpapers_set{0};
    // Ended before the session's bus, the frontend first.
    std::unique_ptr<BackgroundProgram> portal_backend, portal_frontend;
};

TEST_F(WaylandHotkey, APortalActivationChangesTheWallpaper) {
    environment.set("XDG_CURRENT_DESKTOP", "zorvtest");
    ASSERT_EQ(start_portal("zorvtest"), "");

    auto app = make_app();
    // The press below must wait for this line: until the shortcut is bound, an activation would
    // have no one to reach.
    EXPECT_TRUE(wait_for_gui([&] {
        return hotkey_line(*app) ==
               "Hotkey Ctrl+Alt+W: works through the desktop's shortcut portal";
    })) << hotkey_line(*app).toStdString();
    EXPECT_TRUE(app->window().home_page()->hotkey_binding_btn->isHidden());

    // Kept only for the failure message, to show where the status started.
    const QString before = app->window().status_label->text();
    GDBusConnection* bus = connect_to_bus(session.bus_address(), nullptr);
    ASSERT_NE(bus, nullptr);
    GVariant* pressed =
        g_dbus_connection_call_sync(bus, backend_name, "/control", "org.zorv.TestControl", "Press",
                                    g_variant_new("(s)", "change-wallpaper"), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(pressed, nullptr);
    g_variant_unref(pressed);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    EXPECT_TRUE(wait_for_gui([&] {
        return app->window().status_label->text() == "Status: Atmosphere Updated!";
    })) << before.toStdString()
        << " -> " << app->window().status_label->text().toStdString();
    // At least one, not exactly one: every change the manager makes through this setter raises the
    // same counter, not just the pressed one.
    EXPECT_GE(wallpapers_set, 1);
}

// A binding the user agreed to while the desktop had no shortcut portal stays the way once one
// comes: asking the portal as well would change the wallpaper twice for each press.
TEST_F(WaylandHotkey, AnAgreedBindingStaysTheWayWhenAPortalComes) {
    environment.set("XDG_CURRENT_DESKTOP", "GNOME");
    // Made before the app exists, so the app finds it at start, and for this test's own
    // executable, which is the program running here.
    ASSERT_TRUE(add_desktop_binding(BindingDesktop::gnome,
                                    QCoreApplication::applicationFilePath().toStdString())
                    .ok());
    ASSERT_EQ(start_portal("GNOME"), "");

    auto app = make_app();
    EXPECT_TRUE(wait_for_gui([&] {
        return hotkey_line(*app) == "Hotkey Ctrl+Alt+W: works through GNOME's keyboard shortcuts";
    })) << hotkey_line(*app).toStdString();
    GDBusConnection* bus = connect_to_bus(session.bus_address(), nullptr);
    ASSERT_NE(bus, nullptr);
    GVariant* calls = g_dbus_connection_call_sync(bus, backend_name, "/control",
                                                  "org.zorv.TestControl", "Calls", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(calls, nullptr);
    // "&s" borrows the text from `calls`, so it is not freed here and must be compared before the
    // unref below.
    const gchar* text = nullptr;
    g_variant_get(calls, "(&s)", &text);
    EXPECT_STREQ(text, "[]") << "the portal was asked too";
    g_variant_unref(calls);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

TEST_F(WaylandHotkey, GnomesKeyBindingIsMadeOnlyWhenTheUserAgrees) {
    // The frontend that the bus starts on demand has no global shortcuts here.
    environment.set("XDG_CURRENT_DESKTOP", "GNOME");
    auto app = make_app();
    HomePage* home = app->window().home_page();
    ASSERT_TRUE(wait_for_gui([&] { return !home->hotkey_binding_btn->isHidden(); }))
        << hotkey_line(*app).toStdString();
    // Only the beginning is fixed; the reason in the brackets is left open.
    EXPECT_THAT(hotkey_line(*app).toStdString(),
                testing::StartsWith("Hotkey Ctrl+Alt+W: not available in this session ("));
    EXPECT_EQ(home->hotkey_binding_btn->text(), "Add Ctrl+Alt+W to GNOME's Keyboard Shortcuts");
    EXPECT_EQ(home->hotkey_binding_btn->accessibleName(), home->hotkey_binding_btn->text());
    const char* media_keys = "org.gnome.settings-daemon.plugins.media-keys";
    EXPECT_EQ(gsettings_get(media_keys, "custom-keybindings"), "@as []");
    EXPECT_FALSE(fs::exists(settings_folder() / "desktop-key-bindings"));

    // click() runs its handlers before it returns, so the checks below need no waiting.
    home->hotkey_binding_btn->click();
    EXPECT_EQ(hotkey_line(*app), "Hotkey Ctrl+Alt+W: works through GNOME's keyboard shortcuts");
    EXPECT_TRUE(home->hotkey_binding_btn->isHidden());
    const std::string entry =
        "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/"
        "zorv-wallpaper-changer/";
    EXPECT_EQ(gsettings_get(media_keys, "custom-keybindings"), "['" + entry + "']");
    // The custom-keybinding schema has no fixed path, so gsettings needs it as schema:path, with
    // the entry's closing slash.
    std::string command =
        gsettings_get(std::string(media_keys) + ".custom-keybinding:" + entry, "command");
    EXPECT_THAT(command, testing::HasSubstr("--change-now"));
    EXPECT_THAT(command, testing::HasSubstr(QCoreApplication::applicationFilePath().toStdString()));
    EXPECT_EQ(read_file(settings_folder() / "desktop-key-bindings"), "GNOME\n");

    // The next start finds the binding there.
    app.reset();
    // The reset above matters: assignment alone would build the second app while the first still
    // ran. `home` points into the first window and must not be used from here on.
    app = make_app();
    EXPECT_TRUE(wait_for_gui([&] {
        return hotkey_line(*app) == "Hotkey Ctrl+Alt+W: works through GNOME's keyboard shortcuts";
    })) << hotkey_line(*app).toStdString();
}

TEST_F(WaylandHotkey, SwaysKeyBindingIsMadeAgainAtStartOnceAgreed) {
    // Declared before the apps, so sway outlives both.
    HeadlessSway sway(session.home(), {OutputSize{}});
    environment.set("XDG_CURRENT_DESKTOP", "sway");
    environment.set("SWAYSOCK", sway.socket());
    {
        // This app's button is never clicked, and the scope ends it before the next one starts.
        auto app = make_app();
        ASSERT_TRUE(wait_for_gui(
            [&] { return !app->window().home_page()->hotkey_binding_btn->isHidden(); }));
        EXPECT_EQ(app->window().home_page()->hotkey_binding_btn->text(),
                  "Add Ctrl+Alt+W to sway's Key Bindings");
    }
    // Stands for an agreement given in an earlier run. Bindings added to a running sway are not
    // kept in its configuration, so the program has to add them again at each start.
    write_file(settings_folder() / "desktop-key-bindings", "sway\n");
    auto app = make_app();
    EXPECT_TRUE(wait_for_gui([&] {
        return hotkey_line(*app) == "Hotkey Ctrl+Alt+W: works through sway's key bindings";
    })) << hotkey_line(*app).toStdString();
    EXPECT_TRUE(app->window().home_page()->hotkey_binding_btn->isHidden());
}

}  // namespace

int main(int argc, char** argv) {
    // The platform is read when QApplication is constructed, so it is set before; a value from
    // outside is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's GSettings reach dconf through dconf's own connection to the private bus,
    // which raises SIGTERM in this process when the bus ends with each test.
    ::signal(SIGTERM, SIG_IGN);
    // Takes the GoogleTest flags out of argv before Qt reads the rest.
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    // Tests destroy one window and open another, and the last one closing must not ask the
    // application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
