#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A program started by a test, with the test's environment minus everything that names a
// running desktop session, so that the program sees only the private display the test made
// (plus `environment`, for a test that makes a session of its own: a session bus, a Wayland
// display). Its standard output and error go to files. The destructor kills it if it still runs.
class ChildProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;
    ChildProcess(std::vector<std::string> arguments, const std::filesystem::path& output,
                 const std::filesystem::path& errors, const Environment& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit code (128 + signal number when killed), or nullopt when it still runs after
    // `timeout`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    // Asks it to end (SIGTERM), kills it after a second, and reaps it.
    void stop();

    std::string output() const;  // what it has written to standard output so far
    std::string errors() const;
    // How often a whole line equal to `line` (or starting with it, when `prefix`) is in the
    // output so far.
    int count_lines(const std::string& line, bool prefix = false) const;

private:
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
    std::filesystem::path output_;
    std::filesystem::path errors_;
};

// Runs a tool (xdotool, wmctrl) to its end with output discarded; its exit code, or -1.
int run_tool(const std::vector<std::string>& arguments);
