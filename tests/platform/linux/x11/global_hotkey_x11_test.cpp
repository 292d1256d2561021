#include <poll.h>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/global_hotkey.h"
#include "platform/linux/x11/x11_handles.h"
#include "xvfb_display.h"

namespace {

constexpr std::uint16_t control_alt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
// Where Xvfb's default keymap puts NumLock.
constexpr std::uint16_t num_lock = XCB_MOD_MASK_2;

XcbConnection connect_to(const XvfbDisplay& display) {
    XcbConnection connection(xcb_connect(display.name().c_str(), nullptr));
    if (xcb_connection_has_error(connection.get()))
        throw std::runtime_error("cannot connect to " + display.name());
    return connection;
}

xcb_window_t root_of(xcb_connection_t* connection) {
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

xcb_keycode_t keycode_of(xcb_connection_t* connection, xcb_keysym_t keysym) {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    XcbReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, keysym));
    xcb_key_symbols_free(symbols);
    if (!codes || codes.get()[0] == XCB_NO_SYMBOL) throw std::runtime_error("no keycode");
    return codes.get()[0];
}

xcb_keycode_t keycode_of_w(xcb_connection_t* connection) {
    return keycode_of(connection, 0x0077);
}

// The exit status of `xdotool <arguments>` on the display that DISPLAY names.
int xdotool(const std::string& arguments) {
    int status = std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another client's grab of `keycode` with these modifiers; true when the server granted it.
bool grab_key(xcb_connection_t* connection, xcb_keycode_t keycode, std::uint16_t modifiers) {
    XcbError error(xcb_request_check(
        connection, xcb_grab_key_checked(connection, 0, root_of(connection), modifiers, keycode,
                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    return !error;
}

// Another client's grab of w with these modifiers; true when the server granted it.
bool grab_w(xcb_connection_t* connection, std::uint16_t modifiers) {
    return grab_key(connection, keycode_of_w(connection), modifiers);
}

struct KeyPresses {
    std::vector<xcb_key_press_event_t> ignored;   // presses the filter turned down
    std::optional<xcb_key_press_event_t> hotkey;  // the first one it accepted
};

// Reads the connection's events until the filter accepts a key press or a few seconds pass.
// Every event goes through the keyboard-change check first, as in the program's filter.
KeyPresses read_until_hotkey(xcb_connection_t* connection) {
    KeyPresses presses;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
            follow_keyboard_changes("xcb_generic_event_t", event.get());
            if ((event->response_type & 0x7f) != XCB_KEY_PRESS) continue;
            auto press = *reinterpret_cast<xcb_key_press_event_t*>(event.get());
            if (is_global_hotkey_event("xcb_generic_event_t", event.get())) {
                presses.hotkey = press;
                return presses;
            }
            presses.ignored.push_back(press);
        }
        pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&ready, 1, 100);
    }
    return presses;
}

// Reads the connection's events until one says that the keyboard mapping changed, or a few
// seconds pass; what the hotkey made of the change (none when none came).
KeyboardChange wait_for_mapping_change(xcb_connection_t* connection) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)})
            if (KeyboardChange change = follow_keyboard_changes("xcb_generic_event_t", event.get());
                change != KeyboardChange::none)
                return change;
        pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&ready, 1, 100);
    }
    return KeyboardChange::none;
}

class GlobalHotkeyX11 : public ::testing::Test {
protected:
    XvfbDisplay display;
    // The program's own connection, as the toolkit would hand it over.
    XcbConnection app = connect_to(display);
};

TEST_F(GlobalHotkeyX11, CtrlAltWArrivesWhateverTheLockKeys) {
    ASSERT_TRUE(register_global_hotkey(app.get()));

    struct Case {
        const char* lock_keys;  // toggled on before and off after
        std::uint16_t lock_state;
    };
    const Case cases[] = {
        {"", 0},
        {"Num_Lock", num_lock},
        {"Caps_Lock", XCB_MOD_MASK_LOCK},
        {"Num_Lock Caps_Lock", num_lock | XCB_MOD_MASK_LOCK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("locks on: '") + c.lock_keys + "'");
        if (*c.lock_keys) {
            ASSERT_EQ(xdotool(std::string("key ") + c.lock_keys), 0);
        }
        // The near misses first: they must not count, and the real one must still come after.
        ASSERT_EQ(xdotool("key ctrl+w alt+w ctrl+alt+shift+w ctrl+shift+w ctrl+alt+w"), 0);
        KeyPresses presses = read_until_hotkey(app.get());
        if (*c.lock_keys) {
            ASSERT_EQ(xdotool(std::string("key ") + c.lock_keys), 0);
        }

        ASSERT_TRUE(presses.hotkey) << "no hotkey press arrived";
        EXPECT_EQ(presses.hotkey->detail, keycode_of_w(app.get()));
        // The press really was made with these locks on, or the case proves nothing.
        EXPECT_EQ(presses.hotkey->state & 0xff, control_alt | c.lock_state);
        // The grab is exact, so the near misses never even reach the program.
        EXPECT_TRUE(presses.ignored.empty());
    }
}

// AZERTY has W where QWERTY has Z: after `setxkbmap fr` (package x11-xkb-utils) the grab must
// be on the new key, and the old one (now Z) must reach nobody's hotkey; and back again.
TEST_F(GlobalHotkeyX11, TheGrabFollowsAKeyboardLayoutChange) {
    ASSERT_TRUE(register_global_hotkey(app.get()));
    const xcb_keycode_t qwerty_w = keycode_of_w(app.get());

    for (const char* layout : {"fr", "us"}) {
        SCOPED_TRACE(std::string("layout ") + layout);
        ASSERT_EQ(std::system((std::string("setxkbmap ") + layout + " >/dev/null 2>&1").c_str()),
                  0);
        ASSERT_EQ(wait_for_mapping_change(app.get()), KeyboardChange::followed)
            << "no mapping change was followed";
        const xcb_keycode_t w = keycode_of_w(app.get());
        if (std::string(layout) == "fr") {
            ASSERT_NE(w, qwerty_w) << "the layout did not move W";
        } else {
            ASSERT_EQ(w, qwerty_w);
        }

        ASSERT_EQ(xdotool("key ctrl+alt+z ctrl+alt+w"), 0);
        KeyPresses presses = read_until_hotkey(app.get());
        ASSERT_TRUE(presses.hotkey) << "no hotkey press arrived";
        EXPECT_EQ(presses.hotkey->detail, w);
        EXPECT_TRUE(presses.ignored.empty()) << "the key that was W is still grabbed";
    }
}

// Where another program holds Ctrl+Alt on the key that makes W in the new layout, the hotkey is
// lost, and says so, with no grab of it left on the old key.
TEST_F(GlobalHotkeyX11, AKeyHeldByAnotherProgramInTheNewLayoutLosesTheHotkey) {
    ASSERT_TRUE(register_global_hotkey(app.get()));
    const xcb_keycode_t qwerty_w = keycode_of_w(app.get());
    XcbConnection other = connect_to(display);
    // QWERTY's Z is AZERTY's W.
    ASSERT_TRUE(grab_key(other.get(), keycode_of(app.get(), 0x007a), control_alt));

    ASSERT_EQ(std::system("setxkbmap fr >/dev/null 2>&1"), 0);
    EXPECT_EQ(wait_for_mapping_change(app.get()), KeyboardChange::lost);
    XcbConnection third = connect_to(display);
    EXPECT_TRUE(grab_key(third.get(), qwerty_w, control_alt)) << "the old key is still grabbed";
}

TEST_F(GlobalHotkeyX11, RecognisesOnlyAPressOfWWithExactlyCtrlAlt) {
    ASSERT_TRUE(register_global_hotkey(app.get()));
    const xcb_keycode_t w = keycode_of_w(app.get());

    struct Case {
        const char* what;
        std::uint8_t type;
        xcb_keycode_t keycode;
        std::uint16_t state;
        bool hotkey;
    };
    const Case cases[] = {
        {"ctrl+alt", XCB_KEY_PRESS, w, control_alt, true},
        {"ctrl+alt, CapsLock and NumLock on", XCB_KEY_PRESS, w,
         control_alt | XCB_MOD_MASK_LOCK | num_lock, true},
        {"ctrl+alt with a mouse button held, second layout", XCB_KEY_PRESS, w,
         control_alt | XCB_KEY_BUT_MASK_BUTTON_1 | 0x2000, true},
        {"sent by a client", XCB_KEY_PRESS | 0x80, w, control_alt, true},
        {"ctrl only", XCB_KEY_PRESS, w, XCB_MOD_MASK_CONTROL, false},
        {"alt only", XCB_KEY_PRESS, w, XCB_MOD_MASK_1, false},
        {"ctrl+alt+shift", XCB_KEY_PRESS, w, control_alt | XCB_MOD_MASK_SHIFT, false},
        {"ctrl+alt+super", XCB_KEY_PRESS, w, control_alt | XCB_MOD_MASK_4, false},
        {"another key", XCB_KEY_PRESS, static_cast<xcb_keycode_t>(w + 1), control_alt, false},
        {"the release", XCB_KEY_RELEASE, w, control_alt, false},
    };
    for (const Case& c : cases) {
        xcb_key_press_event_t event{};
        event.response_type = c.type;
        event.detail = c.keycode;
        event.state = c.state;
        EXPECT_EQ(is_global_hotkey_event("xcb_generic_event_t", &event), c.hotkey) << c.what;
    }

    xcb_key_press_event_t event{};
    event.response_type = XCB_KEY_PRESS;
    event.detail = w;
    event.state = control_alt;
    EXPECT_FALSE(is_global_hotkey_event("windows_generic_MSG", &event));
    EXPECT_FALSE(is_global_hotkey_event("xcb_generic_event_t", nullptr));
}

TEST_F(GlobalHotkeyX11, KeyHeldByAnotherProgramFailsAndKeepsNothing) {
    // The other program holds only the variant with both locks on, so the other variants of
    // ours are granted first and must be given back.
    XcbConnection other = connect_to(display);
    ASSERT_TRUE(grab_w(other.get(), control_alt | XCB_MOD_MASK_LOCK | num_lock));

    EXPECT_FALSE(register_global_hotkey(app.get()));

    XcbConnection third = connect_to(display);
    EXPECT_TRUE(grab_w(third.get(), control_alt)) << "the failed registration kept its grabs";
    third.reset();
    other.reset();
    // Once the key is free, registering again works.
    EXPECT_TRUE(register_global_hotkey(app.get()));
    EXPECT_FALSE(grab_w(connect_to(display).get(), control_alt));
}

TEST(GlobalHotkey, NoX11ConnectionFails) {
    // Under Wayland the toolkit has no xcb connection to give.
    EXPECT_FALSE(register_global_hotkey(nullptr));
}

}  // namespace
