// Never Show Again: the list of banned pictures in its own file (kept across starts, read safely
// when someone else wrote it), and change cycles that never take a banned picture again, from
// the local folder, from a web page on a loopback server, or along the trail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>

#include "change_cycle_fixture.h"
#include "platform/environment.h"
#include "support/console_capture.h"

using testing::Contains;
using testing::HasSubstr;
using testing::IsSupersetOf;
using testing::Not;
namespace fs = std::filesystem;

namespace {

// The list sits in the same folder as the settings file. The first test compares this path with
// the manager's own `ban_list_path()`, so the other tests can plant or read the file here and know
// it is the one the manager uses.
std::filesystem::path ban_file(const TempHome& home) {
    return home.settings_file().parent_path() / "banned.txt";
}

// The inner block is the first run of the program. Its manager is destroyed at the closing brace,
// so what the second manager knows can come only from the file on disk.
TEST_F(ChangeCycle, TheBanListIsKeptInItsOwnFileAcrossStarts) {
    const std::string web = server.url("/img/a.jpg");
    const std::string local = (home.path() / "Pictures" / "Café.png").string();
    {
        auto manager = make_manager();
        // Taken after the manager is made but before the first ban, so that the comparison further
        // down sees only what banning and allowing did to the settings file.
        const std::string settings = read_file(home.settings_file());
        EXPECT_TRUE(manager->ban(web).ok());
        EXPECT_TRUE(manager->ban(local).ok());
        // Banned and allowed again at once: the exact file comparison below then shows that its
        // line was taken out, while the two bans before it stay in the order they were made.
        EXPECT_TRUE(manager->ban("https://example.com/other.jpg").ok());
        EXPECT_TRUE(manager->allow_again("https://example.com/other.jpg").ok());
        // Banning twice or allowing what is not banned changes nothing.
        EXPECT_TRUE(manager->ban(web).ok());
        EXPECT_TRUE(manager->allow_again("https://example.com/never.jpg").ok());
        EXPECT_EQ(manager->ban_list_path(), ban_file(home).string());
        const std::string end(text_line_end());
        EXPECT_EQ(read_file(ban_file(home)), web + end + local + end);
        // The settings file keeps its layout: nothing of the list goes there.
        EXPECT_EQ(read_file(home.settings_file()), settings);
        // No address that could not be read back is written.
        EXPECT_FALSE(manager->ban("").ok());
        // The file holds one address a line, so this one would come back as two entries, "two" and
        // "lines".
        EXPECT_FALSE(manager->ban("two\nlines").ok());
    }
    auto restarted = make_manager();
    EXPECT_TRUE(restarted->is_banned(web));
    EXPECT_TRUE(restarted->is_banned(local));
    EXPECT_FALSE(restarted->is_banned("https://example.com/other.jpg"));
    // Opaque strings: another spelling of the same address or file is another address.
    EXPECT_FALSE(restarted->is_banned(server.url("/img/./a.jpg")));
    EXPECT_FALSE(restarted->is_banned(local + "/"));
}

// Planted lines: 1 good, 2 empty, 3 bad bytes, 4 a tab followed by "here", 5 too long (5000 bytes
// against 4096), 6 good with a CR LF end, 7 an overlong UTF-8 form, 8 good without a line end. The
// empty line counts in the numbering, which is why the messages expected below start at 3. One bad
// line must not cost the good ones after it.
TEST_F(ChangeCycle, AMalformedBanListIsReadSafely) {
    const std::string good = server.url("/img/a.jpg");
    const std::string windows_line = server.url("/img/b.jpg");
    write_file(ban_file(home), good + "\n\n" + "\xFF\xFE not text\n" + "tab\there\n" +
                                   std::string(5000, 'x') + "\n" + windows_line + "\r\n" +
                                   "\xC0\xAF overlong\n" + "last line without an end");
    // The capture has to exist before the manager is made, because the messages checked next are
    // printed while the list is loaded.
    ConsoleCapture console;
    auto manager = make_manager();
    const std::string where = " of " + ban_file(home).string() + ": ";
    EXPECT_THAT(console.lines(),
                IsSupersetOf({"Skipped line 3" + where + "it is not valid UTF-8.",
                              "Skipped line 4" + where + "it holds a control character.",
                              "Skipped line 5" + where + "it is longer than 4096 bytes.",
                              "Skipped line 7" + where + "it is not valid UTF-8."}));
    EXPECT_TRUE(manager->is_banned(good));
    // Matches without the CR, so the line end of a file edited on Windows does not become part of
    // the address.
    EXPECT_TRUE(manager->is_banned(windows_line));
    EXPECT_TRUE(manager->is_banned("last line without an end"));
    EXPECT_FALSE(manager->is_banned("tab\there"));

    // A file far too large to be a list of ours is not read, and is kept aside, not
    // overwritten, when the list is next written.
    const std::string huge(5 * 1024 * 1024, 'h');
    // 5 MiB, over the 4 MiB limit that the message names.
    write_file(ban_file(home), huge);
    ConsoleCapture console_after;
    auto again = make_manager();
    EXPECT_THAT(console_after.lines(),
                Contains(HasSubstr("is larger than 4 MiB and was not read")));
    // This manager loaded nothing, so the new file holds just this one entry, and the old content
    // moves whole to the ".bad" file beside it.
    EXPECT_TRUE(again->ban(good).ok());
    EXPECT_EQ(read_file(ban_file(home)), good + std::string(text_line_end()));
    EXPECT_EQ(read_file(ban_file(home).string() + ".bad"), huge);
}

TEST_F(ChangeCycle, BannedLocalPicturesAreNeverPicked) {
    const fs::path folder = home.path() / "pictures";
    // Each file's content ends with its own name, so reading the current wallpaper back tells
    // which picture was applied.
    for (const char* name : {"a.jpg", "b.jpg", "c.png"}) write_file(folder / name, JPEG + name);
    auto manager = make_manager();
    manager->set_local_mode(true, folder.string());
    ASSERT_TRUE(manager->ban((folder / "a.jpg").string()).ok());
    ASSERT_TRUE(manager->ban((folder / "c.png").string()).ok());

    // A single change could land on b.jpg even if the list were ignored, hence the repeats.
    for (int round = 0; round < 20; ++round) {
        ConsoleCapture console;
        ASSERT_TRUE(manager->change_wallpaper());
        EXPECT_THAT(console.lines(), Contains("Picked local: " + (folder / "b.jpg").string()));
    }

    // Everything banned: the change fails, saying so, and the wallpaper stays.
    ASSERT_TRUE(manager->ban((folder / "b.jpg").string()).ok());
    // An unchanged count after the failed change shows that nothing was applied, not even the same
    // picture a second time.
    const std::size_t set_before = applied_contents().size();
    ConsoleCapture console;
    ChangeOutcome outcome = manager->change_wallpaper();
    EXPECT_EQ(outcome.reason, ChangeFailure::all_banned);
    EXPECT_THAT(console.lines(), Contains(outcome.failure));
    EXPECT_THAT(outcome.failure, HasSubstr("Every picture available"));
    EXPECT_EQ(applied_contents().size(), set_before);
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), JPEG + "b.jpg");

    // Allowed again, it may be picked again.
    ASSERT_TRUE(manager->allow_again((folder / "c.png").string()).ok());
    // With a.jpg and b.jpg still banned, c.png is the only candidate, so the result is certain.
    EXPECT_TRUE(manager->change_wallpaper());
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), JPEG + "c.png");

    // The same pick for a monitor each.
    manager->set_per_monitor(true);
    // Two monitors side by side, the second starting at x = 1920 where the first ends. They
    // outnumber the one picture allowed, and the change must still succeed.
    manager->set_monitor_lister([] {
        return std::vector<DisplayMonitor>{{"left", 0, 0, 1920, 1080},
                                           {"right", 1920, 0, 1920, 1080}};
    });
    // Accepts the pictures and reports success without touching a real desktop.
    manager->set_wallpapers_setter([](std::span<const std::string>) { return Status{}; });
    ASSERT_TRUE(manager->change_wallpaper());
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), JPEG + "c.png");
    ASSERT_TRUE(manager->ban((folder / "c.png").string()).ok());
    EXPECT_EQ(manager->change_wallpaper().reason, ChangeFailure::all_banned);
}

TEST_F(ChangeCycle, ABannedImageOnAWebPageIsSkippedBeforeDownload) {
    // Atomic because the server's handlers run on threads other than the test's.
    std::atomic<int> a_downloads{0};
    server.server.Get("/two", [](const httplib::Request&, httplib::Response& response) {
        // One link starts at the root and the other is relative to the page. From /two they
        // resolve to /img/a.jpg and /img/b.jpg, and the bans below name these full addresses, so
        // links must be resolved before they are compared with the list.
        response.set_content("<a href='/img/a.jpg'>a</a> <a href='img/b.jpg'>b</a>", "text/html");
    });
    server.server.set_post_routing_handler(
        [&](const httplib::Request& request, httplib::Response&) {
            if (request.path == "/img/a.jpg") ++a_downloads;
        });
    auto manager = make_manager();
    // This page is the only source and there are no search tags, so each pick has to come from its
    // two links.
    manager->set_sources_and_search_tags({server.url("/two")}, {});
    ASSERT_TRUE(manager->ban(server.url("/img/a.jpg")).ok());
    for (int round = 0; round < 8; ++round) ASSERT_TRUE(manager->change_wallpaper());
    EXPECT_EQ(a_downloads, 0);
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), JPEG + "b");

    ASSERT_TRUE(manager->ban(server.url("/img/b.jpg")).ok());
    // With both links banned, the failing change may add one request, for the page itself; a
    // second would mean that a banned picture was fetched.
    const int requests_before = requests;
    ConsoleCapture console;
    ChangeOutcome outcome = manager->change_wallpaper();
    EXPECT_EQ(outcome.reason, ChangeFailure::all_banned);
    EXPECT_THAT(console.lines(), Contains("Every picture on " + server.url("/two") +
                                          " is on the list of pictures never to show again."));
    EXPECT_EQ(requests, requests_before + 1) << "only the page was fetched";
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), JPEG + "b");
}

TEST_F(ChangeCycle, HistoryEntriesAndStepsBackPassBannedPicturesOver) {
    const fs::path folder = home.path() / "pictures";
    // Indexes follow the order of showing: 0 is a, 1 is b, 2 is c.
    std::vector<std::string> shown;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        write_file(folder / name, JPEG + name);
        shown.push_back((folder / name).string());
    }
    auto manager = make_manager();
    // Changing to a named picture adds it to the trail, which ends up as a, b, c with c current.
    for (const std::string& path : shown) ASSERT_TRUE(manager->change_wallpaper(path));
    EXPECT_EQ(manager->shown_address(), shown[2]);

    ASSERT_TRUE(manager->ban(shown[1]).ok());
    ChangeOutcome asked = manager->change_wallpaper(shown[1]);
    // Asking for one banned picture by address gives `banned` with that address as the detail,
    // unlike `all_banned`, which means that no candidate was left. The place on the trail stays at
    // c.
    EXPECT_EQ(asked.reason, ChangeFailure::banned);
    EXPECT_EQ(asked.detail, shown[1]);
    EXPECT_EQ(manager->shown_address(), shown[2]);

    // Back from c steps over the banned b to a.
    ASSERT_TRUE(manager->previous_wallpaper());
    EXPECT_EQ(manager->shown_address(), shown[0]);
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), JPEG + "a.jpg");
    // Going forward passes over b as well, from a straight to c.
    ASSERT_TRUE(manager->next_wallpaper());
    EXPECT_EQ(manager->shown_address(), shown[2]);
}

}  // namespace
