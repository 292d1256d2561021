/*
 * Starts programs with posix_spawnp in a filtered copy of the test's environment and follows them
 * until they are reaped. The environment is built first, then the file actions tie input to
 * /dev/null and output to files, which are read again whenever a test asks what was printed. A
 * ChildProcess keeps the pid and, once waitpid has reaped it, the exit code; that stored code is
 * what stops later calls from touching a pid the system may have reused.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_home.h"
#include "support/test_server.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

// A desktop the host session runs would otherwise be picked over the test's display: the
// wallpaper would go to GSettings or a D-Bus tray, and Qt might choose Wayland.
constexpr const char* host_session_variables[] = {
    "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_DESKTOP",
    "XDG_SESSION_TYPE",
    "DESKTOP_SESSION",
    "KDE_FULL_SESSION",
    "GNOME_DESKTOP_SESSION_ID",
    "MATE_DESKTOP_SESSION_ID",
    "SWAYSOCK",
    "WAYLAND_DISPLAY",
    "DBUS_SESSION_BUS_ADDRESS",
    "QT_QPA_PLATFORM",
    "QT_QPA_PLATFORMTHEME",
    "QT_SCALE_FACTOR",
    "QT_SCREEN_SCALE_FACTORS",
    "QT_AUTO_SCREEN_SCALE_FACTOR",
    "http_proxy",
    "https_proxy",
    "HTTPS_PROXY",
    "all_proxy",
    "ALL_PROXY",
    "no_proxy",
    "NO_PROXY",
};

std::vector<std::string> child_environment(const ChildProcess::Environment& added) {
    std::vector<std::string> entries;
    // The "=" makes the whole name match: an added "HOME" replaces "HOME=/root" but not
    // "HOMEPAGE=x".
    auto is_added = [&](std::string_view text) {
        for (const auto& [name, value] : added)
            if (text.starts_with(name + "=")) return true;
        return false;
    };
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text = *entry;
        bool dropped = is_added(text);
        for (const char* name : host_session_variables) {
            std::string prefix = std::string(name) + "=";
            if (text.starts_with(prefix)) dropped = true;
        }
        if (!dropped) entries.emplace_back(text);
    }
    // Added after the filter, so a test can set a name from the list above, such as
    // WAYLAND_DISPLAY, for its own session.
    for (const auto& [name, value] : added) entries.push_back(name + "=" + value);
    if (!is_added("QT_QPA_PLATFORM=")) entries.emplace_back("QT_QPA_PLATFORM=xcb");
    // The program's own web requests (the update check) go to a proxy on 127.0.0.1 where
    // nothing listens: tests never leave the machine. Loopback itself, where a test serves,
    // is reached directly.
    static const std::string proxy = "http://127.0.0.1:" + std::to_string(closed_port());
    entries.emplace_back("http_proxy=" + proxy);
    entries.emplace_back("https_proxy=" + proxy);
    entries.emplace_back("no_proxy=127.0.0.1");
    return entries;
}

// Returns a pid that the caller must reap, or throws when nothing was started. Both files are
// opened for appending, so text already in them stays and is counted by count_lines too.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& output,
            const std::string& errors, const ChildProcess::Environment& added = {}) {
    if (arguments.empty()) throw std::invalid_argument("no program to start");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);

    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = child_environment(added);
    std::vector<char*> envp;
    // These pointers lead into `environment`, which must neither grow nor go away before the spawn
    // call returns.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // Looks the program up in PATH when its name has no slash, and returns the error number itself
    // instead of setting errno.
    int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(failed));
    return pid;
}

// Follows the shell's convention: an end by SIGTERM (15) gives 143, by SIGKILL (9) 137.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> arguments, const std::filesystem::path& output,
                           const std::filesystem::path& errors, const Environment& environment)
    : output_(output), errors_(errors) {
    pid_ = spawn(arguments, output.string(), errors.string(), environment);
}

ChildProcess::~ChildProcess() {
    stop();
}

// A zero timeout polls once; if the program has ended, this also reaps it and stores its code.
bool ChildProcess::running() {
    return !wait_for_exit(std::chrono::milliseconds(0));
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    if (exit_code_ || pid_ <= 0) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exit_code_ = exit_code_of(status);
            return exit_code_;
        }
        // Checked after waitpid, so even a timeout of zero gets one look at the process.
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Short steps: the exit time is what some tests measure.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::stop() {
    if (pid_ <= 0 || exit_code_) return;
    ::kill(pid_, SIGTERM);
    if (wait_for_exit(std::chrono::seconds(1))) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught or ignored, so this wait needs no time limit.
    if (::waitpid(pid_, &status, 0) == pid_) exit_code_ = exit_code_of(status);
}

std::string ChildProcess::output() const {
    return read_file(output_);
}

std::string ChildProcess::errors() const {
    return read_file(errors_);
}

// getline strips the newline, so `line` is given without one; a last line still being written is
// compared as it stands.
int ChildProcess::count_lines(const std::string& line, bool prefix) const {
    std::istringstream lines(output());
    int count = 0;
    for (std::string text; std::getline(lines, text);)
        if (prefix ? text.starts_with(line) : text == line) ++count;
    return count;
}

// Waits without a time limit, and throws from spawn when the tool cannot be started; -1 covers
// only a failed wait or an unclear status.
int run_tool(const std::vector<std::string>& arguments) {
    pid_t pid = spawn(arguments, "/dev/null", "/dev/null");
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return exit_code_of(status);
}
