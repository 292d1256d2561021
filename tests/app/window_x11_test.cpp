// The window on a real X server, a private two-monitor Xvfb: Ctrl+Alt+W pressed with xdotool
// (package xdotool), and History entries setting real wallpapers through the root painter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "app/pages/current_wallpaper_view.h"
#include "app/pages/home_page.h"
#include "control_window.h"
#include "desktop_probe.h"
#include "imaging/png_encoder.h"
#include "platform/wallpaper.h"
#include "test_images.h"
#include "xvfb_display.h"

namespace {

std::string display_name;

// A window made after an earlier one has gone gets the presses: nothing of the earlier one may
// be left listening for them.
TEST_F(ControlWindow, TheHotkeyReachesTheWindowThatHasItNow) {
    make_app().reset();
    auto app = make_app();
    const QString ready = app->window().status_label->text();
    std::string press = "DISPLAY=" + display_name + " xdotool key ctrl+alt+w";
    ASSERT_EQ(std::system(press.c_str()), 0);
    EXPECT_TRUE(wait_for_gui([&] { return app->window().status_label->text() != ready; }));
}

// The Dashboard says that the program holds the key; after a new keyboard layout (AZERTY has W
// where QWERTY has Z; setxkbmap from x11-xkb-utils) Ctrl+Alt+W still reaches it.
TEST_F(ControlWindow, TheHotkeyFollowsAKeyboardLayoutChange) {
    auto app = make_app();
    EXPECT_EQ(app->window().home_page()->hotkey_label->text(),
              "Hotkey Ctrl+Alt+W: works (X11 key grab)");
    EXPECT_TRUE(app->window().home_page()->hotkey_binding_btn->isHidden());

    const std::string on_display = "DISPLAY=" + display_name + " ";
    ASSERT_EQ(std::system((on_display + "setxkbmap fr").c_str()), 0);
    // The other tests share the display and its layout.
    struct Restore {
        std::string command;
        ~Restore() { std::system(command.c_str()); }
    } restore{on_display + "setxkbmap us"};

    // The grab moves once the program has read the change from its event queue; until then a
    // press goes to no one. Pressed again on each turn until it arrives.
    const QString ready = app->window().status_label->text();
    const std::string press = on_display + "xdotool key ctrl+alt+w";
    EXPECT_TRUE(wait_for_gui([&] {
        if (app->window().status_label->text() != ready) return true;
        return std::system(press.c_str()) == 0 && false;
    }));
}

// Where another program holds Ctrl+Alt on the key that makes W in a new layout (AZERTY's W is
// QWERTY's Z), the Dashboard says that the hotkey is gone and why.
TEST_F(ControlWindow, TheDashboardSaysWhenANewLayoutCostsTheHotkey) {
    auto app = make_app();
    ASSERT_EQ(app->window().home_page()->hotkey_label->text(),
              "Hotkey Ctrl+Alt+W: works (X11 key grab)");
    xcb_connection_t* other = xcb_connect(display_name.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    struct Disconnect {
        xcb_connection_t* connection;
        ~Disconnect() { xcb_disconnect(connection); }
    } disconnect{other};
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other);
    xcb_keycode_t* z = xcb_key_symbols_get_keycode(symbols, 0x007a);
    xcb_key_symbols_free(symbols);
    ASSERT_NE(z, nullptr);
    const xcb_keycode_t azerty_w = z[0];
    std::free(z);
    xcb_generic_error_t* refused = xcb_request_check(
        other,
        xcb_grab_key_checked(other, 0, xcb_setup_roots_iterator(xcb_get_setup(other)).data->root,
                             XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, azerty_w, XCB_GRAB_MODE_ASYNC,
                             XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(refused, nullptr);

    const std::string on_display = "DISPLAY=" + display_name + " ";
    ASSERT_EQ(std::system((on_display + "setxkbmap fr").c_str()), 0);
    struct Restore {
        std::string command;
        ~Restore() { std::system(command.c_str()); }
    } restore{on_display + "setxkbmap us"};
    EXPECT_TRUE(wait_for_gui([&] {
        return app->window().home_page()->hotkey_label->text() ==
               "Hotkey Ctrl+Alt+W: not available in this session (another program holds it in "
               "the new keyboard layout)";
    })) << app->window().home_page()->hotkey_label->text().toStdString();
}

// A History entry set again with a double click or Enter, each monitor's pixels read back; an
// entry whose file is gone changes nothing and says so.
TEST_F(ControlWindow, HistoryEntriesAreSetAgainWithADoubleClickOrEnter) {
    const std::filesystem::path red = home.path() / "kept" / "red.png";
    const std::filesystem::path blue = home.path() / "kept" / "blue.png";
    write_file(red, encode_png(bands(64, 48, {{0xFF0000}})));
    write_file(blue, encode_png(bands(64, 48, {{0x0000FF}})));
    TestServer server;
    std::atomic<int> downloads{0};
    server.server.Get("/green.png", [&](const httplib::Request&, httplib::Response& response) {
        ++downloads;
        response.set_content(encode_png(bands(64, 48, {{0x00FF00}})), "image/png");
    });
    server.start();
    const std::string green = server.url("/green.png");
    std::filesystem::create_directories(home.path() / "empty");
    write_settings(R"("interval_minutes": 60, "local_mode": true, "local_folder": )" +
                   json_string((home.path() / "empty").string()) + R"(, "history": [)" +
                   json_string(red.string()) + ", " + json_string(green) + ", " +
                   json_string(blue.string()) + "]");
    ::setenv("DISPLAY", display_name.c_str(), 1);  // the root painter's display
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("DESKTOP_SESSION");
    auto app = make_app();
    app->manager->set_wallpaper_setter(apply_wallpaper);
    DesktopProbe probe(display_name);
    auto wallpaper_is = [&](std::uint32_t rgb) {
        return probe.wallpaper_at(960, 540) == rgb && probe.wallpaper_at(2880, 540) == rgb;
    };
    ASSERT_EQ(history_lines(app->window().history_page()->list_h).toStdString(),
              blue.string() + "\n" + green + "\n" + red.string() + "\n");
    app->window().show();
    app->window().select_frame_by_name("history");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->window()));

    // The online entry, double-clicked: the events come through the window, as the X server's do.
    const QRect entry = app->window().history_page()->list_h->visualItemRect(
        app->window().history_page()->list_h->item(1));
    QTest::mouseDClick(
        app->window().windowHandle(), Qt::LeftButton, {},
        app->window().history_page()->list_h->viewport()->mapTo(&app->window(), entry.center()));
    EXPECT_TRUE(wait_for_gui([&] { return wallpaper_is(0x00FF00); }))
        << app->window().status_label->text().toStdString();
    EXPECT_TRUE(wait_for_gui(
        [&] { return app->window().status_label->text() == "Status: Atmosphere Updated!"; }));
    EXPECT_EQ(downloads, 1);

    // The local one, chosen with the keyboard.
    app->window().history_page()->list_h->setFocus();
    app->window().history_page()->list_h->setCurrentRow(2);
    QTest::keyClick(app->window().history_page()->list_h, Qt::Key_Return);
    EXPECT_TRUE(wait_for_gui([&] { return wallpaper_is(0xFF0000); }))
        << app->window().status_label->text().toStdString();
    // The list follows what was shown last, whatever order the history has.
    const std::string shown_order = red.string() + "\n" + green + "\n" + blue.string() + "\n";
    EXPECT_TRUE(wait_for_gui([&] {
        return history_lines(app->window().history_page()->list_h).toStdString() == shown_order;
    })) << history_lines(app->window().history_page()->list_h).toStdString();
    EXPECT_EQ(app->manager->snapshot().settings.history,
              (std::vector<std::string>{red.string(), green, blue.string()}));

    // A picture that has gone since.
    std::filesystem::remove(blue);
    app->window().history_page()->list_h->setCurrentRow(2);
    QTest::keyClick(app->window().history_page()->list_h, Qt::Key_Return);
    const QString gone = "Status: Picture Gone - " + QString::fromStdString(blue.string());
    EXPECT_TRUE(wait_for_gui([&] { return app->window().status_label->text() == gone; }))
        << app->window().status_label->text().toStdString();
    EXPECT_EQ(colour_of(app->window().status_label), "#FF3131");
    EXPECT_TRUE(wallpaper_is(0xFF0000));
    EXPECT_EQ(history_lines(app->window().history_page()->list_h).toStdString(), shown_order);
    app->manager->stop();
}

// The History entries' context menu, opened with a right click through the window: Never Show
// Again on the picture on screen changes it at once and the banned picture is not picked again;
// Allow Again lets it come back.
TEST_F(ControlWindow, TheHistoryMenuBansAPictureAndAllowsItAgain) {
    const std::filesystem::path folder = home.path() / "two";
    write_file(folder / "red.png", encode_png(bands(64, 48, {{0xFF0000}})));
    write_file(folder / "blue.png", encode_png(bands(64, 48, {{0x0000FF}})));
    write_settings(R"("interval_minutes": 60, "local_mode": true, "local_folder": )" +
                   json_string(folder.string()));
    ::setenv("DISPLAY", display_name.c_str(), 1);  // the root painter's display
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("DESKTOP_SESSION");
    auto app = make_app();
    app->manager->set_wallpaper_setter(apply_wallpaper);
    DesktopProbe probe(display_name);
    auto wallpaper_is = [&](std::uint32_t rgb) {
        return probe.wallpaper_at(960, 540) == rgb && probe.wallpaper_at(2880, 540) == rgb;
    };
    QListWidget* list = app->window().history_page()->list_h;
    app->window().show();
    app->window().select_frame_by_name("history");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->window()));
    // After the loop's first change, both pictures are shown in turn: blue is on screen.
    ASSERT_TRUE(wait_for_gui([&] { return app->manager->shown_address().has_value(); }));
    ASSERT_TRUE(app->manager->change_wallpaper((folder / "red.png").string()));
    ASSERT_TRUE(app->manager->change_wallpaper((folder / "blue.png").string()));
    app->window().history_page()->refresh_hist_ui_custom();
    ASSERT_TRUE(wallpaper_is(0x0000FF));
    const QString blue = QString::fromStdString((folder / "blue.png").string());

    // Right-clicks the entry for `address` and picks the one item of its menu, which must read
    // `item`.
    auto choose_from_menu = [&](const QString& address, const QString& item) {
        QList<QListWidgetItem*> found;
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->data(HistoryPage::address_role).toString() == address)
                found << list->item(row);
        ASSERT_EQ(found.size(), 1);
        const QRect entry = list->visualItemRect(found.front());
        QTest::mouseClick(app->window().windowHandle(), Qt::RightButton, {},
                          list->viewport()->mapTo(&app->window(), entry.center()));
        QMenu* menu = nullptr;
        ASSERT_TRUE(wait_for_gui([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        })) << "no menu";
        ASSERT_EQ(menu->actions().size(), 1);
        QAction* action = menu->actions().front();
        EXPECT_EQ(action->text(), item);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    };

    choose_from_menu(blue, "Never Show Again");
    EXPECT_TRUE(wait_for_gui([&] { return wallpaper_is(0xFF0000); }))
        << app->window().status_label->text().toStdString();
    EXPECT_TRUE(wait_for_gui([&] {
        return app->window().status_label->text() == "Status: Atmosphere Updated!";
    })) << app->window().status_label->text().toStdString();
    EXPECT_TRUE(app->manager->is_banned(blue.toStdString()));
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(app->manager->change_wallpaper());
        ASSERT_TRUE(wallpaper_is(0xFF0000)) << round;
    }

    app->window().history_page()->refresh_hist_ui_custom();
    choose_from_menu(blue, "Allow Again");
    EXPECT_TRUE(wait_for_gui([&] { return !app->manager->is_banned(blue.toStdString()); }));
    EXPECT_EQ(app->window().status_label->text(), "Status: Allowed Again - " + blue);
    // Eligible again: a few changes bring it back (each picks one of the two at random).
    bool came_back = false;
    for (int round = 0; round < 40 && !came_back; ++round) {
        ASSERT_TRUE(app->manager->change_wallpaper());
        came_back = wallpaper_is(0x0000FF);
    }
    EXPECT_TRUE(came_back);
    app->manager->stop();
}

// Whether the thumbnail of `list`'s entry at `row` came (or will not come).
bool thumbnail_settled(const QListWidget* list, int row) {
    return list->item(row)->data(HistoryPage::thumbnail_state_role).toInt() !=
           int(HistoryPage::ThumbnailState::loading);
}

// The colour at the middle of the thumbnail that `list`'s entry at `row` shows; nullopt for the
// placeholder.
std::optional<std::uint32_t> thumbnail_colour(const QListWidget* list, int row) {
    const QListWidgetItem* item = list->item(row);
    if (item->data(HistoryPage::thumbnail_state_role).toInt() !=
        int(HistoryPage::ThumbnailState::shown))
        return std::nullopt;
    const QImage image = item->data(Qt::DecorationRole).value<QPixmap>().toImage();
    return image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF;
}

QStringList names_of(const QListWidget* list) {
    QStringList names;
    for (int row = 0; row < list->count(); ++row) names << list->item(row)->text();
    return names;
}

// The History page after changes from a local folder and a loopback page, over a favorites
// folder: each entry shows its name and a thumbnail of its own picture, a broken picture the
// placeholder; the local picture's thumbnail is kept where the cache's rules name it. A
// favorite double-clicked reaches the screen, and "Remove from Favorites" moves one to the
// trash.
TEST_F(ControlWindow, HistoryAndFavoritesShowThumbnailsAndFavoritesAreSetAndRemoved) {
    const std::filesystem::path red = home.path() / "kept" / "red picture.png";
    const std::filesystem::path broken = home.path() / "kept" / "broken.png";
    write_file(red, encode_png(bands(640, 360, {{0xFF0000}})));
    write_file(broken, truncated(encode_png(bands(64, 48, {{0x0000FF}})), 0.4));
    TestServer server;
    server.server.Get("/green.png", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(encode_png(bands(64, 48, {{0x00FF00}})), "image/png");
    });
    server.start();
    const std::string green = server.url("/green.png");
    const std::filesystem::path favorites = home.path() / "Pictures" / "Zorv_Favorites";
    const auto now = std::filesystem::file_time_type::clock::now();
    const std::pair<const char*, std::string> saved[] = {
        {"WP_1.jpg", std::string(3000, 'j')},  // the oldest, and no picture
        {"WP_2.png", encode_png(bands(64, 48, {{0x0000FF}}))},
        {"WP_3.png", encode_png(bands(48, 64, {{0xFFFF00}}))}};
    for (int i = 0; i < 3; ++i) {
        write_file(favorites / saved[i].first, saved[i].second);
        std::filesystem::last_write_time(favorites / saved[i].first,
                                         now - std::chrono::minutes(10 - i));
    }
    std::filesystem::create_directories(home.path() / "empty");
    write_settings(R"("interval_minutes": 60, "local_mode": true, "local_folder": )" +
                   json_string((home.path() / "empty").string()) + R"(, "history": [)" +
                   json_string(broken.string()) + "]");
    ::setenv("DISPLAY", display_name.c_str(), 1);  // the root painter's display
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("DESKTOP_SESSION");
    auto app = make_app();
    app->manager->set_wallpaper_setter(apply_wallpaper);
    HistoryPage* page = app->window().history_page();
    app->controller().reapply_history_entry(QString::fromStdString(green));
    ASSERT_TRUE(wait_for_gui([&] { return page->list_h->count() == 2; }));
    app->controller().reapply_history_entry(QString::fromStdString(red.string()));
    ASSERT_TRUE(wait_for_gui([&] {
        return history_lines(page->list_h).toStdString() ==
               red.string() + "\n" + green + "\n" + broken.string() + "\n";
    })) << history_lines(page->list_h).toStdString();
    app->window().show();
    app->window().select_frame_by_name("history");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->window()));

    EXPECT_EQ(names_of(page->list_h),
              QStringList({"red picture.png", "127.0.0.1/green.png", "broken.png"}));
    EXPECT_EQ(page->list_h->item(1)->toolTip().toStdString(), green);
    EXPECT_EQ(page->list_h->item(1)->data(Qt::AccessibleDescriptionRole).toString().toStdString(),
              green);
    ASSERT_TRUE(wait_for_gui([&] {
        for (int row = 0; row < 3; ++row)
            if (!thumbnail_settled(page->list_h, row)) return false;
        return true;
    }));
    EXPECT_EQ(thumbnail_colour(page->list_h, 0), 0xFF0000u);
    EXPECT_EQ(thumbnail_colour(page->list_h, 1), 0x00FF00u);  // from the kept download
    EXPECT_EQ(thumbnail_colour(page->list_h, 2), std::nullopt);

    // The cache's name for the local picture: the MD5 of its URI, the space percent-encoded.
    std::string uri = "file://" + red.string();
    uri.replace(uri.find(' '), 1, "%20");
    const std::filesystem::path kept =
        home.path() / ".cache" / "thumbnails" / "large" /
        (QCryptographicHash::hash(QByteArray::fromStdString(uri), QCryptographicHash::Md5)
             .toHex()
             .toStdString() +
         ".png");
    ASSERT_TRUE(std::filesystem::exists(kept));
    const std::string png = read_file(kept);
    const auto texts =
        read_png_texts(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(texts);
    const auto mtime = std::chrono::floor<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(std::filesystem::last_write_time(red)));
    EXPECT_THAT(
        *texts,
        testing::IsSupersetOf(
            {testing::Pair("Thumb::URI", uri),
             testing::Pair("Thumb::MTime", std::to_string(mtime.time_since_epoch().count())),
             testing::Pair("Thumb::Size", std::to_string(std::filesystem::file_size(red)))}));

    // The favorites, the newest first.
    ASSERT_EQ(names_of(page->list_fav), QStringList({"WP_3.png", "WP_2.png", "WP_1.jpg"}));
    ASSERT_TRUE(wait_for_gui([&] {
        for (int row = 0; row < 3; ++row)
            if (!thumbnail_settled(page->list_fav, row)) return false;
        return true;
    }));
    EXPECT_EQ(thumbnail_colour(page->list_fav, 0), 0xFFFF00u);
    EXPECT_EQ(thumbnail_colour(page->list_fav, 1), 0x0000FFu);
    EXPECT_EQ(thumbnail_colour(page->list_fav, 2), std::nullopt);

    // Double-clicked: the blue one on every monitor, in the history by its path.
    DesktopProbe probe(display_name);
    const QRect blue_entry = page->list_fav->visualItemRect(page->list_fav->item(1));
    QTest::mouseDClick(app->window().windowHandle(), Qt::LeftButton, {},
                       page->list_fav->viewport()->mapTo(&app->window(), blue_entry.center()));
    EXPECT_TRUE(wait_for_gui([&] {
        return probe.wallpaper_at(960, 540) == 0x0000FF &&
               probe.wallpaper_at(2880, 540) == 0x0000FF;
    })) << app->window().status_label->text().toStdString();
    EXPECT_TRUE(wait_for_gui([&] {
        return history_lines(page->list_h)
            .startsWith(QString::fromStdString((favorites / "WP_2.png").string()) + "\n");
    })) << history_lines(page->list_h).toStdString();

    // The yellow one's context menu.
    const QRect yellow_entry = page->list_fav->visualItemRect(page->list_fav->item(0));
    emit page->list_fav->customContextMenuRequested(yellow_entry.center());
    auto* menu = page->list_fav->findChild<QMenu*>("favorites_menu");
    ASSERT_NE(menu, nullptr);
    QStringList actions;
    QAction* remove = nullptr;
    for (QAction* action : menu->actions()) {
        actions << action->text();
        if (action->text() == "Remove from Favorites") remove = action;
    }
    EXPECT_EQ(actions,
              QStringList({"Set as Wallpaper", "Show in Folder", "Remove from Favorites"}));
    ASSERT_NE(remove, nullptr);
    remove->trigger();
    menu->close();
    EXPECT_FALSE(std::filesystem::exists(favorites / "WP_3.png"));
    EXPECT_EQ(read_file(home.path() / ".local" / "share" / "Trash" / "files" / "WP_3.png"),
              saved[2].second);
    EXPECT_EQ(names_of(page->list_fav), QStringList({"WP_2.png", "WP_1.jpg"}));
    EXPECT_EQ(app->window().status_label->text(), "Status: Moved to Trash - WP_3.png");
    app->manager->stop();
}

// The box ticked and "Change Now" clicked, both through the window: a landscape and a portrait
// monitor each show the picture of their own shape from the local folder.
TEST_F(ControlWindow, TickingOnePicturePerMonitorGivesEachMonitorAPictureOfItsShape) {
    auto layout = [](const char* right) {
        std::string command = "DISPLAY=" + display_name +
                              " xrandr --delmonitor right >/dev/null && DISPLAY=" + display_name +
                              " xrandr --setmonitor right " + right + "+1920+0 none >/dev/null";
        return std::system(command.c_str());
    };
    ASSERT_EQ(layout("810/214x1080/286"), 0);
    struct Restore {
        decltype(layout)& put_back;
        ~Restore() { put_back("1920/508x1080/286"); }
    } restore{layout};

    const std::filesystem::path folder = home.path() / "shapes";
    write_file(folder / "wide.png", encode_png(bands(640, 360, {{0xFF0000}})));
    write_file(folder / "tall.png", encode_png(bands(360, 640, {{0x0000FF}})));
    write_settings(R"("interval_minutes": 60, "local_mode": true, "local_folder": )" +
                   json_string(folder.string()));
    ::setenv("DISPLAY", display_name.c_str(), 1);  // the root painter's display
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("DESKTOP_SESSION");
    auto app = make_app();
    app->window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->window()));
    auto click = [&](QWidget* widget) {
        QTest::mouseClick(app->window().windowHandle(), Qt::LeftButton, {},
                          widget->mapTo(&app->window(), widget->rect().center()));
    };
    click(app->window().home_page()->v_per_monitor);
    ASSERT_TRUE(app->window().home_page()->v_per_monitor->isChecked());
    EXPECT_THAT(read_file(home.settings_file()), testing::HasSubstr("\"per_monitor\": true"));

    DesktopProbe probe(display_name);
    click(app->window().home_page()->btn_next_home);
    EXPECT_TRUE(wait_for_gui([&] {
        return probe.wallpaper_at(960, 540) == 0xFF0000 &&
               probe.wallpaper_at(1920 + 405, 540) == 0x0000FF;
    })) << app->window().status_label->text().toStdString();

    // The Dashboard shows each monitor with its own picture, as they stand side by side.
    CurrentWallpaperView* view = app->window().home_page()->current_wallpaper;
    auto colours = [&] {
        std::vector<std::uint32_t> found;
        const QImage shot = view->grab().toImage();
        for (const QRect& area : view->monitor_areas())
            found.push_back(shot.pixel(area.center()) & 0xFFFFFF);
        return found;
    };
    EXPECT_TRUE(wait_for_gui([&] {
        return view->settled() && colours() == std::vector<std::uint32_t>{0xFF0000, 0x0000FF};
    })) << testing::PrintToString(colours());
    const std::vector<QRect> areas = view->monitor_areas();
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_LT(areas[0].right(), areas[1].left());
    EXPECT_GT(areas[1].height(), areas[1].width());
    app->manager->stop();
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
