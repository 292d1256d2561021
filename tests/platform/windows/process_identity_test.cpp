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

TEST(FocusWindowTitled, NoSuchWindowIsFalse) {
    ASSERT_EQ(FindWindowW(nullptr, to_wide(program_title).c_str()), nullptr);
    EXPECT_FALSE(focus_window_titled(program_title));
}

TEST(FocusWindowTitled, ShowsAndRestoresTheRunningProgramsWindow) {
    struct Case {
        const wchar_t* argument;
        bool visible_before;
        bool minimized_before;
    };
    // Hidden: the running copy sits in the tray. Minimized: it sits on the taskbar.
    const Case cases[] = {{L"", false, false}, {L"--minimized", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(to_utf8(c.argument));
        WindowChild child(c.argument);
        HWND window = child.wait_for_window();
        ASSERT_NE(window, nullptr) << "the child made no window";
        // The child may still be minimizing the window it has just made.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if ((IsWindowVisible(window) != 0) == c.visible_before &&
                (IsIconic(window) != 0) == c.minimized_before)
                break;
            Sleep(50);
        }
        ASSERT_EQ(IsWindowVisible(window) != 0, c.visible_before);
        ASSERT_EQ(IsIconic(window) != 0, c.minimized_before);

        EXPECT_TRUE(focus_window_titled(program_title));
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_FALSE(IsIconic(window));
    }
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
