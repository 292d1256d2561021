#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/display_changes.h"
#include "platform/wallpaper.h"
#include "platform/windows/desktop/span_image.h"
#include "platform/windows/windows_text.h"

namespace {

constexpr wchar_t window_class[] = L"ZorvDisplayChangeWatcher";
// A monitor plugged in or docked sends several changes within a moment: the repaint waits until
// none came for this long, and then follows them all at once.
constexpr std::chrono::milliseconds burst_quiet_time{300};

}  // namespace

// Two threads: the window's, which only takes note of a change and answers at once (every
// top-level window is sent each broadcast, and a sender waits for all of them), and a worker
// that makes the calls, one for all the changes noted since the last one began.
struct DisplayChangeWatcher::State {
    std::function<void()> changed;
    HWND window = nullptr;
    std::thread window_thread;
    std::thread worker;

    std::mutex mutex;
    std::condition_variable wake;
    bool pending = false;
    bool stopping = false;

    void note_change() {
        {
            std::lock_guard lock(mutex);
            pending = true;
        }
        wake.notify_one();
    }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || pending; });
            // The burst is over when it has been quiet for a moment.
            while (pending && !stopping) {
                pending = false;
                wake.wait_for(lock, burst_quiet_time, [&] { return stopping || pending; });
            }
            if (stopping) return;
            lock.unlock();
            changed();
            lock.lock();
        }
    }
};

namespace {

LRESULT CALLBACK watcher_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 0;
    }
    if (message == WM_DISPLAYCHANGE) {
        auto* state = reinterpret_cast<DisplayChangeWatcher::State*>(
            GetWindowLongPtrW(window, GWLP_USERDATA));
        if (state) state->note_change();
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

DisplayChangeWatcher::DisplayChangeWatcher(std::function<void()> changed)
    : state_(std::make_unique<State>()) {
    state_->changed = std::move(changed);
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    // WM_DISPLAYCHANGE goes to every top-level window, so this one is top-level (never shown),
    // not message-only, on a thread of its own with its own message loop.
    state_->window_thread = std::thread([state = state_.get(), &made] {
        WNDCLASSW description{};
        description.lpfnWndProc = watcher_procedure;
        description.hInstance = GetModuleHandleW(nullptr);
        description.lpszClassName = window_class;
        RegisterClassW(&description);  // fails harmlessly when a watcher registered it before
        HWND hwnd = CreateWindowExW(0, window_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    description.hInstance, state);
        made.set_value(hwnd);
        if (!hwnd) return;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    });
    state_->window = window.get();
    if (state_->window) state_->worker = std::thread([state = state_.get()] { state->work(); });
}

DisplayChangeWatcher::~DisplayChangeWatcher() {
    if (state_->window) PostMessageW(state_->window, WM_CLOSE, 0, 0);
    if (state_->window_thread.joinable()) state_->window_thread.join();
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    if (state_->worker.joinable()) state_->worker.join();
}

bool repaint_wallpaper(std::span<const std::string> image_paths, Status& status) {
    if (image_paths.empty()) return false;
    // Only while the desktop still shows a file of ours: the user may have chosen another.
    wchar_t shown[MAX_PATH + 1] = {};
    if (!SystemParametersInfoW(SPI_GETDESKWALLPAPER, MAX_PATH, shown, 0)) return false;
    auto is_shown = [&](const std::wstring& path) {
        wchar_t full[MAX_PATH + 1] = {};
        DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
        return length > 0 && length < MAX_PATH &&
               CompareStringOrdinal(shown, -1, full, -1, TRUE) == CSTR_EQUAL;
    };
    // Set monitor by monitor, the desktop names the picture set last, which may be any of them.
    bool ours = std::any_of(image_paths.begin(), image_paths.end(),
                            [&](const std::string& path) { return is_shown(to_wide(path)); });
    if (!ours && image_paths.size() > 1) {
        wchar_t first[MAX_PATH + 1] = {};
        DWORD length = GetFullPathNameW(to_wide(image_paths[0]).c_str(), MAX_PATH, first, nullptr);
        ours = length > 0 && length < MAX_PATH && is_shown(span_image_path(first));
    }
    if (!ours) return false;
    // Through the same path as a change, so that a monitor just attached gets its picture too.
    status = apply_wallpapers(image_paths);
    return true;
}
