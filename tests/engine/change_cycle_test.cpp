// The change cycle, the rotation loop and favorites against a loopback server and real folders.
// The wallpaper itself is set by a recorder: the platform layers have tests of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/wallpaper_manager.h"
#include "support/console_capture.h"
#include "support/gate.h"
#include "support/temp_home.h"
#include "support/test_server.h"
#include "support/wait_until.h"

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Enough of a JPEG and a PNG for the signature test; the recorder never decodes them.
const std::string JPEG = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, 'j');
const std::string PNG = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(3000, 'p');

class ChangeCycle : public testing::Test {
protected:
    void SetUp() override {
        server.server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<a href='/img/a.jpg'>a</a>", "text/html");
        });
        server.server.Get(R"(/img/(\w+)\.jpg)",
                          [](const httplib::Request& request, httplib::Response& response) {
                              response.set_content(JPEG + request.matches[1].str(), "image/jpeg");
                          });
        server.server.Get("/missing.jpg", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
        });
        server.server.Get("/portal.jpg", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<html>Please sign in</html>", "text/html");
        });
        server.server.Get("/cut.jpg", [](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                100000, "image/jpeg", [](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset > 0) return false;  // hang up half-way
                    std::string half = JPEG + std::string(50000 - JPEG.size(), 'x');
                    return sink.write(half.data(), half.size());
                });
        });
        server.server.Get("/huge.jpg", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(JPEG + std::string(2 * 1024 * 1024, 'h'), "image/jpeg");
        });
        server.server.Get("/slow-page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<a href='/slow.jpg'>s</a>", "text/html");
        });
        server.server.Get("/slow.jpg",
                          [this](const httplib::Request&, httplib::Response& response) {
                              slow.pass();
                              response.set_content(JPEG + "slow", "image/jpeg");
                          });
        server.server.set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response&) {
                ++requests;
                if (request.path == "/page") {  // each online cycle begins with it
                    std::lock_guard guard(mutex);
                    page_times.push_back(std::chrono::steady_clock::now());
                }
                return httplib::Server::HandlerResponse::Unhandled;
            });
        server.start();
    }
    void TearDown() override { slow.open(); }

    // An engine whose wallpaper setter records what the working image file held when set.
    std::unique_ptr<WallpaperManager> make_manager() {
        auto manager = std::make_unique<WallpaperManager>();
        manager->set_sources_and_search_tags({server.url("/page")}, {});
        manager->set_wallpaper_setter([this](const std::string& path) {
            if (++setting > 1) overlapped = true;
            std::string content = read_file(path);
            {
                std::lock_guard guard(mutex);
                applied.push_back(content);
            }
            --setting;
            return setter_result;
        });
        reconfigure(*manager,
                    [](auto& config) { config.image_limits.max_body_bytes = 1024 * 1024; });
        return manager;
    }

    // Changes the engine's configuration, as it is done before its loop starts.
    template <class Change>
    static void reconfigure(WallpaperManager& manager, Change change) {
        WallpaperManager::Config config = manager.config();
        change(config);
        manager.configure(std::move(config));
    }

    std::vector<std::string> applied_contents() {
        std::lock_guard guard(mutex);
        return applied;
    }

    TempHome home;
    std::mutex mutex;
    std::vector<std::string> applied;
    std::vector<std::chrono::steady_clock::time_point> page_times;
    Status setter_result;
    std::atomic<int> requests{0};
    std::atomic<int> setting{0};
    std::atomic<bool> overlapped{false};
    Gate slow;          // holds the answers for /slow.jpg
    TestServer server;  // last: stopped first
};

TEST_F(ChangeCycle, AnOnlineImageIsDownloadedSetAndRecorded) {
    auto manager = make_manager();
    ConsoleCapture console;
    EXPECT_TRUE(manager->change_wallpaper());
    std::string url = server.url("/img/a.jpg");
    EXPECT_THAT(console.lines(),
                ElementsAre("Finding new wallpaper...", "Downloading " + url + "...",
                            "Setting wallpaper...", "Settings saved."));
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
    for (const Case& c : cases) {
        ConsoleCapture console;
        EXPECT_FALSE(manager->change_wallpaper(server.url(c.path))) << c.path;
        std::vector<std::string> lines = console.lines();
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
    public_site.start("127.0.0.2");
    auto manager = make_manager();
    manager->set_scraper(WallpaperScraper(GALLERY_HOST, HttpLimits{}, [](std::string_view ip) {
        return ip == "127.0.0.2" ? AddressScope::public_internet : address_scope(ip);
    }));

    manager->set_sources_and_search_tags({public_site.url("/page")}, {});
    {
        ConsoleCapture console;
        ChangeOutcome outcome = manager->change_wallpaper();
        EXPECT_FALSE(outcome);
        EXPECT_EQ(outcome.failure,
                  "Skipped " + home_image + ": it leads into the local network (127.0.0.1)");
        EXPECT_THAT(console.lines(), Contains(outcome.failure));
    }
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(manager->snapshot().settings.history.empty());

    manager->set_sources_and_search_tags({public_site.url("/own")}, {});
    EXPECT_TRUE(manager->change_wallpaper());
    EXPECT_THAT(applied_contents(), ElementsAre(JPEG + "own"));
}

TEST_F(ChangeCycle, LocalPicksTakeRegularImageFilesOnly) {
    fs::path folder = home.path() / "My Pictures";
    write_file(folder / "Sunset.PNG", PNG);
    write_file(folder / "notes.txt", "not an image");
    fs::create_directories(folder / "album.jpg");
    fs::create_directories(folder / "sub");
    write_file(folder / "sub" / "deep.jpg", JPEG);
    fs::last_write_time(folder / "Sunset.PNG", fs::file_time_type::clock::now() - 100h);

    auto manager = make_manager();
    manager->set_local_mode(true, folder.string());
    std::string picked = (folder / "Sunset.PNG").string();
    for (int round = 0; round < 5; ++round) {
        ConsoleCapture console;
        EXPECT_TRUE(manager->change_wallpaper());
        EXPECT_THAT(console.lines(), Contains("Picked local: " + picked));
    }
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), PNG);
    EXPECT_EQ(fs::last_write_time(manager->current_wallpaper_path()),
              fs::last_write_time(folder / "Sunset.PNG"));
    EXPECT_EQ(manager->snapshot().settings.history, std::vector<std::string>{picked});
    EXPECT_EQ(requests, 0);
}

TEST_F(ChangeCycle, AFolderWithoutImagesAsksNoOnlineSource) {
    write_file(home.path() / "empty" / "readme.txt", "x");
    auto manager = make_manager();
    manager->set_local_mode(true, (home.path() / "empty").string());
    ConsoleCapture console;
    EXPECT_FALSE(manager->change_wallpaper());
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
    write_file(home.path() / "a-file", "x");
    auto manager = make_manager();
    manager->set_local_mode(true, (home.path() / "a-file").string());
    EXPECT_THROW(manager->change_wallpaper(), std::filesystem::filesystem_error);

    ConsoleCapture console;
    manager->set_interval(60.0);
    manager->start();
    EXPECT_TRUE(wait_until(
        [&] { return testing::Value(console.lines(), Contains(StartsWith("Error in loop: "))); }));
    manager->stop();
}

TEST_F(ChangeCycle, ASetterFailureKeepsTheWorkingFileAsOnScreenAndRecordsNothing) {
    auto manager = make_manager();
    write_file(manager->current_wallpaper_path(), PNG);
    setter_result = Status{"no display"};
    {
        ConsoleCapture console;
        EXPECT_FALSE(manager->change_wallpaper());
        EXPECT_EQ(console.lines().back(), "Failed to set wallpaper: no display");
    }
    EXPECT_THAT(applied_contents(), ElementsAre(JPEG + "a"));
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), PNG);
    EXPECT_TRUE(manager->snapshot().settings.history.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(home.working()), fs::directory_iterator()), 1);
}

TEST_F(ChangeCycle, HistoryKeepsEachAddressOnceAndTheLastTen) {
    auto manager = make_manager();
    EXPECT_TRUE(manager->change_wallpaper(server.url("/img/x.jpg")));
    {
        ConsoleCapture console;
        EXPECT_TRUE(manager->change_wallpaper(server.url("/img/x.jpg")));
        EXPECT_THAT(console.lines(), testing::Not(Contains("Settings saved.")));
    }
    for (int i = 1; i <= 10; ++i)
        EXPECT_TRUE(manager->change_wallpaper(server.url("/img/n" + std::to_string(i) + ".jpg")));
    EXPECT_EQ(manager->snapshot().settings.history.size(), 10u);
    EXPECT_EQ(manager->snapshot().settings.history.front(), server.url("/img/n1.jpg"));

    // Twelve from a hand-edited file: an append drops only the oldest.
    std::string text = "{\"history\": [";
    for (int i = 1; i <= 12; ++i)
        text += std::string(i > 1 ? "," : "") + "\"old" + std::to_string(i) + "\"";
    write_file(home.settings_file(), text + "]}");
    ASSERT_TRUE(manager->load_settings());
    EXPECT_TRUE(manager->change_wallpaper(server.url("/img/fresh.jpg")));
    EXPECT_EQ(manager->snapshot().settings.history.size(), 12u);
    EXPECT_EQ(manager->snapshot().settings.history.front(), "old2");
    std::string saved = read_file(home.settings_file());
    EXPECT_EQ(saved.find("\"old3\""), std::string::npos);
    EXPECT_THAT(saved, HasSubstr("\"old4\""));
}

TEST_F(ChangeCycle, PreviousAndNextStepThroughTheHistoryFromTheKeptCopies) {
    auto manager = make_manager();
    for (const char* name : {"p1", "p2", "p3"})
        ASSERT_TRUE(manager->change_wallpaper(server.url("/img/" + std::string(name) + ".jpg")));
    const int downloads = requests;
    const std::vector<std::string> history = manager->snapshot().settings.history;

    const std::pair<bool, const char*> steps[] = {
        {false, "p2"}, {false, "p1"}, {true, "p2"}, {true, "p3"}};
    for (const auto& [forward, shown] : steps) {
        ChangeOutcome outcome = forward ? manager->next_wallpaper() : manager->previous_wallpaper();
        EXPECT_TRUE(outcome) << outcome.failure;
        EXPECT_EQ(read_file(manager->current_wallpaper_path()), JPEG + shown);
    }
    EXPECT_EQ(requests, downloads) << "a kept picture was downloaded again";
    EXPECT_EQ(manager->snapshot().settings.history, history);

    // The sources' own pick of a kept picture is fetched anew: /page links /img/a.jpg.
    ASSERT_TRUE(manager->change_wallpaper(server.url("/img/a.jpg")));
    ASSERT_TRUE(manager->change_wallpaper());
    EXPECT_EQ(requests, downloads + 3) << "the page, then the picture again";
    ASSERT_TRUE(manager->previous_wallpaper());  // p3, kept
    EXPECT_EQ(requests, downloads + 3);
    ASSERT_TRUE(manager->next_wallpaper());  // a, kept

    ChangeOutcome beyond = manager->next_wallpaper();
    EXPECT_FALSE(beyond);
    EXPECT_EQ(beyond.failure, "There is no later wallpaper in the history.");

    // Without the kept copies the picture is downloaded again.
    fs::remove_all(manager->cache_dir());
    EXPECT_TRUE(manager->previous_wallpaper());
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), JPEG + "p3");
    EXPECT_EQ(requests, downloads + 4);
    EXPECT_TRUE(manager->previous_wallpaper());
    EXPECT_TRUE(manager->previous_wallpaper());
    EXPECT_FALSE(manager->previous_wallpaper());
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), JPEG + "p1");
}

// a -> b -> a: going back shows b, then a, in the order they were shown, while the stored
// history keeps each address once.
TEST_F(ChangeCycle, PreviousFollowsTheOrderThePicturesWereShownIn) {
    auto manager = make_manager();
    const fs::path a = home.path() / "pics" / "a.png", b = home.path() / "pics" / "b.png",
                   c = home.path() / "pics" / "c.png";
    for (const fs::path& picture : {a, b, c}) write_file(picture, PNG + picture.stem().string());
    for (const fs::path& picture : {a, b, a})
        ASSERT_TRUE(manager->change_wallpaper(picture.string()));
    EXPECT_THAT(manager->snapshot().settings.history, ElementsAre(a.string(), b.string()));
    EXPECT_THAT(manager->recent_history(), ElementsAre(a.string(), b.string()));

    auto shown = [&] { return read_file(manager->current_wallpaper_path()); };
    ASSERT_TRUE(manager->previous_wallpaper());
    EXPECT_EQ(shown(), PNG + "b");
    EXPECT_THAT(manager->recent_history(), ElementsAre(b.string(), a.string()));
    ASSERT_TRUE(manager->previous_wallpaper());
    EXPECT_EQ(shown(), PNG + "a");
    ChangeOutcome first = manager->previous_wallpaper();
    EXPECT_FALSE(first);
    EXPECT_EQ(first.reason, ChangeFailure::no_history_entry);
    ASSERT_TRUE(manager->next_wallpaper());
    EXPECT_EQ(shown(), PNG + "b");

    // A picture shown anew from the middle of the trail leaves the steps ahead behind.
    ASSERT_TRUE(manager->change_wallpaper(c.string()));
    EXPECT_EQ(manager->next_wallpaper().reason, ChangeFailure::no_history_entry);
    ASSERT_TRUE(manager->previous_wallpaper());
    EXPECT_EQ(shown(), PNG + "b");
    ASSERT_TRUE(manager->previous_wallpaper());
    EXPECT_EQ(shown(), PNG + "a");
    EXPECT_THAT(manager->snapshot().settings.history,
                ElementsAre(a.string(), b.string(), c.string()));
}

// The reason of each way a change can fail, as the window turns it into words.
TEST_F(ChangeCycle, EachFailureCarriesItsReason) {
    auto manager = make_manager();
    const fs::path gone = home.path() / "pics" / "gone.png";
    EXPECT_EQ(manager->change_wallpaper(server.url("/missing.jpg")).reason,
              ChangeFailure::download_failed);
    EXPECT_EQ(manager->change_wallpaper(gone.string()).reason, ChangeFailure::picture_gone);
    EXPECT_EQ(manager->change_wallpaper(gone.string()).detail, gone.string());

    server.server.Get("/empty", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<p>no links</p>", "text/html");
    });
    manager->set_sources_and_search_tags({server.url("/empty")}, {});
    EXPECT_EQ(manager->change_wallpaper().reason, ChangeFailure::nothing_found);

    manager->set_sources_and_search_tags({server.url("/page")}, {});
    setter_result = Status{"no display"};
    ChangeOutcome unset = manager->change_wallpaper();
    EXPECT_EQ(unset.reason, ChangeFailure::setting_failed);
    EXPECT_EQ(unset.detail, "no display");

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
    fs::create_directories(home.path() / "tmp" / "daily_wallpaper_changer.jpg" / "other user");
    auto manager = make_manager();
    ASSERT_TRUE(manager->change_wallpaper()) << "the shared temporary folder is in the way";
    EXPECT_EQ(fs::path(manager->current_wallpaper_path()).parent_path(), home.working());
    EXPECT_EQ(fs::path(manager->cache_dir()).parent_path(), home.working());
    EXPECT_EQ(fs::status(home.working()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ChangeCycle, ALocalHistoryEntryIsCopiedAgainAndAGoneOneChangesNothing) {
    auto manager = make_manager();
    const fs::path a = home.path() / "pics" / "a.png", b = home.path() / "pics" / "b.png";
    write_file(a, PNG + "a");
    write_file(b, PNG + "b");
    EXPECT_TRUE(manager->change_wallpaper(a.string()));
    EXPECT_TRUE(manager->change_wallpaper(b.string()));
    EXPECT_TRUE(manager->change_wallpaper(a.string()));
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), PNG + "a");
    EXPECT_THAT(manager->snapshot().settings.history, ElementsAre(a.string(), b.string()));

    fs::remove(b);
    ConsoleCapture console;
    ChangeOutcome outcome = manager->change_wallpaper(b.string());
    EXPECT_FALSE(outcome);
    EXPECT_EQ(outcome.failure, "The picture is gone: " + b.string());
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), PNG + "a");
    EXPECT_THAT(manager->snapshot().settings.history, ElementsAre(a.string(), b.string()));
    EXPECT_EQ(applied_contents().size(), 3u);
    EXPECT_EQ(requests, 0);
}

TEST_F(ChangeCycle, KeptCopiesStayWithinTheirBoundsInAFolderOfTheirOwn) {
    auto manager = make_manager();
    reconfigure(*manager, [](auto& config) { config.kept_downloads.max_files = 3; });
    auto kept = [&] {
        return std::distance(fs::directory_iterator(manager->cache_dir()),
                             fs::directory_iterator());
    };
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(manager->change_wallpaper(server.url("/img/k" + std::to_string(i) + ".jpg")));
    EXPECT_EQ(kept(), 3);
    EXPECT_EQ(fs::status(manager->cache_dir()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    // The oldest kept ones go first; the newest stays even when it alone passes the size bound.
    const int downloads = requests;
    EXPECT_TRUE(manager->previous_wallpaper());  // k4
    EXPECT_TRUE(manager->previous_wallpaper());  // k3
    EXPECT_EQ(requests, downloads);
    EXPECT_TRUE(manager->previous_wallpaper());  // k2, downloaded again
    EXPECT_EQ(requests, downloads + 1);
    reconfigure(*manager, [](auto& config) { config.kept_downloads.max_bytes = 1; });
    EXPECT_TRUE(manager->change_wallpaper(server.url("/img/k6.jpg")));
    EXPECT_EQ(kept(), 1);

    // A name planted in a shared temporary folder is not followed.
    fs::remove_all(manager->cache_dir());
    fs::create_directory(home.path() / "elsewhere");
    fs::create_directory_symlink(home.path() / "elsewhere", manager->cache_dir());
    ConsoleCapture console;
    EXPECT_TRUE(manager->change_wallpaper(server.url("/img/k7.jpg")));
    EXPECT_THAT(console.lines(), Contains(StartsWith("Cannot keep a copy of the wallpaper: ")));
    EXPECT_TRUE(fs::is_empty(home.path() / "elsewhere"));
}

TEST_F(ChangeCycle, FavoritesKeepEveryCopyUnderANameThatFollowsItsContent) {
    auto manager = make_manager();
    fs::path favorites = home.path() / "Pictures" / "Zorv_Favorites";
    {
        ConsoleCapture console;
        EXPECT_EQ(manager->save_to_favorites(), std::nullopt);
        EXPECT_TRUE(console.lines().empty());
        EXPECT_TRUE(fs::is_empty(favorites));
    }
    // Saves within one second each keep their own file.
    std::vector<std::string> contents = {JPEG, PNG, PNG, "not an image"};
    std::vector<std::string> names;
    for (const std::string& content : contents) {
        write_file(manager->current_wallpaper_path(), content);
        ConsoleCapture console;
        std::optional<std::string> saved = manager->save_to_favorites();
        ASSERT_TRUE(saved);
        EXPECT_THAT(console.lines(), ElementsAre("Saved to favorites: " + *saved));
        EXPECT_EQ(read_file(*saved), content);
        names.push_back(fs::path(*saved).filename().string());
    }
    EXPECT_THAT(names[0], testing::MatchesRegex("WP_[0-9]+\\.jpg"));
    EXPECT_THAT(names[1], testing::MatchesRegex("WP_[0-9]+(_[0-9]+)?\\.png"));
    EXPECT_THAT(names[2], testing::MatchesRegex("WP_[0-9]+(_[0-9]+)?\\.png"));
    EXPECT_NE(names[1], names[2]);
    EXPECT_THAT(names[3], testing::MatchesRegex("WP_[0-9]+(_[0-9]+)?\\.jpg"));
    EXPECT_EQ(std::distance(fs::directory_iterator(favorites), fs::directory_iterator()), 4);

    // A folder removed since is made again; one that cannot be made is an error for the caller.
    fs::remove_all(favorites);
    EXPECT_TRUE(manager->save_to_favorites());
    EXPECT_FALSE(fs::is_empty(favorites));
    fs::remove_all(favorites);
    write_file(favorites, "not a folder");
    EXPECT_THROW(manager->save_to_favorites(), std::runtime_error);
}

// The loop runs with a short spacing here; the default is checked on its own.
constexpr auto SPACING = 300ms;

TEST_F(ChangeCycle, TinyIntervalsAreHeldToTheSpacingBetweenCycleStarts) {
    EXPECT_EQ(WallpaperManager().config().cycle_spacing, 5s);
    for (double minutes : {0.01, 0.0, -5.0}) {
        auto manager = make_manager();
        reconfigure(*manager, [](auto& config) { config.cycle_spacing = SPACING; });
        manager->set_interval(minutes);
        {
            std::lock_guard guard(mutex);
            applied.clear();
            page_times.clear();
        }
        ConsoleCapture console;
        manager->start();
        manager->start();  // a second start changes nothing
        EXPECT_TRUE(wait_until([&] { return applied_contents().size() >= 3; })) << minutes;
        manager->stop();
        EXPECT_FALSE(manager->loop_state().running);
        // Back to back they would be milliseconds apart; the margin absorbs how long a cycle
        // takes to reach its page.
        std::lock_guard guard(mutex);
        for (std::size_t i = 1; i < page_times.size(); ++i)
            EXPECT_GE(page_times[i] - page_times[i - 1], SPACING / 2) << minutes;
        // Said once, and the stored value stays as it was set.
        std::vector<std::string> lines = console.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "The interval is shorter than 300 ms: changes start 300 ms apart."),
                  1)
            << minutes;
        EXPECT_EQ(manager->snapshot().settings.interval_minutes.value, minutes);
    }
}

TEST_F(ChangeCycle, ANewIntervalRestartsTheWaitAtOnce) {
    auto manager = make_manager();
    reconfigure(*manager, [](auto& config) { config.cycle_spacing = SPACING; });
    manager->set_interval(60.0);
    manager->start();
    ASSERT_TRUE(wait_until([&] { return applied_contents().size() == 1; }));
    manager->set_interval(0.0);  // an hour's wait under way gives way
    EXPECT_TRUE(wait_until([&] { return applied_contents().size() >= 2; }));
    manager->stop();
}

TEST_F(ChangeCycle, StopBeforeStartWaitsForNothing) {
    auto manager = make_manager();
    manager->stop();
    EXPECT_TRUE(manager->loop_state().stop_requested);
    EXPECT_FALSE(manager->loop_state().thread_joinable);
}

TEST_F(ChangeCycle, APausedLoopKeepsWaitingAndAResumeChangesAfterTheWait) {
    auto manager = make_manager();
    reconfigure(*manager, [](auto& config) { config.cycle_spacing = SPACING; });
    manager->set_paused(true);
    manager->set_interval(0.0);
    ConsoleCapture console;
    manager->start();
    // Nothing to wait for when nothing may happen: three spacings' time goes by without a change.
    std::this_thread::sleep_for(3 * SPACING);
    EXPECT_TRUE(applied_contents().empty());
    manager->set_paused(false);
    EXPECT_TRUE(wait_until([&] { return !applied_contents().empty(); }));
    manager->stop();
    // A manual change is made while paused all the same.
    manager->set_paused(true);
    EXPECT_TRUE(manager->change_wallpaper());
}

TEST_F(ChangeCycle, AStopBreaksOffTheDownloadAndTheWaitForATurn) {
    auto manager = make_manager();
    manager->set_interval(60.0);
    manager->set_sources_and_search_tags({server.url("/slow-page")}, {});
    ConsoleCapture console;
    manager->start();
    ASSERT_TRUE(slow.wait_for_arrivals(1));  // the loop's download is under way

    // A manual change waits for the loop's cycle; its own stop ends the wait.
    std::stop_source manual;
    std::atomic<bool> manual_done{false}, manual_result{true};
    std::thread worker([&] {
        manual_result = manager->change_wallpaper(server.url("/img/m.jpg"), manual.get_token()).set;
        manual_done = true;
    });
    manual.request_stop();
    EXPECT_TRUE(wait_until([&] { return manual_done.load(); }, 2s));

    // The server still holds its answer: only the stop can end the loop's download.
    auto before = std::chrono::steady_clock::now();
    manager->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(manager->loop_state().thread_joinable);  // the loop has ended, not left parked
    worker.join();
    EXPECT_FALSE(manual_result);
    EXPECT_TRUE(applied_contents().empty());
    std::vector<std::string> lines = console.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Change stopped."), 2);

    slow.open();
    manager->set_sources_and_search_tags({server.url("/page")}, {});
    manager->start();  // a restart runs a loop again
    EXPECT_TRUE(wait_until([&] { return applied_contents().size() == 1; }));
    manager->stop();
}

// Manual changes from many threads while the loop runs and stops: one cycle at a time, so the
// working file, the wallpaper and the newest history entry always name the same picture.
TEST_F(ChangeCycle, CyclesRunOneAtATimeAndLeaveFileScreenAndHistoryAgreeing) {
    auto manager = make_manager();
    reconfigure(*manager, [](auto& config) { config.cycle_spacing = SPACING; });
    manager->set_interval(0.0);
    {
        ConsoleCapture console;
        manager->start();
        std::vector<std::thread> workers;
        for (int i = 0; i < 30; ++i) {
            workers.emplace_back([&, i] {
                EXPECT_TRUE(
                    manager->change_wallpaper(server.url("/img/n" + std::to_string(i) + ".jpg")));
            });
            if (i == 15) manager->stop();
        }
        for (auto& worker : workers) worker.join();
        manager->stop();
    }
    EXPECT_FALSE(overlapped);
    std::vector<std::string> contents = applied_contents();
    ASSERT_GE(contents.size(), 30u);
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), contents.back());
    std::string last = manager->snapshot().settings.history.back();
    EXPECT_EQ(JPEG + last.substr(last.rfind('/') + 1, last.size() - last.rfind('/') - 5),
              contents.back());
    // Nothing staged is left behind: the working file and the kept copies, no more.
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(home.working()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre("daily_wallpaper_changer.jpg", "daily_wallpaper_changer_cache"));
}

}  // namespace
