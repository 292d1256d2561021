// The Dashboard's line about Ctrl+Alt+W and the remembered agreement to a desktop key binding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPushButton>

#include "app/hotkey_setup.h"
#include "control_window.h"

namespace {

// The table ties each route to its exact sentence. Under desktop_binding the desktop supplies the
// name, so gnome and sway differ by that alone. In the last row the route is none, and the gnome
// value leaves no trace in the text, while the reason appears in brackets.
TEST(HotkeyLine, SaysWhichWayWorksOrWhyNone) {
    struct Case {
        HotkeyRoute route;
        BindingDesktop desktop;
        std::string reason;
        const char* line;
    };
    const Case cases[] = {
        {HotkeyRoute::key_grab, BindingDesktop::none, "",
         "Hotkey Ctrl+Alt+W: works (X11 key grab)"},
        {HotkeyRoute::shortcut_portal, BindingDesktop::none, "",
         "Hotkey Ctrl+Alt+W: works through the desktop's shortcut portal"},
        {HotkeyRoute::kde_shortcuts, BindingDesktop::none, "",
         "Hotkey Ctrl+Alt+W: works through KDE's global shortcuts"},
        {HotkeyRoute::desktop_binding, BindingDesktop::gnome, "",
         "Hotkey Ctrl+Alt+W: works through GNOME's keyboard shortcuts"},
        {HotkeyRoute::desktop_binding, BindingDesktop::sway, "",
         "Hotkey Ctrl+Alt+W: works through sway's key bindings"},
        {HotkeyRoute::none, BindingDesktop::gnome, "there is no desktop portal",
         "Hotkey Ctrl+Alt+W: not available in this session (there is no desktop portal)"},
    };
    for (const Case& c : cases) EXPECT_EQ(hotkey_line(c.route, c.desktop, c.reason), c.line);
    EXPECT_EQ(binding_offer(BindingDesktop::gnome), "Add Ctrl+Alt+W to GNOME's Keyboard Shortcuts");
    // With no desktop to bind on, the offer is an empty string.
    EXPECT_EQ(binding_offer(BindingDesktop::none), "");
}

TEST(BindingAgreementFile, RemembersEachDesktopBesideTheSettingsAndNothingElse) {
    TempHome home;
    const std::filesystem::path folder = home.path() / "settings";
    std::filesystem::create_directories(folder);
    write_file(folder / "settings.json", "{\"interval_minutes\": 5}");

    BindingAgreement agreement(folder.string());
    // Asking comes before the first remember(), because the next check needs a folder in which
    // only a question has been put.
    EXPECT_FALSE(agreement.agreed(BindingDesktop::sway));
    EXPECT_FALSE(std::filesystem::exists(agreement.path())) << "nothing written before agreeing";
    ASSERT_TRUE(agreement.remember(BindingDesktop::sway).ok());
    ASSERT_TRUE(agreement.remember(BindingDesktop::gnome).ok());
    // A second agreement for sway has to succeed without adding a second line.
    ASSERT_TRUE(agreement.remember(BindingDesktop::sway).ok());

    // A fresh object on the same folder has nothing but the disk to go by, so its answers show
    // what was stored, not what the first object still held in memory.
    BindingAgreement later(folder.string());
    EXPECT_TRUE(later.agreed(BindingDesktop::sway));
    EXPECT_TRUE(later.agreed(BindingDesktop::gnome));
    EXPECT_FALSE(later.agreed(BindingDesktop::cinnamon));
    EXPECT_FALSE(later.agreed(BindingDesktop::none));
    // The whole text is compared: one name per line in the order of first agreement, each closed
    // by a newline, with the repeated sway written once.
    EXPECT_EQ(read_file(agreement.path()), "sway\nGNOME\n");
    EXPECT_EQ(std::filesystem::path(agreement.path()).parent_path(), folder);
    EXPECT_EQ(read_file(folder / "settings.json"), "{\"interval_minutes\": 5}");
}

// Outside a Wayland session the key is grabbed on X11: Qt's offscreen platform (and a native
// Wayland window) has no X11 connection to grab it on, and the Dashboard says so, with nothing to
// offer; on an X server it says that the grab works.
TEST_F(ControlWindow, TheDashboardSaysWhetherTheX11GrabWorks) {
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
    // The label is read straight after this call with no wait, so both session variables have to
    // be cleared before it.
    auto app = make_app();
    HomePage* home = app->window().home_page();
    const QString line =
        QGuiApplication::platformName() == "xcb"
            ? "Hotkey Ctrl+Alt+W: works (X11 key grab)"
            : "Hotkey Ctrl+Alt+W: not available in this session (the program has no X11 display)";
    EXPECT_EQ(home->hotkey_label->text(), line);
    // A screen reader has to be given the same sentence as the one on show.
    EXPECT_EQ(home->hotkey_label->accessibleName(), line);
    // isHidden() asks for the button's own state. isVisible() would also be false merely because
    // the window around it is not shown.
    EXPECT_TRUE(home->hotkey_binding_btn->isHidden());
}

}  // namespace
