// Ctrl+Alt+W reaching the window on a real X server: a private Xvfb, the key pressed with xdotool
// (package xdotool).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <optional>

#include "control_window.h"
#include "xvfb_display.h"

namespace {

std::string display_name;

// A window made after an earlier one has gone gets the presses: nothing of the earlier one may
// be left listening for them.
TEST_F(ControlWindow, TheHotkeyReachesTheWindowThatHasItNow) {
    make_app().reset();
    auto app = make_app();
    const QString ready = app->status_label->text();
    std::string press = "DISPLAY=" + display_name + " xdotool key ctrl+alt+w";
    ASSERT_EQ(std::system(press.c_str()), 0);
    EXPECT_TRUE(wait_for_gui([&] { return app->status_label->text() != ready; }));
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    XvfbDisplay display;
    display_name = display.name();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
