#pragma once

#include <string_view>

// The program's system-wide hotkey, Ctrl+Alt+W.
//
// register_global_hotkey() runs on the GUI thread once the toolkit's window-system connection
// exists; `native_connection` is that connection (the xcb_connection_t* on X11, unused on
// Windows, where the hotkey belongs to the calling thread). It returns false when the key could
// not be registered (another program holds it, or there is no X11 display, as under Wayland);
// the program then runs without the hotkey.
bool register_global_hotkey(void* native_connection);

// True when a native event, as a toolkit's native event filter receives it (`event_type` such
// as "xcb_generic_event_t" or "windows_generic_MSG", `message` the event itself), is a press of
// the hotkey.
bool is_global_hotkey_event(std::string_view event_type, void* message);
