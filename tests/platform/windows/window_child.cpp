// Another program with a top-level window titled like the program's main window (as Explorer
// titles a window of the settings folder), hidden or, with --minimized, minimized. It answers
// messages until it is ended, so that ShowWindow from another process would be served. With
// --instance-key NAME it first takes the program's single-instance key under that name.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cwchar>

#include "platform/process_identity.h"

int wmain(int argc, wchar_t** argv) {
    bool minimized = false;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--minimized") == 0) minimized = true;
        if (std::wcscmp(argv[i], L"--instance-key") == 0 && i + 1 < argc &&
            take_instance_key(argv[++i]) != InstanceKey::taken)
            return 4;
    }

    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"ZorvWindowChild";
    if (!RegisterClassW(&window_class)) return 2;
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Zorv Wallpaper Changer",
                                  WS_OVERLAPPEDWINDOW, 100, 100, 400, 300, nullptr, nullptr,
                                  window_class.hInstance, nullptr);
    if (!window) return 3;
    if (minimized) ShowWindow(window, SW_SHOWMINNOACTIVE);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
