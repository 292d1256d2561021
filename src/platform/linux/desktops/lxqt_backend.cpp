// LXQt's desktop is drawn by pcmanfm-qt, whose command line passes a new wallpaper to the
// running desktop.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/desktops/desktop_backends.h"
#include "platform/linux/desktops/fresh_copy.h"
#include "platform/linux/desktops/spanned_image.h"

extern char** environ;

namespace {

constexpr auto longest_wait = std::chrono::seconds(10);

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

Status set_lxqt_wallpaper(const std::string& image_path, PictureSpan span) {
    std::vector<std::string> words{"pcmanfm-qt", "--set-wallpaper", image_path};
    // pcmanfm-qt keeps the mode it was last given, and lays the picture over the box around all
    // its screens (unless the user asked for "Individual wallpaper for each monitor"). "stretch"
    // makes our whole-desktop picture, which has the box's size, fit it pixel for pixel. After
    // it, "zoom" keeps the next picture's proportions, where "stretch" would distort it.
    if (span == PictureSpan::whole_desktop) {
        words.insert(words.end(), {"--wallpaper-mode", "stretch"});
    } else if (std::ranges::any_of(list_fresh_copies(), [&](const std::string& copy) {
                   return copy != image_path && is_spanned_copy(copy);
               })) {
        words.insert(words.end(), {"--wallpaper-mode", "zoom"});
    }
    const std::string& program = words[0];
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // Its chatter is not ours to print.
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    int spawned =
        posix_spawnp(&child, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (spawned == ENOENT) return {"pcmanfm-qt is not installed (not found on PATH)"};
    if (spawned != 0) return {"cannot run pcmanfm-qt: " + std::string(std::strerror(spawned))};

    auto deadline = std::chrono::steady_clock::now() + longest_wait;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR)
            return {"lost track of pcmanfm-qt: " + std::string(std::strerror(errno))};
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return {"pcmanfm-qt --set-wallpaper did not finish within 10 seconds"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status))
        return {"pcmanfm-qt --set-wallpaper exited with status " +
                std::to_string(WEXITSTATUS(status))};
    return {"pcmanfm-qt --set-wallpaper was ended by signal " + std::to_string(WTERMSIG(status))};
}
