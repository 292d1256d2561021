#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/startup_entry.h"
#include "platform/uninstall_steps.h"

namespace {

constexpr const char* MENU_ENTRY_NAME = "zorv-wallpaper-changer.desktop";
constexpr const char* DESKTOP_SHORTCUT_NAME = "Zorv Wallpaper Changer.desktop";
constexpr auto END_WAIT_LIMIT = std::chrono::seconds(5);

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string read_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The real user id of the process whose /proc folder this is (the first number of its Uid line).
std::optional<uid_t> real_uid_of(const std::string& proc_folder) {
    const std::string status = read_text(proc_folder + "/status");
    std::string::size_type line = status.find("\nUid:");
    if (line == std::string::npos) return std::nullopt;
    char* end = nullptr;
    unsigned long uid = std::strtoul(status.c_str() + line + 5, &end, 10);
    if (end == status.c_str() + line + 5) return std::nullopt;
    return static_cast<uid_t>(uid);
}

// Gone, or a zombie: the parent of another instance may take its time to collect it, and a
// zombie holds nothing of ours any more.
bool has_ended(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) S ...": the name may itself hold parentheses, so look after the last one.
    std::string::size_type close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return stat.empty();
    char state = stat[close + 2];
    if (state != 'Z' && state != 'X') return false;
    // The group's first thread turns zombie as soon as it is killed, while the others may still
    // be on their way out: ended once it is the only one left.
    DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!tasks) return true;
    int count = 0;
    while (dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(tasks);
    return count <= 1;
}

// The desktop folder that user-dirs.dirs names, read as xdg-user-dirs writes it:
// XDG_DESKTOP_DIR="$HOME/Desktop" or XDG_DESKTOP_DIR="/absolute/path", shell-escaped inside
// the quotes. As in the shell that reads the file, the last assignment counts.
std::optional<std::string> user_dirs_desktop_folder(std::string_view text, std::string_view home) {
    std::optional<std::string> folder;
    while (!text.empty()) {
        std::string_view::size_type end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        auto skip_blanks = [&line] {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
        };
        skip_blanks();
        constexpr std::string_view key = "XDG_DESKTOP_DIR";
        if (line.substr(0, key.size()) != key) continue;
        line.remove_prefix(key.size());
        skip_blanks();
        if (line.empty() || line.front() != '=') continue;
        line.remove_prefix(1);
        skip_blanks();
        if (line.empty() || line.front() != '"') continue;
        line.remove_prefix(1);

        std::string value;
        bool from_home = line.substr(0, 5) == "$HOME";
        if (from_home) line.remove_prefix(5);
        bool closed = false;
        for (std::string_view::size_type i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed) continue;
        if (from_home) {
            if (home.empty() || (!value.empty() && value.front() != '/')) continue;
            folder = std::string(home) + value;
        } else if (!value.empty() && value.front() == '/') {
            folder = value;
        }
    }
    return folder;
}

void remove_contents(int folder_fd);

// Removes the entry `name` of the open folder `parent_fd`, and its contents when it is a folder,
// without following a link anywhere: a folder swapped for a link meanwhile goes as a link.
void remove_entry(int parent_fd, const char* name, bool is_folder) {
    if (!is_folder) {
        if (::unlinkat(parent_fd, name, 0) == 0) return;
        // EISDIR (Linux) or EPERM (POSIX): a folder after all, made since the listing.
        if (errno != EISDIR && errno != EPERM) return;
    }
    int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP)
            ::unlinkat(parent_fd, name, 0);
        else
            ::unlinkat(parent_fd, name, AT_REMOVEDIR);  // an unreadable folder goes when empty
        return;
    }
    remove_contents(fd);
    ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

// Takes `folder_fd` over and closes it.
void remove_contents(int folder_fd) {
    DIR* folder = ::fdopendir(folder_fd);
    if (!folder) {
        ::close(folder_fd);
        return;
    }
    // Removing entries while listing is allowed; an entry that stays is listed once.
    while (dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            is_folder = ::fstatat(::dirfd(folder), name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(info.st_mode);
        }
        remove_entry(::dirfd(folder), name, is_folder);
    }
    ::closedir(folder);
}

// Where the symbolic link `link` points; empty when it cannot be read.
std::string link_target(const std::string& link) {
    std::string target(4096, '\0');
    ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) == target.size()) return {};
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// An instance started before an update replaced the program's file runs a file that is gone:
// the kernel names it by its old path with this suffix.
constexpr std::string_view REPLACED_SUFFIX = " (deleted)";

bool runs_replaced_copy_of(const std::string& process_folder, const std::string& own_path) {
    std::string target = link_target(process_folder + "/exe");
    return !own_path.empty() && target.size() == own_path.size() + REPLACED_SUFFIX.size() &&
           target.starts_with(own_path) && target.ends_with(REPLACED_SUFFIX);
}

}  // namespace

Status end_other_instances() {
    struct stat own {};
    if (::stat("/proc/self/exe", &own) != 0)
        return {std::string("cannot identify the running program through /proc/self/exe: ") +
                std::strerror(errno)};
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return {std::string("cannot read the process list /proc: ") + std::strerror(errno)};

    const std::string own_path = running_executable_path();
    const pid_t self = ::getpid();
    const uid_t user = ::getuid();
    std::vector<pid_t> ended;
    while (dirent* entry = ::readdir(processes)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        if (real_uid_of(folder) != user) continue;
        // stat follows the exe link to the file itself; a zombie has none and is skipped.
        struct stat executable {};
        if (::stat((folder + "/exe").c_str(), &executable) != 0) continue;
        const bool same_file = executable.st_dev == own.st_dev && executable.st_ino == own.st_ino;
        if (!same_file && !runs_replaced_copy_of(folder, own_path)) continue;
        if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ended.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(processes);

    const auto deadline = std::chrono::steady_clock::now() + END_WAIT_LIMIT;
    for (pid_t pid : ended) {
        while (!has_ended(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

void remove_uninstall_entry() {
    std::string data = variable("XDG_DATA_HOME");
    if (data.empty()) {
        const std::string home = variable("HOME");
        if (home.empty()) return;
        data = join_path(home, ".local/share");
    }
    ::unlink(join_path(join_path(data, "applications"), MENU_ENTRY_NAME).c_str());
}

// The workers' confinement leaves nothing behind here.
void remove_worker_containers() {}

void remove_desktop_shortcut() {
    const std::string home = variable("HOME");
    std::optional<std::string> folder;
    try {
        folder =
            user_dirs_desktop_folder(read_text(join_path(settings_root(), "user-dirs.dirs")), home);
    } catch (const std::exception&) {
        // No config root: only the fallback below is left.
    }
    if (!folder) {
        if (home.empty()) return;
        folder = join_path(home, "Desktop");
    }
    ::unlink(join_path(*folder, DESKTOP_SHORTCUT_NAME).c_str());
}

void remove_tree_best_effort(const std::string& folder) {
    // "link/" would resolve the link to its target's folder; take the name itself.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Never the whole file system, whatever a caller computed.
    if (path.empty() || path == "/") return;

    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP)
            ::unlink(path.c_str());
        else if (errno != ENOENT)
            ::rmdir(path.c_str());
        return;
    }
    remove_contents(fd);
    ::rmdir(path.c_str());
}

void remove_working_folder() {
    try {
        remove_tree_best_effort(working_folder());
    } catch (const std::exception&) {
        // Neither XDG_CACHE_HOME nor HOME: there is no folder of ours to find.
    }
}
