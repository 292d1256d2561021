// A stand-in for a running copy of the program: a top-level window titled like the program's
// main window, hidden (as when it sits in the tray) or, with --minimized, minimized. It answers
// messages until it is ended, as the real window would, so that ShowWindow from another process
// is served.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    const bool minimized = argc > 1 && std::wcscmp(argv[1], L"--minimized") == 0;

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
