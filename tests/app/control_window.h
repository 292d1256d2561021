#pragma once

// The control window built in-process on Qt's offscreen platform, in a temporary HOME whose
// settings use local mode over one picture; the wallpaper setter is replaced, so nothing touches
// a desktop, and the update check goes to a port on 127.0.0.1 where nothing listens.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/change_controller.h"
#include "app/hide_after_frame.h"
#include "app/main_window.h"
#include "app/pages/filters_page.h"
#include "app/pages/history_page.h"
#include "app/pages/home_page.h"
#include "app/pages/local_page.h"
#include "app/pages/sources_page.h"
#include "app/wallpaper_app.h"
#include "support/temp_home.h"
#include "support/test_server.h"
#include "support/wait_until.h"

inline const std::string PNG = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(2000, 'p');

// Processes the GUI thread's events until `done` holds or `timeout` passes.
inline bool wait_for_gui(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return wait_until(done, timeout,
                      [] { QApplication::processEvents(QEventLoop::AllEvents, 20); });
}

// The History list's entries by their addresses, one per line, from the top.
inline QString history_lines(const QListWidget* list) {
    QString text;
    for (int row = 0; row < list->count(); ++row)
        text += list->item(row)->data(HistoryPage::address_role).toString() + '\n';
    return text;
}

inline QString colour_of(QLabel* label) {
    return label->styleSheet().section(':', 1).remove(';').trimmed().toUpper();
}

// Destroys the program after hiding its window the way the program hides it: Qt's Wayland plugin
// can abort when a window that is still shown goes at the moment the compositor answers its last
// frame (app/hide_after_frame.h).
struct HideWindowFirst {
    void operator()(WallpaperApp* app) const {
        if (app->window().isVisible()) {
            hide_after_frame(&app->window());
            wait_for_gui([&] { return !app->window().isVisible(); });
        }
        delete app;
    }
};

class ControlWindow : public testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("DISPLAY");  // never touch the developer's own desktop
        ::setenv("XDG_RUNTIME_DIR", (home.path() / "run").c_str(), 1);
        std::filesystem::create_directories(home.path() / "run");
        std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
        write_file(home.path() / "pics" / "a.png", PNG);
        write_settings("\"interval_minutes\": 60, \"local_mode\": true, \"local_folder\": \"" +
                       (home.path() / "pics").string() + "\"");
    }

    // Writes the settings file from the members of its JSON object.
    void write_settings(const std::string& members) {
        write_file(home.settings_file(), "{" + members + "}");
    }

    std::unique_ptr<WallpaperApp, HideWindowFirst> make_app(bool startup = false,
                                                            std::string update_url = "") {
        const bool own_update_server = !update_url.empty();
        if (update_url.empty())
            update_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/version.txt";
        std::unique_ptr<WallpaperApp, HideWindowFirst> app(new WallpaperApp(startup, update_url));
        // Replaced while the rotation loop already runs.
        app->manager->set_wallpaper_setter([this](const std::string&) {
            std::lock_guard guard(result_mutex);
            return setter_result;
        });
        // The update check starts a worker from a thread of its own that outlives the program
        // object (the program ends with _Exit): it is over before a test changes the
        // environment that the worker's start reads. Waited for without handling the window's
        // events, which the tests see as the program left them. A test with a server of its own
        // waits for its answer.
        if (!own_update_server) wait_until([&] { return app->update_check_done(); });
        return app;
    }

    TempHome home;
    std::mutex result_mutex;
    Status setter_result;
};
