#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>

#include "platform/startup_entry.h"
#include "platform/windows/windows_text.h"

namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* RUN_VALUE = L"Zorv_Wallpaper_Changer";

// An open registry key, closed once; close() reports the result for the caller to pass on.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() {
        if (key_) RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    LONG open(HKEY parent, const wchar_t* name, REGSAM access) {
        return RegOpenKeyExW(parent, name, 0, access, &key_);
    }
    HKEY get() const { return key_; }
    LONG close() {
        HKEY key = key_;
        key_ = nullptr;
        return RegCloseKey(key);
    }

private:
    HKEY key_ = nullptr;
};

std::wstring module_file_name() {
    std::wstring path(MAX_PATH, L'\0');
    // Paths may be longer than MAX_PATH; a result that fills the buffer was cut short.
    while (path.size() <= 32768) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
    return {};
}

}  // namespace

bool startup_entry_exists() {
    RegistryKey key;
    if (key.open(HKEY_CURRENT_USER, RUN_KEY, KEY_READ) != ERROR_SUCCESS) return false;
    return RegQueryValueExW(key.get(), RUN_VALUE, nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

Status set_startup_entry(bool on) {
    // Every Windows has the Run key; it is opened, never made.
    RegistryKey key;
    if (LONG result = key.open(HKEY_CURRENT_USER, RUN_KEY, KEY_SET_VALUE); result != ERROR_SUCCESS)
        return {describe_win32_error(static_cast<unsigned long>(result))};
    if (on) {
        const std::wstring executable = module_file_name();
        if (executable.empty()) return {describe_win32_error(GetLastError())};
        const std::wstring command = L"\"" + executable + L"\" --startup";
        LONG result = RegSetValueExW(key.get(), RUN_VALUE, 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(command.c_str()),
                                     static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        if (result != ERROR_SUCCESS)
            return {describe_win32_error(static_cast<unsigned long>(result))};
    } else {
        // Nothing to delete is the usual failure here, and the result is the same.
        RegDeleteValueW(key.get(), RUN_VALUE);
    }
    if (LONG result = key.close(); result != ERROR_SUCCESS)
        return {describe_win32_error(static_cast<unsigned long>(result))};
    return {};
}

std::string running_executable_path() {
    return to_utf8(module_file_name());
}
