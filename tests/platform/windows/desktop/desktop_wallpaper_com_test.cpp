// The per-monitor path that Windows users get, against a stand-in for the desktop-wallpaper
// object (Wine serves none): an in-process server registered for the class, which reports
// made-up monitors and records every call.
#include "standin/desktop_wallpaper_standin.h"
// After windows.h, which they build on.
#include <objbase.h>
#include <shobjidl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/wallpaper.h"
#include "platform/windows/com_handles.h"
#include "platform/windows/windows_text.h"
#include "support/console_capture.h"

namespace fs = std::filesystem;

namespace {

// A 1x1 24-bit bitmap: the whole-desktop fallback that follows a failure loads it.
// clang-format off
const unsigned char one_pixel_bmp[] = {
    'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
    40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0,
    0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x30, 0x80, 0xE0, 0,
};
// clang-format on

const std::wstring class_key = L"Software\\Classes\\CLSID\\{C2CF3110-460E-4fc1-B9D0-8A1C0C9CC4BD}";

bool standin_serves_the_class() {
    ComApartment apartment;
    ComPtr<IDesktopWallpaper> desktop;
    return SUCCEEDED(CoCreateInstance(CLSID_DesktopWallpaper, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IDesktopWallpaper, desktop.put_void()));
}

bool register_standin(HKEY root, const std::wstring& key, const std::wstring& library) {
    const std::wstring server = key + L"\\InprocServer32";
    const wchar_t both[] = L"Both";
    return RegSetKeyValueW(root, server.c_str(), nullptr, REG_SZ, library.c_str(),
                           static_cast<DWORD>((library.size() + 1) * sizeof(wchar_t))) ==
               ERROR_SUCCESS &&
           RegSetKeyValueW(root, server.c_str(), L"ThreadingModel", REG_SZ, both, sizeof both) ==
               ERROR_SUCCESS;
}

RECT far_right(int index) {
    return RECT{100000 + index * 2000, 0, 101920 + index * 2000, 1080};
}

// The stand-in registered for the desktop-wallpaper class of this user, three pictures in a
// fresh folder; the registration goes afterwards, so that the other tests meet Wine as it is.
class DesktopWallpaperStandin : public testing::Test {
protected:
    void SetUp() override {
        HMODULE standin = GetModuleHandleW(L"zorv_desktop_wallpaper_standin.dll");
        ASSERT_NE(standin, nullptr);
        wchar_t library[MAX_PATH] = {};
        ASSERT_GT(GetModuleFileNameW(standin, library, MAX_PATH), 0u);
        // Where Windows looks for a user's own classes; Wine (before 9) reads the machine's only.
        ASSERT_TRUE(register_standin(HKEY_CURRENT_USER, class_key, library));
        if (!standin_serves_the_class()) {
            registered_for_machine_ = true;
            ASSERT_TRUE(register_standin(HKEY_CLASSES_ROOT, class_key.substr(17), library));
        }
        ASSERT_TRUE(standin_serves_the_class());
        standin_reset(DWPOS_FILL);

        folder_ = fs::temp_directory_path() /
                  (L"zorv monitors \u00e9 " + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        for (const wchar_t* name : {L"first.bmp", L"second.bmp", L"third.bmp"}) {
            std::ofstream(folder_ / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(one_pixel_bmp), sizeof one_pixel_bmp);
            pictures_.push_back(from_fs_path(folder_ / name));
        }
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, class_key.c_str());
        if (registered_for_machine_)
            RegDeleteTreeW(HKEY_CLASSES_ROOT, class_key.substr(17).c_str());
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    static std::wstring wallpaper_of(const wchar_t* monitor) {
        const wchar_t* path = standin_wallpaper_of(monitor);
        return path ? path : L"(none)";
    }
    std::wstring picture(int index) const { return to_wide(pictures_[index]); }
    static std::vector<std::string> calls_starting(const std::wstring& start) {
        std::vector<std::string> found;
        for (int index = 0; index < standin_call_count(); ++index) {
            const std::wstring call = standin_call(index);
            if (call.starts_with(start)) found.push_back(to_utf8(call));
        }
        return found;
    }

    fs::path folder_;
    std::vector<std::string> pictures_;
    bool registered_for_machine_ = false;
};

// Explorer lists its monitors in an order of its own: each gets the picture of its place among
// list_monitors(), found by its rectangle; one not found there gets Explorer's index.
TEST_F(DesktopWallpaperStandin, EachMonitorGetsItsPictureByItsRectangle) {
    const std::vector<DisplayMonitor> real = list_monitors();
    ASSERT_FALSE(real.empty());
    const RECT first_place{real[0].x, real[0].y, real[0].x + real[0].width,
                           real[0].y + real[0].height};
    standin_add_monitor(L"\\\\?\\DISPLAY#ZRV0002", far_right(0), standin_attached, S_OK);
    standin_add_monitor(L"\\\\?\\DISPLAY#ZRV0001", first_place, standin_attached, S_OK);
    standin_add_monitor(L"\\\\?\\DISPLAY#ZRV0003", far_right(1), standin_attached, S_OK);

    ConsoleCapture console;
    Status status = apply_wallpapers(pictures_);
    ASSERT_TRUE(status.ok()) << status.error;
    EXPECT_THAT(console.lines(), testing::IsEmpty());
    EXPECT_EQ(wallpaper_of(L"\\\\?\\DISPLAY#ZRV0001"), picture(0)) << "not found by its place";
    EXPECT_EQ(wallpaper_of(L"\\\\?\\DISPLAY#ZRV0002"), picture(0));
    EXPECT_EQ(wallpaper_of(L"\\\\?\\DISPLAY#ZRV0003"), picture(2));
    EXPECT_THAT(calls_starting(L"SetPosition"), testing::IsEmpty());
    EXPECT_EQ(standin_objects_alive(), 0) << "a reference was not released";
}

// Spanning would stretch the first monitor's picture over all of them, one picture too.
TEST_F(DesktopWallpaperStandin, SpanningBecomesFillingAndOtherPositionsStay) {
    const struct {
        int position;
        std::size_t pictures;
        int expected;
    } cases[] = {
        {DWPOS_SPAN, 1, DWPOS_FILL},
        {DWPOS_SPAN, 2, DWPOS_FILL},
        {DWPOS_CENTER, 1, DWPOS_CENTER},
        {DWPOS_FIT, 2, DWPOS_FIT},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE("position " + std::to_string(one.position) + ", " +
                     std::to_string(one.pictures) + " picture(s)");
        standin_reset(one.position);
        standin_add_monitor(L"\\\\?\\DISPLAY#ZRV0001", far_right(0), standin_attached, S_OK);
        standin_add_monitor(L"\\\\?\\DISPLAY#ZRV0002", far_right(1), standin_attached, S_OK);
        Status status = one.pictures == 1
                            ? apply_wallpaper(pictures_[0])
                            : apply_wallpapers(std::vector<std::string>(
                                  pictures_.begin(), pictures_.begin() + one.pictures));
        ASSERT_TRUE(status.ok()) << status.error;
        EXPECT_EQ(standin_position(), one.expected);
        EXPECT_EQ(wallpaper_of(L"\\\\?\\DISPLAY#ZRV0001"), picture(0));
        EXPECT_EQ(wallpaper_of(L"\\\\?\\DISPLAY#ZRV0002"), picture(one.pictures == 1 ? 0 : 1));
    }
}

// A monitor on screen that refuses its picture is a failure (the whole-desktop fallback then
// sets it); one that is not on screen, remembered or unplugged since it was listed, is not.
TEST_F(DesktopWallpaperStandin, OnlyAMonitorOnScreenThatRefusesItsPictureFails) {
    const struct {
        const char* name;
        int state;
        HRESULT refusal;
        const char* failure;  // how the console line starts, or nothing
    } cases[] = {
        {"on screen", standin_attached, E_FAIL,
         "COM Multi-monitor failed: monitor \\\\?\\DISPLAY#ZRV0002 refused its picture: "},
        {"unplugged since listed", standin_gone, S_OK, nullptr},
        {"remembered, not attached", standin_detached, E_FAIL, nullptr},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        standin_reset(DWPOS_FILL);
        standin_add_monitor(L"\\\\?\\DISPLAY#ZRV0001", far_right(0), standin_attached, S_OK);
        standin_add_monitor(L"\\\\?\\DISPLAY#ZRV0002", far_right(1), one.state, one.refusal);
        standin_add_monitor(L"\\\\?\\DISPLAY#ZRV0003", far_right(2), standin_attached, S_OK);

        ConsoleCapture console;
        Status status = apply_wallpaper(pictures_[0]);
        ASSERT_TRUE(status.ok()) << status.error;
        if (one.failure)
            EXPECT_THAT(console.lines(), testing::ElementsAre(testing::AllOf(
                                             testing::StartsWith(one.failure),
                                             testing::EndsWith("(0x80004005). Using fallback."))));
        else
            EXPECT_THAT(console.lines(), testing::IsEmpty());
        EXPECT_EQ(wallpaper_of(L"\\\\?\\DISPLAY#ZRV0001"), picture(0));
        if (!one.failure) {
            EXPECT_EQ(wallpaper_of(L"\\\\?\\DISPLAY#ZRV0003"), picture(0));
        }
        EXPECT_EQ(standin_objects_alive(), 0);
    }
}

TEST_F(DesktopWallpaperStandin, NoMonitorOnScreenIsAFailure) {
    standin_add_monitor(L"\\\\?\\DISPLAY#ZRV0001", far_right(0), standin_gone, S_OK);
    standin_add_monitor(L"\\\\?\\DISPLAY#ZRV0002", far_right(1), standin_detached, S_OK);
    ConsoleCapture console;
    Status status = apply_wallpaper(pictures_[0]);
    ASSERT_TRUE(status.ok()) << status.error;
    EXPECT_THAT(console.lines(),
                testing::ElementsAre("COM Multi-monitor failed: no monitor on screen took the "
                                     "picture. Using fallback."));
}

}  // namespace
