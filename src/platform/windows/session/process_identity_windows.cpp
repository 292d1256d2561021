#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which it builds on.
#include <shobjidl.h>

#include <string>

#include "platform/process_identity.h"
#include "platform/windows/windows_text.h"

namespace {

// The full path of the executable that a process runs; empty when it cannot be read.
std::wstring executable_of(HANDLE process) {
    std::wstring path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &length)) return {};
    path.resize(length);
    return path;
}

std::wstring own_executable() {
    return executable_of(GetCurrentProcess());
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    // Paths on Windows compare without regard to letter case.
    return !a.empty() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool runs_executable(HWND window, const std::wstring& executable) {
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (process_id == GetCurrentProcessId()) return true;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process) return false;
    const bool same = same_path(executable_of(process), executable);
    CloseHandle(process);
    return same;
}

struct WindowSearch {
    std::wstring title;
    std::wstring executable;
    HWND found = nullptr;
};

BOOL CALLBACK consider_window(HWND window, LPARAM search_address) {
    auto& search = *reinterpret_cast<WindowSearch*>(search_address);
    const int length = GetWindowTextLengthW(window);
    if (length != static_cast<int>(search.title.size())) return TRUE;
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(window, title.data(), length + 1)));
    if (title != search.title || !runs_executable(window, search.executable)) return TRUE;
    search.found = window;
    return FALSE;
}

}  // namespace

void set_process_identity(std::wstring_view app_user_model_id) {
    // Without it the shell still shows the program, only grouped by its executable's path.
    const std::wstring id(app_user_model_id);
    SetCurrentProcessExplicitAppUserModelID(id.c_str());
}

InstanceKey take_instance_key(std::wstring_view key) {
    // "Local\\": one instance per sign-in session, so each user (and each session of one user on
    // a terminal server) runs an instance of their own. The handle stays open, on purpose, until
    // the process ends; the system then releases the mutex, even after a crash.
    const std::wstring name = L"Local\\" + std::wstring(key);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) {
        // Denied: the mutex exists and belongs to someone else. Anything else: no key to be
        // had, and the program runs rather than not at all.
        return GetLastError() == ERROR_ACCESS_DENIED ? InstanceKey::held_elsewhere
                                                     : InstanceKey::taken;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return InstanceKey::held_elsewhere;
    }
    return InstanceKey::taken;
}

std::optional<bool> instance_key_held(std::wstring_view key) {
    // Opened, never created: asking must not make this process the holder.
    const std::wstring name = L"Local\\" + std::wstring(key);
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex) {
        CloseHandle(mutex);
        return true;
    }
    // Denied: it exists and belongs to a process that the user may not open.
    return GetLastError() == ERROR_ACCESS_DENIED;
}

bool process_running(long long pid) {
    if (pid <= 0) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD exit_code = 0;
    const bool running = GetExitCodeProcess(process, &exit_code) && exit_code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

bool focus_window_titled(std::string_view title) {
    WindowSearch search{to_wide(title), own_executable()};
    if (search.executable.empty()) return false;
    // EnumWindows also visits hidden top-level windows, such as a window hidden to the tray.
    EnumWindows(consider_window, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return false;
    // SW_RESTORE also shows a window that was hidden to the tray. Windows may refuse the
    // foreground to a process that is not in front itself; the window is shown all the same.
    ShowWindow(search.found, SW_RESTORE);
    SetForegroundWindow(search.found);
    return true;
}
