// The change cycle when the fetch worker fails: each way fails that change only, with a status
// that says what happened, and the next change, with the real worker, works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "change_cycle_fixture.h"
#include "support/console_capture.h"
#include "support/stand_in_fetch.h"
#include "support/wait_until.h"

using testing::HasSubstr;
using testing::StartsWith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// One change that works sets the baseline, then each failure is provoked in turn and compared with
// it, and a last change shows that no failure carried over into the manager.
TEST_F(ChangeCycle, AFailingFetchWorkerFailsThatChangeOnly) {
    auto manager = make_manager();
    OnlineSources online;
    // The short deadline keeps the two "hang" cases quick, and it is the "1 s" quoted in their
    // expected texts.
    online.worker_limits.deadline = 1s;
    manager->set_online_sources(online);
    ASSERT_TRUE(manager->change_wallpaper());
    // The picture's bytes and the history are captured after the good change, so that a failing
    // one can be shown to alter neither.
    const std::string before = read_file(manager->current_wallpaper_path());
    const auto history = manager->snapshot().settings.history;

    // The picture that the fetched page leads to. Failures of the download name it in their text,
    // while those of the "find" task happen before there is a picture address to name.
    const std::string image = server.url("/img/a.jpg");
    struct Case {
        const char* task;
        const char* how;
        ChangeFailure reason;
        std::string failure;
    };
    // The reason follows the stage and not the kind of failure: a crash or hang gives
    // worker_failed while finding, but download_failed while downloading.
    const Case cases[] = {
        {"find", "crash", ChangeFailure::worker_failed,
         "Could not ask the online sources: the page reader crashed (it was ended by signal 11 "
         "(SIGSEGV))"},
        {"find", "hang", ChangeFailure::worker_failed,
         "Could not ask the online sources: the page reader was ended: it ran past its deadline "
         "of 1 s"},
        {"find", "flood", ChangeFailure::worker_failed,
         "Could not ask the online sources: the page reader answered nonsense"},
        {"download", "crash", ChangeFailure::download_failed,
         "Download failed: the downloader crashed on " + image +
             " (it was ended by signal 11 (SIGSEGV))"},
        {"download", "hang", ChangeFailure::download_failed,
         "Download failed: the downloader was ended on " + image +
             ": it ran past its deadline of 1 s"},
        {"download", "wrong_size", ChangeFailure::download_failed,
         "Download failed: the downloader answered nonsense on " + image},
    };
    StandInFetch stand_in(home.path() / "stand-in");
    for (const Case& c : cases) {
        stand_in.misbehave(c.task, c.how);
        ChangeOutcome outcome = manager->change_wallpaper();
        EXPECT_FALSE(outcome) << c.task << ' ' << c.how;
        EXPECT_EQ(outcome.reason, c.reason) << c.task << ' ' << c.how;
        EXPECT_EQ(outcome.failure, c.failure) << c.task << ' ' << c.how;
        EXPECT_EQ(read_file(manager->current_wallpaper_path()), before);
        EXPECT_EQ(manager->snapshot().settings.history, history);
        // The workers get up to a second to disappear, so the check does not demand that they are
        // gone at the very moment the change returns.
        EXPECT_TRUE(wait_until([&] { return stand_in.all_gone(); }, 1s))
            << c.task << ' ' << c.how << ": a worker is left";
    }
    // Nothing was left beside the working file and the kept copies.
    std::vector<std::string> left;
    // The listing is not recursive: the folder of kept copies counts as one name, whatever it
    // holds.
    for (const auto& entry : fs::directory_iterator(home.working()))
        left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, testing::UnorderedElementsAre(
                          fs::path(manager->current_wallpaper_path()).filename().string(),
                          fs::path(manager->cache_dir()).filename().string()));

    stand_in.misbehave("none", "none");
    EXPECT_TRUE(manager->change_wallpaper());
}

TEST_F(ChangeCycle, AStallingServerEndsTheDownloadAtTheDeadline) {
    auto manager = make_manager();
    OnlineSources online;
    online.worker_limits.deadline = 1s;
    manager->set_online_sources(online);
    // The only source is a page whose picture is /slow.jpg. Finding it works, so the deadline
    // strikes in the download and the reason is download_failed, not worker_failed.
    manager->set_sources_and_search_tags({server.url("/slow-page")}, {});
    ChangeOutcome outcome = manager->change_wallpaper();
    EXPECT_EQ(outcome.reason, ChangeFailure::download_failed);
    EXPECT_EQ(outcome.failure, "Download failed: the downloader was ended on " +
                                   server.url("/slow.jpg") + ": it ran past its deadline of 1 s");
    // Opened only once the outcome has been checked, so the change had to end through its deadline
    // and not because the server answered at last.
    slow.open();
}

}  // namespace
