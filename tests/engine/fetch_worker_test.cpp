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
#include "support/wait_until.h"

using testing::HasSubstr;
using testing::StartsWith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A zorv-fetch that does what the file "mode" beside it says, at the search or at the download;
// the real worker, started in its place, does the rest. The pid of each run goes into "pids".
class StandInFetch {
public:
    explicit StandInFetch(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder_);
        const fs::path script = folder_ / "zorv-fetch";
        std::ofstream(script)
            << "#!/bin/sh\n"
            << "here=$(dirname \"$0\")\n"
            << "echo $$ >>\"$here/pids\"\n"
            << "read -r request\n"
            << "read -r task how <\"$here/mode\"\n"
            << "case \"$request\" in *\"\\\"task\\\":\\\"$task\\\"\"*) ;; *)\n"
            << "  printf '%s\\n' \"$request\" >\"$here/request\"\n"
            << "  exec \"" << real_worker() << "\" \"$@\" <\"$here/request\" ;; esac\n"
            << "case $how in\n"
            << "  crash) kill -SEGV $$ ;;\n"
            << "  hang) exec sleep 600 ;;\n"
            << "  flood) exec yes '{\"console\":\"again\"}' ;;\n"
            << "  wrong_size) echo '{\"result\":{\"bytes\":12345,\"format\":\"JPEG\"}}' ;;\n"
            << "esac\n";
        fs::permissions(script, fs::perms::owner_all);
        previous_ = std::getenv("ZORV_WORKER_DIR");
        ::setenv("ZORV_WORKER_DIR", folder_.c_str(), 1);
    }
    ~StandInFetch() { ::setenv("ZORV_WORKER_DIR", previous_.c_str(), 1); }

    // `task`: "find" or "download"; `how`: crash, hang, flood or wrong_size.
    void misbehave(const std::string& task, const std::string& how) {
        std::ofstream(folder_ / "mode") << task << ' ' << how;
    }
    std::vector<pid_t> pids() const {
        std::vector<pid_t> all;
        std::ifstream file(folder_ / "pids");
        for (pid_t pid; file >> pid;) all.push_back(pid);
        return all;
    }

private:
    static std::string real_worker() { return std::string(ZORV_WORKER_BUILD_DIR) + "/zorv-fetch"; }

    fs::path folder_;
    std::string previous_;
};

bool all_gone(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids)
        if (::kill(pid, 0) == 0) return false;
    return true;
}

TEST_F(ChangeCycle, AFailingFetchWorkerFailsThatChangeOnly) {
    auto manager = make_manager();
    OnlineSources online;
    online.worker_limits.deadline = 1s;
    manager->set_online_sources(online);
    ASSERT_TRUE(manager->change_wallpaper());
    const std::string before = read_file(manager->current_wallpaper_path());
    const auto history = manager->snapshot().settings.history;

    const std::string image = server.url("/img/a.jpg");
    struct Case {
        const char* task;
        const char* how;
        ChangeFailure reason;
        std::string failure;
    };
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
        EXPECT_TRUE(wait_until([&] { return all_gone(stand_in.pids()); }, 1s))
            << c.task << ' ' << c.how << ": a worker is left";
    }
    // Nothing was left beside the working file and the kept copies.
    std::vector<std::string> left;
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
    manager->set_sources_and_search_tags({server.url("/slow-page")}, {});
    ChangeOutcome outcome = manager->change_wallpaper();
    EXPECT_EQ(outcome.reason, ChangeFailure::download_failed);
    EXPECT_EQ(outcome.failure, "Download failed: the downloader was ended on " +
                                   server.url("/slow.jpg") + ": it ran past its deadline of 1 s");
    slow.open();
}

}  // namespace
