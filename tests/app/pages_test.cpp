// The five pages: what each shows when built from a settings file, and what each handler
// writes back to that file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <nlohmann/json.hpp>

#include "app/uninstall_mode.h"
#include "control_window.h"
#include "support/console_capture.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Json = nlohmann::json;

// Gives the names in the order in which the page holds its boxes, not the order of ticking, so an
// ElementsAre on the result also checks the display order.
std::vector<std::string> ticked(const std::vector<std::pair<QString, QCheckBox*>>& boxes) {
    std::vector<std::string> names;
    for (const auto& [name, box] : boxes)
        if (box->isChecked()) names.push_back(name.toStdString());
    return names;
}

// Matches the page's own name for the box exactly, including case, and gives null when there is
// none. The callers click the result unchecked, so they must pass a name that has a box.
QCheckBox* box_named(const std::vector<std::pair<QString, QCheckBox*>>& boxes, const char* name) {
    for (const auto& [text, box] : boxes)
        if (text == name) return box;
    return nullptr;
}

// Receives the addresses that the program asks the desktop to open, in place of the browser and
// the file manager, through Qt's own hook for URL handlers.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Qt keeps one handler per scheme for the whole process and calls it by the slot's name, which
    // is why the class needs Q_OBJECT and the moc include at the end. The object has to exist
    // before the click under test, or the address goes to the real desktop.
    explicit OpenedUrls(const QString& scheme) : scheme_(scheme) {
        QDesktopServices::setUrlHandler(scheme_, this, "open");
    }
    // Gives the scheme back, so that no address of a later test is sent to an object that has
    // gone.
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(scheme_); }
    std::vector<QUrl> urls;

public slots:
    // Qt calls this directly from within openUrl(), so a test can look at urls right after the
    // click, without running events.
    void open(const QUrl& url) { urls.push_back(url); }

private:
    QString scheme_;
};

class Pages : public ControlWindow {
protected:
    // Reads the disk anew at each call, so a check sees what was really written and not the
    // program's memory. Json::parse throws on malformed text, which fails the test.
    Json saved() { return Json::parse(read_file(home.settings_file())); }
};

TEST_F(Pages, EachPageShowsTheSettingsItWasBuiltFrom) {
    std::string history;
    // Builds the inside of a JSON array: the first round adds "1.png" in quotes, and each later
    // one puts a comma and a space before its own name.
    for (int i = 1; i <= 10; ++i) history += (i > 1 ? ", \"" : "\"") + std::to_string(i) + ".png\"";
    write_settings(R"("sources": ["https://a.example/", "https://b.example/"],
        "interval_minutes": 7.0, "resolutions": ["4K", "1080p", "720p"],
        "categories": ["Space", "nature", "Abstract"], "history": [)" +
                   history + R"(],
        "local_mode": false, "local_folder": "/srv/pictures", "search_tags": ["sea", "sky"])");
    auto app = make_app();

    EXPECT_EQ(app->window().home_page()->home_interval->text(), "7.0");
    EXPECT_FALSE(app->window().home_page()->v_startup->isChecked());
    EXPECT_EQ(app->window().home_page()->v_startup->text(),
              "Auto-Launch at Sign-In");  // Windows names itself
    EXPECT_EQ(app->window().sources_page()->txt_s->toPlainText(),
              "https://a.example/\nhttps://b.example/\n");
    EXPECT_EQ(app->window().sources_page()->ent_t->text(), "sea, sky");
    EXPECT_THAT(ticked(app->window().filters_page()->rvars),
                ElementsAre("1080p", "4K"));  // display order; 720p has no box
    EXPECT_THAT(ticked(app->window().filters_page()->cvars),
                ElementsAre("Abstract", "Space"));  // "nature" is no "Nature"
    EXPECT_FALSE(app->window().local_page()->v_local->isChecked());
    EXPECT_EQ(app->window().local_page()->ent_loc->text(), "/srv/pictures");
    // The file holds the history oldest first, from 1.png to 10.png, and the page lists it in
    // reverse.
    EXPECT_EQ(history_lines(app->window().history_page()->list_h),
              "10.png\n9.png\n8.png\n7.png\n6.png\n5.png\n4.png\n3.png\n2.png\n1.png\n");
    EXPECT_EQ(app->window().history_page()->list_h->accessibleName(),
              "Recent History (Click to re-apply):");

    // The checks on ticks above use the names kept beside the boxes. This one takes the labels the
    // user reads, for all eight categories in order.
    std::vector<QString> boxes;
    for (const auto& [name, box] : app->window().filters_page()->cvars)
        boxes.push_back(box->text());
    EXPECT_THAT(boxes, ElementsAre("Abstract", "Animals", "Anime", "Cars", "Games", "Movies",
                                   "Nature", "Space"));
    EXPECT_EQ(app->window().home_page()->btn_next_home->text(), "⏭ Change Now");
    EXPECT_EQ(app->window().home_page()->btn_fav_home->text(), "❤️ Favorite It");
}

TEST_F(Pages, IntervalEntryShowsWholeNumbersAsDigitsAndFractionsWithAPoint) {
    const std::pair<const char*, const char*> cases[] = {
        {"5", "5"}, {"7.0", "7.0"}, {"0.5", "0.5"}};
    for (const auto& [stored, shown] : cases) {
        // The value goes into the file as a bare JSON number, so 5 is stored as an integer and 7.0
        // as a floating-point number. The entry is expected to keep that difference.
        write_settings(std::string("\"interval_minutes\": ") + stored);
        // The application lives only until the end of this statement, so the next round writes its
        // settings file after this one has gone.
        EXPECT_EQ(make_app()->window().home_page()->home_interval->text(), shown) << stored;
    }
}

TEST_F(Pages, EmptyHistoryAndKeywordsShowNothingButTheHint) {
    write_settings(R"("history": [], "search_tags": [])");
    auto app = make_app();
    // The loop has to stop before the file is written again, or another change could put a picture
    // back into the history.
    app->manager->stop();
    // Whatever the loop's first change recorded is gone: the file as written is read again.
    write_settings(R"("history": [], "search_tags": [])");
    app->manager->load_settings();
    // The list was filled from the earlier state, so it is refilled by hand once the settings have
    // been reloaded.
    app->window().history_page()->refresh_hist_ui_custom();
    EXPECT_EQ(history_lines(app->window().history_page()->list_h), "");
    EXPECT_EQ(app->window().sources_page()->ent_t->text(), "");
    // The hint is placeholder text, which Qt keeps apart from text(). That is how the entry can
    // show it and still count as empty.
    EXPECT_EQ(app->window().sources_page()->ent_t->placeholderText(), "Keywords...");

    app->window().sources_page()->save_scraper_settings();
    EXPECT_EQ(saved()["search_tags"], Json::array());  // never the hint
}

TEST_F(Pages, SourcesAndKeywordsAreSavedCleanedAndTheBoxesKeepTheText) {
    struct Case {
        const char* sources;
        const char* keywords;
        std::vector<std::string> saved_sources;
        std::vector<std::string> saved_keywords;
    };
    // In the first row the blank lines go and the spaces around an address are stripped, but the
    // repeated address stays, so three sources are saved. Its keywords split at the commas into
    // nature, a blank, space and a blank, of which two remain. The last row has nothing but
    // separators and must give two empty lists.
    const Case cases[] = {
        {"  https://a.example/ \n\n\t\nhttps://b.example/\nhttps://a.example/",
         "nature, , space ,",
         {"https://a.example/", "https://b.example/", "https://a.example/"},
         {"nature", "space"}},
        {"", " one,two ", {}, {"one", "two"}},
        {"\n \n", ",,", {}, {}},
    };
    auto app = make_app();
    // With the loop stopped, nothing it does can come between a save and the checks on the file
    // and the status line.
    app->manager->stop();
    for (const Case& c : cases) {
        app->window().sources_page()->txt_s->setPlainText(c.sources);
        app->window().sources_page()->ent_t->setText(c.keywords);
        app->window().sources_page()->save_scraper_settings();
        Json file = saved();
        // An empty vector turns into an empty JSON array, so the last two rows demand a list in
        // the file, not null or a missing key.
        EXPECT_EQ(file["sources"], Json(c.saved_sources)) << c.sources;
        EXPECT_EQ(file["search_tags"], Json(c.saved_keywords)) << c.keywords;
        // Only the file gets the cleaned list. The boxes still hold the raw text, spaces and blank
        // lines included.
        EXPECT_EQ(app->window().sources_page()->txt_s->toPlainText(), c.sources);
        EXPECT_EQ(app->window().sources_page()->ent_t->text(), c.keywords);
        EXPECT_EQ(app->window().status_label->text(), "Status: Sources & Tags Saved");
        EXPECT_EQ(colour_of(app->window().status_label), "#00F2FF");
    }
}

TEST_F(Pages, KeywordHoldingACommaIsSplitAtTheNextSave) {
    write_settings(R"("search_tags": ["salt, pepper", "sea"])");
    auto app = make_app();
    // The entry joins the stored keywords with a comma and a space, so the two keywords now read
    // like three. The save splits that text at its commas and cannot tell where the old borders
    // were.
    EXPECT_EQ(app->window().sources_page()->ent_t->text(), "salt, pepper, sea");
    app->window().sources_page()->save_scraper_settings();
    EXPECT_EQ(saved()["search_tags"], Json({"salt", "pepper", "sea"}));
}

TEST_F(Pages, FilterBoxesRebuildTheirListInDisplayOrder) {
    write_settings(R"("resolutions": ["8K", "720p"], "categories": ["Space", "nature", "Bogus"])");
    auto app = make_app();
    app->manager->stop();

    // A click saves the whole list anew from the ticked boxes. Space was ticked when the page was
    // built and Anime joins it, ahead of it in display order, while "nature" and "Bogus" have no
    // box to carry them over.
    box_named(app->window().filters_page()->cvars, "Anime")->click();
    EXPECT_EQ(saved()["categories"], Json({"Anime", "Space"}));  // unknown entries dropped
    EXPECT_EQ(saved()["resolutions"], Json({"8K", "720p"}));     // the other card is untouched
    box_named(app->window().filters_page()->rvars, "1080p")->click();
    // Now the resolutions are rebuilt in turn: 720p, which has no box, drops out, and 1080p comes
    // before 8K although it was ticked later.
    EXPECT_EQ(saved()["resolutions"], Json({"1080p", "8K"}));

    // setChecked() emits toggled but not clicked, so these two loops also show that the pages save
    // on a change of state, however it came about. Boxes that were already clear emit nothing.
    for (const auto& [name, box] : app->window().filters_page()->cvars) box->setChecked(false);
    for (const auto& [name, box] : app->window().filters_page()->rvars) box->setChecked(false);
    EXPECT_EQ(saved()["categories"], Json::array());
    EXPECT_EQ(saved()["resolutions"], Json::array());
}

// Text that is no number is refused where the user sees it, never ignored in silence.
TEST_F(Pages, IntervalIsSavedOnlyWhenItIsANumber) {
    auto app = make_app();
    app->manager->stop();
    QPushButton* save = nullptr;
    // The button is looked up by its label, and the assertion below stops the test before a null
    // pointer could be clicked.
    for (auto* button : app->window().home_page()->findChildren<QPushButton*>())
        if (button->text() == "Save") save = button;
    ASSERT_TRUE(save);
    // Taken after the loop has stopped, so that any difference found later comes from pressing
    // Save.
    const std::string before = read_file(home.settings_file());
    // "5 minutes" is the telling case: it starts with a number, and reading only the leading
    // digits would accept it. The whole text has to be a number.
    for (const char* text : {"", "abc", "5 minutes"}) {
        app->window().home_page()->home_interval->setText(text);
        save->click();
        EXPECT_EQ(read_file(home.settings_file()), before) << text;
        EXPECT_EQ(app->window().home_page()->home_interval->text(),
                  text);  // the entry keeps what was typed
        EXPECT_EQ(app->window().status_label->text(),
                  QString("Status: Not a Number of Minutes - %1").arg(text));
        EXPECT_EQ(colour_of(app->window().status_label), "#FF3131");
    }
    // Blanks around the number are allowed, so " 7 " is saved as seven. JSON numbers compare by
    // value here, which means the check would accept 7 as well as 7.0.
    app->window().home_page()->home_interval->setText(" 7 ");
    save->click();
    EXPECT_EQ(saved()["interval_minutes"], 7.0);
    EXPECT_EQ(app->window().status_label->text(), "Status: Interval Saved");
}

TEST_F(Pages, LocalModeAndFolderChoice) {
    const std::string stored = (home.path() / "pics").string();
    write_settings(R"("local_mode": false, "local_folder": ")" + stored + "\"");
    auto app = make_app();
    app->manager->stop();

    // Switched on with an empty path: the stored folder stays.
    app->window().local_page()->ent_loc->clear();
    // The box starts clear, so this click turns local mode on, and the one further down turns it
    // off again before the dialog is opened.
    app->window().local_page()->v_local->click();
    EXPECT_EQ(saved()["local_mode"], true);
    EXPECT_EQ(saved()["local_folder"], stored);

    // A folder chosen while the box is off is saved with the mode off. The real dialog, driven
    // as a user would: it opens, the folder is picked, Choose is pressed.
    app->window().local_page()->v_local->click();
    const std::filesystem::path chosen = home.path() / "chosen folder";
    std::filesystem::create_directories(chosen);
    bool dialog_seen = false;
    // The timer is set before browse_local_ui(), because that call does not return while its
    // dialog is open. The timer fires inside the dialog's own event loop and plays the user's part
    // there.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        dialog_seen = true;
        dialog->setDirectory(QString::fromStdString(chosen.parent_path().string()));
        dialog->selectFile(QString::fromStdString(chosen.string()));
        // QFileDialog makes accept() protected, while QDialog has it public. The call is virtual,
        // so the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();  // Choose
    });
    app->window().local_page()->browse_local_ui();
    // Without this, a lambda that found no dialog and returned early would leave the checks below
    // without a choice to judge.
    ASSERT_TRUE(dialog_seen);
    EXPECT_EQ(app->window().local_page()->ent_loc->text().toStdString(), chosen.string());
    EXPECT_EQ(saved()["local_mode"], false);
    EXPECT_EQ(saved()["local_folder"], chosen.string());

    // Cancelled: nothing changes.
    const std::string before = read_file(home.settings_file());
    // The same arrangement as above, but this time the dialog is rejected. The entry and every
    // byte of the file must stay as the first choice left them.
    QTimer::singleShot(0, [] {
        if (auto* dialog = QApplication::activeModalWidget())
            static_cast<QDialog*>(dialog)->reject();
    });
    app->window().local_page()->browse_local_ui();
    EXPECT_EQ(app->window().local_page()->ent_loc->text().toStdString(), chosen.string());
    EXPECT_EQ(read_file(home.settings_file()), before);
}

TEST_F(Pages, AutoLaunchBoxWritesAndRemovesTheAutostartEntry) {
    const std::filesystem::path entry =
        home.config() / "autostart" / "zorv-wallpaper-changer.desktop";
    {
        // Each block ends the life of its application, so the next one can learn about auto-launch
        // only from what is on disk.
        auto app = make_app();
        EXPECT_FALSE(app->window().home_page()->v_startup->isChecked());
        app->window().home_page()->v_startup->click();
        ASSERT_TRUE(std::filesystem::exists(entry));
        // The space in front matters: the option has to stand as an argument of its own, not be
        // glued to the end of a path.
        EXPECT_THAT(read_file(entry), testing::HasSubstr(" --startup"));
    }
    {
        auto app = make_app();  // read once, at build
        EXPECT_TRUE(app->window().home_page()->v_startup->isChecked());
        app->window().home_page()->v_startup->click();
        EXPECT_FALSE(std::filesystem::exists(entry));
    }
    // A failure is a console line; the box keeps the state the user gave it.
    std::filesystem::remove_all(home.config() / "autostart");
    // A plain file where the folder should be makes writing the entry fail whatever rights the
    // test runs with, which removing write permission would not do for root.
    write_file(home.config() / "autostart", "a file where the folder should be");
    auto app = make_app();
    app->manager->stop();  // its console lines are not this test's
    ConsoleCapture console;
    app->window().home_page()->v_startup->click();
    std::vector<std::string> lines = console.lines();
    // Exactly one line is demanded, and the test stops here otherwise, because the next check
    // reads lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], testing::StartsWith("Startup Reg Error: "));
    EXPECT_TRUE(app->window().home_page()->v_startup->isChecked());
}

TEST_F(Pages, OnePicturePerMonitorIsSavedAtOnceAfterTheOtherSettings) {
    auto app = make_app();
    app->manager->stop();
    EXPECT_FALSE(app->window().home_page()->v_per_monitor->isChecked());
    // What a screen reader announces.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(app->window().home_page()->v_per_monitor)
                  ->text(QAccessible::Name),
              "One picture per monitor");
    // The comparison below goes byte by byte, so it needs a starting file in the program's own
    // layout and key order.
    app->manager->save_settings();  // the file as the program writes it
    const std::string before = read_file(home.settings_file());
    // The check after the click cuts off the last two characters, the newline and the closing
    // brace, and puts a comma, the new key and the same ending in their place. That works only if
    // the file ends this way.
    ASSERT_TRUE(before.ends_with("\n}")) << before;

    app->window().home_page()->v_per_monitor->click();
    // The file as it was, and the new key after the others.
    EXPECT_EQ(read_file(home.settings_file()),
              before.substr(0, before.size() - 2) + ",\n    \"per_monitor\": true\n}");
    EXPECT_TRUE(make_app()->window().home_page()->v_per_monitor->isChecked());  // read at build

    app->window().home_page()->v_per_monitor->click();
    // Switching it off takes the key out again instead of writing false, so the file returns to
    // exactly its earlier bytes.
    EXPECT_EQ(read_file(home.settings_file()), before);
}

TEST_F(Pages, NewerVersionPutsTheNoticeAtTheBottomOfTheDashboard) {
    TestServer server;
    // The server's thread counts while the test's thread reads, hence an atomic.
    std::atomic<int> asked{0};
    server.server.Get("/version.txt", [&](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.set_content("2.1\n", "text/plain");
    });
    server.start();
    // Started hidden: the notice is there when the window is first shown.
    auto app = make_app(true, server.url("/version.txt"));
    // The answer arrives from another thread, so the wait has to keep events running until the
    // notice has been built.
    ASSERT_TRUE(wait_for_gui([&] { return app->window().home_page()->update_btn != nullptr; }));
    EXPECT_EQ(app->window().home_page()->update_btn->text(), "✨ UPDATE AVAILABLE - Download Now ✨");
    EXPECT_EQ(app->window().home_page()->update_btn->parentWidget(), app->window().home_page());
    auto* column = static_cast<QVBoxLayout*>(app->window().home_page()->layout());
    // The last item of the column is the spacing, so the row with the notice is the one before it:
    // of ten items, index 8. itemAt() gives null for an index that does not exist, which the
    // assertion below catches.
    QLayoutItem* last = column->itemAt(column->count() - 2);  // before the spacing of 20 below
    ASSERT_TRUE(last && last->layout());
    // indexOf() looks only at the row's direct items and gives -1 for a stranger, so this places
    // the button in that very row.
    EXPECT_NE(last->layout()->indexOf(app->window().home_page()->update_btn), -1);
    EXPECT_EQ(app->window().status_label->text(), "Status: New Update Found!");
    EXPECT_EQ(colour_of(app->window().status_label), "#FFD60A");
    app->window().show_window();
    ASSERT_TRUE(wait_for_gui([&] { return app->window().isVisible(); }));
    // isVisible() needs the window and the page to be showing too, so it can be checked only after
    // show_window().
    EXPECT_TRUE(app->window().home_page()->update_btn->isVisible());
    app->window().select_frame_by_name("history");
    EXPECT_FALSE(
        app->window().home_page()->update_btn->isVisible());  // it belongs to the Dashboard
    app->show_update_notification();                          // at most one notice
    int notices = 0;
    for (QPushButton* button : app->window().home_page()->findChildren<QPushButton*>())
        notices += button->property("role").toString() == "update";
    // The direct call above must not have added a second button. They are counted by their role
    // property, whatever their text.
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(asked, 1);

    // The handler is set for the scheme of the download page, so the click lands in this object
    // and no browser starts.
    OpenedUrls browser(QUrl(DOWNLOAD_PAGE_URL).scheme());
    app->window().home_page()->update_btn->click();
    EXPECT_THAT(browser.urls, ElementsAre(QUrl(DOWNLOAD_PAGE_URL)));
    EXPECT_NE(app->window().home_page()->update_btn, nullptr);  // the notice stays
}

TEST_F(Pages, NoNoticeForTheSameVersionOrAFailedCheck) {
    for (int status : {200, 404, 500}) {
        TestServer server;
        std::atomic<bool> answered{false};
        server.server.Get("/version.txt", [&](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            // The good answer repeats the running version, with a newline that must not make it
            // look different. The failed ones carry 9.0.0, which would bring up the notice if the
            // status were ignored.
            res.set_content(status == 200 ? "2.0.0\n" : "9.0.0", "text/plain");
            answered = true;
        });
        server.start();
        auto app = make_app(false, server.url("/version.txt"));
        // The check's thread posts a notice, if any, before it ends: wait for its end.
        ASSERT_TRUE(wait_for_gui([&] { return answered.load() && app->update_check_done(); }));
        // The thread may have ended with its notice still in the event queue. Without this line
        // the button would be null simply because nothing had been delivered yet.
        QApplication::processEvents();  // what it posted
        EXPECT_EQ(app->window().home_page()->update_btn, nullptr) << status;
        EXPECT_EQ(app->window().status_label->text(), "Status: Ready | v2.0.0") << status;
    }
}

TEST_F(Pages, FavoritesButtonOpensTheFolderAndIsSilentWhenItIsGone) {
    auto app = make_app();
    QPushButton* button = nullptr;
    // The button is found by its label, symbol included, so a change of wording has to be made
    // here too.
    for (auto* candidate : app->window().history_page()->findChildren<QPushButton*>())
        if (candidate->text() == "📂 Open Favorites Folder") button = candidate;
    ASSERT_TRUE(button);
    OpenedUrls file_manager("file");
    button->click();
    EXPECT_THAT(
        file_manager.urls,
        ElementsAre(QUrl::fromLocalFile(QString::fromStdString(app->manager->favorites_dir()))));

    std::filesystem::remove_all(app->manager->favorites_dir());
    button->click();
    // The one address is still that of the first click. The second click, with the folder gone,
    // asked the desktop for nothing.
    EXPECT_EQ(file_manager.urls.size(), 1u);
}

// A favorite's context menu: "Show in Folder" opens its folder; "Remove from Favorites" keeps
// the file and says so when no trash can be had (the data folder is a file here).
TEST_F(Pages, AFavoriteIsShownInItsFolderAndKeptWhenThereIsNoTrash) {
    const std::filesystem::path favorite = home.path() / "Pictures" / "Zorv_Favorites" / "WP_1.png";
    write_file(favorite, PNG);
    write_file(home.path() / "data-is-a-file", "");
    ::setenv("XDG_DATA_HOME", (home.path() / "data-is-a-file").c_str(), 1);
    // The picture and the data folder setting are in place before this, because the list is
    // checked straight after it without a refresh.
    auto app = make_app();
    QListWidget* list = app->window().history_page()->list_fav;
    // history_lines() gives the full path here, while the row itself shows just the file name and
    // keeps the path in its tooltip.
    ASSERT_EQ(history_lines(list).toStdString(), favorite.string() + "\n");
    EXPECT_EQ(list->item(0)->text(), "WP_1.png");
    EXPECT_EQ(list->item(0)->toolTip().toStdString(), favorite.string());
    EXPECT_EQ(list->accessibleName(), "Favorites (Double-click to set):");

    // Asks for the menu as a right-click on the first row would, then finds it among the list's
    // children by object name. The action is handed back after the menu is closed and is triggered
    // only then, so the menu has to outlive close().
    auto menu_action = [&](const QString& text) -> QAction* {
        emit list->customContextMenuRequested(list->visualItemRect(list->item(0)).center());
        auto* menu = list->findChild<QMenu*>("favorites_menu");
        if (!menu) return nullptr;
        menu->setObjectName("");  // the next one is found, not this one
        menu->close();
        for (QAction* action : menu->actions())
            if (action->text() == text) return action;
        return nullptr;
    };
    OpenedUrls file_manager("file");
    QAction* show = menu_action("Show in Folder");
    ASSERT_NE(show, nullptr);
    show->trigger();
    // What is opened is the folder that holds the picture, not the picture itself.
    EXPECT_THAT(file_manager.urls,
                ElementsAre(QUrl::fromLocalFile(QString::fromStdString(favorite.parent_path()))));

    QAction* remove = menu_action("Remove from Favorites");
    ASSERT_NE(remove, nullptr);
    remove->trigger();
    EXPECT_EQ(read_file(favorite), PNG);
    EXPECT_EQ(app->window().status_label->text().toStdString(),
              "Status: No Trash to Move It To - Kept " + favorite.string());
    EXPECT_EQ(colour_of(app->window().status_label), "#FF3131");
    // The picture is still a favorite, so its row has to stay in the list.
    EXPECT_EQ(list->count(), 1);
    // A desktop trash keeps its content in a folder named "files". With no trash folder to put in
    // front, that name must not end up being used relative to the working directory.
    EXPECT_FALSE(std::filesystem::exists("files"));
}

TEST_F(Pages, UninstallAnsweredNoRemovesNothing) {
    const std::filesystem::path entry =
        home.config() / "autostart" / "zorv-wallpaper-changer.desktop";
    // Gives the uninstaller an autostart entry that it could remove, so that its survival means
    // something.
    write_file(entry, "[Desktop Entry]\n");
    const std::string settings = read_file(home.settings_file());
    std::vector<QString> seen;
    // A std::function, so that the lambda can name itself and set another timer. It tries every 20
    // ms until a message box is the active modal window, then notes its title and text and presses
    // No. It is captured by reference and has to live until run_uninstall_mode() returns.
    std::function<void()> answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(20, answer);
            return;
        }
        seen.push_back(box->windowTitle());
        seen.push_back(box->text());
        box->button(QMessageBox::No)->click();
    };
    // Set beforehand, because the question holds up run_uninstall_mode() until someone answers it.
    QTimer::singleShot(0, answer);
    run_uninstall_mode();
    // Two strings mean one box was answered: its title and its question.
    EXPECT_THAT(seen, ElementsAre("Uninstall Zorv Wallpaper Changer",
                                  "Are you sure you want to completely remove Zorv Wallpaper "
                                  "Changer and its settings?"));
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(read_file(home.settings_file()), settings);
}

}  // namespace

#include "pages_test.moc"
