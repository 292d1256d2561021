#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which they build on.
#include <knownfolders.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/startup_entry.h"
#include "platform/uninstall_steps.h"
#include "platform/windows/windows_text.h"

namespace {

constexpr const wchar_t* UNINSTALL_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorv_Wallpaper_Changer";
constexpr const wchar_t* DESKTOP_SHORTCUT_NAME = L"Zorv Wallpaper Changer.lnk";
constexpr ULONGLONG END_WAIT_LIMIT_MS = 5000;

// A kernel handle, closed once.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) CloseHandle(handle_);
    }
    bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

std::wstring file_name_of(const std::wstring& path) {
    return path.substr(path.find_last_of(L"\\/") + 1);
}

// The other instances: every process with this program's image name but this one. What they
// started (a browser opened from the update notice, an Explorer window showing the favorites
// folder) is the user's now and stays.
std::vector<DWORD> other_instances(const std::vector<PROCESSENTRY32W>& processes,
                                   const std::wstring& image_name) {
    const DWORD self = GetCurrentProcessId();
    std::vector<DWORD> targets;
    for (const PROCESSENTRY32W& process : processes) {
        if (process.th32ProcessID != self &&
            CompareStringOrdinal(process.szExeFile, -1, image_name.c_str(),
                                 static_cast<int>(image_name.size()), TRUE) == CSTR_EQUAL)
            targets.push_back(process.th32ProcessID);
    }
    return targets;
}

// "\\", "C:" or "C:\\": a whole drive.
bool is_drive_root(const std::wstring& path) {
    auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    return (path.size() == 1 && separator(path[0])) || (path.size() == 2 && path[1] == L':') ||
           (path.size() == 3 && path[1] == L':' && separator(path[2]));
}

// Deletes with `remove`, once more without the read-only attribute, which is a flag and not a
// permission: Explorer deletes such files too.
template <class Remove>
void remove_clearing_read_only(const std::wstring& path, DWORD attributes, Remove remove) {
    if (remove(path.c_str())) return;
    if ((attributes & FILE_ATTRIBUTE_READONLY) && GetLastError() == ERROR_ACCESS_DENIED &&
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        remove(path.c_str());
}

void remove_entry(const std::wstring& path, DWORD attributes);

void remove_folder_contents(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        remove_entry(folder + L"\\" + name, found.dwFileAttributes);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

void remove_entry(const std::wstring& path, DWORD attributes) {
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A junction or symbolic link (a reparse point) is not entered: the link goes, never what
    // it points to.
    if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) remove_folder_contents(path);
    if (folder)
        remove_clearing_read_only(path, attributes, RemoveDirectoryW);
    else
        remove_clearing_read_only(path, attributes, DeleteFileW);
}

}  // namespace

Status end_other_instances() {
    const std::wstring image_name = file_name_of(to_wide(running_executable_path()));
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid())
        return {"cannot list the running processes: " + describe_win32_error(GetLastError())};
    std::vector<PROCESSENTRY32W> processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.get(), &entry))
        return {"cannot list the running processes: " + describe_win32_error(GetLastError())};
    do {
        processes.push_back(entry);
    } while (Process32NextW(snapshot.get(), &entry));

    std::vector<Handle> ending;
    for (DWORD id : other_instances(processes, image_name)) {
        Handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        if (process.valid() && TerminateProcess(process.get(), 1))
            ending.push_back(std::move(process));
    }
    const ULONGLONG deadline = GetTickCount64() + END_WAIT_LIMIT_MS;
    for (const Handle& process : ending) {
        const ULONGLONG now = GetTickCount64();
        WaitForSingleObject(process.get(), now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    }
    return {};
}

void remove_uninstall_entry() {
    RegDeleteKeyW(HKEY_CURRENT_USER, UNINSTALL_KEY);
}

void remove_working_folder() {
    // The working files are in the user's own %TEMP%, which is not ours to remove.
}

void remove_desktop_shortcut() {
    PWSTR desktop = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &desktop))) {
        const std::wstring shortcut = std::wstring(desktop) + L"\\" + DESKTOP_SHORTCUT_NAME;
        DeleteFileW(shortcut.c_str());
    }
    // Freed on failure too, as the shell asks.
    CoTaskMemFree(desktop);
}

void remove_tree_best_effort(const std::string& folder) {
    std::wstring path = to_wide(folder);
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/') && !is_drive_root(path))
        path.pop_back();
    // Never a whole drive, whatever a caller computed.
    if (path.empty() || is_drive_root(path)) return;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    remove_entry(path, attributes);
}
