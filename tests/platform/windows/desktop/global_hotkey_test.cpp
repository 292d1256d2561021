#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "platform/global_hotkey.h"

namespace {

// Key presses through the system's input queue, where hotkeys are looked for.
void send_keys(std::initializer_list<std::pair<WORD, bool>> keys) {
    std::vector<INPUT> inputs;
    for (auto [key, down] : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The first WM_HOTKEY in this thread's queue within a few seconds.
std::optional<MSG> wait_for_hotkey_message() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, WM_HOTKEY, WM_HOTKEY, PM_REMOVE)) return msg;
        Sleep(50);
    }
    return std::nullopt;
}

TEST(GlobalHotkey, CtrlAltWPressArrivesAsTheHotkey) {
    ASSERT_TRUE(register_global_hotkey(nullptr));
    // The combination is ours now: nobody else, not even this thread again, can take it.
    EXPECT_FALSE(RegisterHotKey(nullptr, 0x100, MOD_CONTROL | MOD_ALT, 'W'));

    send_keys({{VK_CONTROL, true},
               {VK_MENU, true},
               {'W', true},
               {'W', false},
               {VK_MENU, false},
               {VK_CONTROL, false}});
    std::optional<MSG> press = wait_for_hotkey_message();
    ASSERT_TRUE(press) << "no WM_HOTKEY arrived";
    EXPECT_TRUE(is_global_hotkey_event("windows_generic_MSG", &*press));
    EXPECT_TRUE(is_global_hotkey_event("windows_dispatcher_MSG", &*press));

    // The same message changed in one way each is not the hotkey.
    MSG other_message = *press;
    other_message.message = WM_KEYDOWN;
    EXPECT_FALSE(is_global_hotkey_event("windows_generic_MSG", &other_message));
    MSG other_hotkey = *press;
    other_hotkey.wParam += 1;  // another hotkey of this thread, or a system one (negative ids)
    EXPECT_FALSE(is_global_hotkey_event("windows_generic_MSG", &other_hotkey));
    other_hotkey.wParam = static_cast<WPARAM>(IDHOT_SNAPDESKTOP);
    EXPECT_FALSE(is_global_hotkey_event("windows_generic_MSG", &other_hotkey));
    EXPECT_FALSE(is_global_hotkey_event("xcb_generic_event_t", &*press));
    EXPECT_FALSE(is_global_hotkey_event("windows_generic_MSG", nullptr));
}

}  // namespace
