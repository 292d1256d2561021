#include "wine_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "test_images.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs a command to its end with output to `log`; its exit code, or nullopt after `limit`.
std::optional<int> run_logged(const std::vector<std::string>& command, const fs::path& log,
                              std::chrono::milliseconds limit) {
    ChildProcess process(command, log, log);
    std::optional<int> code = process.wait_for_exit(limit);
    if (!code) process.stop();
    return code;
}

// An exclusive lock on a file, for as long as the object lives.
class FileLock {
public:
    explicit FileLock(const fs::path& path) : fd_(::open(path.c_str(), O_CREAT | O_RDWR, 0600)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + path.string());
    }
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// The prefix every session copies: made once per build folder with `wineboot`, under a lock so
// that tests running side by side make it once. The profile's links to the HOME of the test
// that made it (Desktop, Pictures, ...) become folders of their own, so that each copy's
// profile stands alone.
fs::path template_prefix(const fs::path& log) {
    const fs::path prefix = fs::path(ZORV_E2E_OUTPUT_DIR) / "wine-prefix-template";
    FileLock lock(prefix.string() + ".lock");
    if (fs::exists(prefix / ".complete")) return prefix;

    fs::remove_all(prefix);
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    if (run_logged({"wineboot", "-i"}, log, 300s) != 0)
        throw std::runtime_error("wineboot could not make a prefix: " + read_file(log));
    // wineboot returns while the prefix's first processes still settle.
    run_logged({"wineserver", "-w"}, log, 120s);
    for (const fs::directory_entry& user : fs::directory_iterator(prefix / "drive_c" / "users")) {
        for (const fs::directory_entry& entry : fs::directory_iterator(user.path())) {
            if (!entry.is_symlink()) continue;
            fs::remove(entry.path());
            fs::create_directory(entry.path());
        }
    }
    write_file(prefix / ".complete", "");
    return prefix;
}

}  // namespace

fs::path WineSession::build_folder() {
    return ZORV_WINDOWS_BUILD_DIR;
}

fs::path WineSession::deployment() {
    return build_folder() / "deploy";
}

WineSession::WineSession(Tray tray) : prefix_(home_.path() / "prefix") {
    default_wait_limit = std::chrono::seconds(20);  // Wine starts programs slowly
    const fs::path log = home_.path() / "desktop.log";
    ::setenv("WINEARCH", "win64", 1);
    ::setenv("WINEDEBUG", "-all", 1);
    // No offer to install Mono or Gecko: nothing here needs .NET or HTML, and nobody could answer.
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // Wine finds the Linux machine's own fonts through fontconfig, as it does for its users:
    // the program draws with whatever faces the system has.
    const fs::path made = template_prefix(log);
    if (run_logged({"cp", "-a", "-l", made.string(), prefix_.string()}, log, 60s) != 0)
        throw std::runtime_error("cannot copy the Wine prefix: " + read_file(log));
    // The registry files are rewritten as the session runs: copies of their own, not links.
    for (const fs::directory_entry& entry : fs::directory_iterator(prefix_)) {
        if (entry.path().extension() != ".reg") continue;
        fs::remove(entry.path());
        fs::copy_file(made / entry.path().filename(), entry.path());
    }
    ::setenv("WINEPREFIX", prefix_.c_str(), 1);
    // The test programs built beside the program find its DLLs (the C++ runtime, Qt) there.
    std::string dlls = "Z:" + deployment().string();
    std::replace(dlls.begin(), dlls.end(), '/', '\\');
    ::setenv("WINEPATH", dlls.c_str(), 1);
    // Wine passes the environment on: the Linux build's workers folder (tests/support) would
    // send the Windows programs looking for their workers there. They take those installed
    // beside them.
    ::unsetenv("ZORV_WORKER_DIR");
    for (const fs::directory_entry& user : fs::directory_iterator(prefix_ / "drive_c" / "users")) {
        if (user.path().filename() != "Public") user_ = user.path().filename().string();
    }
    if (user_.empty()) throw std::runtime_error("the Wine prefix has no user profile");

    probe_ = std::make_unique<DesktopProbe>(display_.name());
    window_manager_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"openbox", "--sm-disable"}, log, log);
    if (!wait_until([&] { return probe_->window_manager_running(); }))
        throw std::runtime_error("openbox did not start on " + display_.name());
    if (tray == Tray::wine_window) return;
    tray_host_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "request", "--height", "32", "--SetDockType", "true"},
        log, log);
    if (!wait_until([&] { return probe_->tray_host_running(); }))
        throw std::runtime_error("trayer did not start on " + display_.name());
}

WineSession::~WineSession() {
    // Every Windows process of this prefix, and its wineserver.
    run_logged({"wineserver", "-k"}, home_.path() / "desktop.log", 30s);
    tray_host_.reset();
    window_manager_.reset();
    probe_.reset();
}

fs::path WineSession::unix_path(const std::string& windows_path) const {
    if (windows_path.size() < 3 ||
        std::toupper(static_cast<unsigned char>(windows_path[0])) != 'C' ||
        windows_path.compare(1, 2, ":\\") != 0)
        throw std::invalid_argument("not a path on drive C: " + windows_path);
    std::string relative = windows_path.substr(3);
    for (char& c : relative)
        if (c == '\\') c = '/';
    return prefix_ / "drive_c" / relative;
}

std::string WineSession::windows_path(const fs::path& unix_path) const {
    std::string relative = fs::relative(unix_path, prefix_ / "drive_c").string();
    for (char& c : relative)
        if (c == '/') c = '\\';
    return "C:\\" + relative;
}

std::string WineSession::local_app_data() const {
    return "C:\\users\\" + user_ + "\\AppData\\Local";
}

std::string WineSession::temp_folder() const {
    // Wine's %TEMP% (Windows itself has it under AppData\Local).
    return "C:\\users\\" + user_ + "\\Temp";
}

std::string WineSession::desktop_folder() const {
    return "C:\\users\\" + user_ + "\\Desktop";
}

fs::path WineSession::settings_file() const {
    return unix_path(local_app_data() + "\\Zorv Wallpaper Changer\\settings.json");
}

void WineSession::write_local_mode_settings() {
    use_only_picture("red.png", 0xFF0000);
    fs::create_directories(settings_file().parent_path());
    // A long interval: the loop's own change comes once, at start.
    write_file(settings_file(),
               "{\n"
               "    \"sources\": [],\n"
               "    \"interval_minutes\": 60,\n"
               "    \"resolutions\": [],\n"
               "    \"categories\": [],\n"
               "    \"history\": [],\n"
               "    \"local_mode\": true,\n"
               "    \"local_folder\": " +
                   json_string("C:\\pictures") +
                   ",\n"
                   "    \"search_tags\": []\n"
                   "}");
}

void WineSession::use_only_picture(const std::string& name, std::uint32_t rgb) {
    const fs::path pictures = unix_path("C:\\pictures");
    fs::remove_all(pictures);
    fs::create_directories(pictures);
    write_file(pictures / name, encode_png(bands(320, 240, {{rgb}})));
}

std::unique_ptr<ChildProcess> WineSession::start(const std::string& program,
                                                 const std::vector<std::string>& arguments) {
    ++starts_;
    std::vector<std::string> command{"wine", program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string stem = "wine-" + std::to_string(starts_);
    return std::make_unique<ChildProcess>(command, home_.path() / (stem + ".out"),
                                          home_.path() / (stem + ".err"));
}

std::unique_ptr<ChildProcess> WineSession::start_app(const std::vector<std::string>& arguments) {
    return start((deployment() / "Zorv_Wallpaper_Changer.exe").string(), arguments);
}

WineSession::Result WineSession::run(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds limit) {
    std::unique_ptr<ChildProcess> process = start(program, arguments);
    Result result;
    result.exit_code = process->wait_for_exit(limit);
    if (!result.exit_code) process->stop();
    result.output = process->output();
    // Windows programs end their lines with CR LF.
    std::erase(result.output, '\r');
    return result;
}

std::optional<std::string> WineSession::registry_value(const std::string& key,
                                                       const std::string& name) {
    Result result = run("reg", {"query", "HKCU\\" + key, "/v", name});
    if (result.exit_code != 0) return std::nullopt;
    // "    NAME    REG_SZ    DATA"
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const std::string start = "    " + name + "    REG_";
        if (!line.starts_with(start)) continue;
        const std::size_t data = line.find("    ", start.size());
        return data == std::string::npos ? "" : line.substr(data + 4);
    }
    return std::nullopt;
}

std::optional<std::string> WineSession::registry_text(const std::string& key,
                                                      const std::string& name) {
    const std::string exported = temp_folder() + "\\zorv-registry-export.reg";
    const fs::path file = unix_path(exported);
    if (run("reg", {"export", "HKCU\\" + key, exported, "/y"}).exit_code != 0) return std::nullopt;
    const std::string utf16 = read_file(file);
    fs::remove(file);
    // UTF-16LE after a byte order mark, to UTF-8.
    std::string text;
    for (std::size_t at = 2; at + 1 < utf16.size(); at += 2) {
        std::uint32_t unit =
            static_cast<unsigned char>(utf16[at]) | static_cast<unsigned char>(utf16[at + 1]) << 8;
        if (unit >= 0xD800 && unit < 0xDC00 && at + 3 < utf16.size()) {
            const std::uint32_t low = static_cast<unsigned char>(utf16[at + 2]) |
                                      static_cast<unsigned char>(utf16[at + 3]) << 8;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        }
        if (unit < 0x80) {
            text += static_cast<char>(unit);
        } else if (unit < 0x800) {
            text += static_cast<char>(0xC0 | unit >> 6);
            text += static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit < 0x10000) {
            text += static_cast<char>(0xE0 | unit >> 12);
            text += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | unit >> 18);
            text += static_cast<char>(0x80 | (unit >> 12 & 0x3F));
            text += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    // "NAME"="TEXT", with backslashes and quotes escaped by a backslash.
    std::istringstream lines(text);
    const std::string start = "\"" + name + "\"=\"";
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(start)) continue;
        std::string value;
        for (std::size_t at = start.size(); at < line.size() && line[at] != '"'; ++at) {
            if (line[at] == '\\' && at + 1 < line.size()) ++at;
            value += line[at];
        }
        return value;
    }
    return std::nullopt;
}

bool WineSession::registry_key_exists(const std::string& key) {
    return run("reg", {"query", "HKCU\\" + key}).exit_code == 0;
}

bool WineSession::windows_program_running(const std::string& image_name) {
    // Wine names each process by its Windows path in the process list.
    return run_tool({"pgrep", "-f", "\\\\" + image_name}) == 0;
}

std::vector<xcb_window_t> WineSession::tray_icons() {
    return probe_->tray_icons_of_class("explorer.exe");
}

std::optional<DesktopProbe::Area> WineSession::wine_tray_icon() {
    std::vector<xcb_window_t> trays = probe_->shown_windows("Wine System Tray");
    if (trays.size() != 1) return std::nullopt;
    // Icons sit in a row of squares from the left, as tall as the window.
    DesktopProbe::Area tray = probe_->area_of(trays.front());
    return DesktopProbe::Area{tray.x, tray.y, tray.height, tray.height};
}

std::string WineSession::click_tray_icon() {
    std::optional<DesktopProbe::Area> icon;
    if (!wait_until([&] { return (icon = wine_tray_icon()).has_value(); }))
        return "Wine's tray window is not shown";
    if (run_tool({"xdotool", "mousemove", std::to_string(icon->centre_x()),
                  std::to_string(icon->centre_y()), "click", "1"}) != 0)
        return "xdotool could not click the tray icon";
    return "";
}

std::string WineSession::choose_tray_menu_entry(const std::string& entry) {
    std::optional<DesktopProbe::Area> icon;
    if (!wait_until([&] { return (icon = wine_tray_icon()).has_value(); }))
        return "Wine's tray window is not shown";
    // Now and then a right click opens nothing (seen right after the window was shown): a user
    // clicks again.
    std::optional<xcb_window_t> menu;
    for (int click = 0; click < 3 && !menu; ++click) {
        if (run_tool({"xdotool", "mousemove", std::to_string(icon->centre_x()),
                      std::to_string(icon->centre_y()), "click", "3"}) != 0)
            return "xdotool could not right-click the tray icon";
        wait_until([&] { return (menu = probe_->popup(app_title)).has_value(); }, 3s);
    }
    if (!menu) return "no menu opened on a right click of the tray icon at " + icon->text();
    return choose_menu_entry(*probe_, *menu, entry);
}

std::string WineSession::transcript(const ChildProcess& process) {
    return "\n--- standard output ---\n" + process.output() + "--- standard error ---\n" +
           process.errors() + probe_->describe_windows(app_title) +
           "--- window manager and tray ---\n" + read_file(home_.path() / "desktop.log");
}
