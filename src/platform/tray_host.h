#pragma once

#include <memory>

// Whether the session has a host for notification-area icons now: the StatusNotifierItem watcher
// on the session bus with a host registered (org.kde.StatusNotifierWatcher, whose
// IsStatusNotifierHostRegistered is true), or, on X11, an owner of the tray selection
// _NET_SYSTEM_TRAY_S<screen>. Windows always has its notification area.
//
// The toolkit decides once, when it makes its first tray icon, whether the session bus offers a
// host: asked before that, this says when the icon can be made and actually be seen.
class TrayHostProbe {
public:
    // `x11_connection` is the xcb connection to look for the X11 tray on (the toolkit's own when
    // it runs on X11), or null when there is no X server to ask.
    explicit TrayHostProbe(void* x11_connection);
    ~TrayHostProbe();
    TrayHostProbe(const TrayHostProbe&) = delete;
    TrayHostProbe& operator=(const TrayHostProbe&) = delete;

    // Asks the X server and, when it has no tray owner, the session bus; each answer takes at
    // most half a second. Call it from one thread at a time.
    bool host_present();

private:
    struct State;
    std::unique_ptr<State> state_;
};
