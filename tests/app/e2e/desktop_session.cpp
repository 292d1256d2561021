/*
 * Builds a throwaway desktop for an end-to-end test and drives it as a user would. The constructor
 * prepares the runtime folder, a picture and the settings, then starts openbox and, if wanted,
 * trayer, waiting through the probe until each one answers. Tests then start the program and click
 * its tray icon or menu; these actions return an error text, empty on success, whereas a failed
 * desktop start throws. The window manager and tray share one log file, which transcript() adds to
 * the program's own output.
 */
#include "desktop_session.h"

#include <cstdlib>
#include <stdexcept>

#include "test_images.h"

// Changes the environment of the whole test process, so two of these may be nested but must end in
// reverse order for the old value to come back.
RuntimeFolder::RuntimeFolder(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder);
    // create_directories leaves the mode to the umask, so owner-only access is set explicitly,
    // also for a folder that already existed.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    // The value is copied because the pointer from getenv may not survive the setenv that follows.
    // An unset variable leaves saved_ empty, which is different from one set to an empty string.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

RuntimeFolder::~RuntimeFolder() {
    // Restoring an unset variable means removing it: setting it to "" would leave later code with
    // a variable that exists.
    if (saved_)
        ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

namespace {

// A long interval: the loop's own change comes once, at start, and every later one in a test
// is the test's doing.
std::string local_mode_settings(const std::filesystem::path& folder) {
    // The folder goes through json_string() and gets no quotes here, unlike the fixed strings
    // around it.
    return "{\n"
           "    \"sources\": [],\n"
           "    \"interval_minutes\": 60,\n"
           "    \"resolutions\": [],\n"
           "    \"categories\": [],\n"
           "    \"history\": [],\n"
           "    \"local_mode\": true,\n"
           "    \"local_folder\": " +
           json_string(folder.string()) +
           ",\n"
           "    \"search_tags\": []\n"
           "}";
}

}  // namespace

// The initialisers use home_.path(), so home_ has to stay declared before runtime_ and pictures_.
// If the body throws, the destructor does not run, but the members already built are still
// destroyed, in reverse order of declaration.
DesktopSession::DesktopSession(bool with_tray)
    : runtime_(home_.path() / "run"), pictures_(home_.path() / "Pictures") {
    // Created before any desktop program, because the waits for openbox and trayer ask through it.
    probe_ = std::make_unique<DesktopProbe>(display_.name());
    use_only_picture("red.png", 0xFF0000);
    write_file(home_.settings_file(), local_mode_settings(pictures_));

    const std::filesystem::path log = home_.path() / "desktop.log";
    window_manager_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"openbox", "--sm-disable"}, log, log);
    // A started process is not yet a working window manager. The wait ends when it has announced
    // itself on the root window, after which windows can be managed and listed.
    if (!wait_until([&] { return probe_->window_manager_running(); }))
        throw std::runtime_error("openbox did not start on " + display_.name() +
                                 " (is the openbox package installed?)");
    // As in a desktop session, the tray is up before any program of the user starts.
    if (with_tray) start_tray();
}

void DesktopSession::start_tray() {
    const std::filesystem::path log = home_.path() / "desktop.log";
    // The panel is right-aligned and as wide as its icons request, so it changes size when an icon
    // docks. That is why settled_tray_icon() waits before a click.
    tray_host_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "request", "--height", "32", "--SetDockType", "true"},
        log, log);
    // Returns once the tray selection has an owner, so a program started afterwards finds a tray
    // to dock in.
    if (!wait_until([&] { return probe_->tray_host_running(); }))
        throw std::runtime_error("trayer did not start on " + display_.name() +
                                 " (is the trayer package installed?)");
}

DesktopSession::~DesktopSession() {
    // The X clients are let go before the display: tray, window manager, then the probe's
    // connection. display_ is the first member declared and so is destroyed last.
    tray_host_.reset();
    window_manager_.reset();
    probe_.reset();
}

std::unique_ptr<ChildProcess> DesktopSession::start_app(const std::vector<std::string>& arguments) {
    return start_program(ZORV_APP_EXECUTABLE, arguments);
}

std::filesystem::path DesktopSession::install_copy(const std::filesystem::path& folder) {
    const std::filesystem::path built = ZORV_APP_EXECUTABLE;
    std::filesystem::create_directories(folder);
    // copy_file throws if the target exists, so each installation needs a folder without an
    // earlier copy.
    std::filesystem::copy_file(built, folder / built.filename());
    std::filesystem::copy(built.parent_path() / "resources", folder / "resources");
    return folder / built.filename();
}

std::unique_ptr<ChildProcess> DesktopSession::start_program(
    const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    // Counted before the names are built, so the first start writes app-1.out and app-1.err and a
    // second start does not overwrite them.
    ++starts_;
    std::vector<std::string> command{executable.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string stem = "app-" + std::to_string(starts_);
    return std::make_unique<ChildProcess>(command, home_.path() / (stem + ".out"),
                                          home_.path() / (stem + ".err"));
}

void DesktopSession::use_only_picture(const std::string& name, std::uint32_t rgb) {
    // Removes the folder with its contents, so no earlier picture can be chosen. A folder that
    // does not exist is not an error for remove_all.
    std::filesystem::remove_all(pictures_);
    write_file(pictures_ / name, encode_png(bands(320, 240, {{rgb}})));
}

bool DesktopSession::wallpaper_is(std::uint32_t rgb) {
    // 960 and 2880 are the middles of two monitors 1920 wide that stand side by side (1920 / 2 and
    // 1920 + 960). With no wallpaper set, wallpaper_at() gives nullopt, which equals no colour, so
    // the result is false.
    return probe_->wallpaper_at(960, 540) == rgb && probe_->wallpaper_at(2880, 540) == rgb;
}

std::optional<DesktopProbe::Area> DesktopSession::settled_tray_icon(std::string& why) {
    std::vector<xcb_window_t> icons = probe_->tray_icons(app_title);
    // Two icons are refused as well as none, since a click on either of them would prove little.
    if (icons.size() != 1) {
        why = "expected one tray icon, found " + std::to_string(icons.size());
        return std::nullopt;
    }
    // The tray lays itself out again after an icon arrives and moves the icon: it is clicked
    // once it has kept its place for a while, as a user would find it.
    DesktopProbe::Area icon = probe_->area_of(icons.front());
    // The clock restarts with every move seen below. An icon that last moves 100 ms into the wait
    // is accepted at about 350 ms, once it has been still for 250 ms.
    auto kept_since = std::chrono::steady_clock::now();
    bool settled = wait_until([&] {
        DesktopProbe::Area now = probe_->area_of(icons.front());
        if (now != icon) {
            icon = now;
            kept_since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - kept_since >= std::chrono::milliseconds(250);
    });
    // Reached when the icon did not stay still for 250 ms within the time wait_until() allows.
    if (!settled) {
        why = "the tray icon keeps moving";
        return std::nullopt;
    }
    return icon;
}

std::string DesktopSession::click_tray_icon() {
    std::string why;
    std::optional<DesktopProbe::Area> icon = settled_tray_icon(why);
    if (!icon) return why;
    // Move and click go into one xdotool command, so no second process has to start between them.
    if (run_tool({"xdotool", "mousemove", std::to_string(icon->centre_x()),
                  std::to_string(icon->centre_y()), "click", "1"}) != 0)
        return "xdotool could not click the tray icon";
    return "";
}

// Waits for the icon to settle, right-clicks it, waits for the popup and leaves the entry to
// choose_menu_entry(). The first step that fails supplies the returned text.
std::string DesktopSession::choose_tray_menu_entry(const std::string& entry,
                                                   std::chrono::steady_clock::time_point* clicked) {
    std::string why;
    std::optional<DesktopProbe::Area> icon = settled_tray_icon(why);
    if (!icon) return why;
    if (run_tool({"xdotool", "mousemove", std::to_string(icon->centre_x()),
                  std::to_string(icon->centre_y()), "click", "3"}) != 0)
        return "xdotool could not right-click the tray icon";
    std::optional<xcb_window_t> menu;
    // The menu is recognised by carrying the program's title as an override-redirect window. The
    // assignment inside the condition keeps the id found by the last try.
    if (!wait_until([&] { return (menu = probe_->popup(app_title)).has_value(); },
                    std::chrono::seconds(5)))
        return "no menu opened on a right click of the tray icon at " + icon->text();
    return choose_menu_entry(*probe_, *menu, entry, clicked);
}

// Reads the logs and the window list at the time of the call, so it has to be called while the
// session still exists and shows the failure.
std::string DesktopSession::transcript(const ChildProcess& process) {
    return "\n--- standard output ---\n" + process.output() + "--- standard error ---\n" +
           process.errors() + probe_->describe_windows(app_title) +
           "--- window manager and tray ---\n" + read_file(home_.path() / "desktop.log");
}
