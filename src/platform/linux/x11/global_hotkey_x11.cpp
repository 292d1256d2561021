#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/global_hotkey.h"
#include "platform/linux/x11/x11_handles.h"

namespace {

// From X11/keysymdef.h, which would pull in the Xlib headers for two numbers.
constexpr xcb_keysym_t keysym_w = 0x0077;
constexpr xcb_keysym_t keysym_num_lock = 0xff7f;

constexpr std::uint16_t hotkey_modifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
// The eight modifier bits of a key event's state; the bits above them are pointer buttons and
// the keyboard group, which a passive grab does not look at either.
constexpr std::uint16_t modifier_bits = 0xff;

struct KeySymbolsFree {
    void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsFree>;

// What the grab covers, for recognising its presses later and for taking it again on another
// key when the keyboard mapping changes. Registration and event checks both run on the GUI
// thread; the lock only keeps a stray call from elsewhere from reading a half-made state.
struct HotkeyState {
    std::mutex mutex;
    xcb_connection_t* connection = nullptr;  // null while nothing is grabbed
    xcb_window_t root = XCB_WINDOW_NONE;
    std::vector<xcb_keycode_t> keycodes;
    std::uint16_t lock_masks = 0;
    // The XKEYBOARD extension's event code on `connection`, 0 without it.
    std::uint8_t xkb_event = 0;
};

HotkeyState& hotkey_state() {
    static HotkeyState state;
    return state;
}

// The keycodes that produce `keysym` in any column; a keyboard may have it on several keys.
std::vector<xcb_keycode_t> keycodes_of(xcb_key_symbols_t* symbols, xcb_keysym_t keysym) {
    std::vector<xcb_keycode_t> keycodes;
    XcbReply<xcb_keycode_t> found(xcb_key_symbols_get_keycode(symbols, keysym));
    if (!found) return keycodes;
    for (const xcb_keycode_t* code = found.get(); *code != XCB_NO_SYMBOL; ++code)
        if (std::find(keycodes.begin(), keycodes.end(), *code) == keycodes.end())
            keycodes.push_back(*code);
    return keycodes;
}

// NumLock sits on whichever of Mod1..Mod5 the keymap puts it; Mod2 is where nearly every keymap
// has it, so that is the answer when the server does not say.
std::uint16_t num_lock_mask(xcb_connection_t* connection, xcb_key_symbols_t* symbols) {
    constexpr std::uint16_t usual = XCB_MOD_MASK_2;
    std::vector<xcb_keycode_t> num_lock_keys = keycodes_of(symbols, keysym_num_lock);
    XcbReply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!mapping || num_lock_keys.empty()) return usual;
    const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int per_modifier = mapping->keycodes_per_modifier;
    // Shift, Lock and Control (rows 0..2) are never NumLock's, and Mod1 is Alt, part of the
    // hotkey itself.
    for (int modifier = 4; modifier < 8; ++modifier)
        for (int i = 0; i < per_modifier; ++i) {
            xcb_keycode_t key = keys[modifier * per_modifier + i];
            if (key != XCB_NO_SYMBOL &&
                std::find(num_lock_keys.begin(), num_lock_keys.end(), key) != num_lock_keys.end())
                return static_cast<std::uint16_t>(1u << modifier);
        }
    return usual;
}

// The default screen is the one DISPLAY names, as for the toolkit that made the connection.
xcb_window_t default_root(xcb_connection_t* connection) {
    char* host = nullptr;
    int display_number = 0;
    int screen_number = 0;
    if (xcb_parse_display(nullptr, &host, &display_number, &screen_number))
        std::free(host);
    else
        screen_number = 0;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    if (screen_number < 0 || screen_number >= screens.rem) screen_number = 0;
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
    return screens.rem > 0 ? screens.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

struct Grab {
    xcb_keycode_t keycode;
    std::uint16_t modifiers;
};

}  // namespace

namespace {

// The grab variants for the lock keys: a grab matches the modifiers exactly, so CapsLock or
// NumLock being on would hide the key from a single grab.
std::vector<std::uint16_t> lock_variants(std::uint16_t num_lock) {
    std::vector<std::uint16_t> variants;
    for (std::uint16_t variant : {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}, num_lock,
                                  std::uint16_t(XCB_MOD_MASK_LOCK | num_lock)})
        if (std::find(variants.begin(), variants.end(), variant) == variants.end())
            variants.push_back(variant);
    return variants;
}

// Grabs Ctrl+Alt+W on every key that makes W now, with each lock variant; all or nothing. On
// success `state` (whose lock the caller holds) describes the new grab.
bool grab_hotkey(HotkeyState& state, xcb_connection_t* connection, xcb_window_t root) {
    KeySymbols symbols(xcb_key_symbols_alloc(connection));
    if (!symbols) return false;
    std::vector<xcb_keycode_t> keycodes = keycodes_of(symbols.get(), keysym_w);
    if (keycodes.empty()) return false;
    const std::uint16_t num_lock = num_lock_mask(connection, symbols.get());

    // Send every grab, then collect the answers: one round trip instead of one per grab.
    std::vector<Grab> grabs;
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t keycode : keycodes)
        for (std::uint16_t variant : lock_variants(num_lock)) {
            Grab grab{keycode, static_cast<std::uint16_t>(hotkey_modifiers | variant)};
            grabs.push_back(grab);
            cookies.push_back(xcb_grab_key_checked(connection, 0, root, grab.modifiers,
                                                   grab.keycode, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
        }
    bool all_grabbed = true;
    std::vector<bool> grabbed(grabs.size(), false);
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        // BadAccess: another client already holds this combination.
        XcbError error(xcb_request_check(connection, cookies[i]));
        grabbed[i] = !error;
        all_grabbed = all_grabbed && grabbed[i];
    }
    if (!all_grabbed) {
        // Half a hotkey would work only with some lock keys on: give back what was taken.
        for (std::size_t i = 0; i < grabs.size(); ++i)
            if (grabbed[i]) xcb_ungrab_key(connection, grabs[i].keycode, root, grabs[i].modifiers);
        xcb_flush(connection);
        return false;
    }
    state.connection = connection;
    state.root = root;
    state.keycodes = std::move(keycodes);
    state.lock_masks = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num_lock);
    return true;
}

// Gives back every grab that `state` (whose lock the caller holds) describes.
void ungrab_hotkey(HotkeyState& state) {
    if (!state.connection) return;
    const std::uint16_t num_lock = state.lock_masks & ~std::uint16_t{XCB_MOD_MASK_LOCK};
    for (xcb_keycode_t keycode : state.keycodes)
        for (std::uint16_t variant : lock_variants(num_lock))
            xcb_ungrab_key(state.connection, keycode, state.root,
                           static_cast<std::uint16_t>(hotkey_modifiers | variant));
    xcb_flush(state.connection);
    state.keycodes.clear();
}

// The first event code of the XKEYBOARD extension, whose events say that the layout changed to
// a client that uses it (the toolkit does); 0 when the server lacks it.
std::uint8_t xkb_first_event(xcb_connection_t* connection) {
    constexpr char name[] = "XKEYBOARD";
    XcbReply<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
        connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr));
    return reply && reply->present ? reply->first_event : 0;
}

// Whether `event` says that keys now make other symbols: the core MappingNotify for the
// keyboard, or XKEYBOARD's NewKeyboardNotify and MapNotify.
bool is_keyboard_mapping_change(const xcb_generic_event_t* event, std::uint8_t xkb_event) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY)
        return reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request ==
               XCB_MAPPING_KEYBOARD;
    // Every XKEYBOARD event has the one code; the second byte says which it is.
    constexpr std::uint8_t xkb_new_keyboard_notify = 0;
    constexpr std::uint8_t xkb_map_notify = 1;
    const std::uint8_t xkb_type = event->pad0;
    return xkb_event != 0 && type == xkb_event &&
           (xkb_type == xkb_new_keyboard_notify || xkb_type == xkb_map_notify);
}

}  // namespace

bool register_global_hotkey(void* native_connection) {
    auto* connection = static_cast<xcb_connection_t*>(native_connection);
    if (!connection || xcb_connection_has_error(connection)) return false;
    xcb_window_t root = default_root(connection);
    if (root == XCB_WINDOW_NONE) return false;
    const std::uint8_t xkb_event = xkb_first_event(connection);

    HotkeyState& state = hotkey_state();
    std::lock_guard lock(state.mutex);
    // A second registration on the same connection (after a failed one, or again) starts over.
    if (state.connection == connection) ungrab_hotkey(state);
    if (!grab_hotkey(state, connection, root)) {
        state.connection = nullptr;
        return false;
    }
    state.xkb_event = xkb_event;
    return true;
}

KeyboardChange follow_keyboard_changes(std::string_view event_type, void* message) {
    if (event_type != "xcb_generic_event_t" || !message) return KeyboardChange::none;
    HotkeyState& state = hotkey_state();
    std::lock_guard lock(state.mutex);
    if (!state.connection || !is_keyboard_mapping_change(
                                 static_cast<const xcb_generic_event_t*>(message), state.xkb_event))
        return KeyboardChange::none;
    // W may sit on another key now (AZERTY has it where QWERTY has Z), and NumLock on another
    // modifier: the old grab goes, the new one is taken. One change brings several of these
    // events; the first moves the grab, the others find it where it belongs.
    xcb_connection_t* connection = state.connection;
    const xcb_window_t root = state.root;
    if (KeySymbols symbols{xcb_key_symbols_alloc(connection)}) {
        // The same keys and locks as before: the grab stands (and no key press can slip
        // through between giving it back and taking it again).
        if (keycodes_of(symbols.get(), keysym_w) == state.keycodes &&
            (XCB_MOD_MASK_LOCK | num_lock_mask(connection, symbols.get())) == state.lock_masks)
            return KeyboardChange::followed;
    }
    ungrab_hotkey(state);
    if (!grab_hotkey(state, connection, root)) {
        // Another program holds the key in the new layout: this program has no hotkey now.
        state.connection = nullptr;
        return KeyboardChange::lost;
    }
    return KeyboardChange::followed;
}

bool is_global_hotkey_event(std::string_view event_type, void* message) {
    if (event_type != "xcb_generic_event_t" || !message) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit only says that a client sent the event with SendEvent.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);

    HotkeyState& state = hotkey_state();
    std::lock_guard lock(state.mutex);
    if (std::find(state.keycodes.begin(), state.keycodes.end(), press->detail) ==
        state.keycodes.end())
        return false;
    return (press->state & modifier_bits & ~state.lock_masks) == hotkey_modifiers;
}
