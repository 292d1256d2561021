// The start at sign-in as a session starts it: the Dashboard's check box writes the autostart
// entry, and a desktop-entry launcher (GLib's, as GNOME and others use) starts the program from
// it, hidden in the tray.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "desktop_session.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(AutoLaunch, TheEntryStartsTheProgramHiddenInTheTrayFromAnyFolder) {
    DesktopSession desktop;
    // Quotes, a dollar sign and blanks in the path: the entry's command line must still name
    // this one program. (A percent sign is written as the format asks, "%%", but GLib's loader
    // looks for the program under the unreduced name before it launches anything.)
    const fs::path program = desktop.install_copy(desktop.home().path() / "Zorv's \"Apps\" $HOME");
    const fs::path entry =
        desktop.home().path() / ".config" / "autostart" / "zorv-wallpaper-changer.desktop";

    auto first = desktop.start_program(program, {});
    std::vector<xcb_window_t> shown;
    ASSERT_TRUE(wait_until([&] {
        return (shown = desktop.probe().shown_windows(app_title)).size() == 1;
    })) << desktop.transcript(*first);
    ASSERT_TRUE(wait_until([&] { return first->count_lines("Settings saved.") == 1; }))
        << desktop.transcript(*first);
    // The check box "Auto-Launch at Sign-In" sits under the two cards of the Dashboard and
    // the box "One picture per monitor".
    const DesktopProbe::Area area = desktop.probe().area_of(shown.front());
    ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(area.x + 243),
                        std::to_string(area.y + 486), "click", "1"}),
              0);
    ASSERT_TRUE(wait_until([&] { return fs::exists(entry); })) << desktop.transcript(*first);
    first->stop();

    // A new session: the launcher reads the entry and starts what its Exec line names.
    ASSERT_EQ(run_tool({"gio", "launch", entry.string()}), 0) << read_file(entry);
    ASSERT_TRUE(wait_until([&] { return desktop.tray_icon_shown(); })) << read_file(entry);
    EXPECT_TRUE(desktop.window_hidden());

    std::chrono::steady_clock::time_point clicked;
    ASSERT_EQ(desktop.choose_tray_menu_entry("Exit App", &clicked), "");
    EXPECT_TRUE(wait_until([&] { return desktop.probe().tray_icons(app_title).empty(); }, 3s));
}

}  // namespace
