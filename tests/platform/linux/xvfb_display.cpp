#include "xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// Runs a shell command against the display and fails loudly if it does not succeed.
void run(const std::string& display, const std::string& command) {
    std::string line = "DISPLAY=" + display + " " + command + " >/dev/null 2>&1";
    int status = std::system(line.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("`" + command + "` failed on " + display +
                                 " (is x11-xserver-utils installed?)");
}

std::string first_line_of(const std::string& display, const std::string& command) {
    std::string line = "DISPLAY=" + display + " " + command + " 2>/dev/null";
    std::FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return {};
    char buffer[256] = {};
    if (!std::fgets(buffer, sizeof buffer, pipe)) buffer[0] = 0;
    ::pclose(pipe);
    std::string text = buffer;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string read_display_number(int fd) {
    std::string number;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 20'000) <= 0) break;
        char c;
        if (::read(fd, &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    return number;
}

}  // namespace

XvfbDisplay::XvfbDisplay()
    : XvfbDisplay(3840, 1080, {{"left", 0, 0, 1920, 1080}, {"right", 1920, 0, 1920, 1080}}) {}

XvfbDisplay::XvfbDisplay(int width, int height, const std::vector<XvfbMonitor>& monitors,
                         const std::vector<std::string>& options) {
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> arguments{"Xvfb", "-displayfd", "3",         "-screen", "0",
                                       screen, "-noreset",   "-nolisten", "tcp"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
        // -displayfd makes the server pick a free display number itself and report it, which
        // keeps tests that run in parallel from racing for the same one.
        ::dup2(fds[1], 3);
        ::fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number = pid_ > 0 ? read_display_number(fds[0]) : "";
    ::close(fds[0]);
    if (number.empty()) {
        stop();
        throw std::runtime_error("cannot start Xvfb (is the xvfb package installed?)");
    }
    name_ = ":" + number;
    if (const char* old = std::getenv("DISPLAY")) saved_display_ = old;
    ::setenv("DISPLAY", name_.c_str(), 1);
    try {
        // Naming the screen's only output for the first monitor replaces the automatic
        // whole-screen monitor, so exactly these remain. A pixel is about a quarter millimetre.
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const XvfbMonitor& monitor = monitors[i];
            run(name_, "xrandr --setmonitor " + monitor.name + " " + std::to_string(monitor.width) +
                           "/" + std::to_string(monitor.width * 508 / 1920) + "x" +
                           std::to_string(monitor.height) + "/" +
                           std::to_string(monitor.height * 286 / 1080) + "+" +
                           std::to_string(monitor.x) + "+" + std::to_string(monitor.y) +
                           (i == 0 ? " screen" : " none"));
        }
        std::string listed = first_line_of(name_, "xrandr --listmonitors");
        if (listed != "Monitors: " + std::to_string(monitors.size()))
            throw std::runtime_error("expected " + std::to_string(monitors.size()) +
                                     " monitors on " + name_ + ", xrandr says '" + listed + "'");
    } catch (...) {
        stop();
        throw;
    }
}

XvfbDisplay::~XvfbDisplay() {
    stop();
}

void XvfbDisplay::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (name_.empty()) return;
    if (saved_display_)
        ::setenv("DISPLAY", saved_display_->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    name_.clear();
}
