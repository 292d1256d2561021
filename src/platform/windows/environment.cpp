#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdexcept>

#include "platform/environment.h"
#include "platform/windows/windows_text.h"

namespace {

std::string required_variable(const wchar_t* name, const char* display_name) {
    std::wstring value;
    // The first call tells the size with its terminator; loop in case the value grew between.
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    while (size > value.size()) {
        value.assign(size, L'\0');
        size = GetEnvironmentVariableW(name, value.data(), size);
    }
    value.resize(size);
    if (value.empty()) throw std::runtime_error(std::string(display_name) + " is not set");
    return to_utf8(value);
}

}  // namespace

std::string temp_folder() {
    return required_variable(L"TEMP", "TEMP");
}

std::string working_folder() {
    return temp_folder();
}

std::string settings_root() {
    return required_variable(L"LOCALAPPDATA", "LOCALAPPDATA");
}

std::string thumbnail_folder() {
    // Inside the settings folder (the engine's SETTINGS_FOLDER_NAME), which the uninstaller
    // removes with everything in it.
    return join_path(join_path(settings_root(), "Zorv Wallpaper Changer"), "thumbnails");
}

std::string home_folder() {
    return required_variable(L"USERPROFILE", "USERPROFILE");
}

std::string join_path(std::string_view base, std::string_view name) {
    std::string joined(base);
    if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') joined += '\\';
    joined += name;
    return joined;
}

std::string_view text_line_end() {
    return "\r\n";
}
