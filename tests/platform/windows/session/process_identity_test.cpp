#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which it builds on.
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/process_identity.h"
#include "platform/windows/windows_text.h"

namespace {

const char* const program_title = "Zorv Wallpaper Changer";

// zorv_window_child.exe, built beside this test program.
std::wstring child_program() {
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring own(path, length);
    return own.substr(0, own.find_last_of(L"\\/") + 1) + L"zorv_window_child.exe";
}

// A running zorv_window_child.exe, ended when the object goes.
class WindowChild {
public:
    explicit WindowChild(const std::wstring& argument) {
        std::wstring command = L"\"" + child_program() + L"\" " + argument;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process_))
            throw std::runtime_error("cannot start " + to_utf8(command) + ": " +
                                     describe_win32_error(GetLastError()));
        CloseHandle(process_.hThread);
    }
    ~WindowChild() {
        TerminateProcess(process_.hProcess, 0);
        WaitForSingleObject(process_.hProcess, 10'000);
        CloseHandle(process_.hProcess);
    }
    WindowChild(const WindowChild&) = delete;
    WindowChild& operator=(const WindowChild&) = delete;

    // Its window, once it has made one; nullptr when it has not within a few seconds or it ended.
    HWND wait_for_window() const {
        const std::wstring title = to_wide(program_title);
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (HWND window = FindWindowW(nullptr, title.c_str())) return window;
            if (WaitForSingleObject(process_.hProcess, 50) == WAIT_OBJECT_0) return nullptr;
        }
        return nullptr;
    }

private:
    PROCESS_INFORMATION process_{};
};

// A window of this very process, titled like the program's, served by a thread of its own as
// the program's window is by its GUI thread: hidden (in the tray) or minimized (on the taskbar).
class OwnWindow {
public:
    explicit OwnWindow(bool minimized) {
        thread_ = CreateThread(nullptr, 0, &OwnWindow::serve, this, 0, nullptr);
        WaitForSingleObject(ready_, 10'000);
        if (minimized && window_) ShowWindow(window_, SW_SHOWMINNOACTIVE);
    }
    ~OwnWindow() {
        if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
        WaitForSingleObject(thread_, 10'000);
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;

    HWND window() const { return window_; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(window, message, w, l);
    }
    static DWORD WINAPI serve(void* self_address) {
        auto* self = static_cast<OwnWindow*>(self_address);
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &OwnWindow::procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"ZorvOwnWindow";
        RegisterClassW(&window_class);
        self->window_ = CreateWindowExW(0, window_class.lpszClassName, L"Zorv Wallpaper Changer",
                                        WS_OVERLAPPEDWINDOW, 100, 100, 400, 300, nullptr, nullptr,
                                        window_class.hInstance, nullptr);
        SetEvent(self->ready_);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
        return 0;
    }

    HANDLE ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND window_ = nullptr;
    HANDLE thread_ = nullptr;
};

// Polls `condition` every 50 ms for up to five seconds.
template <class Condition>
bool wait_for(Condition condition) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (condition()) return true;
        Sleep(50);
    }
    return condition();
}

TEST(FocusWindowTitled, NoSuchWindowIsFalse) {
    ASSERT_EQ(FindWindowW(nullptr, to_wide(program_title).c_str()), nullptr);
    EXPECT_FALSE(focus_window_titled(program_title));
}

TEST(FocusWindowTitled, ShowsAndRestoresTheRunningProgramsWindow) {
    for (bool minimized : {false, true}) {
        SCOPED_TRACE(minimized ? "minimized" : "hidden");
        OwnWindow own(minimized);
        HWND window = own.window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(wait_for([&] { return (IsIconic(window) != 0) == minimized; }));
        ASSERT_EQ(IsWindowVisible(window) != 0, minimized);

        EXPECT_TRUE(focus_window_titled(program_title));
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_FALSE(IsIconic(window));
    }
}

TEST(FocusWindowTitled, LeavesAnotherProgramsWindowOfThatTitleAlone) {
    // As Explorer titles a window of the settings folder "Zorv Wallpaper Changer".
    for (const wchar_t* argument : {L"", L"--minimized"}) {
        SCOPED_TRACE(to_utf8(argument));
        WindowChild child(argument);
        HWND window = child.wait_for_window();
        ASSERT_NE(window, nullptr) << "the child made no window";
        const bool minimized = *argument != 0;
        // Wine may make the window iconic a moment before it shows it: both, then.
        ASSERT_TRUE(wait_for([&] {
            return (IsIconic(window) != 0) == minimized &&
                   (IsWindowVisible(window) != 0) == minimized;
        }));

        EXPECT_FALSE(focus_window_titled(program_title));
        EXPECT_EQ(IsWindowVisible(window) != 0, minimized);
        EXPECT_EQ(IsIconic(window) != 0, minimized);

        // Beside it, the program's own window is still found.
        OwnWindow own(false);
        EXPECT_TRUE(focus_window_titled(program_title));
        EXPECT_TRUE(IsWindowVisible(own.window()));
    }
}

TEST(TakeInstanceKey, OneHolderUntilItsProcessEnds) {
    const std::wstring key = L"Zorv.Test.InstanceKey." + std::to_wstring(GetCurrentProcessId());
    const std::wstring mutex_name = L"Local\\" + key;
    {
        WindowChild holder(L"--instance-key " + key);
        ASSERT_TRUE(wait_for([&] {
            HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, mutex_name.c_str());
            if (mutex) CloseHandle(mutex);
            return mutex != nullptr;
        })) << "the child did not take the key";
        EXPECT_EQ(take_instance_key(key), InstanceKey::held_elsewhere)
            << "taken twice while its holder runs";
    }
    // The holder has ended: its key is free again, and then held by this process.
    EXPECT_EQ(take_instance_key(key), InstanceKey::taken);
    EXPECT_EQ(take_instance_key(key), InstanceKey::held_elsewhere);
}

TEST(SetProcessIdentity, TheShellReadsTheIdBack) {
    const wchar_t* id = L"Zorv.Wallpaper.Changer.v2";
    set_process_identity(id);

    wchar_t* stored = nullptr;
    HRESULT result = GetCurrentProcessExplicitAppUserModelID(&stored);
    // Wine keeps no such id and says so; having got here without a crash is all it can show.
    if (result == E_NOTIMPL) GTEST_SKIP() << "this system cannot read the id back";
    ASSERT_EQ(result, S_OK) << describe_hresult(result);
    std::wstring read_back = stored ? stored : L"";
    CoTaskMemFree(stored);
    EXPECT_EQ(read_back, id);
}

}  // namespace
