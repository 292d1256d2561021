// Ctrl+Alt+W asked of the desktop, on a private session bus: through the real xdg-desktop-portal
// frontend (package xdg-desktop-portal) to a GlobalShortcuts backend of the test's, and through
// a stand-in for KDE's global shortcut service (both in shortcut_services.py, python3-gi).
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "desktop_session.h"
#include "platform/desktop_shortcut.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;

// The path is built from the source folder given at build time, so the script is found whatever
// folder the tests are run from. The one script plays both services; its first argument, "portal"
// or "kde", picks which.
const std::string services_script =
    std::string(ZORV_SOURCE_DIR) + "/tests/platform/linux/desktops/shortcut_services.py";
// Debian's own, where python3-gi is installed (a python3 earlier on PATH may lack it).
constexpr const char* python = "/usr/bin/python3";
// The tests start this program themselves, so they can choose its environment and be sure it is
// running before the object under test looks for it.
constexpr const char* portal_frontend = "/usr/libexec/xdg-desktop-portal";
constexpr const char* backend_name = "org.freedesktop.impl.portal.desktop.zorvtest";
// Qt::CTRL | Qt::ALT | Qt::Key_W.
constexpr int qt_ctrl_alt_w = 0x0C000057;

// A call on the private bus; the reply, or null.
GVariant* call_on_bus(const std::string& address, const char* service, const char* object,
                      const char* interface, const char* method, GVariant* parameters) {
    // Each call opens a connection of its own and closes it again, so these control calls share
    // nothing with the connection of the object under test.
    GDBusConnection* bus = connect_to_bus(address, nullptr);
    if (!bus) return nullptr;
    // No-auto-start keeps the bus from launching a service just because the test addressed it.
    // After 5000 ms, or on any error, the result is null and the reason is dropped, so callers
    // test for null. A reply that does come belongs to the caller, who must unref it.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, service, object, interface, method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return reply;
}

bool name_has_owner(const std::string& address, const char* name) {
    GVariant* reply =
        call_on_bus(address, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name));
    // The "b" format writes a gboolean, which is as wide as an int, so a C++ bool must not take
    // its place here. It starts as FALSE: a failed call then reads as "not owned", and a polling
    // caller just tries again.
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

// What the service stand-in was asked, in order.
nlohmann::json calls_to(const std::string& address, const char* service) {
    GVariant* reply =
        call_on_bus(address, service, "/control", "org.zorv.TestControl", "Calls", nullptr);
    // A failed call gives an empty array, which the callers' size checks then report.
    if (!reply) return nlohmann::json::array();
    const gchar* text = nullptr;
    // "&s" lends a pointer into the reply instead of copying the text, so the parsing has to be
    // finished before the reply is unreferenced.
    g_variant_get(reply, "(&s)", &text);
    nlohmann::json calls = nlohmann::json::parse(text);
    g_variant_unref(reply);
    return calls;
}

void press(const std::string& address, const char* service, const char* shortcut) {
    GVariant* reply = call_on_bus(address, service, "/control", "org.zorv.TestControl", "Press",
                                  g_variant_new("(s)", shortcut));
    ASSERT_NE(reply, nullptr) << "the stand-in did not take the press";
    g_variant_unref(reply);
}

// The object under test, with what its callbacks saw.
struct Listener {
    // Guards outcome, which a callback may write on another thread while the test polls it.
    std::mutex mutex;
    std::optional<DesktopShortcut::Outcome> outcome;
    std::atomic<int> presses{0};
    std::atomic<bool> pressed_on_main_thread{false};
    // Taken when the listener is constructed, which the fixture does on the thread that runs the
    // test body.
    const std::thread::id main_thread = std::this_thread::get_id();

    // Both callbacks hold a pointer to this listener, so it has to outlive the returned object. In
    // the tests that object is a local of the test body, gone before the fixture's members are.
    std::unique_ptr<DesktopShortcut> start() {
        return std::make_unique<DesktopShortcut>(
            [this](const DesktopShortcut::Outcome& result) {
                std::lock_guard lock(mutex);
                outcome = result;
            },
            [this] {
                // The flag is set before the count goes up, so a test that has seen the press also
                // sees a wrong thread.
                if (std::this_thread::get_id() == main_thread) pressed_on_main_thread = true;
                ++presses;
            });
    }
    std::optional<DesktopShortcut::Outcome> wait_for_outcome() {
        // The lock is held only for each look, leaving the callback free to store its result
        // between two looks. The result of the wait is not used: after a timeout the optional is
        // still empty, and the caller's ASSERT_TRUE stops the test.
        wait_until([&] {
            std::lock_guard lock(mutex);
            return outcome.has_value();
        });
        std::lock_guard lock(mutex);
        return outcome;
    }
};

class DesktopShortcutTest : public testing::Test {
protected:
    DesktopSession session;
    EnvironmentOverride environment;
    Listener listener;
};

TEST_F(DesktopShortcutTest, ThePortalBindsCtrlAltWAndItsActivationsArrive) {
    // The order matters: the backend must answer first, then the .portal file and
    // XDG_CURRENT_DESKTOP must be in place, and only then does the frontend start, because it
    // picks its backends from these. UseIn in the file matches the desktop name set below.
    BackgroundProgram backend({python, services_script, "portal", backend_name});
    ASSERT_TRUE(backend.says("ready"));
    const fs::path portals = session.home() / "portals";
    write_file(portals / "zorvtest.portal", std::string("[portal]\nDBusName=") + backend_name +
                                                "\nInterfaces=org.freedesktop.impl.portal."
                                                "GlobalShortcuts;\nUseIn=zorvtest\n");
    environment.set("XDG_CURRENT_DESKTOP", "zorvtest");
    BackgroundProgram frontend({portal_frontend}, {"XDG_DESKTOP_PORTAL_DIR=" + portals.string()});
    // The object under test is started only once the portal's name is taken, so that its request
    // meets this frontend with its own portal folder.
    ASSERT_TRUE(wait_until([&] {
        return name_has_owner(session.bus_address(), "org.freedesktop.portal.Desktop");
    })) << "the portal frontend did not start";

    auto shortcut = listener.start();
    std::optional<DesktopShortcut::Outcome> outcome = listener.wait_for_outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->route, HotkeyRoute::shortcut_portal) << outcome->detail;
    EXPECT_EQ(outcome->detail, "CTRL+ALT+w");

    nlohmann::json calls = calls_to(session.bus_address(), backend_name);
    // Exactly two: a repeated or extra request to the backend would fail here.
    ASSERT_EQ(calls.size(), 2u) << calls.dump();
    EXPECT_EQ(calls[0]["method"], "CreateSession");
    EXPECT_EQ(calls[1]["method"], "BindShortcuts");
    EXPECT_EQ(calls[1]["shortcuts"], nlohmann::json::parse(R"([{"id": "change-wallpaper",
                                         "description": "Change the wallpaper",
                                         "preferred_trigger": "CTRL+ALT+w"}])"));

    // Another shortcut of the session's is no press of ours; ours arrives after it, on the
    // object's own thread while this one only waits.
    press(session.bus_address(), backend_name, "another-shortcut");
    press(session.bus_address(), backend_name, "change-wallpaper");
    EXPECT_TRUE(wait_until([&] { return listener.presses > 0; }));
    press(session.bus_address(), backend_name, "change-wallpaper");
    // The second press shows that the object goes on listening after the first one.
    EXPECT_TRUE(wait_until([&] { return listener.presses == 2; }));
    EXPECT_FALSE(listener.pressed_on_main_thread);

    shortcut.reset();
    press(session.bus_address(), backend_name, "change-wallpaper");
    // Five sends would be too simple a count to trust, so trace it: one foreign press, two of
    // ours, one after the reset. Only the middle two count; had the foreign one counted too, this
    // would read 3.
    EXPECT_EQ(listener.presses, 2) << "a press arrived after the object was gone";
}

TEST_F(DesktopShortcutTest, AShortcutDeclinedInThePortalsDialogIsNoHotkey) {
    BackgroundProgram backend({python, services_script, "portal", backend_name, "decline"});
    ASSERT_TRUE(backend.says("ready"));
    const fs::path portals = session.home() / "portals";
    write_file(portals / "zorvtest.portal", std::string("[portal]\nDBusName=") + backend_name +
                                                "\nInterfaces=org.freedesktop.impl.portal."
                                                "GlobalShortcuts;\nUseIn=zorvtest\n");
    environment.set("XDG_CURRENT_DESKTOP", "zorvtest");
    BackgroundProgram frontend({portal_frontend}, {"XDG_DESKTOP_PORTAL_DIR=" + portals.string()});
    ASSERT_TRUE(wait_until(
        [&] { return name_has_owner(session.bus_address(), "org.freedesktop.portal.Desktop"); }));

    auto shortcut = listener.start();
    std::optional<DesktopShortcut::Outcome> outcome = listener.wait_for_outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->route, HotkeyRoute::none);
    EXPECT_EQ(outcome->detail, "the shortcut was declined in the desktop's dialog");
    press(session.bus_address(), backend_name, "change-wallpaper");
    // The backend was asked as often as in the accepted case, so the missing hotkey comes from the
    // answer and not from a request never made. The press adds no entry to this record.
    EXPECT_EQ(calls_to(session.bus_address(), backend_name).size(), 2u);
    EXPECT_EQ(listener.presses, 0);
}

TEST_F(DesktopShortcutTest, KdeGlobalShortcutsAreAskedWhenThereIsNoPortal) {
    BackgroundProgram kde({python, services_script, "kde"});
    ASSERT_TRUE(kde.says("ready"));
    // The frontend that the bus starts on demand finds no backend of global shortcuts.
    environment.set("XDG_CURRENT_DESKTOP", "KDE");

    auto shortcut = listener.start();
    std::optional<DesktopShortcut::Outcome> outcome = listener.wait_for_outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->route, HotkeyRoute::kde_shortcuts) << outcome->detail;

    nlohmann::json calls = calls_to(session.bus_address(), "org.kde.kglobalaccel");
    // Only a minimum is asked, since the checks below look at just the first and the last call. It
    // also makes sure that calls.back() has something to return.
    ASSERT_GE(calls.size(), 2u) << calls.dump();
    // Two identifiers come first, then the two texts shown to the user. The second identifier is
    // the one that the presses below name.
    const nlohmann::json action_id =
        nlohmann::json::array({"zorv-wallpaper-changer", "change-wallpaper",
                               "Zorv Wallpaper Changer", "Change the wallpaper"});
    EXPECT_EQ(calls[0]["method"], "doRegister");
    EXPECT_EQ(calls[0]["args"][0], action_id);
    const nlohmann::json& last = calls.back();
    EXPECT_EQ(last["method"], "setShortcut");
    EXPECT_EQ(last["args"][0], action_id);
    // The key travels as one number in an array: 0x04000000 for Ctrl, 0x08000000 for Alt and 0x57
    // for W add up to 0x0C000057.
    EXPECT_EQ(last["args"][1], nlohmann::json::array({qt_ctrl_alt_w}));

    press(session.bus_address(), "org.kde.kglobalaccel", "another-action");
    press(session.bus_address(), "org.kde.kglobalaccel", "change-wallpaper");
    EXPECT_TRUE(wait_until([&] { return listener.presses > 0; }));
    // The foreign action was pressed first, so had it been counted the total would come to 2.
    EXPECT_EQ(listener.presses, 1);
}

TEST_F(DesktopShortcutTest, WithoutEitherServiceItSaysWhy) {
    auto shortcut = listener.start();
    std::optional<DesktopShortcut::Outcome> outcome = listener.wait_for_outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->route, HotkeyRoute::none);
    EXPECT_THAT(outcome->detail, testing::HasSubstr("portal"));
}

TEST(WaylandSession, ToldByTheDisplayOrTheSessionType) {
    // Either variable is enough by itself, and the session type is matched whatever its case. The
    // last row shows that an empty WAYLAND_DISPLAY counts as none.
    struct Case {
        const char* wayland_display;  // null: unset
        const char* session_type;
        bool wayland;
    };
    const Case cases[] = {
        {"wayland-0", nullptr, true}, {nullptr, "wayland", true}, {nullptr, "Wayland", true},
        {nullptr, "x11", false},      {nullptr, nullptr, false},  {"", "tty", false},
    };
    for (const Case& c : cases) {
        EnvironmentOverride environment;
        // A null unsets the variable instead of leaving it alone; otherwise the session in which
        // the tests run would decide the result.
        if (c.wayland_display)
            environment.set("WAYLAND_DISPLAY", c.wayland_display);
        else
            environment.unset("WAYLAND_DISPLAY");
        if (c.session_type)
            environment.set("XDG_SESSION_TYPE", c.session_type);
        else
            environment.unset("XDG_SESSION_TYPE");
        EXPECT_EQ(is_wayland_session(), c.wayland)
            << (c.wayland_display ? c.wayland_display : "-") << " "
            << (c.session_type ? c.session_type : "-");
    }
}

}  // namespace
