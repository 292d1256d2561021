// One instance per user, with real processes on a private X11 desktop: starts that race, an
// instance that cannot answer, and one that was killed and left its lock and socket behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "desktop_session.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t red = 0xFF0000;

// A copy of the program whose starts can be held half-way, as a busy machine at sign-in holds
// them: while stalled, its icon, which a start reads while it builds its window (after it has
// claimed the instance and started the engine), is a pipe that gives nothing.
class StallingInstallation {
public:
    explicit StallingInstallation(DesktopSession& desktop)
        : program_(desktop.install_copy(desktop.home().path() / "installed")),
          icon_(program_.parent_path() / "resources" / "app_icon.png"),
          picture_(read_file(icon_)) {}
    ~StallingInstallation() { release(); }
    StallingInstallation(const StallingInstallation&) = delete;
    StallingInstallation& operator=(const StallingInstallation&) = delete;

    const fs::path& program() const { return program_; }

    // From now on a start waits at its icon until release().
    void stall() {
        fs::remove(icon_);
        if (::mkfifo(icon_.c_str(), 0600) != 0)
            throw std::system_error(errno, std::generic_category(), "mkfifo " + icon_.string());
        // Held open for writing: a start's open returns at once and its read waits.
        pipe_ = ::open(icon_.c_str(), O_RDWR | O_CLOEXEC);
        if (pipe_ < 0)
            throw std::system_error(errno, std::generic_category(), "open " + icon_.string());
    }

    // The picture back in its place; a start waiting on the pipe reads its end and goes on.
    void release() {
        if (pipe_ < 0) return;
        const fs::path beside = icon_.string() + ".new";
        write_file(beside, picture_);
        fs::rename(beside, icon_);
        ::close(pipe_);
        pipe_ = -1;
    }

private:
    fs::path program_;
    fs::path icon_;
    std::string picture_;
    int pipe_ = -1;
};

// The files in the runtime folder whose names end in `ending`.
std::vector<fs::path> runtime_files(const DesktopSession& desktop, const std::string& ending) {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(desktop.runtime_folder()))
        if (entry.path().filename().string().ends_with(ending)) found.push_back(entry.path());
    return found;
}

// The program's windows on screen that this process made.
std::vector<xcb_window_t> windows_of(DesktopSession& desktop, const ChildProcess& process) {
    std::vector<xcb_window_t> found;
    for (xcb_window_t window : desktop.probe().shown_windows(app_title))
        if (desktop.probe().process_of(window) == static_cast<std::uint32_t>(process.pid()))
            found.push_back(window);
    return found;
}

// Waits until `app` shows its window, the only one of the program on screen, having run the
// engine once. The caller checks HasFailure().
void expect_running_shown(DesktopSession& desktop, ChildProcess& app) {
    EXPECT_TRUE(wait_until([&] {
        return windows_of(desktop, app).size() == 1 && desktop.window_shown() &&
               desktop.wallpaper_is(red) && app.count_lines("Setting wallpaper...") == 1;
    })) << desktop.transcript(app);
    EXPECT_EQ(app.count_lines("Finding new wallpaper..."), 1) << desktop.transcript(app);
    EXPECT_TRUE(app.running());
}

// A start that found an instance running: it ends with exit code 0 having run no engine of its
// own (nothing on its output).
void expect_handed_over(DesktopSession& desktop, ChildProcess& start) {
    std::optional<int> exit_code = start.wait_for_exit(10s);
    ASSERT_TRUE(exit_code) << "the later start still runs" << desktop.transcript(start);
    EXPECT_EQ(*exit_code, 0) << desktop.transcript(start);
    EXPECT_EQ(start.output(), "");
}

ino_t inode_of(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The process named in the instance lock file, 0 when there is none.
long lock_holder(const DesktopSession& desktop) {
    std::vector<fs::path> locks = runtime_files(desktop, ".lock");
    return locks.size() == 1 ? std::atol(read_file(locks.front()).c_str()) : 0;
}

TEST(AppEndToEndSingleInstance, TwoStartsAMomentApartRunOneEngine) {
    struct Case {
        const char* starts;
        std::vector<std::string> first_arguments;
        bool second_once_claimed;  // else 50 ms after the first, and either may claim
    };
    const Case cases[] = {
        {"a double click", {}, false},
        // The hidden window was asked for before it existed: it is shown once it does.
        {"a click while the sign-in start is under way", {"--startup"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.starts);
        DesktopSession desktop;
        StallingInstallation installation(desktop);
        installation.stall();
        auto first = desktop.start_program(installation.program(), c.first_arguments);
        if (c.second_once_claimed)
            ASSERT_TRUE(wait_until([&] { return lock_holder(desktop) == first->pid(); }))
                << desktop.transcript(*first);
        else
            std::this_thread::sleep_for(50ms);
        auto second = desktop.start_program(installation.program(), {});

        // The one that claimed the instance is held half-way through its start; the other is
        // answered meanwhile.
        ChildProcess* ended = nullptr;
        ChildProcess* kept = nullptr;
        wait_until([&] {
            if (!first->running()) ended = first.get(), kept = second.get();
            if (!second->running()) ended = second.get(), kept = first.get();
            return ended != nullptr;
        });
        ASSERT_NE(ended, nullptr) << "neither start ended while the other was starting"
                                  << desktop.transcript(*first) << desktop.transcript(*second);
        expect_handed_over(desktop, *ended);
        EXPECT_EQ(windows_of(desktop, *kept), std::vector<xcb_window_t>{}) << "not held";

        installation.release();
        expect_running_shown(desktop, *kept);
        EXPECT_EQ(lock_holder(desktop), kept->pid());
    }
}

TEST(AppEndToEndSingleInstance, AnInstanceThatDoesNotAnswerIsReportedAndLeftAlone) {
    DesktopSession desktop;
    DesktopProbe& probe = desktop.probe();
    auto first = desktop.start_app();
    expect_running_shown(desktop, *first);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const xcb_window_t window = windows_of(desktop, *first).front();
    const std::vector<fs::path> sockets = runtime_files(desktop, ".socket");
    ASSERT_EQ(sockets.size(), 1u);
    const ino_t socket = inode_of(sockets.front());

    // Alive, holding its lock and socket, but answering nothing.
    ASSERT_EQ(::kill(first->pid(), SIGSTOP), 0);
    auto second = desktop.start_app();

    std::vector<xcb_window_t> box;
    ASSERT_TRUE(wait_until([&] { return !(box = windows_of(desktop, *second)).empty(); }, 20s))
        << "the second start shows nothing" << desktop.transcript(*second);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_LT(probe.area_of(box.front()).width, probe.area_of(window).width) << "not a message box";
    EXPECT_EQ(second->output(), "") << "the second start ran an engine";
    EXPECT_EQ(inode_of(sockets.front()), socket) << "the first instance's socket was replaced";

    // Dismissed with the keyboard: the box has the focus.
    EXPECT_TRUE(wait_until([&] { return probe.active_window() == box.front(); }, 5s))
        << desktop.transcript(*second);
    ASSERT_EQ(run_tool({"xdotool", "key", "Return"}), 0);
    std::optional<int> exit_code = second->wait_for_exit(5s);
    ASSERT_TRUE(exit_code) << "still running after Return" << desktop.transcript(*second);
    EXPECT_EQ(*exit_code, 0) << desktop.transcript(*second);
    EXPECT_EQ(second->output(), "");
    EXPECT_EQ(inode_of(sockets.front()), socket) << "the first instance's socket is gone";

    // Running again, the first instance is still the one a start reaches.
    ASSERT_EQ(::kill(first->pid(), SIGCONT), 0);
    auto third = desktop.start_app();
    expect_handed_over(desktop, *third);
    EXPECT_TRUE(first->running());
    EXPECT_EQ(first->count_lines("Finding new wallpaper..."), 1) << desktop.transcript(*first);
    first->stop();
}

TEST(AppEndToEndSingleInstance, ALockLeftByAKilledInstanceIsTakenOver) {
    DesktopSession desktop;
    StallingInstallation installation(desktop);
    auto killed = desktop.start_program(installation.program(), {});
    expect_running_shown(desktop, *killed);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_EQ(::kill(killed->pid(), SIGKILL), 0);
    ASSERT_EQ(killed->wait_for_exit(5s), 128 + SIGKILL);
    // What it leaves behind.
    ASSERT_EQ(lock_holder(desktop), killed->pid());
    ASSERT_EQ(runtime_files(desktop, ".socket").size(), 1u);

    // The next start takes the instance over and, still half-way through its start, is the one
    // a later start reaches.
    installation.stall();
    auto next = desktop.start_program(installation.program(), {});
    ASSERT_TRUE(wait_until([&] { return lock_holder(desktop) == next->pid(); }))
        << "the lock was not taken over" << desktop.transcript(*next);
    auto third = desktop.start_program(installation.program(), {});
    expect_handed_over(desktop, *third);

    installation.release();
    expect_running_shown(desktop, *next);
    EXPECT_EQ(runtime_files(desktop, ".socket").size(), 1u);
}

}  // namespace
