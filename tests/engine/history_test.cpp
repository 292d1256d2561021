// The history and the trail of shown pictures through the change cycle: each address once,
// steps back and forward in the order the pictures were shown, entries set again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "change_cycle_fixture.h"
#include "support/console_capture.h"

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Two limits are told apart here: appending beyond ten drops the oldest entry in memory, while the
// settings file gets no more than the last ten.
TEST_F(ChangeCycle, HistoryKeepsEachAddressOnceAndTheLastTen) {
    auto manager = make_manager();
    EXPECT_TRUE(manager->change_wallpaper(server.url("/img/x.jpg")));
    {
        ConsoleCapture console;
        EXPECT_TRUE(manager->change_wallpaper(server.url("/img/x.jpg")));
        // The address is already in the history, so the second change leaves nothing new to store
        // and must not write the settings.
        EXPECT_THAT(console.lines(), testing::Not(Contains("Settings saved.")));
    }
    for (int i = 1; i <= 10; ++i)
        EXPECT_TRUE(manager->change_wallpaper(server.url("/img/n" + std::to_string(i) + ".jpg")));
    // x and n1 to n10 make eleven addresses, so x falls out and n1 becomes the oldest.
    EXPECT_EQ(manager->snapshot().settings.history.size(), 10u);
    EXPECT_EQ(manager->snapshot().settings.history.front(), server.url("/img/n1.jpg"));

    // Twelve from a hand-edited file: an append drops only the oldest.
    std::string text = "{\"history\": [";
    // Builds {"history": ["old1","old2", ... ,"old12"]}, with a comma before each entry but the
    // first.
    for (int i = 1; i <= 12; ++i)
        text += std::string(i > 1 ? "," : "") + "\"old" + std::to_string(i) + "\"";
    write_file(home.settings_file(), text + "]}");
    ASSERT_TRUE(manager->load_settings());
    EXPECT_TRUE(manager->change_wallpaper(server.url("/img/fresh.jpg")));
    // Loading keeps all twelve, and the append drops just one: old1 goes, fresh comes in, and the
    // size stays at twelve.
    EXPECT_EQ(manager->snapshot().settings.history.size(), 12u);
    EXPECT_EQ(manager->snapshot().settings.history.front(), "old2");
    std::string saved = read_file(home.settings_file());
    // Memory holds old2 to old12 and fresh. The last ten of these are old4 to old12 and fresh, so
    // the saved file must lack old3 and still have old4.
    EXPECT_EQ(saved.find("\"old3\""), std::string::npos);
    EXPECT_THAT(saved, HasSubstr("\"old4\""));
}

TEST_F(ChangeCycle, PreviousAndNextStepThroughTheHistoryFromTheKeptCopies) {
    auto manager = make_manager();
    for (const char* name : {"p1", "p2", "p3"})
        ASSERT_TRUE(manager->change_wallpaper(server.url("/img/" + std::string(name) + ".jpg")));
    // Counted after the three downloads, so that each later comparison shows how many requests the
    // steps themselves caused.
    const int downloads = requests;
    const std::vector<std::string> history = manager->snapshot().settings.history;

    // The walk starts at p3, the last one shown: back to p2 and p1, then forward to p2 and p3. It
    // ends where it began, which the requests below depend on.
    const std::pair<bool, const char*> steps[] = {
        {false, "p2"}, {false, "p1"}, {true, "p2"}, {true, "p3"}};
    for (const auto& [forward, shown] : steps) {
        ChangeOutcome outcome = forward ? manager->next_wallpaper() : manager->previous_wallpaper();
        EXPECT_TRUE(outcome) << outcome.failure;
        EXPECT_EQ(read_file(manager->current_wallpaper_path()), JPEG + shown);
    }
    EXPECT_EQ(requests, downloads) << "a kept picture was downloaded again";
    // Stepping moves a position along the trail; it neither appends to the stored history nor
    // reorders it.
    EXPECT_EQ(manager->snapshot().settings.history, history);

    // The sources' own pick of a kept picture is fetched anew: /page links /img/a.jpg.
    ASSERT_TRUE(manager->change_wallpaper(server.url("/img/a.jpg")));
    // The address given above cost one request. This change asks for the page and then for the
    // picture again, which makes three, although a copy of it is kept.
    ASSERT_TRUE(manager->change_wallpaper());
    EXPECT_EQ(requests, downloads + 3) << "the page, then the picture again";
    // The picture a was shown twice in a row, yet one step back reaches p3, so the repeat did not
    // become a step of its own.
    ASSERT_TRUE(manager->previous_wallpaper());  // p3, kept
    EXPECT_EQ(requests, downloads + 3);
    ASSERT_TRUE(manager->next_wallpaper());  // a, kept

    ChangeOutcome beyond = manager->next_wallpaper();
    EXPECT_FALSE(beyond);
    EXPECT_EQ(beyond.failure, "There is no later wallpaper in the history.");

    // Without the kept copies the picture is downloaded again.
    fs::remove_all(manager->cache_dir());
    // The trail itself survives the loss of the copies. Only the picture's bytes are missing, so
    // this step costs one more request, the fourth.
    EXPECT_TRUE(manager->previous_wallpaper());
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), JPEG + "p3");
    EXPECT_EQ(requests, downloads + 4);
    EXPECT_TRUE(manager->previous_wallpaper());
    EXPECT_TRUE(manager->previous_wallpaper());
    // The two steps above went to p2 and p1. Nothing lies before p1, so this one fails and p1
    // stays in place.
    EXPECT_FALSE(manager->previous_wallpaper());
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), JPEG + "p1");
}

// a -> b -> a: going back shows b, then a, in the order they were shown, while the stored
// history keeps each address once.
TEST_F(ChangeCycle, PreviousFollowsTheOrderThePicturesWereShownIn) {
    auto manager = make_manager();
    const fs::path a = home.path() / "pics" / "a.png", b = home.path() / "pics" / "b.png",
                   c = home.path() / "pics" / "c.png";
    // The file's stem is appended to the PNG bytes, so the content of the working file tells which
    // picture is showing.
    for (const fs::path& picture : {a, b, c}) write_file(picture, PNG + picture.stem().string());
    for (const fs::path& picture : {a, b, a})
        ASSERT_TRUE(manager->change_wallpaper(picture.string()));
    EXPECT_THAT(manager->snapshot().settings.history, ElementsAre(a.string(), b.string()));
    // Both lists read a, b, but for different reasons: the history is in the order the addresses
    // were first added, while recent_history begins with the picture showing now. The step back
    // below turns only the latter round.
    EXPECT_THAT(manager->recent_history(), ElementsAre(a.string(), b.string()));

    // Reads the working file anew at each call, so it can be used after each step.
    auto shown = [&] { return read_file(manager->current_wallpaper_path()); };
    ASSERT_TRUE(manager->previous_wallpaper());
    EXPECT_EQ(shown(), PNG + "b");
    EXPECT_THAT(manager->recent_history(), ElementsAre(b.string(), a.string()));
    ASSERT_TRUE(manager->previous_wallpaper());
    EXPECT_EQ(shown(), PNG + "a");
    ChangeOutcome first = manager->previous_wallpaper();
    EXPECT_FALSE(first);
    // The trail is a, b, a. Two steps back from its end reach the first a, and there is nothing
    // before that.
    EXPECT_EQ(first.reason, ChangeFailure::no_history_entry);
    // From the first a, a step forward gives b, the middle of the trail, which is where the next
    // part has to start.
    ASSERT_TRUE(manager->next_wallpaper());
    EXPECT_EQ(shown(), PNG + "b");

    // A picture shown anew from the middle of the trail leaves the steps ahead behind.
    ASSERT_TRUE(manager->change_wallpaper(c.string()));
    // The trail was a, b, a with b showing. Showing c cuts off the last a and leaves a, b, c, so c
    // has no later picture.
    EXPECT_EQ(manager->next_wallpaper().reason, ChangeFailure::no_history_entry);
    ASSERT_TRUE(manager->previous_wallpaper());
    EXPECT_EQ(shown(), PNG + "b");
    ASSERT_TRUE(manager->previous_wallpaper());
    EXPECT_EQ(shown(), PNG + "a");
    // The history gained c at its end and lost nothing, although the trail dropped one of its
    // steps.
    EXPECT_THAT(manager->snapshot().settings.history,
                ElementsAre(a.string(), b.string(), c.string()));
}

TEST_F(ChangeCycle, ALocalHistoryEntryIsCopiedAgainAndAGoneOneChangesNothing) {
    auto manager = make_manager();
    const fs::path a = home.path() / "pics" / "a.png", b = home.path() / "pics" / "b.png";
    write_file(a, PNG + "a");
    write_file(b, PNG + "b");
    EXPECT_TRUE(manager->change_wallpaper(a.string()));
    EXPECT_TRUE(manager->change_wallpaper(b.string()));
    // Setting an entry that is already in the history shows it again but adds no second entry, so
    // the list below still has two.
    EXPECT_TRUE(manager->change_wallpaper(a.string()));
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), PNG + "a");
    EXPECT_THAT(manager->snapshot().settings.history, ElementsAre(a.string(), b.string()));

    fs::remove(b);
    ConsoleCapture console;
    ChangeOutcome outcome = manager->change_wallpaper(b.string());
    EXPECT_FALSE(outcome);
    EXPECT_EQ(outcome.failure, "The picture is gone: " + b.string());
    EXPECT_EQ(read_file(manager->current_wallpaper_path()), PNG + "a");
    // The entry for b stays in the history although its file is gone.
    EXPECT_THAT(manager->snapshot().settings.history, ElementsAre(a.string(), b.string()));
    // Only the three changes that worked reached the setter; the failed one stopped before it.
    EXPECT_EQ(applied_contents().size(), 3u);
    // Local paths are read from disk, so the test server is not asked at all.
    EXPECT_EQ(requests, 0);
}

}  // namespace
