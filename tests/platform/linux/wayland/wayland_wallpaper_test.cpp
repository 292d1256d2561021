// The wallpaper in Wayland sessions, for real: a headless sway as a compositor we do not know
// (its IPC out of reach), whose background layer zorv-wallpaper-layer draws on and grim reads
// back; a headless weston, which has no background layer to offer; and GNOME's settings with
// the compositor's outputs and no X server at all.
#include <fcntl.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "desktop_session.h"
#include "headless_sway.h"
#include "picture_probe.h"
#include "platform/linux/x11/x11_root_painter.h"
#include "test_images.h"
#include "xvfb_display.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

std::string picture(const DesktopSession& session, const std::string& name, std::uint32_t rgb) {
    fs::path path = session.home() / "pictures" / name;
    write_file(path, encode_png(bands(160, 90, {{rgb}})));
    return path.string();
}

ProgramRun apply_pictures(const std::vector<std::string>& pictures,
                          const Environment& environment) {
    std::vector<std::string> argv{ZORV_ENGINE_EXE, "--apply"};
    argv.insert(argv.end(), pictures.begin(), pictures.end());
    return run_program(argv, environment);
}

// sway's display as a compositor we do not know: its socket by absolute path (it lives in a
// runtime folder of sway's own), and no SWAYSOCK (the session has none).
Environment unknown_compositor(const HeadlessSway& sway) {
    return {{"XDG_CURRENT_DESKTOP", "Hyprland"},
            {"WAYLAND_DISPLAY", (sway.runtime_folder() / sway.display_name()).string()}};
}

// The processes of zorv-wallpaper-layer that serve the compositor at `display`.
std::vector<pid_t> residents_of(const std::string& display) {
    std::vector<pid_t> found;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error).filename() != "zorv-wallpaper-layer")
            continue;
        std::string environment = read_file(entry.path() / "environ");
        if (environment.find(std::string("WAYLAND_DISPLAY=") + display + '\0') != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

std::string status_line(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key + ":")) return line;
    return {};
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The colour at the centre of one output, from a grim screenshot of it alone.
std::optional<std::uint32_t> output_centre(const HeadlessSway& sway, const std::string& output) {
    std::string shot = (sway.runtime_folder().parent_path() / "output.ppm").string();
    ProgramRun grim = run_program({"grim", "-o", output, "-t", "ppm", shot},
                                  {{"XDG_RUNTIME_DIR", sway.runtime_folder().string()},
                                   {"WAYLAND_DISPLAY", sway.display_name()}});
    if (grim.exit_code != 0) return std::nullopt;
    std::string ppm = read_file(shot);
    int width = 0, height = 0, max = 0, header = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &header) != 3)
        return std::nullopt;
    std::size_t at = static_cast<std::size_t>(header) + 1 +
                     3 * (static_cast<std::size_t>(height / 2) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(width / 2));
    if (at + 3 > ppm.size()) return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(ppm[at + i]); };
    return std::uint32_t{byte(0)} << 16 | std::uint32_t{byte(1)} << 8 | byte(2);
}

TEST(WaylandBackgroundLayer, EachOutputShowsItsOwnPictureUntilTheNextChange) {
    DesktopSession session;
    auto sway = std::make_unique<HeadlessSway>(session.home(),
                                               std::vector<OutputSize>{{640, 360}, {360, 640}});
    Environment hyprland = unknown_compositor(*sway);
    const std::string display = hyprland[1].second;

    // The monitors are the compositor's outputs, by its names and in its layout.
    ProgramRun monitors = run_program({ZORV_ENGINE_EXE, "--monitors"}, hyprland);
    EXPECT_EQ(monitors.exit_code, 0);
    EXPECT_THAT(monitors.lines, ElementsAre("HEADLESS-1 640x360+0+0 landscape",
                                            "HEADLESS-2 360x640+640+0 portrait"));

    std::string red = picture(session, "red.png", 0xff0000);
    std::string blue = picture(session, "blue.png", 0x0000ff);
    ProgramRun first = apply_pictures({red, blue}, hyprland);
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_THAT(first.lines, IsEmpty());
    // The answer comes once the surfaces are drawn: no waiting needed, but grim may be slow.
    EXPECT_THAT(sway->wait_for({0xff0000, 0x0000ff}), ElementsAre(0xff0000, 0x0000ff));
    std::vector<pid_t> residents = residents_of(display);
    ASSERT_EQ(residents.size(), 1u) << "one resident for the compositor";

    // An output that comes later has no picture of its own: it gets the first one, from the
    // resident alone.
    ASSERT_EQ(run_program({"swaymsg", "-s", sway->socket(), "create_output"}).exit_code, 0);
    EXPECT_TRUE(wait_until([&] { return output_centre(*sway, "HEADLESS-3") == 0xff0000; },
                           std::chrono::seconds(5)))
        << std::hex << output_centre(*sway, "HEADLESS-3").value_or(0);
    EXPECT_THAT(sway->output_centres(), ElementsAre(0xff0000, 0x0000ff));

    // The same resident takes the next change; the working file's name may stay the same.
    write_file(red, encode_png(bands(160, 90, {{0x00ff00}})));
    std::string yellow = picture(session, "yellow.png", 0xffff00);
    ProgramRun second = apply_pictures({red, yellow}, hyprland);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_THAT(second.lines, IsEmpty());
    EXPECT_THAT(sway->output_centres(), ElementsAre(0x00ff00, 0xffff00));
    EXPECT_EQ(residents_of(display), residents);

    // One picture for every output.
    ProgramRun single = apply_pictures({blue}, hyprland);
    EXPECT_EQ(single.exit_code, 0);
    EXPECT_THAT(sway->output_centres(), ElementsAre(0x0000ff, 0x0000ff));
    std::cout << "zorv-wallpaper-layer showing two outputs: " << status_line(residents[0], "VmRSS")
              << std::endl;

    // A picture that cannot be decoded changes nothing, and says why, naming the desktop.
    std::string page = (session.home() / "page.jpg").string();
    write_file(page, "<html>not a picture</html>");
    ProgramRun bad = apply_pictures({red, page}, hyprland);
    EXPECT_EQ(bad.exit_code, 1);
    ASSERT_EQ(bad.lines.size(), 1u);
    EXPECT_THAT(bad.lines[0], testing::StartsWith("Failed to set wallpaper: Wayland background "
                                                  "layer (zorv-wallpaper-layer) failed: "));
    EXPECT_THAT(bad.lines[0], testing::HasSubstr("page.jpg"));
    EXPECT_THAT(bad.lines[0], testing::EndsWith("; no other way to set the wallpaper in this "
                                                "Wayland session (Hyprland)"));
    EXPECT_THAT(sway->output_centres(), ElementsAre(0x0000ff, 0x0000ff));

    // The resident ends with the compositor.
    sway.reset();
    EXPECT_TRUE(wait_until([&] { return residents_of(display).empty(); }, std::chrono::seconds(5)));
}

// A headless weston (package weston): a Wayland compositor without the layer shell.
class HeadlessWeston {
public:
    explicit HeadlessWeston(const fs::path& runtime) : socket_(runtime / "zorv-weston") {
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::execlp("weston", "weston", "--backend=headless-backend.so", "--socket=zorv-weston",
                     "--idle-time=0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (!wait_until([&] { return fs::exists(socket_); }, std::chrono::seconds(10)))
            throw std::runtime_error("cannot start a headless weston (is weston installed?)");
    }
    ~HeadlessWeston() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HeadlessWeston(const HeadlessWeston&) = delete;
    HeadlessWeston& operator=(const HeadlessWeston&) = delete;

private:
    fs::path socket_;
    pid_t pid_ = -1;
};

TEST(WaylandWithoutBackgroundLayer, TheChangeFailsNamingTheDesktopAndNothingIsRecorded) {
    DesktopSession session;
    HeadlessWeston weston(session.home() / "runtime");
    // Xwayland's stand-in: its root window must stay untouched, since nobody would see it.
    XvfbDisplay xwayland;
    Environment on_weston{{"XDG_CURRENT_DESKTOP", "weston"}, {"WAYLAND_DISPLAY", "zorv-weston"}};
    const std::string no_way =
        "no way to set the wallpaper in this Wayland session (weston): the compositor offers no "
        "background layer (wlr-layer-shell)";

    std::string red = picture(session, "red.png", 0xff0000);
    ProgramRun apply = apply_pictures({red}, on_weston);
    EXPECT_EQ(apply.exit_code, 1);
    EXPECT_THAT(apply.lines, ElementsAre("Failed to set wallpaper: " + no_way));
    EXPECT_FALSE(root_shows_our_wallpaper());

    // A change from the stored settings fails the same way and leaves the history as it was.
    fs::path settings = session.home() / ".config" / "Zorv Wallpaper Changer" / "settings.json";
    write_file(settings, "{\"local_mode\": true, \"interval_minutes\": 5, \"local_folder\": \"" +
                             (session.home() / "pictures").string() + "\"}");
    ProgramRun once = run_program({ZORV_ENGINE_EXE, "--once"}, on_weston);
    EXPECT_EQ(once.exit_code, 1);
    EXPECT_THAT(once.lines, testing::Contains("Failed to set wallpaper: " + no_way));
    EXPECT_THAT(read_file(settings), testing::Not(testing::HasSubstr("red.png")));
    EXPECT_FALSE(root_shows_our_wallpaper());
}

// A value as `gsettings get` prints it, unquoted.
std::string gsettings_get(const std::string& key) {
    ProgramRun run = run_program({"gsettings", "get", "org.gnome.desktop.background", key});
    if (run.exit_code != 0 || run.lines.size() != 1) return "gsettings failed";
    GVariant* value =
        g_variant_parse(G_VARIANT_TYPE_STRING, run.lines[0].c_str(), nullptr, nullptr, nullptr);
    if (!value) return "unparsable: " + run.lines[0];
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
}

TEST(WaylandGnome, PicturesForEachMonitorSpanTheCompositorsOutputsWithoutAnXServer) {
    DesktopSession session;
    HeadlessSway sway(session.home(), {{640, 360}, {360, 640}});
    Environment gnome{{"XDG_CURRENT_DESKTOP", "GNOME"},
                      {"WAYLAND_DISPLAY", (sway.runtime_folder() / sway.display_name()).string()}};
    std::string red = picture(session, "red.png", 0xff0000);
    std::string blue = picture(session, "blue.png", 0x0000ff);

    ProgramRun run = apply_pictures({red, blue}, gnome);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.lines, IsEmpty());
    EXPECT_EQ(gsettings_get("picture-options"), "spanned");
    gchar* path = g_filename_from_uri(gsettings_get("picture-uri").c_str(), nullptr, nullptr);
    std::string whole = path ? path : "";
    g_free(path);
    EXPECT_THAT(whole, testing::EndsWith(".spanned.jpg"));
    // The box of both outputs: 1000x640, the landscape one's lower part black.
    PictureProbe probe = probe_picture(whole, {{320, 180}, {820, 320}, {320, 500}});
    EXPECT_EQ(probe.width, 1000);
    EXPECT_EQ(probe.height, 640);
    EXPECT_THAT(probe.colours, ElementsAre(0xff0000, 0x0000ff, 0x000000));
}

}  // namespace

TEST(WaylandGnome, WhenGnomesSettingsFailTheBackgroundLayerShowsThePicturesUntilTheyWorkAgain) {
    DesktopSession session;
    HeadlessSway sway(session.home());
    fs::path no_schemas = session.home() / "share";
    fs::create_directories(no_schemas);
    Environment gnome{{"XDG_CURRENT_DESKTOP", "GNOME"},
                      {"XDG_DATA_DIRS", no_schemas.string()},
                      {"WAYLAND_DISPLAY", (sway.runtime_folder() / sway.display_name()).string()}};
    std::string red = picture(session, "red.png", 0xff0000);
    std::string blue = picture(session, "blue.png", 0x0000ff);

    ProgramRun run = apply_pictures({red, blue}, gnome);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.lines, ElementsAre("GNOME (GSettings) failed: the GSettings schema "
                                       "org.gnome.desktop.background is not installed. Using "
                                       "fallback."));
    EXPECT_THAT(sway.output_centres(), ElementsAre(0xff0000, 0x0000ff));

    // Once GNOME's settings take the pictures, nothing of ours covers what GNOME shows.
    const std::string display = gnome.back().second;
    ASSERT_EQ(residents_of(display).size(), 1u);
    gnome.erase(gnome.begin() + 1);
    ProgramRun settings = apply_pictures({red, blue}, gnome);
    EXPECT_EQ(settings.exit_code, 0);
    EXPECT_THAT(settings.lines, IsEmpty());
    EXPECT_EQ(gsettings_get("picture-options"), "spanned");
    EXPECT_TRUE(wait_until([&] { return residents_of(display).empty(); }, std::chrono::seconds(5)));
    EXPECT_THAT(sway.output_centres(), testing::Each(testing::Ne(0xff0000u)));
}
