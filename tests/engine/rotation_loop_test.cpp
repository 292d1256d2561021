// The rotation loop: its spacing and interval, pause, stop, and cycles taking turns with
// manual changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "change_cycle_fixture.h"
#include "support/console_capture.h"
#include "support/wait_until.h"

using testing::ElementsAre;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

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
