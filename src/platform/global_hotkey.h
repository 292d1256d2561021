#pragma once

#include <string_view>

// The program's system-wide hotkey, Ctrl+Alt+W.
//
// register_global_hotkey() runs on the GUI thread once the toolkit's window-system connection
// exists; `native_connection` is that connection (the xcb_connection_t* on X11, unused on
// Windows, where the hotkey belongs to the calling thread). It returns false when the key could
// not be registered (another program holds it, or there is no X11 display, as under Wayland);
// the program then runs without the hotkey. In a Wayland session an X11 grab (through XWayland)
// would see the key only while one of the program's own windows has the focus: the program
// asks the desktop instead (platform/desktop_shortcut.h) and never calls this.
bool register_global_hotkey(void* native_connection);

// What a native event meant for the hotkey: follow_keyboard_changes()'s answer.
enum class KeyboardChange {
    none,      // no change of the keyboard mapping, or no hotkey to follow it with
    followed,  // the mapping changed, and the hotkey is on the key that makes W now
    lost,      // the mapping changed, and Ctrl+Alt+W cannot be taken in it (another program holds
               // it, or no key makes W): the program has no hotkey now
};

// Follows a change of the keyboard mapping (a new layout, another keyboard) that a native event
// announces: on X11 the grab moves to the key that makes W now. The native event filter passes
// every event here. The event is the toolkit's too: the filter does not swallow it. Always none
// on Windows, where the hotkey is a virtual key and follows the layout by itself.
KeyboardChange follow_keyboard_changes(std::string_view event_type, void* message);

// True when a native event, as a toolkit's native event filter receives it (`event_type` such
// as "xcb_generic_event_t" or "windows_generic_MSG", `message` the event itself), is a press of
// the hotkey.
bool is_global_hotkey_event(std::string_view event_type, void* message);
