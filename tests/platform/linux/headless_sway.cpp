/*
 * Runs a real sway in a child process and reads back the colours its outputs show. The constructor
 * writes a configuration that lays the outputs out from left to right, forks, and polls the
 * runtime folder until both sockets exist, so a constructed object has a sway to talk to.
 * Screenshots are taken by grim through the Wayland socket, and the centre pixels are found by
 * adding up the same widths as in the configuration; the two sums must stay alike. The destructor
 * and a failed start both end the child through stop().
 */
#include "headless_sway.h"

#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace {

std::string first_match(const std::string& pattern) {
    glob_t found{};
    std::string match;
    if (::glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        match = found.gl_pathv[0];
    ::globfree(&found);
    return match;
}

// Runs `argv` with `environment` added to this process's, its output thrown away; its exit
// code, or -1.
int run_quietly(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // putenv keeps the pointer and does not copy. The strings belong to the caller and last
        // until exec, and as this is the child, the test's own environment stays unchanged.
        for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> words;
        for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
        words.push_back(nullptr);
        ::execvp(words[0], words.data());
        ::_exit(127);
    }
    int status = 0;
    // A failed fork or an end by a signal gives -1; a program that cannot be started gives the
    // child's 127.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

HeadlessSway::HeadlessSway(const fs::path& folder, std::vector<OutputSize> sizes,
                           const std::string& config_lines)
    : runtime_(folder / "sway-runtime"), sizes_(std::move(sizes)) {
    fs::create_directories(runtime_);
    fs::path config = folder / "sway-config";
    std::string outputs;
    // x is the sum of the widths so far: 640x360 and 360x640 are placed at 0 and 640. The width
    // has to be added before i moves on.
    for (std::size_t i = 0, x = 0; i < sizes_.size(); x += sizes_[i].width, ++i)
        outputs += "output HEADLESS-" + std::to_string(i + 1) + " resolution " +
                   std::to_string(sizes_[i].width) + "x" + std::to_string(sizes_[i].height) +
                   " position " + std::to_string(x) + " 0\n";
    write_file(config, outputs + config_lines);
    bool root = ::geteuid() == 0;
    if (root) {
        ::chown(runtime_.c_str(), 65534, 65534);
        // The other user must pass through `folder` to reach its runtime folder and the
        // configuration, whatever the umask was.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        fs::permissions(config,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    }
    fs::permissions(runtime_, fs::perms::owner_all);
    std::string runtime = "XDG_RUNTIME_DIR=" + runtime_.string();
    std::string home = "HOME=" + folder.string();
    const char* path = std::getenv("PATH");
    std::string path_entry = std::string("PATH=") + (path ? path : "/usr/bin:/bin");
    std::string output_count = "WLR_HEADLESS_OUTPUTS=" + std::to_string(sizes_.size());
    // Built from nothing instead of inherited, so the test's own display variables do not reach
    // sway. The entries point into the strings above, which must live until exec.
    std::vector<const char*> environment = {runtime.c_str(),
                                            home.c_str(),
                                            path_entry.c_str(),
                                            "WLR_BACKENDS=headless",
                                            output_count.c_str(),
                                            "WLR_RENDERER=pixman",
                                            "WLR_LIBINPUT_NO_DEVICES=1",
                                            nullptr};
    std::vector<const char*> argv;
    // setpriv replaces itself with sway, so pid_ is sway's own process id in this case too.
    if (root) argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    for (const char* word : {"sway", "-c", config.c_str()}) argv.push_back(word);
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvpe(argv[0], const_cast<char* const*>(argv.data()),
                  const_cast<char* const*>(environment.data()));
        ::_exit(127);
    }
    // Ready once both of its sockets are there.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        socket_ = first_match(runtime_.string() + "/sway-ipc.*.sock");
        // One digit and nothing after it, which keeps the lock file beside the socket, such as
        // wayland-1.lock, from matching.
        display_ = first_match(runtime_.string() + "/wayland-[0-9]");
        if (!socket_.empty() && !display_.empty()) break;
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // waitpid has just reaped the child, so its id may be given to another process; stop()
            // must not signal it.
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (socket_.empty() || display_.empty()) {
        // A constructor that throws gets no destructor call, so the child has to be ended here.
        stop();
        throw std::runtime_error(
            "cannot start a headless sway (are the sway, swaybg and grim packages installed?)");
    }
}

HeadlessSway::~HeadlessSway() {
    stop();
}

std::string HeadlessSway::display_name() const {
    return fs::path(display_).filename().string();
}

std::vector<std::uint32_t> HeadlessSway::output_centres() {
    std::string shot = (runtime_.parent_path() / "shot.ppm").string();
    if (run_quietly({"grim", "-t", "ppm", shot}, {"XDG_RUNTIME_DIR=" + runtime_.string(),
                                                  "WAYLAND_DISPLAY=" + display_name()}) != 0)
        return {};
    std::string ppm = read_file(shot);
    // "P6\n<width> <height>\n255\n" and RGB bytes.
    int width = 0, height = 0, max = 0, header = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &header) != 3) return {};
    // %n counted the characters up to the end of "255", and exactly one whitespace character
    // follows: "P6\n1000 640\n255" is 15 long, so the pixels start at 16.
    std::size_t start = static_cast<std::size_t>(header) + 1;
    std::vector<std::uint32_t> colours;
    // For 640x360 beside 360x640 the second centre is x = 640 + 180 = 820, y = 320; in a shot 1000
    // wide that is 3 * 320820 bytes after the start.
    for (std::size_t i = 0, left = 0; i < sizes_.size(); left += sizes_[i].width, ++i) {
        std::size_t x = left + static_cast<std::size_t>(sizes_[i].width / 2);
        std::size_t y = static_cast<std::size_t>(sizes_[i].height / 2);
        std::size_t at = start + 3 * (y * static_cast<std::size_t>(width) + x);
        if (at + 3 > ppm.size()) return {};
        // char may be signed, and 0xff would then widen to a negative number and spoil the other
        // colours' bits.
        auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(ppm[at + i]); };
        colours.push_back(std::uint32_t{byte(0)} << 16 | std::uint32_t{byte(1)} << 8 | byte(2));
    }
    return colours;
}

std::vector<std::uint32_t> HeadlessSway::wait_for(const std::vector<std::uint32_t>& colours) {
    std::vector<std::uint32_t> shown;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Looks at least once. A failed screenshot is an empty list and is simply tried again, and the
    // last look is returned so that a failed test shows it.
    do {
        shown = output_centres();
        if (shown == colours) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return shown;
}

void HeadlessSway::stop() {
    // After a failed fork or an earlier stop pid_ is -1, and kill(-1) would signal every process
    // it may.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}
