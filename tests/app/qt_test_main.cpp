// GoogleTest main for widget tests: one QApplication for the whole run, offscreen unless told.
// With ZORV_TEST_DISPLAY=wayland the widgets are a native Wayland client of a private headless
// sway, with ZORV_TEST_DISPLAY=x11 an X11 client of a private Xvfb: the same tests, on the
// window systems users have.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <memory>
#include <string>

#ifdef ZORV_TEST_SESSIONS
#include "headless_sway.h"
#include "xvfb_display.h"
#endif

int main(int argc, char** argv) {
#ifdef ZORV_TEST_SESSIONS
    const QByteArray session = qgetenv("ZORV_TEST_DISPLAY");
    std::string folder_template =
        (std::filesystem::temp_directory_path() / "zorv-qt-session-XXXXXX").string();
    std::filesystem::path folder;
    std::unique_ptr<HeadlessSway> sway;
    std::unique_ptr<XvfbDisplay> xvfb;
    if (session == "wayland") {
        folder = ::mkdtemp(folder_template.data());
        sway = std::make_unique<HeadlessSway>(folder);
        // An absolute path: the compositor's runtime folder may belong to another user.
        qputenv("WAYLAND_DISPLAY",
                (sway->runtime_folder() / sway->display_name()).string().c_str());
        qputenv("QT_QPA_PLATFORM", "wayland");
        qunsetenv("DISPLAY");
    } else if (session == "x11") {
        xvfb = std::make_unique<XvfbDisplay>();
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("WAYLAND_DISPLAY");
    }
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication application(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        result = RUN_ALL_TESTS();
    }
#ifdef ZORV_TEST_SESSIONS
    sway.reset();
    if (!folder.empty()) std::filesystem::remove_all(folder);
#endif
    return result;
}
