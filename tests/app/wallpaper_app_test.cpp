#include "app/wallpaper_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QWindow>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/tray_menu.h"
#include "control_window.h"
#include "support/gate.h"

using testing::ElementsAre;

namespace {

TEST_F(ControlWindow, NavigationShowsOnePageAndMarksOneButton) {
    auto app = make_app();
    EXPECT_EQ(app->window().windowTitle(), "Zorv Wallpaper Changer");
    EXPECT_EQ(app->window().size(), QSize(850, 650));
    std::vector<QPointer<QFrame>> pages;
    for (const auto& [key, frame] : app->window().frames()) pages.emplace_back(frame);

    std::vector<QPushButton*> buttons = {app->window().nav_home, app->window().nav_scraper,
                                         app->window().nav_filters, app->window().nav_local,
                                         app->window().nav_history};
    EXPECT_EQ(app->window().nav_filters->accessibleName(), "Resolution & Cats");
    for (std::size_t chosen = 0; chosen < buttons.size(); ++chosen) {
        buttons[chosen]->click();
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i]->property("selected").toBool(), i == chosen);
            EXPECT_EQ(app->window().frames()[i].second->isHidden(), i != chosen);
        }
    }
    for (const auto& page : pages) EXPECT_FALSE(page.isNull());  // hidden, never destroyed
}

TEST_F(ControlWindow, StatusMessagesCarryTheirColours) {
    auto app = make_app();
    EXPECT_EQ(app->window().status_label->text(), "Status: Ready | v2.0.0");
    EXPECT_EQ(colour_of(app->window().status_label), "#00F2FF");

    app->controller().pause_manager();
    EXPECT_TRUE(app->manager->snapshot().paused);
    EXPECT_EQ(app->window().status_label->text(), "Status: Paused");
    EXPECT_EQ(colour_of(app->window().status_label), "#F59E0B");
    app->controller().resume_manager();
    EXPECT_FALSE(app->manager->snapshot().paused);
    EXPECT_EQ(app->window().status_label->text(), "Status: Loop Active");
    EXPECT_EQ(colour_of(app->window().status_label), "#10B981");
}

TEST_F(ControlWindow, AManualChangePostsItsStatusBeforeTheHistoryRefresh) {
    auto app = make_app();
    std::vector<QString> status_at_refresh;
    QObject::connect(app->window().history_page()->list_h->model(),
                     &QAbstractItemModel::rowsInserted, &app->window(),
                     [&] { status_at_refresh.push_back(app->window().status_label->text()); });
    app->controller().trigger_manual_change();
    EXPECT_EQ(app->window().status_label->text(), "Status: Seeking new vibe...");
    EXPECT_EQ(colour_of(app->window().status_label), "#FFFF00");
    ASSERT_TRUE(wait_for_gui([&] { return !status_at_refresh.empty(); }));
    EXPECT_THAT(status_at_refresh, ElementsAre("Status: Atmosphere Updated!"));
    EXPECT_EQ(history_lines(app->window().history_page()->list_h).toStdString(),
              (home.path() / "pics" / "a.png").string() + "\n");

    {
        std::lock_guard guard(result_mutex);
        setter_result = Status{"no display"};
    }
    app->controller().trigger_manual_change();
    EXPECT_TRUE(wait_for_gui([&] {
        return app->window().status_label->text() ==
               "Status: Could Not Set the Wallpaper - no display";
    })) << app->window().status_label->text().toStdString();
    EXPECT_EQ(colour_of(app->window().status_label), "#FF3131");
    EXPECT_EQ(app->window().history_page()->list_h->count(), 1);
}

// Each way a manual change fails reads as what happened; "Check Filters" only where no source
// offered a picture.
TEST_F(ControlWindow, AFailedChangeNamesItsReason) {
    TestServer server;
    server.server.Get("/empty", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<p>no links here</p>", "text/html");
    });
    server.server.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<a href='/missing.jpg'>x</a>", "text/html");
    });
    server.start();
    auto app = make_app();
    const struct {
        std::string source;
        QString status;
    } cases[] = {
        {server.url("/empty"), "Status: Vibe Not Found (Check Filters)"},
        {server.url("/broken"), "Status: Download Failed - HTTP status 404 from " +
                                    QString::fromStdString(server.url("/missing.jpg"))},
    };
    app->manager->set_local_mode(false);
    for (const auto& c : cases) {
        app->manager->remove_source(app->manager->snapshot().settings.sources.front());
        app->manager->add_source(c.source);
        app->controller().trigger_manual_change();
        EXPECT_TRUE(wait_for_gui([&] { return app->window().status_label->text() == c.status; }))
            << app->window().status_label->text().toStdString();
    }
}

// A slow download shows its progress on the status line, rising, a few times a second, and the
// change's outcome after it.
TEST_F(ControlWindow, ADownloadShowsItsProgressOnTheStatusLine) {
    const std::string body = PNG + std::string(std::size_t{1536} * 1024, 'z');
    TestServer server;
    server.server.Get("/slow.png", [&](const httplib::Request&, httplib::Response& response) {
        // The server paces itself: a chunk every 40 ms, about 1.3 s in all.
        response.set_content_provider(
            body.size(), "image/png", [&](size_t offset, size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                return sink.write(body.data() + offset,
                                  std::min<std::size_t>(48 * 1024, body.size() - offset));
            });
    });
    server.start();
    auto app = make_app();
    ASSERT_TRUE(app->manager->change_wallpaper());  // the loop then waits an hour

    struct Seen {
        QString text;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Seen> seen;
    app->controller().reapply_history_entry(QString::fromStdString(server.url("/slow.png")));
    ASSERT_TRUE(wait_for_gui([&] {
        const QString text = app->window().status_label->text();
        if (seen.empty() || seen.back().text != text)
            seen.push_back({text, std::chrono::steady_clock::now()});
        return text == "Status: Atmosphere Updated!";
    })) << app->window().status_label->text().toStdString();

    const QRegularExpression progress("^Downloading (\\d+) %\u2026$");
    std::vector<int> percents;
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const Seen& each : seen)
        if (QRegularExpressionMatch match = progress.match(each.text); match.hasMatch()) {
            percents.push_back(match.captured(1).toInt());
            times.push_back(each.at);
        }
    ASSERT_GE(percents.size(), 3u);
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
    EXPECT_LE(percents.size(), static_cast<std::size_t>((times.back() - times.front()) /
                                                        std::chrono::milliseconds(250)) +
                                   2);
    EXPECT_EQ(seen.front().text, "Status: Seeking new vibe...");
}

// The loop's downloads report no outcome: when one ends, the status line says again what it
// said before, unless something else was said meanwhile.
TEST_F(ControlWindow, TheStatusLineComesBackAfterADownload) {
    auto app = make_app();
    MainWindow& window = app->window();
    window.show_loop_state(true);
    window.show_download_progress(7);
    window.show_download_progress(42);
    EXPECT_EQ(window.status_label->text(), "Downloading 42 %\u2026");
    window.show_download_progress(std::nullopt);
    EXPECT_EQ(window.status_label->text(), "Status: Paused");
    EXPECT_EQ(colour_of(window.status_label), "#F59E0B");

    window.show_download_progress(3);
    window.show_loop_state(false);
    window.show_download_progress(std::nullopt);
    EXPECT_EQ(window.status_label->text(), "Status: Loop Active");
}

// Never Show Again on the picture on screen, when it is the only one there is: the change fails
// and says why; the wallpaper stays. Allow Again lets it be picked again.
TEST_F(ControlWindow, NeverShowAgainOnTheOnlyPictureSaysThatEveryPictureIsBanned) {
    auto app = make_app();
    ASSERT_TRUE(app->manager->change_wallpaper());  // the loop then waits an hour
    const QString only = QString::fromStdString((home.path() / "pics" / "a.png").string());
    app->controller().never_show_current();
    EXPECT_TRUE(wait_for_gui([&] {
        return app->window().status_label->text() ==
               "Status: Every Picture Available Is Marked Never Show Again";
    })) << app->window().status_label->text().toStdString();
    EXPECT_TRUE(app->manager->is_banned(only.toStdString()));

    // Its History entry offers Allow Again now.
    std::unique_ptr<QMenu> menu(app->window().history_page()->entry_menu(only));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), "Allow Again");
    menu->actions().front()->trigger();
    EXPECT_EQ(app->window().status_label->text(), "Status: Allowed Again - " + only);
    EXPECT_FALSE(app->manager->is_banned(only.toStdString()));
    app->controller().trigger_manual_change();
    EXPECT_TRUE(wait_for_gui(
        [&] { return app->window().status_label->text() == "Status: Atmosphere Updated!"; }));
}

TEST_F(ControlWindow, AnEngineFailureInAManualChangeShowsOnTheStatusLine) {
    auto app = make_app();
    write_file(home.path() / "a-file", "x");
    app->manager->set_local_mode(true, (home.path() / "a-file").string());
    app->controller().trigger_manual_change();
    EXPECT_TRUE(wait_for_gui([&] {
        return app->window().status_label->text().startsWith("Status: Change Failed - ");
    })) << app->window().status_label->text().toStdString();
    EXPECT_EQ(colour_of(app->window().status_label), "#FF3131");
}

// Clicks while a change is under way are one more change after it, not one each beside it, and
// the status line ends with that last change's result.
TEST_F(ControlWindow, ManualChangesWaitForTheOneUnderWayAndMerge) {
    auto app = make_app();
    // Made after the loop's first change, which it waits for: the loop then waits an hour.
    ASSERT_TRUE(app->manager->change_wallpaper());
    Gate screen;
    std::atomic<int> sets{0};
    app->manager->set_wallpaper_setter([&](const std::string&) {
        if (++sets == 1) screen.pass();  // the first manual change hangs while setting
        return Status{};
    });
    app->controller().trigger_manual_change();
    ASSERT_TRUE(screen.wait_for_arrivals(1));
    for (int click = 0; click < 3; ++click) app->controller().trigger_manual_change();
    screen.open();
    EXPECT_TRUE(wait_for_gui(
        [&] { return app->window().status_label->text() == "Status: Atmosphere Updated!"; }));
    EXPECT_EQ(sets, 2);
}

// Favorite It says what came of it: saved, nothing to save yet, or why it could not save.
TEST_F(ControlWindow, FavoriteItSaysWhetherItSaved) {
    auto app = make_app();
    app->manager->stop();
    std::filesystem::remove(app->manager->current_wallpaper_path());
    app->controller().add_to_favs();
    EXPECT_TRUE(wait_for_gui([&] {
        return app->window().status_label->text() == "Status: No Wallpaper to Save Yet";
    })) << app->window().status_label->text().toStdString();

    write_file(app->manager->current_wallpaper_path(), PNG);
    app->controller().add_to_favs();
    EXPECT_TRUE(wait_for_gui(
        [&] { return app->window().status_label->text() == "Status: Saved to Zorv Favorites!"; }));
    EXPECT_EQ(colour_of(app->window().status_label), "#10B981");

    // The favorites folder cannot be made: a file stands where it goes.
    const std::filesystem::path favorites = app->manager->favorites_dir();
    std::filesystem::remove_all(favorites);
    write_file(favorites, "not a folder");
    app->controller().add_to_favs();
    EXPECT_TRUE(wait_for_gui([&] {
        return app->window().status_label->text().startsWith("Status: Could Not Save Favorite - ");
    })) << app->window().status_label->text().toStdString();
    EXPECT_EQ(colour_of(app->window().status_label), "#FF3131");
}

// The interval is read in the user's own number format, or the settings file's.
TEST_F(ControlWindow, TheIntervalFieldReadsTheUsersDecimalSeparator) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct RestoreLocale {
        QLocale locale;
        ~RestoreLocale() { QLocale::setDefault(locale); }
    } restore{before};
    auto app = make_app();
    QPushButton* save = nullptr;
    for (QPushButton* button : app->window().home_page()->findChildren<QPushButton*>())
        if (button->text() == "Save") save = button;
    ASSERT_NE(save, nullptr);

    const struct {
        const char* typed;
        double minutes;
    } cases[] = {{"2,5", 2.5}, {"0.5", 0.5}, {" 12 ", 12}};
    for (const auto& c : cases) {
        app->window().home_page()->home_interval->setText(c.typed);
        save->click();
        EXPECT_EQ(app->manager->snapshot().settings.interval_minutes.value, c.minutes) << c.typed;
    }
    EXPECT_THAT(read_file(home.settings_file()), testing::HasSubstr("\"interval_minutes\": 12"));
}

TEST_F(ControlWindow, StartupAndClosingNeverLeaveTheProgramUnreachable) {
    // Started hidden, the window waits for the tray icon or a second start.
    auto hidden = make_app(true);
    EXPECT_FALSE(hidden->window().isVisible());
    EXPECT_FALSE(hidden->tray().icon_shown()) << "an icon with no tray to show it";
    hidden.reset();

    auto app = make_app();
    MainWindow& window = app->window();
    EXPECT_TRUE(window.isVisible());
    // The offscreen platform has no tray: closing asks first, and Cancel keeps the window.
    const struct {
        QMessageBox::ButtonRole role;
        bool visible_after;
    } answers[] = {{QMessageBox::RejectRole, true}, {QMessageBox::AcceptRole, false}};
    for (const auto& answer : answers) {
        window.close();
        ASSERT_NE(window.close_question(), nullptr);
        EXPECT_TRUE(window.isVisible()) << "hidden before the answer";
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : window.close_question()->buttons())
            if (window.close_question()->buttonRole(button) == answer.role) chosen = button;
        ASSERT_NE(chosen, nullptr);
        chosen->click();
        wait_for_gui([&] {
            return window.close_question() == nullptr && window.isVisible() == answer.visible_after;
        });
        EXPECT_EQ(window.isVisible(), answer.visible_after);
    }

    // Back when asked for; kept running in the background from now on, without a question.
    window.show_window();
    wait_for_gui([&] { return window.isVisible(); });
    EXPECT_TRUE(window.isVisible());
    window.close();
    EXPECT_EQ(window.close_question(), nullptr);
    EXPECT_TRUE(wait_for_gui([&] { return !window.isVisible(); }));
}

// Closed at any moment after it drew, the window goes and the program lives on. Under Wayland
// the window waits for the compositor to answer its last frame: Qt 6.4's plugin aborted about once
// in 2,000 closes that met that answer. The rounds close from at once to past the next frame.
TEST_F(ControlWindow, ClosingRightAfterDrawingHidesTheWindowAndTheProgramLivesOn) {
    auto app = make_app();
    MainWindow& window = app->window();
    window.set_tray_check([] { return true; });
    const bool wayland = QGuiApplication::platformName() == "wayland";
    for (int round = 0; round < 60; ++round) {
        window.show_window();
        ASSERT_TRUE(wait_for_gui([&] {
            return window.isVisible() && window.windowHandle() &&
                   window.windowHandle()->isExposed();
        })) << round;
        window.status_label->setText(QString("Status: round %1").arg(round));
        window.repaint();
        QElapsedTimer drawn;
        drawn.start();
        while (drawn.nsecsElapsed() < (round % 20) * 1'000'000) QApplication::processEvents();
        window.close();
        if (wayland) {
            EXPECT_TRUE(window.isVisible()) << "hidden before its frame was answered";
        }
        ASSERT_TRUE(wait_for_gui([&] { return !window.isVisible(); })) << round;
    }
}

// GNOME Shell shows no tray icons without an extension: the Dashboard says which, until the icon
// is there. Other desktops get no such hint.
TEST_F(ControlWindow, OnGnomeWithoutATrayTheDashboardSaysHowToGetOne) {
    for (const char* desktop : {"ubuntu:GNOME", "KDE"}) {
        ::setenv("XDG_CURRENT_DESKTOP", desktop, 1);
        auto app = make_app();
        ::unsetenv("XDG_CURRENT_DESKTOP");
        QLabel* hint = app->window().tray_hint;
        if (std::string(desktop) == "KDE") {
            EXPECT_EQ(hint, nullptr);
            continue;
        }
        ASSERT_NE(hint, nullptr);
        EXPECT_TRUE(hint->isVisibleTo(app->window().home_page()));
        EXPECT_TRUE(hint->text().contains("gnome-shell-extension-appindicator"));
        app->window().show_tray_state(true);
        EXPECT_FALSE(hint->isVisibleTo(app->window().home_page()));
    }
}

// A command from a later start is carried out as the window's buttons would, and answered only
// once it is done, in the status line's words.
TEST_F(ControlWindow, CommandsFromLaterStartsAreAnsweredWhenDone) {
    auto app = make_app();
    std::vector<CommandAnswer> answers;
    auto record = [&](const CommandAnswer& answer) { answers.push_back(answer); };

    app->carry_out(InstanceCommand::pause, record);
    app->carry_out(InstanceCommand::resume, record);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].done);
    EXPECT_EQ(answers[0].text, "Status: Paused");
    EXPECT_EQ(answers[1].text, "Status: Loop Active");
    EXPECT_FALSE(app->manager->snapshot().paused);

    // Two changes asked at once are answered together by the change that served both.
    answers.clear();
    app->carry_out(InstanceCommand::change_now, record);
    app->carry_out(InstanceCommand::change_now, record);
    EXPECT_TRUE(answers.empty()) << "answered before the change ended";
    ASSERT_TRUE(wait_for_gui([&] { return answers.size() == 2; }));
    for (const CommandAnswer& answer : answers) {
        EXPECT_EQ(answer.text, app->window().status_label->text());
        EXPECT_EQ(answer.done, answer.text == "Status: Atmosphere Updated!")
            << answer.text.toStdString();
    }
}

}  // namespace
