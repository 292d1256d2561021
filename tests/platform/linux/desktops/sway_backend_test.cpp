// sway for real: a headless sway with two outputs, its IPC socket, swaybg drawing the picture,
// and grim taking a screenshot of what a user would see.
#include <fcntl.h>
#include <glob.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "desktop_session.h"
#include "test_images.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

namespace fs = std::filesystem;

// An output's size in sway's headless backend, which takes any mode it is given.
struct OutputSize {
    int width = 640;
    int height = 360;
};

std::string first_match(const std::string& pattern) {
    glob_t found{};
    std::string match;
    if (::glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        match = found.gl_pathv[0];
    ::globfree(&found);
    return match;
}

// A headless sway with outputs HEADLESS-1, HEADLESS-2, ... of `sizes` side by side, their top
// edges in line. sway refuses to run as root, so under root it runs as nobody, in a runtime
// folder of its own.
class HeadlessSway {
public:
    explicit HeadlessSway(const fs::path& folder,
                          std::vector<OutputSize> sizes = {OutputSize{}, OutputSize{}})
        : runtime_(folder / "sway-runtime"), sizes_(std::move(sizes)) {
        fs::create_directories(runtime_);
        fs::path config = folder / "sway-config";
        std::string outputs;
        for (std::size_t i = 0, x = 0; i < sizes_.size(); x += sizes_[i].width, ++i)
            outputs += "output HEADLESS-" + std::to_string(i + 1) + " resolution " +
                       std::to_string(sizes_[i].width) + "x" + std::to_string(sizes_[i].height) +
                       " position " + std::to_string(x) + " 0\n";
        write_file(config, outputs);
        bool root = ::geteuid() == 0;
        if (root) {
            ::chown(runtime_.c_str(), 65534, 65534);
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
            fs::permissions(
                config, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        }
        fs::permissions(runtime_, fs::perms::owner_all);
        std::string runtime = "XDG_RUNTIME_DIR=" + runtime_.string();
        std::string home = "HOME=" + folder.string();
        const char* path = std::getenv("PATH");
        std::string path_entry = std::string("PATH=") + (path ? path : "/usr/bin:/bin");
        std::string output_count = "WLR_HEADLESS_OUTPUTS=" + std::to_string(sizes_.size());
        std::vector<const char*> environment = {runtime.c_str(),
                                                home.c_str(),
                                                path_entry.c_str(),
                                                "WLR_BACKENDS=headless",
                                                output_count.c_str(),
                                                "WLR_RENDERER=pixman",
                                                "WLR_LIBINPUT_NO_DEVICES=1",
                                                nullptr};
        std::vector<const char*> argv;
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
            display_ = first_match(runtime_.string() + "/wayland-[0-9]");
            if (!socket_.empty() && !display_.empty()) break;
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (socket_.empty() || display_.empty()) {
            stop();
            throw std::runtime_error(
                "cannot start a headless sway (are the sway, swaybg and grim packages installed?)");
        }
    }
    ~HeadlessSway() { stop(); }
    HeadlessSway(const HeadlessSway&) = delete;
    HeadlessSway& operator=(const HeadlessSway&) = delete;

    const std::string& socket() const { return socket_; }

    // The colour at the centre of each output, 0xRRGGBB, from a grim screenshot of them all.
    std::vector<std::uint32_t> output_centres() {
        std::string shot = (runtime_.parent_path() / "shot.ppm").string();
        ProgramRun run = run_program({"grim", "-t", "ppm", shot},
                                     {{"XDG_RUNTIME_DIR", runtime_.string()},
                                      {"WAYLAND_DISPLAY", fs::path(display_).filename().string()}});
        if (run.exit_code != 0) return {};
        std::string ppm = read_file(shot);
        // "P6\n<width> <height>\n255\n" and RGB bytes.
        int width = 0, height = 0, max = 0, header = 0;
        if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &header) != 3)
            return {};
        std::size_t start = static_cast<std::size_t>(header) + 1;
        std::vector<std::uint32_t> colours;
        for (std::size_t i = 0, left = 0; i < sizes_.size(); left += sizes_[i].width, ++i) {
            std::size_t x = left + static_cast<std::size_t>(sizes_[i].width / 2);
            std::size_t y = static_cast<std::size_t>(sizes_[i].height / 2);
            std::size_t at = start + 3 * (y * static_cast<std::size_t>(width) + x);
            if (at + 3 > ppm.size()) return {};
            auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(ppm[at + i]); };
            colours.push_back(std::uint32_t{byte(0)} << 16 | std::uint32_t{byte(1)} << 8 | byte(2));
        }
        return colours;
    }

    // Waits up to five seconds for the outputs to show `colours`; what they show in the end.
    std::vector<std::uint32_t> wait_for(const std::vector<std::uint32_t>& colours) {
        std::vector<std::uint32_t> shown;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            shown = output_centres();
            if (shown == colours) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return shown;
    }

private:
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    fs::path runtime_;
    std::vector<OutputSize> sizes_;
    pid_t pid_ = -1;
    std::string socket_, display_;
};

TEST(SwayBackground, EveryOutputShowsEachNewPictureEvenUnderAnAwkwardPath) {
    DesktopSession session;
    // sway expands the path like a shell would: none of this may be taken as syntax.
    fs::path cache = session.home() / "cache, with 'quotes' \"and\" $HOME; é #{x}";
    session.set_cache_home(cache);
    // swaybg runs as nobody when the test runs as root: it must be able to reach the copies
    // whatever the umask.
    fs::create_directories(cache / "zorv-wallpaper-changer");
    for (const fs::path& folder : {cache, cache / "zorv-wallpaper-changer"})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    HeadlessSway sway(session.home());
    std::vector<std::pair<std::string, std::string>> in_sway{{"XDG_CURRENT_DESKTOP", "sway"},
                                                             {"SWAYSOCK", sway.socket()}};

    std::string red = (session.home() / "red.png").string();
    write_file(red, encode_png(bands(160, 90, {{0xff0000}})));
    ProgramRun first = apply_with_engine(red, in_sway);
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_THAT(first.lines, IsEmpty());
    EXPECT_THAT(sway.wait_for({0xff0000, 0xff0000}), ElementsAre(0xff0000, 0xff0000));

    // The picture a cycle later, in the same working file.
    write_file(red, encode_png(bands(160, 90, {{0x0000ff}})));
    ProgramRun second = apply_with_engine(red, in_sway);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_THAT(sway.wait_for({0x0000ff, 0x0000ff}), ElementsAre(0x0000ff, 0x0000ff));
    EXPECT_THAT(files_in(cache / "zorv-wallpaper-changer"),
                ElementsAre(".lock", "wallpaper-2.png"));
}

TEST(SwayBackground, EachOutputShowsItsOwnPictureInSwaysOrder) {
    DesktopSession session;
    fs::path cache = session.home() / "cache";
    session.set_cache_home(cache);
    fs::create_directories(cache / "zorv-wallpaper-changer");
    for (const fs::path& folder : {cache, cache / "zorv-wallpaper-changer"})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    HeadlessSway sway(session.home(), {{640, 360}, {360, 640}});
    std::vector<std::pair<std::string, std::string>> in_sway{{"XDG_CURRENT_DESKTOP", "sway"},
                                                             {"SWAYSOCK", sway.socket()}};

    // The monitors are sway's outputs, not those of an X server.
    ProgramRun monitors = run_program({ZORV_ENGINE_EXE, "--monitors"}, in_sway);
    EXPECT_EQ(monitors.exit_code, 0);
    EXPECT_THAT(monitors.lines, ElementsAre("HEADLESS-1 640x360+0+0 landscape",
                                            "HEADLESS-2 360x640+640+0 portrait"));

    // A third picture has no output to go to.
    std::vector<std::string> pictures;
    for (std::uint32_t rgb : {0xff0000u, 0x0000ffu, 0x00ff00u}) {
        pictures.push_back((session.home() / ("picture-" + std::to_string(rgb) + ".png")).string());
        write_file(pictures.back(), encode_png(bands(160, 90, {{rgb}})));
    }
    std::vector<std::string> argv{ZORV_ENGINE_EXE, "--apply"};
    argv.insert(argv.end(), pictures.begin(), pictures.end());
    ProgramRun run = run_program(argv, in_sway);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.lines, IsEmpty());
    EXPECT_THAT(sway.wait_for({0xff0000, 0x0000ff}), ElementsAre(0xff0000, 0x0000ff));
    EXPECT_THAT(files_in(cache / "zorv-wallpaper-changer"),
                ElementsAre(".lock", "wallpaper-1.png", "wallpaper-2.png"));

    // One picture goes on every output again.
    ProgramRun single = apply_with_engine(pictures[2], in_sway);
    EXPECT_EQ(single.exit_code, 0);
    EXPECT_THAT(sway.wait_for({0x00ff00, 0x00ff00}), ElementsAre(0x00ff00, 0x00ff00));
}

TEST(SwayBackground, WithoutSwayItFallsThroughWithTheReason) {
    DesktopSession session;
    std::string red = (session.home() / "red.png").string();
    write_file(red, encode_png(bands(16, 9, {{0xff0000}})));
    ProgramRun run =
        apply_with_engine(red, {{"XDG_CURRENT_DESKTOP", "sway"},
                                {"SWAYSOCK", (session.home() / "no-such.sock").string()}});
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_THAT(run.lines[0], testing::MatchesRegex("sway \\(IPC\\) failed: cannot connect to sway "
                                                    "at .*no-such.sock: .*\\. Using fallback\\."));
    EXPECT_THAT(run.lines[1],
                testing::StartsWith("Failed to set wallpaper: X11 root window failed"));
}

}  // namespace
