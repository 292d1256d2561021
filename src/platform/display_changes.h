#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/status.h"

// Watches the monitors: calls `changed`, on a thread of its own, soon after a monitor is added
// or removed, or one changes its size or place (on X11 within half a second, including monitors
// that `xrandr --setmonitor` defines, which the X server announces to no one), from the layout
// at construction on. A call may take long (it waits for a change under way): the changes heard
// meanwhile make one more call, not one each, and the system is never kept waiting for them (on
// Windows the announcement is answered at once, and a burst of them is followed by one call once
// it has been quiet for a moment). Without a display it watches nothing. The destructor stops the
// watching and waits for a call under way; changes not yet followed by a call are dropped.
class DisplayChangeWatcher {
public:
    explicit DisplayChangeWatcher(std::function<void()> changed);
    ~DisplayChangeWatcher();
    DisplayChangeWatcher(const DisplayChangeWatcher&) = delete;
    DisplayChangeWatcher& operator=(const DisplayChangeWatcher&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Sets the pictures at `image_paths` (one for every monitor, as apply_wallpapers takes them)
// again for the monitors as they are now, but only while the wallpaper on screen is still the
// one this program set (X11: the root pixmap it painted; Windows: the desktop's wallpaper file
// is one of `image_paths`, or the whole-desktop picture made of them). A wallpaper set by other
// means, and one that a desktop draws itself, are left alone. True when it painted.
bool repaint_wallpaper(std::span<const std::string> image_paths, Status& status);
