#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they build on.
#include <objbase.h>
#include <shobjidl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/display_changes.h"
#include "platform/files.h"
#include "platform/wallpaper.h"
#include "platform/windows/windows_text.h"
#include "support/console_capture.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;

namespace {

// A 1x1 24-bit bitmap, so that a desktop that does load the picture finds a real one.
// clang-format off
const unsigned char one_pixel_bmp[] = {
    'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,       // file header: size, pixel offset
    40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0,     // info header: 1x1, 1 plane, 24 bits
    0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x30, 0x80, 0xE0, 0,                                  // one pixel and its row padding
};
// clang-format on

std::wstring wallpaper_in_registry() {
    wchar_t value[2048] = {};
    DWORD size = sizeof value;
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"Wallpaper",
                                  RRF_RT_REG_SZ, nullptr, value, &size);
    return status == ERROR_SUCCESS ? value : L"<" + std::to_wstring(status) + L">";
}

// Whether this system serves the desktop-wallpaper object (Windows) or not (Wine).
bool desktop_wallpaper_available() {
    bool available = false;
    std::thread probe([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
        IDesktopWallpaper* desktop = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_DesktopWallpaper, nullptr, CLSCTX_LOCAL_SERVER,
                                       IID_IDesktopWallpaper,
                                       reinterpret_cast<void**>(&desktop)))) {
            available = true;
            desktop->Release();
        }
        CoUninitialize();
    });
    probe.join();
    return available;
}

// Two pictures in a fresh folder with a non-ASCII name; the working folder is that folder, so
// that relative names can be applied.
class WallpaperTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  (L"zorv wallpaper J\u00f6rg " + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        for (const wchar_t* name : {L"first.bmp", L"second \u00e9.bmp"})
            std::ofstream(folder_ / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(one_pixel_bmp), sizeof one_pixel_bmp);
        previous_folder_ = fs::current_path();
        fs::current_path(folder_);
    }
    void TearDown() override {
        fs::current_path(previous_folder_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path folder_;
    fs::path previous_folder_;
};

TEST_F(WallpaperTest, FallbackSetsFullPathInRegistryOnEveryCall) {
    if (desktop_wallpaper_available())
        GTEST_SKIP() << "the desktop-wallpaper object works here; the fallback does not run";

    const struct {
        std::string applied;
        fs::path expected;
    } calls[] = {
        {"first.bmp", folder_ / L"first.bmp"},  // relative: made absolute
        {from_fs_path(folder_ / L"second \u00e9.bmp"), folder_ / L"second \u00e9.bmp"},
        {"first.bmp", folder_ / L"first.bmp"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.applied);
        ConsoleCapture console;
        Status status = apply_wallpaper(call.applied);
        EXPECT_TRUE(status.ok()) << status.error;
        EXPECT_THAT(
            console.lines(),
            testing::ElementsAre("COM Multi-monitor failed: Class not registered (0x80040154). "
                                 "Using fallback."));
        EXPECT_EQ(wallpaper_in_registry(), call.expected.wstring());
    }
}

// Windows tells every top-level window when the monitors change; the picture is then set again
// only while the desktop still shows ours.
TEST_F(WallpaperTest, ADisplayChangeIsHeardAndOnlyOurWallpaperIsSetAgain) {
    std::atomic<int> changes{0};
    {
        DisplayChangeWatcher watcher([&] { ++changes; });
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800),
                            SMTO_ABORTIFHUNG, 5000, &ignored);
        EXPECT_TRUE(wait_until([&] { return changes > 0; }));
    }
    const int heard = changes;
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800),
                        SMTO_ABORTIFHUNG, 5000, &ignored);
    EXPECT_EQ(changes, heard) << "a watcher that has gone still called";

    ASSERT_TRUE(apply_wallpaper("first.bmp").ok());
    Status status;
    EXPECT_FALSE(repaint_wallpaper(from_fs_path(folder_ / L"second \u00e9.bmp"), status));
    EXPECT_TRUE(repaint_wallpaper("first.bmp", status));
    EXPECT_TRUE(status.ok()) << status.error;
}

// CoInitializeEx(multithreaded) tells a thread's COM state without changing it: S_OK when COM
// is not initialised, S_FALSE when it is multithreaded, RPC_E_CHANGED_MODE when single-threaded.
HRESULT probe_com_state() {
    HRESULT state = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(state)) CoUninitialize();
    return state;
}

TEST_F(WallpaperTest, LeavesTheCallersComStateAsItFoundIt) {
    const struct {
        const char* caller;
        int initialisations;
        DWORD model;
        HRESULT state_after_apply;
    } cases[] = {
        {"without COM", 0, COINIT_APARTMENTTHREADED, S_OK},
        // CoInitialize answers S_FALSE and its reference must be given back.
        {"single-threaded", 1, COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE},
        {"single-threaded twice", 2, COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE},
        // CoInitialize answers RPC_E_CHANGED_MODE: applies all the same, uninitialises nothing.
        {"multithreaded", 1, COINIT_MULTITHREADED, S_FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        Status status{"not run"};
        HRESULT after_apply = E_UNEXPECTED;
        HRESULT after_caller_uninitialised = E_UNEXPECTED;
        std::thread caller([&] {
            for (int i = 0; i < c.initialisations; ++i) (void)CoInitializeEx(nullptr, c.model);
            {
                ConsoleCapture console;
                status = apply_wallpaper("first.bmp");
            }
            after_apply = probe_com_state();
            for (int i = 0; i < c.initialisations; ++i) CoUninitialize();
            after_caller_uninitialised = probe_com_state();
        });
        caller.join();
        EXPECT_TRUE(status.ok()) << status.error;
        EXPECT_EQ(after_apply, c.state_after_apply);
        EXPECT_EQ(after_caller_uninitialised, S_OK);
    }
}

TEST_F(WallpaperTest, UnresolvablePathFailsWithoutTouchingTheRegistry) {
    std::wstring before = wallpaper_in_registry();
    ConsoleCapture console;
    Status status = apply_wallpaper("");
    EXPECT_FALSE(status.ok());
    EXPECT_THAT(console.lines(), testing::IsEmpty());
    EXPECT_EQ(wallpaper_in_registry(), before);
}

}  // namespace
