// The change cycle against a loopback server and real folders: picking, downloading or copying,
// setting and recording one picture, and the reason of each way it fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stop_token>

#include "change_cycle_fixture.h"
#include "support/console_capture.h"
#include "support/wait_until.h"

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs single wallpaper changes through the fixture's manager and judges each by its traces:
// console lines, the contents handed to the recording setter, the working file and the history. A
// change given an address or path goes for that picture; one without takes its pick from the local
// folder or the online sources. Where a test seeds the working file with PNG bytes, the server's
// pictures begin with JPEG bytes, so the two can't be confused. A ConsoleCapture has to exist
// before the change whose lines it checks.
TEST_F(ChangeCycle, AnOnlineImageIsDownloadedSetAndRecorded) {
    auto manager = make_manager();
    ConsoleCapture console;
    EXPECT_TRUE(manager->change_wallpaper());
    std::string url = server.url("/img/a.jpg");
    EXPECT_THAT(console.lines(),
                ElementsAre("Finding new wallpaper...", "Downloading " + url + "...",
                            "Setting wallpaper...", "Settings saved."));
    // The server appends the name from the address to the JPEG bytes, so the trailing "a" shows
    // which picture reached the setter.
    EXPECT_THAT(applied_contents(), ElementsAre(JPEG + "a"));
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), JPEG + "a");
    EXPECT_EQ(manager->snapshot().settings.history, std::vector<std::string>{url});
    EXPECT_THAT(read_file(home.settings_file()), HasSubstr("\"history\": [\n        \"" + url));
}

TEST_F(ChangeCycle, FailedDownloadsLeaveTheWorkingFileAndHistoryAlone) {
    auto manager = make_manager();
    write_file(manager->current_wallpaper_path(), PNG);
    struct Case {
        const char* path;
        const char* error;
    } cases[] = {
        {"/missing.jpg", "HTTP status 404 from "},
        {"/portal.jpg", "the response is not an image (Content-Type text/html, 27 bytes)"},
        {"/cut.jpg", ""},
        {"/huge.jpg", "larger than 1 MiB"},
    };
    // /portal.jpg answers with 27 bytes of HTML under a picture's name, /cut.jpg announces 100000
    // bytes and stops after 50000, and /huge.jpg sends over 2 MiB against the 1 MiB limit that
    // make_manager() sets.
    for (const Case& c : cases) {
        ConsoleCapture console;
        EXPECT_FALSE(manager->change_wallpaper(server.url(c.path))) << c.path;
        std::vector<std::string> lines = console.lines();
        // The failure has to be the third and last line, so no setting is announced after it.
        // ASSERT also ends the test before lines[2] could be read out of range.
        ASSERT_EQ(lines.size(), 3u) << c.path;
        EXPECT_THAT(lines[2], StartsWith("Download failed: "));
        EXPECT_THAT(lines[2], HasSubstr(c.error));
        EXPECT_EQ(read_file(manager->current_wallpaper_path()), PNG) << c.path;
    }
    EXPECT_TRUE(manager->snapshot().settings.history.empty());
    EXPECT_TRUE(applied_contents().empty());
    // Nothing half-written was left beside the working file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.working()), fs::directory_iterator()), 1);
}

TEST_F(ChangeCycle, AnImageLinkedFromAPublicPageMustBePublic) {
    // A "public" site on 127.0.0.2 links a picture on this test's server, which stands for the
    // user's own network; and one of its own.
    TestServer public_site;
    const std::string home_image = server.url("/img/home.jpg");
    public_site.server.Get("/page", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content("<a href='" + home_image + "'>home</a>", "text/html");
    });
    public_site.server.Get("/own", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<a href='/own.jpg'>own</a>", "text/html");
    });
    public_site.server.Get("/own.jpg", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(JPEG + "own", "image/jpeg");
    });
    // A second loopback address lets the engine tell the two servers apart by address, as the
    // fixture's server is on 127.0.0.1.
    public_site.start("127.0.0.2");
    auto manager = make_manager();
    OnlineSources online;
    online.addresses_deemed_public = {"127.0.0.2"};
    manager->set_online_sources(online);

    manager->set_sources_and_search_tags({public_site.url("/page")}, {});
    {
        ConsoleCapture console;
        ChangeOutcome outcome = manager->change_wallpaper();
        EXPECT_FALSE(outcome);
        EXPECT_EQ(outcome.failure,
                  "Skipped " + home_image + ": it leads into the local network (127.0.0.1)");
        EXPECT_THAT(console.lines(), Contains(outcome.failure));
    }
    // The fixture counts requests before routing, so zero means the picture was refused without
    // its server being contacted at all. Requests to public_site aren't counted here.
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(manager->snapshot().settings.history.empty());

    // The counterpart: the same site with a picture of its own succeeds, so the refusal above came
    // from the picture's address and not from the page's.
    manager->set_sources_and_search_tags({public_site.url("/own")}, {});
    EXPECT_TRUE(manager->change_wallpaper());
    EXPECT_THAT(applied_contents(), ElementsAre(JPEG + "own"));
}

TEST_F(ChangeCycle, LocalPicksTakeRegularImageFilesOnly) {
    fs::path folder = home.path() / "My Pictures";
    write_file(folder / "Sunset.PNG", PNG);
    write_file(folder / "notes.txt", "not an image");
    // A folder with a picture's name, to show that the extension alone doesn't qualify an entry.
    // The picture in "sub" likewise must not be found, as subfolders aren't searched.
    fs::create_directories(folder / "album.jpg");
    fs::create_directories(folder / "sub");
    write_file(folder / "sub" / "deep.jpg", JPEG);
    // Backdated so that the equal times checked below can't come from both files having been
    // written just now.
    fs::last_write_time(folder / "Sunset.PNG", fs::file_time_type::clock::now() - 100h);

    auto manager = make_manager();
    manager->set_local_mode(true, folder.string());
    std::string picked = (folder / "Sunset.PNG").string();
    // Repeated because a single round could miss a wrong candidate if the choice varies.
    for (int round = 0; round < 5; ++round) {
        ConsoleCapture console;
        EXPECT_TRUE(manager->change_wallpaper());
        EXPECT_THAT(console.lines(), Contains("Picked local: " + picked));
    }
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), PNG);
    EXPECT_EQ(fs::last_write_time(manager->current_wallpaper_path()),
              fs::last_write_time(folder / "Sunset.PNG"));
    // Five changes to the same picture leave one history entry, not five.
    EXPECT_EQ(manager->snapshot().settings.history, std::vector<std::string>{picked});
    EXPECT_EQ(requests, 0);
}

TEST_F(ChangeCycle, AFolderWithoutImagesAsksNoOnlineSource) {
    write_file(home.path() / "empty" / "readme.txt", "x");
    auto manager = make_manager();
    manager->set_local_mode(true, (home.path() / "empty").string());
    ConsoleCapture console;
    EXPECT_FALSE(manager->change_wallpaper());
    // The cycle ends with the error: a folder that exists but holds no picture doesn't fall back
    // to the online sources, unlike a missing one.
    EXPECT_THAT(console.lines(),
                ElementsAre("Finding new wallpaper...", "Error: No images found in local folder."));
    EXPECT_EQ(requests, 0);
}

TEST_F(ChangeCycle, LocalModeWithoutAUsableFolderFallsBackToTheOnlineSources) {
    for (std::string folder : {std::string(), (home.path() / "gone").string()}) {
        auto manager = make_manager();
        manager->set_local_mode(true, folder);
        EXPECT_TRUE(manager->change_wallpaper()) << folder;
        EXPECT_EQ(manager->snapshot().settings.history.back(), server.url("/img/a.jpg"));
    }
}

TEST_F(ChangeCycle, AListingFailureLeavesTheCycleAsAnErrorThatTheLoopReports) {
    // A regular file in the folder's place exists but can't be listed, so it leads to an exception
    // instead of the fallback for a missing folder.
    write_file(home.path() / "a-file", "x");
    auto manager = make_manager();
    manager->set_local_mode(true, (home.path() / "a-file").string());
    EXPECT_THROW(manager->change_wallpaper(), std::filesystem::filesystem_error);

    ConsoleCapture console;
    manager->set_interval(60.0);
    manager->start();
    // The loop runs beside the test, so its output is polled. testing::Value gives the match as a
    // plain bool, and a poll that comes too early records no failure.
    EXPECT_TRUE(wait_until(
        [&] { return testing::Value(console.lines(), Contains(StartsWith("Error in loop: "))); }));
    // Stopped while the capture still exists, since `console` is destroyed before `manager`.
    manager->stop();
}

TEST_F(ChangeCycle, ASetterFailureKeepsTheWorkingFileAsOnScreenAndRecordsNothing) {
    auto manager = make_manager();
    write_file(manager->current_wallpaper_path(), PNG);
    // The setter reads this member when it is called, so assigning it after make_manager() still
    // takes effect.
    setter_result = Status{"no display"};
    {
        ConsoleCapture console;
        EXPECT_FALSE(manager->change_wallpaper());
        EXPECT_EQ(console.lines().back(), "Failed to set wallpaper: no display");
    }
    // The fixture's setter records the content before it returns its result, so the new picture
    // shows up here although setting it failed.
    EXPECT_THAT(applied_contents(), ElementsAre(JPEG + "a"));
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), PNG);
    EXPECT_TRUE(manager->snapshot().settings.history.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(home.working()), fs::directory_iterator()), 1);
}

// The reason of each way a change can fail, as the window turns it into words.
TEST_F(ChangeCycle, EachFailureCarriesItsReason) {
    auto manager = make_manager();
    const fs::path gone = home.path() / "pics" / "gone.png";
    EXPECT_EQ(manager->change_wallpaper(server.url("/missing.jpg")).reason,
              ChangeFailure::download_failed);
    // Each of these two calls is a complete attempt of its own; the detail must be the path
    // exactly as it was passed in.
    EXPECT_EQ(manager->change_wallpaper(gone.string()).reason, ChangeFailure::picture_gone);
    EXPECT_EQ(manager->change_wallpaper(gone.string()).detail, gone.string());

    server.server.Get("/empty", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<p>no links</p>", "text/html");
    });
    manager->set_sources_and_search_tags({server.url("/empty")}, {});
    EXPECT_EQ(manager->change_wallpaper().reason, ChangeFailure::nothing_found);

    // Back to a page with a picture, so that the cycle gets as far as the setter.
    manager->set_sources_and_search_tags({server.url("/page")}, {});
    setter_result = Status{"no display"};
    ChangeOutcome unset = manager->change_wallpaper();
    EXPECT_EQ(unset.reason, ChangeFailure::setting_failed);
    EXPECT_EQ(unset.detail, "no display");

    // The setter would still fail with "no display", so getting `stopped` shows that the stop
    // request is noticed before the setter's result counts.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(manager->change_wallpaper("", stop.get_token()).reason, ChangeFailure::stopped);

    fs::create_directories(home.path() / "empty folder");
    manager->set_local_mode(true, (home.path() / "empty folder").string());
    EXPECT_EQ(manager->change_wallpaper().reason, ChangeFailure::no_local_pictures);
}

// Another user's working file under the old fixed name in the shared temporary folder cannot be
// replaced (here: a folder by that name); ours are in a folder of the user's own.
TEST_F(ChangeCycle, WorkingFilesLiveInAFolderOfTheUsersOwn) {
    // The inner folder keeps the outer one from being empty, so a plain remove can't clear it out
    // of the way either.
    fs::create_directories(home.path() / "tmp" / "daily_wallpaper_changer.jpg" / "other user");
    auto manager = make_manager();
    ASSERT_TRUE(manager->change_wallpaper()) << "the shared temporary folder is in the way";
    EXPECT_EQ(fs::path(manager->current_wallpaper_path()).parent_path(), home.working());
    EXPECT_EQ(fs::path(manager->cache_dir()).parent_path(), home.working());
    // Masked to the nine permission bits, the mode must be exactly 0700: everything for the owner,
    // nothing for the group or others.
    EXPECT_EQ(fs::status(home.working()).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
