// Commands from the command line (--change-now, --pause, --show, ...) to the running program on
// a private X11 desktop: what they print, how they end, and what the desktop shows after.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_session.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t red = 0xFF0000;
constexpr std::uint32_t blue = 0x0000FF;

struct CommandRun {
    std::optional<int> exit_code;
    std::string output;
    std::string errors;
};

// Runs the program with `arguments` to its end, as a script would.
CommandRun run_command(DesktopSession& desktop, const std::vector<std::string>& arguments) {
    auto start = desktop.start_app(arguments);
    CommandRun run;
    run.exit_code = start->wait_for_exit(30s);
    run.output = start->output();
    run.errors = start->errors();
    return run;
}

std::vector<fs::path> runtime_files(const DesktopSession& desktop, const std::string& ending) {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(desktop.runtime_folder()))
        if (entry.path().filename().string().ends_with(ending)) found.push_back(entry.path());
    return found;
}

// Sends `request` on the instance's socket as it is, and reads until the instance closes (or
// `limit` passes without a byte).
std::string raw_exchange(const fs::path& socket_path, const std::string& request,
                         long limit_seconds = 5) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        timeval limit{limit_seconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        char buffer[512];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;)
            answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

class CommandsEndToEnd : public ::testing::Test {
protected:
    DesktopSession desktop;

    // The program started normally, its window shown and its first change saved.
    std::unique_ptr<ChildProcess> start_running() {
        auto app = desktop.start_app();
        EXPECT_TRUE(wait_until([&] {
            return desktop.window_shown() && desktop.wallpaper_is(red) &&
                   app->count_lines("Settings saved.") == 1;
        })) << desktop.transcript(*app);
        return app;
    }
};

TEST_F(CommandsEndToEnd, TheRunningInstanceCarriesThemOutAndAnswersWhenDone) {
    auto app = start_running();
    ASSERT_FALSE(HasFailure());

    // The answer comes once the change has ended: the new picture is on screen by then.
    desktop.use_only_picture("blue.png", blue);
    CommandRun change = run_command(desktop, {"--change-now"});
    EXPECT_EQ(change.exit_code, 0) << change.errors << desktop.transcript(*app);
    EXPECT_EQ(change.output, "Status: Atmosphere Updated!\n");
    EXPECT_TRUE(desktop.wallpaper_is(blue)) << desktop.transcript(*app);
    EXPECT_EQ(app->count_lines("Picked local: " + (desktop.pictures() / "blue.png").string()), 1);

    // Back to the red picture, which is there again.
    desktop.use_only_picture("red.png", red);
    CommandRun previous = run_command(desktop, {"--previous"});
    EXPECT_EQ(previous.exit_code, 0) << previous.errors << desktop.transcript(*app);
    EXPECT_EQ(previous.output, "Status: Atmosphere Updated!\n");
    EXPECT_TRUE(desktop.wallpaper_is(red)) << desktop.transcript(*app);

    const struct {
        const char* option;
        const char* printed;
    } cases[] = {
        {"--pause", "Status: Paused\n"},
        {"--resume", "Status: Loop Active\n"},
        {"--favorite", "Status: Saved to Zorv Favorites!\n"},
    };
    for (const auto& c : cases) {
        CommandRun run = run_command(desktop, {c.option});
        EXPECT_EQ(run.exit_code, 0) << c.option << run.errors;
        EXPECT_EQ(run.output, c.printed) << c.option;
        EXPECT_EQ(run.errors, "") << c.option;
    }
    const fs::path favorites = desktop.home().path() / "Pictures" / "Zorv_Favorites";
    EXPECT_TRUE(fs::exists(favorites) && !fs::is_empty(favorites));

    // Hidden to the tray, the window comes back on --show.
    ASSERT_EQ(run_tool({"wmctrl", "-c", app_title}), 0);
    ASSERT_TRUE(wait_until([&] { return desktop.window_hidden(); })) << desktop.transcript(*app);
    CommandRun show = run_command(desktop, {"--show"});
    EXPECT_EQ(show.exit_code, 0) << show.errors;
    EXPECT_EQ(show.output, "Zorv Wallpaper Changer shows its window.\n");
    EXPECT_TRUE(wait_until([&] { return desktop.window_shown(); })) << desktop.transcript(*app);

    // A change that fails says why and ends with its own code; the picture stays.
    fs::remove_all(desktop.pictures());
    fs::create_directories(desktop.pictures());
    CommandRun failed = run_command(desktop, {"--change-now"});
    EXPECT_EQ(failed.exit_code, 2) << failed.errors;
    EXPECT_EQ(failed.output, "Status: No Pictures in the Local Folder\n");
    EXPECT_TRUE(desktop.wallpaper_is(red));

    // Two commands at once are refused before anything is sent.
    CommandRun two = run_command(desktop, {"--pause", "--resume"});
    EXPECT_EQ(two.exit_code, 64);
    EXPECT_EQ(two.output, "");
    EXPECT_TRUE(two.errors.starts_with("Give one command at a time.\n")) << two.errors;

    // Only the one instance ever ran an engine.
    EXPECT_TRUE(app->running());
    EXPECT_EQ(app->count_lines("Settings loaded."), 1) << desktop.transcript(*app);
}

TEST_F(CommandsEndToEnd, WithoutARunningInstanceTheyStartNothing) {
    for (const char* option : {"--change-now", "--show", "--pause"}) {
        CommandRun run = run_command(desktop, {option});
        EXPECT_EQ(run.exit_code, 3) << option;
        EXPECT_EQ(run.output, "") << option;
        EXPECT_EQ(run.errors, "Zorv Wallpaper Changer is not running.\n") << option;
    }
    EXPECT_TRUE(runtime_files(desktop, ".lock").empty()) << "a command claimed the instance";
    EXPECT_TRUE(desktop.probe().managed_windows(app_title).empty());
    EXPECT_EQ(desktop.probe().wallpaper_at(960, 540), std::nullopt) << "a command ran an engine";

    // A crashed instance leaves its lock and socket: nobody answers there either.
    auto killed = start_running();
    ASSERT_FALSE(HasFailure());
    killed->stop();  // SIGTERM ends the program without giving the instance up
    ASSERT_EQ(runtime_files(desktop, ".socket").size(), 1u);
    CommandRun run = run_command(desktop, {"--change-now"});
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.errors, "Zorv Wallpaper Changer is not running.\n");
}

TEST_F(CommandsEndToEnd, TheInstanceRefusesWhatItDoesNotKnowAndGoesOn) {
    auto app = start_running();
    ASSERT_FALSE(HasFailure());
    std::vector<fs::path> sockets = runtime_files(desktop, ".socket");
    ASSERT_EQ(sockets.size(), 1u);

    const struct {
        const char* what;
        std::string request;
        std::string answer;
    } cases[] = {
        {"an unknown word", "reboot\n", "error Unknown request.\n"},
        {"binary junk", std::string("\xff\0\x01zz\n", 6), "error Unknown request.\n"},
        {"a line too long", std::string(5000, 'x') + "\n", "error The request is too long.\n"},
        {"the option, not the word", "--pause\n", "error Unknown request.\n"},
        // An older version's hand-over, and only the first request of a connection.
        {"show, then more", "show\npause\n", "ok\n"},
        {"a command", "pause\n", "ok Status: Paused\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(raw_exchange(sockets.front(), c.request), c.answer) << c.what;

    // A connection that never asks is closed after a while.
    EXPECT_EQ(raw_exchange(sockets.front(), "", 20), "error No request came.\n");

    CommandRun resumed = run_command(desktop, {"--resume"});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.errors << desktop.transcript(*app);
    EXPECT_EQ(resumed.output, "Status: Loop Active\n");
    EXPECT_TRUE(app->running());
}

}  // namespace
