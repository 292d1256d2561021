#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which it builds on.
#include <shobjidl.h>

#include <string>

#include "platform/process_identity.h"
#include "platform/windows/windows_text.h"

void set_process_identity(std::wstring_view app_user_model_id) {
    // Without it the shell still shows the program, only grouped by its executable's path.
    const std::wstring id(app_user_model_id);
    SetCurrentProcessExplicitAppUserModelID(id.c_str());
}

bool focus_window_titled(std::string_view title) {
    HWND window = FindWindowW(nullptr, to_wide(title).c_str());
    if (!window) return false;
    // SW_RESTORE also shows a window that was hidden to the tray. Windows may refuse the
    // foreground to a process that is not in front itself; the window is shown all the same.
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    return true;
}
