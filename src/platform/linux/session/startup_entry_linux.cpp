#include "platform/linux/session/startup_entry_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/posix/errno_text.h"
#include "platform/startup_entry.h"

namespace {

constexpr const char* AUTOSTART_FILE_NAME = "zorv-wallpaper-changer.desktop";

// Throws like settings_root() when neither XDG_CONFIG_HOME nor HOME is set.
std::string autostart_folder() {
    return join_path(settings_root(), "autostart");
}

// mkdir -p, with the 0700 that the XDG base directory rules ask of folders made on the fly.
Status create_folders(const std::string& folder) {
    std::string::size_type end = 0;
    while (end != std::string::npos) {
        end = folder.find('/', end + 1);
        std::string part = folder.substr(0, end);
        struct stat info {};
        if (::stat(part.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                errno = ENOTDIR;
                return {describe_errno("cannot create the folder", folder)};
            }
            continue;
        }
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return {describe_errno("cannot create the folder", part)};
    }
    return {};
}

}  // namespace

std::string desktop_entry_exec(std::string_view executable) {
    std::string command = "\"";
    for (char c : executable) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') command += '\\';
        command += c;
    }
    command += "\" --startup";

    std::string value;
    for (char c : command) {
        switch (c) {
            case '%':
                value += "%%";
                break;
            case '\\':
                value += "\\\\";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

std::string startup_desktop_entry(std::string_view executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Zorv Wallpaper Changer\n"
           "Comment=Starts the wallpaper changer in the tray when you sign in\n"
           "Exec=" +
           desktop_entry_exec(executable) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool startup_entry_exists() {
    try {
        // Presence is the switch: a user who set Hidden=true still has an entry to remove.
        struct stat info {};
        return ::lstat(join_path(autostart_folder(), AUTOSTART_FILE_NAME).c_str(), &info) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

Status set_startup_entry(bool on) {
    std::string folder;
    try {
        folder = autostart_folder();
    } catch (const std::exception& error) {
        return {error.what()};
    }
    const std::string path = join_path(folder, AUTOSTART_FILE_NAME);
    if (!on) {
        // ENOTDIR: "autostart" is not a folder, so there is no entry in it either.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
            return {describe_errno("cannot delete", path)};
        return {};
    }
    const std::string executable = running_executable_path();
    if (executable.empty()) return {describe_errno("cannot read", "/proc/self/exe")};
    if (Status status = create_folders(folder); !status.ok()) return status;
    return replace_file_atomically(path, startup_desktop_entry(executable));
}

std::string running_executable_path() {
    std::string path(256, '\0');
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return {};
        // A result that fills the buffer may have been cut short.
        if (static_cast<size_t>(length) < path.size()) {
            path.resize(static_cast<size_t>(length));
            // An update replaced the file while this copy runs: the new file is the program.
            constexpr std::string_view deleted = " (deleted)";
            struct stat info {};
            if (path.ends_with(deleted) && ::stat(path.c_str(), &info) != 0)
                path.resize(path.size() - deleted.size());
            return path;
        }
        path.resize(path.size() * 2);
    }
}
