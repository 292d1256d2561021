#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <future>
#include <thread>

#include "platform/display_changes.h"
#include "platform/wallpaper.h"
#include "platform/windows/windows_text.h"

namespace {

constexpr wchar_t window_class[] = L"ZorvDisplayChangeWatcher";

LRESULT CALLBACK watcher_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 0;
    }
    if (message == WM_DISPLAYCHANGE) {
        auto* changed =
            reinterpret_cast<std::function<void()>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (changed) (*changed)();
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

struct DisplayChangeWatcher::State {
    std::function<void()> changed;
    HWND window = nullptr;
    std::thread thread;
};

DisplayChangeWatcher::DisplayChangeWatcher(std::function<void()> changed)
    : state_(std::make_unique<State>()) {
    state_->changed = std::move(changed);
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    // WM_DISPLAYCHANGE goes to every top-level window, so this one is top-level (never shown),
    // not message-only, on a thread of its own with its own message loop.
    state_->thread = std::thread([state = state_.get(), &made] {
        WNDCLASSW description{};
        description.lpfnWndProc = watcher_procedure;
        description.hInstance = GetModuleHandleW(nullptr);
        description.lpszClassName = window_class;
        RegisterClassW(&description);  // fails harmlessly when a watcher registered it before
        HWND hwnd = CreateWindowExW(0, window_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    description.hInstance, &state->changed);
        made.set_value(hwnd);
        if (!hwnd) return;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    });
    state_->window = window.get();
}

DisplayChangeWatcher::~DisplayChangeWatcher() {
    if (state_->window) PostMessageW(state_->window, WM_CLOSE, 0, 0);
    if (state_->thread.joinable()) state_->thread.join();
}

bool repaint_wallpaper(const std::string& image_path, Status& status) {
    // Only while the desktop still shows our working file: the user may have chosen another.
    wchar_t shown[MAX_PATH + 1] = {};
    if (!SystemParametersInfoW(SPI_GETDESKWALLPAPER, MAX_PATH, shown, 0)) return false;
    wchar_t ours[MAX_PATH + 1] = {};
    const std::wstring wide = to_wide(image_path);
    DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH, ours, nullptr);
    if (length == 0 || length >= MAX_PATH) return false;
    if (CompareStringOrdinal(shown, -1, ours, -1, TRUE) != CSTR_EQUAL) return false;
    // Through the same path as a change, so that a monitor just attached gets the picture too.
    status = apply_wallpaper(image_path);
    return true;
}
