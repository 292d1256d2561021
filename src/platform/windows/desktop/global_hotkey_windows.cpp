#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/global_hotkey.h"

namespace {

// Applications number their hotkeys from 0x0000 to 0xBFFF; this program has only the one.
constexpr int hotkey_id = 1;

}  // namespace

// The hotkey belongs to the calling (GUI) thread: WM_HOTKEY arrives in its message queue, where
// the toolkit's native event filter sees it.
bool register_global_hotkey(void*) {
    // MOD_NOREPEAT: holding the keys down opens the window once, not once per auto-repeat.
    return RegisterHotKey(nullptr, hotkey_id, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'W') != 0;
}

bool is_global_hotkey_event(std::string_view event_type, void* message) {
    if (!message || (event_type != "windows_generic_MSG" && event_type != "windows_dispatcher_MSG"))
        return false;
    const auto* msg = static_cast<const MSG*>(message);
    return msg->message == WM_HOTKEY && msg->wParam == static_cast<WPARAM>(hotkey_id);
}

KeyboardChange follow_keyboard_changes(std::string_view, void*) {
    return KeyboardChange::none;
}
