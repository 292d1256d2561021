/*
 * Runs the wallpaper code against the live desktop, the registry and broadcast window messages. A
 * call is judged by three traces: the Status it returns, the lines it prints to the console and
 * the values it leaves in the desktop's registry key. Tests of the fallback skip themselves where
 * the desktop-wallpaper object is available, since other code then does the work. The watcher
 * tests send display changes themselves and count the callbacks, which arrive on their own time
 * and are therefore polled for.
 */
#include "wallpaper_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/display_changes.h"
#include "platform/files.h"
#include "platform/wallpaper.h"
#include "support/console_capture.h"
#include "support/gate.h"
#include "support/wait_until.h"

namespace {

// The third call repeats the first, so the registry has to go back to first.bmp after second
// é.bmp; setting a path once and skipping it later would fail here.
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
        // A new capture for each call, so that the exact match below sees the lines of that call
        // alone.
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
    // Atomic because the watcher may call back on another thread while this one reads the count.
    std::atomic<int> changes{0};
    {
        DisplayChangeWatcher watcher([&] { ++changes; });
        DWORD_PTR ignored = 0;
        // The message carries a colour depth and a screen size, here 32 bits and 1280 by 800. No
        // monitor really changes; the broadcast only makes the watcher's window hear of one.
        SendMessageTimeoutW(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800),
                            SMTO_ABORTIFHUNG, 5000, &ignored);
        EXPECT_TRUE(wait_until([&] { return changes > 0; }));
    }
    // Taken after the watcher is destroyed. The count may be above 1, as other display changes can
    // arrive too, so the next check compares with it and not with a fixed number.
    const int heard = changes;
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800),
                        SMTO_ABORTIFHUNG, 5000, &ignored);
    EXPECT_EQ(changes, heard) << "a watcher that has gone still called";

    ASSERT_TRUE(apply_wallpaper("first.bmp").ok());
    Status status;
    const std::string other[] = {from_fs_path(folder_ / L"second \u00e9.bmp")};
    // The return value tells whether the picture was ours, and status whether setting it worked.
    // first.bmp is on the desktop, so asking with the other picture must answer false.
    EXPECT_FALSE(repaint_wallpaper(other, status));
    const std::string ours[] = {"first.bmp"};
    // The relative name has to be recognised as the picture now on the desktop.
    EXPECT_TRUE(repaint_wallpaper(ours, status));
    EXPECT_TRUE(status.ok()) << status.error;
}

// A repaint waits behind a change under way (a download can take a minute). Meanwhile the
// watcher's window still answers at once, since a broadcast waits for every top-level window,
// and the changes heard meanwhile make a single repaint afterwards.
TEST(DisplayChangeWatcher, AnswersAtOnceWhileARepaintWaitsAndMergesABurst) {
    // The gate and the counter stand outside the block below because the callback uses them for as
    // long as the watcher lives.
    Gate repaint;
    std::atomic<int> calls{0};
    // True when the window answered within 2000 ms. SMTO_ERRORONEXIT makes the call fail at once,
    // not at the timeout, if the window or its thread goes away meanwhile.
    auto send_change = [](HWND window) {
        DWORD_PTR ignored = 0;
        return SendMessageTimeoutW(window, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800),
                                   SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, 2000, &ignored) != 0;
    };
    {
        DisplayChangeWatcher watcher([&] {
            ++calls;
            repaint.pass();
        });
        // Opened before the watcher goes, whatever failed, so that it never waits for it.
        struct OpenOnExit {
            Gate& gate;
            // Locals are destroyed in reverse order, so this object, declared after the watcher,
            // goes first, even when a failed ASSERT leaves the test early.
            ~OpenOnExit() { gate.open(); }
        } open_on_exit{repaint};
        // There is no waiting here: the window must exist by the time the watcher's constructor
        // returns.
        HWND window = FindWindowW(L"ZorvDisplayChangeWatcher", nullptr);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(send_change(window));
        // The first callback must be inside the gate before the burst is sent. Otherwise some of
        // the burst could merge with the first change and the counts below would prove nothing.
        ASSERT_TRUE(repaint.wait_for_arrivals(1)) << "the change was not followed by a call";

        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(send_change(window)) << "change " << i << " waited for the repaint";
        // The broadcast may spend up to 5000 ms on a window that does not answer, so a watcher
        // window blocked by the repaint would push the time past the 2000 ms limit.
        const ULONGLONG started = GetTickCount64();
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800),
                            SMTO_ABORTIFHUNG, 5000, &ignored);
        EXPECT_LT(GetTickCount64() - started, 2000u) << "the broadcast waited for the repaint";
        // Six more changes have been sent by now, five directly and one by broadcast, and none may
        // start a second call while the first is held.
        EXPECT_EQ(calls, 1);

        repaint.open();
        EXPECT_TRUE(wait_until([&] { return calls == 2; }));
    }
    // Checked after the block because the wait above ends as soon as the count reaches 2, while a
    // third call could still come until the watcher is gone.
    EXPECT_EQ(calls, 2) << "the changes heard during the repaint made more than one";
}

// CoInitializeEx(multithreaded) tells a thread's COM state without changing it: S_OK when COM
// is not initialised, S_FALSE when it is multithreaded, RPC_E_CHANGED_MODE when single-threaded.
HRESULT probe_com_state() {
    HRESULT state = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE is a success too and also takes a reference, so both need the matching
    // CoUninitialize; RPC_E_CHANGED_MODE takes none.
    if (SUCCEEDED(state)) CoUninitialize();
    return state;
}

// COM state belongs to a thread, so each case gets a fresh one. It is probed twice: an
// uninitialise too many in apply_wallpaper shows in the first probe, where "single-threaded" would
// give S_OK, and a reference left behind shows in the second, which would not give S_OK once the
// caller has released its own.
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
        // The starting values of all three results match no expectation, so a result that was
        // never set fails the test.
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
        // The join makes the results safe to read without a lock. The checks stay on this thread
        // because SCOPED_TRACE applies only to the thread that set it.
        caller.join();
        EXPECT_TRUE(status.ok()) << status.error;
        EXPECT_EQ(after_apply, c.state_after_apply);
        EXPECT_EQ(after_caller_uninitialised, S_OK);
    }
}

// The failure must be reported through the Status alone: nothing printed, and the earlier registry
// value kept.
TEST_F(WallpaperTest, UnresolvablePathFailsWithoutTouchingTheRegistry) {
    std::wstring before = wallpaper_in_registry();
    ConsoleCapture console;
    Status status = apply_wallpaper("");
    EXPECT_FALSE(status.ok());
    EXPECT_THAT(console.lines(), testing::IsEmpty());
    EXPECT_EQ(wallpaper_in_registry(), before);
}

TEST(MonitorListTest, ListsMonitorsThatCoverTheVirtualScreen) {
    std::vector<DisplayMonitor> monitors = list_monitors();
    ASSERT_FALSE(monitors.empty());
    // Starting from the opposite extremes lets the first monitor replace all four. With monitors
    // of 1920x1080 at (0, 0) and 1280x1024 at (-1280, 0) the result is left -1280, right 1920, top
    // 0 and bottom 1080, a virtual screen of 3200 by 1080.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (const DisplayMonitor& monitor : monitors) {
        SCOPED_TRACE(monitor.name);
        EXPECT_FALSE(monitor.name.empty());
        EXPECT_GT(monitor.width, 0);
        EXPECT_GT(monitor.height, 0);
        left = std::min(left, monitor.x);
        top = std::min(top, monitor.y);
        right = std::max(right, monitor.x + monitor.width);
        bottom = std::max(bottom, monitor.y + monitor.height);
    }
    EXPECT_EQ(left, GetSystemMetrics(SM_XVIRTUALSCREEN));
    EXPECT_EQ(top, GetSystemMetrics(SM_YVIRTUALSCREEN));
    EXPECT_EQ(right - left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(bottom - top, GetSystemMetrics(SM_CYVIRTUALSCREEN));
}

TEST_F(WallpaperTest, SeveralPicturesWithoutPerMonitorPicturesSpanOneComposedPicture) {
    if (desktop_wallpaper_available())
        GTEST_SKIP() << "the desktop-wallpaper object works here; the fallback does not run";
    const std::string pictures[] = {"first.bmp", from_fs_path(folder_ / L"second \u00e9.bmp")};
    const fs::path span_path = folder_ / L"daily_wallpaper_changer_span.jpg";
    {
        ConsoleCapture console;
        Status status = apply_wallpapers(pictures);
        ASSERT_TRUE(status.ok()) << status.error;
        EXPECT_THAT(
            console.lines(),
            testing::ElementsAre("COM Multi-monitor failed: Class not registered (0x80040154). "
                                 "Using fallback."));
    }
    EXPECT_EQ(desktop_in_registry(L"WallpaperStyle"), L"22");
    EXPECT_EQ(desktop_in_registry(L"TileWallpaper"), L"0");
    EXPECT_EQ(wallpaper_in_registry(), span_path.wstring());
    // Decoding the file proves that it holds a readable picture, which the path in the registry
    // alone would not show.
    std::optional<Decoded> span = decode(span_path);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->width, static_cast<UINT>(GetSystemMetrics(SM_CXVIRTUALSCREEN)));
    EXPECT_EQ(span->height, static_cast<UINT>(GetSystemMetrics(SM_CYVIRTUALSCREEN)));

    // The whole-desktop picture counts as ours when the monitors change.
    Status status;
    {
        ConsoleCapture console;
        // The caller passes the original pictures although the registry names the composed file,
        // so the match has to be made through that file.
        EXPECT_TRUE(repaint_wallpaper(pictures, status));
    }
    EXPECT_TRUE(status.ok()) << status.error;
    EXPECT_EQ(wallpaper_in_registry(), span_path.wstring());

    // One picture again: whole on each monitor, not spread across them.
    {
        ConsoleCapture console;
        status = apply_wallpaper("first.bmp");
    }
    EXPECT_TRUE(status.ok()) << status.error;
    // The style must be written again for a single picture; left at 22 from the step before, it
    // would still span the desktop.
    EXPECT_EQ(desktop_in_registry(L"WallpaperStyle"), L"10");
    EXPECT_EQ(desktop_in_registry(L"TileWallpaper"), L"0");
    EXPECT_EQ(wallpaper_in_registry(), (folder_ / L"first.bmp").wstring());
}

TEST_F(WallpaperTest, ABadPictureFailsNamingItAndLeavesTheWallpaperAsItWas) {
    if (desktop_wallpaper_available())
        GTEST_SKIP() << "the desktop-wallpaper object works here; the fallback does not run";
    // The first two bytes are those of a JPEG, so neither the extension nor the start of the file
    // gives the fault away; only decoding does.
    write_file(folder_ / L"broken.jpg", "\xff\xd8 not a picture at all");
    const std::wstring wallpaper = wallpaper_in_registry();
    const std::wstring style = desktop_in_registry(L"WallpaperStyle");
    // The broken picture comes first and a good one follows, and still nothing may be applied or
    // written: path, style and composed file are all checked.
    const std::string pictures[] = {"broken.jpg", "first.bmp"};
    ConsoleCapture console;
    Status status = apply_wallpapers(pictures);
    EXPECT_THAT(status.error, testing::HasSubstr("broken.jpg"));
    EXPECT_EQ(wallpaper_in_registry(), wallpaper);
    EXPECT_EQ(desktop_in_registry(L"WallpaperStyle"), style);
    EXPECT_FALSE(fs::exists(folder_ / L"daily_wallpaper_changer_span.jpg"));
}

}  // namespace
