// The installations as a user makes them, each started from its installed menu entry by a
// desktop-entry launcher (GLib's gio) on a private desktop: the per-user one (`cmake --install`
// of this build folder into a prefix of a temporary HOME), and the Debian package installed with
// apt-get and purged again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_session.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The value of `key` in a desktop entry's text, empty when it has none.
std::string entry_value(const std::string& entry, const std::string& key) {
    const std::string start = "\n" + key + "=";
    const std::size_t at = entry.find(start);
    if (at == std::string::npos) return "";
    const std::size_t value = at + start.size();
    return entry.substr(value, entry.find('\n', value) - value);
}

// The process has ended: gone, or a zombie that nobody of ours reaps.
bool process_ended(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t state = line.rfind(')');
    return state != std::string::npos && line.compare(state + 2, 1, "Z") == 0;
}

// The prefix, under the temporary HOME: the usual ~/.local, and a folder whose name holds
// characters that a menu entry's Exec line must quote and escape.
class Install : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Prefixes, Install, ::testing::Values(".local", "Zorv's \"Apps\" $HOME"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("DotLocal")
                                                    : std::string("ReservedCharacters");
                         });

TEST_P(Install, PerUserInstallationStartsFromItsMenuEntry) {
    DesktopSession desktop;
    const fs::path prefix = desktop.home().path() / GetParam();
    ChildProcess install(
        {ZORV_CMAKE_COMMAND, "--install", ZORV_BUILD_DIR, "--prefix", prefix.string()},
        desktop.home().path() / "install.out", desktop.home().path() / "install.err");
    ASSERT_EQ(install.wait_for_exit(120s), 0) << install.output() << install.errors();

    const fs::path program = prefix / "bin" / "zorv-wallpaper-changer";
    const fs::path entry_file =
        prefix / "share" / "applications" / "zorv-wallpaper-changer.desktop";
    std::vector<fs::path> layout = {
        program,
        prefix / "bin" / "zorv-engine",
        // What shows the wallpaper in Wayland sessions: found from bin/ by this relative place.
        prefix / "libexec" / "zorv-wallpaper-changer" / "zorv-wallpaper-layer",
        prefix / "share" / "zorv-wallpaper-changer" / "app_icon.png",
        entry_file,
        prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / "zorv-wallpaper-changer.svg",
        prefix / "share" / "metainfo" / (std::string(ZORV_APPSTREAM_ID) + ".metainfo.xml"),
        prefix / "share" / "man" / "man1" / "zorv-wallpaper-changer.1.gz",
        prefix / "share" / "man" / "man1" / "zorv-engine.1.gz",
        prefix / "share" / "doc" / "zorv-wallpaper-changer" / "copyright",
    };
    for (const char* size :
         {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"})
        layout.push_back(prefix / "share" / "icons" / "hicolor" / size / "apps" /
                         "zorv-wallpaper-changer.png");
    for (const fs::path& file : layout) EXPECT_TRUE(fs::is_regular_file(file)) << file;
    // The resources come from share/, not from a folder beside the program.
    EXPECT_FALSE(fs::exists(prefix / "bin" / "resources"));

    // The installed entry names the installed program by its path (~/.local/bin is seldom on
    // the session's PATH; the launch below shows which program it names) and is still valid.
    const std::string entry = read_file(entry_file);
    EXPECT_EQ(run_tool({"desktop-file-validate", entry_file.string()}), 0) << entry;

    ASSERT_EQ(run_tool({"gio", "launch", entry_file.string()}), 0) << entry;
    std::vector<xcb_window_t> shown;
    ASSERT_TRUE(wait_until([&] {
        return (shown = desktop.probe().shown_windows(app_title)).size() == 1;
    })) << desktop.probe().describe_windows(app_title);
    DesktopProbe& probe = desktop.probe();
    const xcb_window_t window = shown.front();
    // The session tells the window from the entry by this class (a dock groups them by it).
    EXPECT_EQ(probe.class_name(window), entry_value(entry, "StartupWMClass"));
    // Its icon was read from the installed share folder.
    EXPECT_TRUE(probe.has_icon(window));
    const std::optional<std::uint32_t> pid = probe.process_of(window);
    ASSERT_TRUE(pid.has_value());
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe"), program);

    ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGTERM), 0);
    EXPECT_TRUE(wait_until([&] { return process_ended(*pid) && desktop.window_hidden(); }));
}

// Built by CPack from this build folder, installed with apt-get, started from its menu entry,
// ended from the tray menu, then purged: nothing of the package may stay behind. Needs root (as
// in CI) or sudo without a password, since it installs into /usr.
TEST(SystemInstall, ThePackageStartsFromTheMenuAndPurgesWithoutATrace) {
    std::vector<std::string> as_root;
    if (::geteuid() != 0) {
        if (run_tool({"sudo", "-n", "true"}) != 0)
            GTEST_SKIP() << "installing the package needs root or sudo without a password";
        as_root = {"sudo", "-n"};
    }
    DesktopSession desktop;
    const fs::path logs = desktop.home().path();
    auto run = [&](std::vector<std::string> command, const std::string& name, bool root) {
        if (root) command.insert(command.begin(), as_root.begin(), as_root.end());
        auto process =
            std::make_unique<ChildProcess>(command, logs / (name + ".out"), logs / (name + ".err"));
        process->wait_for_exit(600s);
        return process;
    };

    const fs::path work = logs / "package";
    auto cpack = run({"cpack", "-G", "DEB", "--config",
                      std::string(ZORV_BUILD_DIR) + "/CPackConfig.cmake", "-B", work.string(), "-D",
                      "CPACK_INSTALL_PREFIX=/usr", "-D", "CPACK_PACKAGING_INSTALL_PREFIX=/usr"},
                     "cpack", false);
    fs::path package;
    for (const fs::directory_entry& entry : fs::directory_iterator(work))
        if (entry.path().extension() == ".deb") package = entry.path();
    ASSERT_FALSE(package.empty()) << cpack->output() << cpack->errors();

    const std::vector<std::string> apt = {"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-y",
                                          "-q"};
    auto with = [](std::vector<std::string> command, std::vector<std::string> more) {
        command.insert(command.end(), more.begin(), more.end());
        return command;
    };
    // Whatever happens below, the machine is left without the package.
    struct Purge {
        std::function<void()> run;
        ~Purge() { run(); }
    } purge_at_end{[&] {
        run(with(apt, {"remove", "--purge", "zorv-wallpaper-changer"}), "purge", true);
    }};
    auto install = run(with(apt, {"install", package.string()}), "install", true);
    ASSERT_EQ(install->wait_for_exit(1s), 0) << install->output() << install->errors();

    auto listing = run({"dpkg", "-L", "zorv-wallpaper-changer"}, "listing", false);
    std::vector<fs::path> files;
    std::istringstream lines(listing->output());
    for (std::string line; std::getline(lines, line);)
        if (fs::is_regular_file(line)) files.emplace_back(line);
    EXPECT_THAT(listing->output(), HasSubstr("/usr/bin/zorv-wallpaper-changer\n"));
    EXPECT_THAT(listing->output(),
                HasSubstr("/usr/libexec/zorv-wallpaper-changer/zorv-wallpaper-layer\n"));
    EXPECT_THAT(listing->output(),
                HasSubstr("/usr/share/applications/zorv-wallpaper-changer.desktop\n"));

    ASSERT_EQ(run_tool({"gio", "launch", "/usr/share/applications/zorv-wallpaper-changer.desktop"}),
              0);
    ASSERT_TRUE(wait_until([&] {
        return desktop.window_shown() && desktop.wallpaper_is(0xFF0000);
    })) << desktop.probe().describe_windows(app_title);
    const std::optional<std::uint32_t> pid =
        desktop.probe().process_of(desktop.probe().shown_windows(app_title).front());
    ASSERT_TRUE(pid.has_value());
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe"),
              "/usr/bin/zorv-wallpaper-changer");
    // Closed to the tray, then ended from the tray menu's "Exit App".
    ASSERT_EQ(run_tool({"wmctrl", "-c", app_title}), 0);
    ASSERT_TRUE(wait_until([&] { return desktop.window_hidden() && desktop.tray_icon_shown(); }));
    ASSERT_EQ(desktop.choose_tray_menu_entry("Exit App"), "");
    EXPECT_TRUE(wait_until([&] { return process_ended(*pid); }));

    auto purge = run(with(apt, {"remove", "--purge", "zorv-wallpaper-changer"}), "purge", true);
    ASSERT_EQ(purge->wait_for_exit(1s), 0) << purge->output() << purge->errors();
    for (const fs::path& file : files) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_NE(run_tool({"dpkg", "-s", "zorv-wallpaper-changer"}), 0) << "still known to dpkg";
}

}  // namespace
